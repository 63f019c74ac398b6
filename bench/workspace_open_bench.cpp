// Opening an existing, current workspace: the whole opening as start-up runs
// it (probe, first connection, ensure chain, schema verification against the
// stored description, the maintenance queries).
//
//   build/bench/workspace_open_bench
//
// - WarmReopen: the workspace key record is shared across openings, as in the
//   running application; `key_derivations` counts derivations during the
//   timed openings (expected 0: the raw key derived for the file's salt is
//   reused). `opens_per_open` counts engine connections the store opened.
// - ColdOpen: a new key record per opening (as a process start would);
//   `key_derivations_per_open` is expected to be 1 (the probe derives, the
//   store reuses it).
// - Both print where an opening's time goes (the opening's own timing record,
//   milliseconds per opening) and what dropping the store costs (close_ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/workspace/workspace_open.h"

namespace {

using namespace velk::graph;

constexpr const char* kPassphrase = "benchmark passphrase";

struct Workspace {
  velk::testing::TempDir dir;
  std::filesystem::path path = dir.file("workspace.db");
  std::shared_ptr<KeyRecord> key = std::make_shared<KeyRecord>(SecretString(kPassphrase));
  Workspace() {
    // Created once: the first opening builds the whole current schema.
    if (!open_workspace_store(path, key, static_upgrade_ladder())) std::abort();
    // Prime the derived key for the file's salt (the creating connection let
    // the engine derive it itself).
    if (!open_workspace_store(path, key, static_upgrade_ladder())) std::abort();
  }
};

Workspace& workspace() {
  static Workspace* w = new Workspace;
  return *w;
}

// The opening's own timing record summed over the iterations; reported as
// milliseconds per opening. `close_ms` is dropping the store at the end of an
// iteration (the last connection of a file in write-ahead-log mode folds the
// log back into the file).
struct Split {
  WorkspaceOpenTimings sum;
  std::uint64_t close_us = 0;

  void add(const WorkspaceOpenTimings& t) {
    sum.probe_us += t.probe_us;
    sum.first_connection_us += t.first_connection_us;
    sum.ensure_chain_us += t.ensure_chain_us;
    sum.verification_us += t.verification_us;
    sum.maintenance_us += t.maintenance_us;
    sum.layer_check_us += t.layer_check_us;
    sum.total_us += t.total_us;
  }
  void report(benchmark::State& state) const {
    const auto per_open = [&](std::uint64_t us) {
      return benchmark::Counter(static_cast<double>(us) / 1000.0, benchmark::Counter::kAvgIterations);
    };
    state.counters["probe_ms"] = per_open(sum.probe_us);
    state.counters["first_conn_ms"] = per_open(sum.first_connection_us);
    state.counters["ensure_ms"] = per_open(sum.ensure_chain_us);
    state.counters["verify_ms"] = per_open(sum.verification_us);
    state.counters["maint_ms"] = per_open(sum.maintenance_us);
    state.counters["layer_ms"] = per_open(sum.layer_check_us);
    state.counters["open_ms"] = per_open(sum.total_us);
    state.counters["close_ms"] = per_open(close_us);
  }
};

std::uint64_t elapsed_us(std::chrono::steady_clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - since).count());
}

void WarmReopen(benchmark::State& state) {
  auto& w = workspace();
  const auto derivations_before = w.key->cache.derivations();
  std::uint64_t opens = 0;
  Split split;
  for (auto _ : state) {
    WorkspaceOpenReport report;
    auto store = open_workspace_store(w.path, w.key, static_upgrade_ladder(), &report);
    if (!store) {
      state.SkipWithError(std::string(store.error().code()).c_str());
      break;
    }
    opens += store->pool().statistics().opens_completed;
    split.add(report.timings);
    const auto closing = std::chrono::steady_clock::now();
    store = fail(StoreErrorKind::internal_error);  // drops the store inside the timed loop
    split.close_us += elapsed_us(closing);
  }
  state.counters["key_derivations"] = static_cast<double>(w.key->cache.derivations() - derivations_before);
  state.counters["opens_per_open"] =
      benchmark::Counter(static_cast<double>(opens), benchmark::Counter::kAvgIterations);
  split.report(state);
}
BENCHMARK(WarmReopen)->Unit(benchmark::kMillisecond);

void ColdOpen(benchmark::State& state) {
  auto& w = workspace();
  std::uint64_t derivations = 0;
  Split split;
  for (auto _ : state) {
    auto key = std::make_shared<KeyRecord>(SecretString(kPassphrase));
    WorkspaceOpenReport report;
    auto store = open_workspace_store(w.path, key, static_upgrade_ladder(), &report);
    if (!store) {
      state.SkipWithError(std::string(store.error().code()).c_str());
      break;
    }
    derivations += key->cache.derivations();
    split.add(report.timings);
    const auto closing = std::chrono::steady_clock::now();
    store = fail(StoreErrorKind::internal_error);
    split.close_us += elapsed_us(closing);
  }
  split.report(state);
  state.counters["key_derivations_per_open"] =
      benchmark::Counter(static_cast<double>(derivations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(ColdOpen)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
