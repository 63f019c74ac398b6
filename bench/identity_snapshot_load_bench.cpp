// Loading the identity snapshot of a large workspace against resolving it.
//
//   build/bench/identity_snapshot_load_bench [identities] [repetitions]
//
// Writes a generated graph (default 100,000 identities) into a workspace with
// the current schema, then takes the best of several runs of the loader and
// of the resolver with one worker on the loaded snapshot. Target: the load
// takes at most 1.5 times the resolver.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "identity-resolution/src/resolver/ladder_driver.h"
#include "test-support/src/temp_dir.h"
#include "velk-graph/src/identity_store/identity_snapshot.h"
#include "velk-graph/src/storage/store.h"
#include "velk-graph/tests/support/stored_identity_snapshot.h"

namespace {

using namespace velk::graph;
using Clock = std::chrono::steady_clock;

const std::string kRawKey = "x'" + std::string(64, '6') + "'";

template <class F>
double best_seconds(int repetitions, F&& run) {
  double best = 1e300;
  for (int r = 0; r < repetitions; ++r) {
    const auto start = Clock::now();
    if (!run()) return -1.0;
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t identities = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  const int repetitions = argc > 2 ? std::atoi(argv[2]) : 3;
  velk::testing::TempDir dir;
  StoreConfig config;
  config.path = dir.file("bench.db");
  config.key_text = SecretString(kRawKey);
  Store store = Store::build(std::move(config));
  auto conn = store.connection();
  if (!conn) return 1;
  if (auto filled = test::fill_generated_workspace(**conn, identities); !filled) {
    std::fprintf(stderr, "writing the graph failed: %s\n", filled.error().describe().c_str());
    return 1;
  }
  LoadedIdentitySnapshot loaded;
  const double load = best_seconds(repetitions, [&] {
    auto result = load_identity_snapshot(**conn);
    if (!result) {
      std::fprintf(stderr, "load failed: %s\n", result.error().detail.c_str());
      return false;
    }
    loaded = std::move(*result);
    return true;
  });
  const double resolve = best_seconds(repetitions, [&] {
    return velk::identity::run_identity_resolution(loaded.snapshot, std::nullopt, 1).has_value();
  });
  if (load < 0 || resolve < 0) return 1;
  std::printf("identities: %zu, load: %.3f s, resolve (1 worker): %.3f s, ratio: %.2f (target <= 1.50)\n",
              loaded.snapshot.identities.size(), load, resolve, load / resolve);
  // One machine-readable last line for scripts/bench.
  std::printf("summary: {\"identities\": %zu, \"load_s\": %.4f, \"resolve_s\": %.4f, \"ratio\": %.3f}\n",
              loaded.snapshot.identities.size(), load, resolve, load / resolve);
  return load <= 1.5 * resolve ? 0 : 2;
}
