// Identity resolver throughput over a generated snapshot.
//
//   build/bench/resolver_bench [identities] [repetitions]
//
// Resolves one generated snapshot (default 100,000 identities: people with
// accounts on several platforms, shared phones and e-mail addresses, cards,
// names in two scripts, owner links, cohorts) with one name-pass worker and
// with one worker per core, and prints identities per second for both and
// the speed-up. The best of the repetitions counts. Only the name pass runs
// on several threads, so the speed-up is bounded by its share of the run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "identity-resolution/src/resolver/ladder_driver.h"
#include "identity-resolution/tests/support/snapshot_generator.h"

namespace {

using namespace velk::identity;

double best_seconds(const IdentitySnapshot& snapshot, unsigned workers, int repetitions, std::string& text) {
  double best = 1e300;
  for (int r = 0; r < repetitions; ++r) {
    const auto start = std::chrono::steady_clock::now();
    auto plan = run_identity_resolution(snapshot, std::nullopt, workers);
    const auto stop = std::chrono::steady_clock::now();
    if (!plan) {
      std::fprintf(stderr, "resolver refused the snapshot: code %d\n", static_cast<int>(plan.error().code));
      std::exit(1);
    }
    if (r == 0) text = plan_to_text(*plan);
    best = std::min(best, std::chrono::duration<double>(stop - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t identities = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  const int repetitions = argc > 2 ? std::atoi(argv[2]) : 3;
  const unsigned cores = std::max(1U, std::thread::hardware_concurrency());

  const IdentitySnapshot snapshot = velk::identity::testing::generate_snapshot(identities, 1);
  std::string single_text;
  std::string parallel_text;
  const double single = best_seconds(snapshot, 1, repetitions, single_text);
  const double parallel = best_seconds(snapshot, cores, repetitions, parallel_text);

  std::printf("identities: %zu, repetitions: %d\n", snapshot.identities.size(), repetitions);
  std::printf("1 worker:   %.3f s, %.0f identities/s\n", single, static_cast<double>(identities) / single);
  std::printf("%u workers: %.3f s, %.0f identities/s\n", cores, parallel, static_cast<double>(identities) / parallel);
  std::printf("speed-up:   %.2fx\n", single / parallel);
  if (single_text != parallel_text) {
    std::fprintf(stderr, "plans differ between 1 and %u workers\n", cores);
    return 1;
  }
  // One machine-readable last line for scripts/bench.
  std::printf("summary: {\"identities\": %zu, \"single_per_s\": %.0f, \"workers\": %u, \"parallel_per_s\": %.0f}\n",
              identities, static_cast<double>(identities) / single, cores,
              static_cast<double>(identities) / parallel);
  return 0;
}
