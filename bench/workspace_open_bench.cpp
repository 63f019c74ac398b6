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
#include <benchmark/benchmark.h>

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

void WarmReopen(benchmark::State& state) {
  auto& w = workspace();
  const auto derivations_before = w.key->cache.derivations();
  std::uint64_t opens = 0;
  for (auto _ : state) {
    auto store = open_workspace_store(w.path, w.key, static_upgrade_ladder());
    if (!store) {
      state.SkipWithError(std::string(store.error().code()).c_str());
      break;
    }
    opens += store->pool().statistics().opens_completed;
  }
  state.counters["key_derivations"] = static_cast<double>(w.key->cache.derivations() - derivations_before);
  state.counters["opens_per_open"] =
      benchmark::Counter(static_cast<double>(opens), benchmark::Counter::kAvgIterations);
}
BENCHMARK(WarmReopen)->Unit(benchmark::kMillisecond);

void ColdOpen(benchmark::State& state) {
  auto& w = workspace();
  std::uint64_t derivations = 0;
  for (auto _ : state) {
    auto key = std::make_shared<KeyRecord>(SecretString(kPassphrase));
    auto store = open_workspace_store(w.path, key, static_upgrade_ladder());
    if (!store) {
      state.SkipWithError(std::string(store.error().code()).c_str());
      break;
    }
    derivations += key->cache.derivations();
  }
  state.counters["key_derivations_per_open"] =
      benchmark::Counter(static_cast<double>(derivations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(ColdOpen)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
