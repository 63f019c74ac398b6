#pragma once
// The start of the background workers, the second half of the set-up: one
// ordered table of steps (threads, tasks, builds and synchronous steps), run
// once on the main thread. The start-up decides the order, which workers are
// threads and which tasks, the thread names and what a failed start does;
// what each worker does belongs to the subsystem that owns it, which fills
// the step's slot with `register_startup`. An empty slot does nothing (a
// thread step whose worker always runs parks a named thread instead).
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/src/crash/crash_report_client.h"
#include "apps/desktop/src/notice/native_notifier.h"
#include "apps/desktop/src/runtime/async_runtime.h"
#include "apps/desktop/src/security/security_state.h"
#include "apps/desktop/src/state_registry.h"
#include "apps/desktop/src/workers/background_workers.h"
#include "apps/desktop/src/workers/substrate_job.h"
#include "apps/desktop/src/workers/thread_names.h"
#include "native/src/process_directories.h"
#include "velk-graph/src/storage/store.h"

namespace velk::desktop {

struct AppState;
class WorkspaceSlot;

enum class WorkerStepKind : std::uint8_t { thread, task, build, blocking_task, run_to_completion, synchronous };

// What a failed start of the step does.
enum class WorkerStepFailure : std::uint8_t {
  absorbed,         // logged where the row says so; start-up goes on
  ignore,           // a thread that could not start simply does not run
  log_and_continue, // an error event "thread_spawn_failed"; start-up goes on
  fatal,            // the set-up ends with the step's error
};

struct WorkerStepRow {
  std::uint8_t number = 0;
  std::string_view name;
  WorkerStepKind kind = WorkerStepKind::build;
  std::string_view thread_name;  // thread steps; empty for the unnamed one
  WorkerStepFailure failure = WorkerStepFailure::absorbed;
  std::string_view failure_message;  // the event or error text of a failure
};

inline constexpr std::size_t kWorkerStepCount = 56;
const std::vector<WorkerStepRow>& worker_step_table();

inline constexpr std::uint8_t kStepLabeling = 14;
inline constexpr std::string_view kLabelingStartupFailed = "labeling_startup_failed";
inline constexpr std::string_view kThreadSpawnFailedCode = "thread_spawn_failed";
inline constexpr std::string_view kFailedToSpawnThread = "failed to spawn thread";

// One structured event of the worker start.
struct WorkerEvent {
  std::string level;  // "error", "warning"
  std::string message;
  std::string code;
  std::string stage;
  bool operator==(const WorkerEvent&) const = default;
};

struct WorkerStartContext;
using StepBody = std::function<void()>;
// A slot's work at its step. Build and synchronous steps do their work in
// the call and return no body; thread and task steps return the body to
// start (none: nothing starts). An error counts as the step's failure.
using StartupSlot = std::function<std::expected<StepBody, graph::StoreError>(WorkerStartContext&)>;

class StartupSlots {
 public:
  // Fills the slot of step `number`; the first registration stays (false
  // for a later one or a step that does not exist).
  bool register_startup(std::uint8_t number, StartupSlot slot);
  StartupSlot find(std::uint8_t number) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint8_t, StartupSlot> slots_;
};

struct WorkerStartContext {
  StateRegistry* states = nullptr;  // required
  std::optional<graph::Store> store;  // the open workspace
  std::shared_ptr<WorkspaceSlot> workspace;
  std::shared_ptr<SecurityRuntime> lock_state;
  std::shared_ptr<CrashReportClient> crash_client;
  native::ProcessDirectories directories;
  // The set-up found derived work pending: the local-model views refresh.
  bool refresh_local_models = false;
  // The shared runtime for task workers (none: task bodies run in place).
  AsyncRuntime* runtime = nullptr;
  std::shared_ptr<const NativeNotifier> notifier;
  std::shared_ptr<const StartupSlots> slots;
  ThreadSpawner spawn_thread = spawn_detached_thread;
  std::function<void(const WorkerEvent&)> log;
  SteadyNow now = [] { return std::chrono::steady_clock::now(); };
  std::function<std::int64_t()> unix_seconds;
  // The substrate job's steps (the real pass and refresh unless replaced).
  std::optional<IdentitySubstrateSteps> substrate_steps;
  // Whether the owner is active at the computer (none: the last command was
  // less than 60 seconds ago).
  OwnerActivityGate::ActivitySampler owner_active;

  // Built during the start.
  std::shared_ptr<BackgroundWorkers> workers;
  std::shared_ptr<AppState> app_state;
  // Listeners of the change hub, attached in this order at their step;
  // slots of earlier steps add theirs.
  std::vector<ChangeHub::Listener> change_listeners;
};

// Runs the table once; an error ends the set-up.
graph::StoreStatus start_background_workers(WorkerStartContext& context);

}  // namespace velk::desktop
