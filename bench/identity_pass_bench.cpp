// The identity pass on a large workspace against the pure resolver.
//
//   build/bench/identity_pass_bench [identities] [workers]
//
// Writes a generated graph (default 100,000 identities) into a workspace with
// the current schema, times the resolver alone (one worker) on its snapshot,
// then a first identity pass and a second, settled one. Targets: the first
// pass within 40 times the resolver and at least 1,000 components a second;
// the settled pass within 5 times the resolver. Prints where the time went
// and the process's peak memory against 2,560 bytes per identity.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "identity-resolution/src/resolver/ladder_driver.h"
#include "test-support/src/temp_dir.h"
#include "velk-graph/src/identity_store/identity_pass.h"
#include "velk-graph/src/identity_store/identity_snapshot.h"
#include "velk-graph/src/storage/store.h"
#include "velk-graph/tests/support/stored_identity_snapshot.h"

namespace {

using namespace velk::graph;
using Clock = std::chrono::steady_clock;

const std::string kRawKey = "x'" + std::string(64, '7') + "'";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void print_pass(const char* name, const IdentityPassReport& report, double seconds, double resolve) {
  std::printf(
      "%s: %.3f s (%.1fx the resolver), cycles %llu, components %llu, candidates %llu; "
      "snapshot %.3f s, resolve %.3f s, apply %.3f s (components %.3f s, candidates %.3f s), finish %.3f s\n",
      name, seconds, seconds / resolve, static_cast<unsigned long long>(report.cycles),
      static_cast<unsigned long long>(report.components_applied),
      static_cast<unsigned long long>(report.candidates_written), report.snapshot_micros / 1e6,
      report.resolve_micros / 1e6, report.apply_micros / 1e6, report.component_write_micros / 1e6,
      report.candidate_write_micros / 1e6, report.finish_micros / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t identities = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  const unsigned workers = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 1;
  velk::testing::TempDir dir;
  StoreConfig config;
  config.path = dir.file("bench.db");
  config.key_text = SecretString(kRawKey);
  Store store = Store::build(std::move(config));
  {
    auto conn = store.connection();
    if (!conn) return 1;
    if (auto filled = test::fill_generated_workspace(**conn, identities); !filled) {
      std::fprintf(stderr, "writing the graph failed: %s\n", filled.error().describe().c_str());
      return 1;
    }
  }

  double resolve = 0;
  {
    auto conn = store.connection();
    if (!conn) return 1;
    auto loaded = load_identity_snapshot(**conn);
    if (!loaded) {
      std::fprintf(stderr, "load failed: %s\n", loaded.error().detail.c_str());
      return 1;
    }
    const auto start = Clock::now();
    if (!velk::identity::run_identity_resolution(loaded->snapshot, std::nullopt, 1)) return 1;
    resolve = seconds_since(start);
  }
  std::printf("identities: %zu, resolver alone (1 worker): %.3f s\n", identities, resolve);

  IdentityPassOptions options;
  options.workers = workers;
  auto start = Clock::now();
  auto first = run_identity_pass(store, options);
  const double first_seconds = seconds_since(start);
  if (!first) {
    std::fprintf(stderr, "first pass failed: %s %s\n", first.error().code.c_str(), first.error().detail.c_str());
    return 1;
  }
  print_pass("first pass", *first, first_seconds, resolve);
  const double component_seconds = first->component_write_micros / 1e6;
  const double components_per_second = component_seconds > 0 ? first->components_applied / component_seconds : 0.0;
  std::printf("components/s while writing components: %.0f (target >= 1000); over the whole pass: %.0f\n",
              components_per_second, first->components_applied / first_seconds);

  start = Clock::now();
  auto settled = run_identity_pass(store, options);
  const double settled_seconds = seconds_since(start);
  if (!settled) {
    std::fprintf(stderr, "settled pass failed: %s\n", settled.error().code.c_str());
    return 1;
  }
  print_pass("settled pass", *settled, settled_seconds, resolve);

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double peak = static_cast<double>(usage.ru_maxrss) * 1024.0;
  std::printf("peak memory: %.1f MiB, %.0f bytes per identity (estimate 2560)\n", peak / (1024.0 * 1024.0),
              peak / static_cast<double>(identities));

  const bool ok = first_seconds <= 40 * resolve && components_per_second >= 1000 && settled_seconds <= 5 * resolve &&
                  settled->components_applied == 0 && settled->candidates_written == 0;
  return ok ? 0 : 2;
}
