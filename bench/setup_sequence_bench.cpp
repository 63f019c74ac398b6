// The headless set-up of a second start: the workspace and its key exist;
// each iteration runs the whole sequence (key read from an in-memory
// keychain, one key derivation for the file's salt, the opening with its
// verification, the repairs and the facts), as `velk-invoke --home` does.
//
//   build/bench/setup_sequence_bench
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "apps/desktop/src/setup/setup_sequence.h"
#include "native/testing/memory_keychain.h"
#include "test-support/src/temp_dir.h"

namespace {

using namespace velk::desktop;

struct Home {
  velk::testing::TempDir dir;
  std::shared_ptr<velk::native::testing::MemoryKeychain> keychain = std::make_shared<velk::native::testing::MemoryKeychain>();
  velk::native::ProcessDirectories directories{dir.path() / "logs", dir.path() / "data"};

  std::expected<SetupOutcome, velk::graph::StoreError> start() {
    StateRegistry states;
    SetupContext context;
    context.states = &states;
    context.lock_state = std::make_shared<SecurityRuntime>();
    context.directories = directories;
    context.bundle_identifier = "ai.fenmar.velk.bench";
    context.keychain = keychain;
    context.record = [](const SetupDiagnostic&) {};
    return run_setup(context);
  }
};

void BM_WarmHeadlessSetup(benchmark::State& state) {
  Home home;
  // The first start makes the key and the workspace.
  if (auto first = home.start(); !first || first->recovery) std::abort();
  for (auto _ : state) {
    auto outcome = home.start();
    if (!outcome || outcome->recovery) {
      state.SkipWithError("the set-up did not open the workspace");
      break;
    }
    benchmark::DoNotOptimize(outcome->store);
  }
}
BENCHMARK(BM_WarmHeadlessSetup)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
