#include "apps/desktop/src/workers/worker_start.h"

#include <condition_variable>
#include <utility>

#include <nlohmann/json.hpp>

#include "apps/desktop/src/app_state.h"
#include "apps/desktop/src/shell/shell_states.h"
#include "apps/desktop/src/workers/substrate_request.h"
#include "apps/desktop/src/workspace/workspace_slot.h"

namespace velk::desktop {
namespace {

using graph::StoreError;
using graph::StoreErrorKind;
using K = WorkerStepKind;
using F = WorkerStepFailure;

const std::vector<WorkerStepRow> kTable = {
    {1, "resource sampler", K::thread, "resource-sampler", F::ignore, ""},
    {2, "local-model runtime and model manager", K::build, "", F::absorbed, ""},
    {3, "account runtime", K::build, "", F::fatal, ""},
    {4, "account runtime loop", K::task, "", F::absorbed, ""},
    {5, "cloud route fetch", K::task, "", F::absorbed, ""},
    {6, "stale reservation reaping", K::blocking_task, "", F::absorbed, "stale AI reservations were not reaped"},
    {7, "private profile cache", K::build, "", F::fatal, ""},
    {8, "workload board and profile cache handle", K::build, "", F::absorbed, ""},
    {9, "notice dispatcher", K::thread, "notices", F::log_and_continue, "notice thread not started"},
    {10, "notice sink and crash client on the board", K::build, "", F::absorbed, ""},
    {11, "change feed", K::thread, "change-feed", F::log_and_continue, "change feed thread not started"},
    {12, "resident vector index", K::thread, "resident-vectors", F::log_and_continue,
     "resident vectors thread not started"},
    {13, "shared worker members and labeling runtime", K::build, "", F::absorbed, ""},
    {14, "labeling start-up", K::run_to_completion, "", F::fatal, kLabelingStartupFailed},
    {15, "live Telegram runtime", K::task, "", F::absorbed, ""},
    {16, "automatic updates", K::task, "", F::absorbed, ""},
    {17, "local index scheduler", K::thread, "local-index-scheduler", F::ignore, ""},
    {18, "model auto-download", K::task, "", F::absorbed, ""},
    {19, "background profile refresh", K::task, "", F::absorbed, ""},
    {20, "goal workers", K::task, "", F::absorbed, ""},
    {21, "performance metrics", K::build, "", F::absorbed, ""},
    {22, "projection", K::task, "", F::absorbed, ""},
    {23, "mail reclassification", K::task, "", F::absorbed, ""},
    {24, "context memory", K::task, "", F::absorbed, ""},
    {25, "Apple Mail", K::task, "", F::absorbed, ""},
    {26, "readiness", K::task, "", F::absorbed, ""},
    {27, "hosted queue", K::task, "", F::absorbed, ""},
    {28, "in-app circle agent and circle model dispatch", K::build, "", F::fatal, ""},
    {29, "backup runtime state", K::build, "", F::absorbed, ""},
    {30, "backup partial sweep", K::thread, "backup-partial-sweep", F::ignore, ""},
    {31, "Apple source locations", K::build, "", F::absorbed, ""},
    {32, "Apple sources", K::task, "", F::absorbed, ""},
    {33, "source import runtime and AI services runtime", K::build, "", F::absorbed, ""},
    {34, "entity span cache", K::task, "", F::absorbed, ""},
    {35, "personal-data detector installation", K::task, "", F::absorbed, ""},
    {36, "agent tool hosts", K::build, "", F::fatal, ""},
    {37, "goal understanding", K::task, "", F::absorbed, ""},
    {38, "application state", K::build, "", F::absorbed, ""},
    {39, "interrupted AI work reconciliation", K::synchronous, "", F::absorbed, "failed"},
    {40, "change hub listeners", K::build, "", F::absorbed, ""},
    {41, "AI services run", K::synchronous, "", F::absorbed, ""},
    {42, "circle recommendation job", K::task, "", F::absorbed, ""},
    {43, "AI services build", K::task, "", F::absorbed, ""},
    {44, "source import worker", K::thread, "", F::fatal, kFailedToSpawnThread},
    {45, "circle coverage", K::task, "", F::absorbed, ""},
    {46, "communities", K::task, "", F::absorbed, ""},
    {47, "backups", K::task, "", F::absorbed, ""},
    {48, "application-data directory", K::synchronous, "", F::fatal, ""},
    {49, "agent read-log ingest", K::task, "", F::absorbed, ""},
    {50, "local-model refresh change", K::synchronous, "", F::absorbed, ""},
    {51, "automatic merge", K::task, "", F::absorbed, ""},
    {52, "data inventory", K::task, "", F::absorbed, ""},
    {53, "mesh and circle start", K::task, "", F::absorbed, ""},
    {54, "recovery state", K::build, "", F::absorbed, ""},
    {55, "WhatsApp sync scheduler", K::task, "", F::absorbed, ""},
    {56, "security and power monitor", K::thread, "security-and-power-monitor", F::fatal, ""},
};

// Thread steps whose worker always runs: without their owner's body the
// named thread is parked, so the process shows the same threads either way.
bool parks_without_body(std::uint8_t number) {
  return number == 1 || number == 12 || number == 17 || number == 30;
}

void park_forever() {
  std::mutex mutex;
  std::condition_variable never;
  std::unique_lock lock(mutex);
  never.wait(lock, [] { return false; });
}

void log_event(WorkerStartContext& context, WorkerEvent event) {
  if (context.log) {
    context.log(event);
    return;
  }
  const auto& client = context.crash_client;
  if (!client || !client->local_log) return;
  nlohmann::json line = {{"level", event.level}, {"message", event.message}, {"code", event.code}};
  if (!event.stage.empty()) line["stage"] = event.stage;
  client->local_log->append(line.dump());
}

void log_spawn_failure(WorkerStartContext& context, std::string_view message) {
  log_event(context, WorkerEvent{"error", std::string(message), std::string(kThreadSpawnFailedCode), "spawn"});
}

StoreError start_error(std::string_view text) {
  return StoreError::with_detail(StoreErrorKind::internal_error, std::string(text), std::string(text));
}

std::int64_t unix_seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// --- the steps built here ----------------------------------------------

void build_board(WorkerStartContext& context) { context.workers = std::make_shared<BackgroundWorkers>(); }

void start_notices(WorkerStartContext& context, const WorkerStepRow& row) {
  auto started = start_notice_thread(context.notifier, context.spawn_thread);
  if (!started.started) log_spawn_failure(context, row.failure_message);
  context.workers->notices = started.sink;
}

void hand_board_its_services(WorkerStartContext& context) {
  auto& board = *context.workers->board;
  board.set_notice_sink(context.workers->notices);
  if (context.crash_client) board.set_crash_client(context.crash_client);
}

void start_feed(WorkerStartContext& context, const WorkerStepRow& row) {
  auto feed = start_change_feed(nullptr, context.spawn_thread);
  if (!feed->thread_running()) log_spawn_failure(context, row.failure_message);
  context.workers->change_feed = feed;
  context.workers->board->set_change_feed(std::move(feed));
}

SubstrateRunnerPorts substrate_ports(WorkerStartContext& context) {
  auto& workers = *context.workers;
  SubstrateRunnerPorts ports;
  auto steps = context.substrate_steps.value_or(real_identity_substrate_steps());
  ports.job = identity_substrate_job(context.workspace, std::move(steps));
  ports.read_pins = [slot = context.workspace]() -> std::optional<GraphPins> {
    const auto store = slot ? slot->current() : std::nullopt;
    if (!store) return std::nullopt;
    auto pins = read_graph_revision_pins(*store);
    if (!pins) return std::nullopt;
    return *pins;
  };
  ports.graph_changed = [publish = workers.publisher(kGraphChangedChange)] { publish(); };
  ports.runtime_stopping = [operations = workers.operations] { return operations.stop_requested(); };
  ports.unix_seconds = context.unix_seconds ? context.unix_seconds : unix_seconds_now;
  if (auto* runtime = context.runtime) {
    ports.spawn = [runtime](std::function<void()> task) { runtime->post(Task(std::move(task))); };
    ports.after = [runtime](std::chrono::milliseconds delay, std::function<void()> task) {
      runtime->run_after(delay, [runtime, task = std::move(task)]() mutable { runtime->post(Task(std::move(task))); });
    };
  }
  return ports;
}

void build_shared_members(WorkerStartContext& context) {
  auto& workers = *context.workers;
  workers.operations.now = context.now;
  workers.runtime_tasks = std::make_shared<RuntimeTaskState>(workers.board);
  auto active = context.owner_active;
  if (!active) active = [operations = workers.operations] { return operations.recent_activity_within_60s(); };
  workers.owner_activity_gate = std::make_shared<OwnerActivityGate>(std::move(active), context.now);
  workers.substrate = std::make_shared<SubstrateRunner>(substrate_ports(context), workers.operations,
                                                        workers.runtime_tasks, workers.board,
                                                        workers.owner_activity_gate);
}

void register_app_state(WorkerStartContext& context) {
  auto state = std::make_shared<AppState>();
  state->security = context.lock_state;
  state->operation_gate = context.workers->operations.gate;
  state->operation_notifier = context.workers->operations.notifier;
  state->owner_interaction = context.workers->operations.owner;
  state->workers = context.workers;
  // A state registered before is kept; this one is dropped.
  context.states->manage(std::move(state));
  context.app_state = context.states->find<AppState>();
}

void attach_change_listeners(WorkerStartContext& context) {
  auto listeners = std::move(context.change_listeners);
  // The last listener re-triggers the substrate runner through the state.
  listeners.push_back([state = std::weak_ptr<AppState>(context.app_state)](std::uint16_t) {
    if (const auto app = state.lock()) request_substrate_run(*app);
  });
  context.workers->change_hub->attach(std::move(listeners));
}

// Starts what a slot returned for its step.
graph::StoreStatus start_body(WorkerStartContext& context, const WorkerStepRow& row, StepBody body) {
  if (!body) return {};
  switch (row.kind) {
    case K::thread: {
      if (context.spawn_thread && context.spawn_thread(row.thread_name, std::move(body))) return {};
      if (row.failure == F::log_and_continue) log_spawn_failure(context, row.failure_message);
      if (row.failure == F::fatal) return std::unexpected(start_error(kFailedToSpawnThread));
      return {};
    }
    case K::task:
    case K::blocking_task:
      if (context.runtime != nullptr) {
        Task task(std::move(body));
        if (context.runtime->post(std::move(task))) return {};
        return {};  // a closing runtime drops the worker, as the process ends
      }
      body();
      return {};
    default:
      body();
      return {};
  }
}

// A slot's failure, by the row's policy.
graph::StoreStatus slot_failed(WorkerStartContext& context, const WorkerStepRow& row, StoreError error) {
  if (row.number == kStepLabeling) return std::unexpected(start_error(kLabelingStartupFailed));
  if (row.failure == F::fatal) return std::unexpected(std::move(error));
  if (row.number == 6) {
    log_event(context, WorkerEvent{"warning", std::string(row.failure_message), "ai_audit_reap_error", ""});
  } else if (row.number == 39 && context.crash_client) {
    log_event(context, WorkerEvent{"error", "", "failed", "startup"});
  }
  return {};
}

}  // namespace

const std::vector<WorkerStepRow>& worker_step_table() { return kTable; }

bool StartupSlots::register_startup(std::uint8_t number, StartupSlot slot) {
  if (number == 0 || number > kWorkerStepCount || !slot) return false;
  std::lock_guard lock(mutex_);
  return slots_.try_emplace(number, std::move(slot)).second;
}

StartupSlot StartupSlots::find(std::uint8_t number) const {
  std::lock_guard lock(mutex_);
  const auto it = slots_.find(number);
  return it == slots_.end() ? StartupSlot{} : it->second;
}

graph::StoreStatus start_background_workers(WorkerStartContext& context) {
  for (const auto& row : kTable) {
    switch (row.number) {
      case 8: build_board(context); break;
      case 9: start_notices(context, row); break;
      case 10: hand_board_its_services(context); break;
      case 11: start_feed(context, row); break;
      case 13: build_shared_members(context); break;
      case 38: register_app_state(context); break;
      case 40: attach_change_listeners(context); break;
      case 50:
        if (context.refresh_local_models) context.workers->change_hub->publish(kDerivedWorkRefreshChange);
        break;
      case 54:
        context.states->manage(std::make_shared<RecoveryRuntime>(RecoveryRegistration{kRecoveryNone, std::nullopt}));
        break;
      default: break;
    }
    // The WhatsApp scheduler reads the state back; without it, it does not start.
    if (row.number == 55 && !context.app_state) continue;
    StepBody body;
    if (const auto slot = context.slots ? context.slots->find(row.number) : StartupSlot{}) {
      auto made = slot(context);
      if (!made) {
        if (auto failed = slot_failed(context, row, std::move(made.error())); !failed) return failed;
        continue;
      }
      body = std::move(*made);
    } else if (row.kind == K::thread && parks_without_body(row.number)) {
      body = park_forever;
    }
    if (auto started = start_body(context, row, std::move(body)); !started) return started;
  }
  return {};
}

}  // namespace velk::desktop
