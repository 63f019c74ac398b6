// The dispatch overhead of a trivial registered command: the interface's
// argument text is parsed, the invocation passes the guard (lifecycle, lock
// snapshot, analytics step), the dispatcher looks the name up, the command
// prologue takes the workspace fence, the body decodes its one argument and
// answers, and the fence's end check runs before the reply is delivered.
//
//   build/bench/dispatch_bench
//
// - Synchronous: a fenced synchronous command, answered on the calling
//   thread (the pure overhead of the path).
// - OnRuntime: a fenced asynchronous command, handed to the shared runtime
//   and answered from a pool thread; the caller waits for the reply, so this
//   includes the hand-over between threads.
// Each runs 9 repetitions and reports the median time per call (target: well
// under 50 us).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "apps/desktop/src/app_state.h"
#include "apps/desktop/src/dispatch/command_registry.h"
#include "apps/desktop/src/dispatch/dispatcher.h"
#include "apps/desktop/src/dispatch/responder.h"
#include "apps/desktop/src/runtime/async_runtime.h"
#include "apps/desktop/src/security/security_state.h"
#include "apps/desktop/src/state_registry.h"

namespace {

using namespace velk::desktop;

constexpr const char* kArgumentText = R"({"accountId":"acct-1"})";

struct Shell {
  std::shared_ptr<SecurityRuntime> security = std::make_shared<SecurityRuntime>();
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  StateRegistry states;
  CommandRegistry registry;
  AsyncRuntime runtime{RuntimeOptions{4}};
  Dispatcher dispatcher{registry, DispatchServices{&states, &runtime, nullptr}};
  InvokeGuard guard{security, dispatcher, nullptr};

  Shell() {
    state->security = security;
    states.manage(security);
    states.manage(state);
    // "account_status" is synchronous, "account_refresh_now" is not; both are fenced.
    for (const char* name : {"account_status", "account_refresh_now"}) {
      (void)registry.add(name, [](const nlohmann::json& arguments) -> CommandReply {
        const auto account = arguments.find("accountId");
        if (account == arguments.end() || !account->is_string()) return std::unexpected(CommandError{"invalid_args"});
        return ReplyJson(account->get_ref<const std::string&>().size());
      });
    }
  }
};

// A reply slot the caller can wait on without allocating a promise per call.
struct ReplySlot {
  std::mutex mutex;
  std::condition_variable ready;
  bool answered = false;
  bool ok = false;

  Responder responder() {
    {
      std::lock_guard lock(mutex);
      answered = false;
    }
    return Responder([this](CommandReply reply) {
      std::lock_guard lock(mutex);
      ok = reply.has_value();
      answered = true;
      ready.notify_one();
    });
  }
  bool wait() {
    std::unique_lock lock(mutex);
    ready.wait(lock, [this] { return answered; });
    return ok;
  }
};

void run(benchmark::State& bench, const char* command) {
  Shell shell;
  ReplySlot slot;
  for (auto _ : bench) {
    auto arguments = nlohmann::json::parse(kArgumentText);
    if (!shell.guard.invoke(command, std::move(arguments), slot.responder())) {
      bench.SkipWithError("unknown command");
      break;
    }
    if (!slot.wait()) {
      bench.SkipWithError("the command failed");
      break;
    }
  }
}

void Synchronous(benchmark::State& bench) { run(bench, "account_status"); }
void OnRuntime(benchmark::State& bench) { run(bench, "account_refresh_now"); }

BENCHMARK(Synchronous)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(OnRuntime)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
