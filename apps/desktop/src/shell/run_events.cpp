#include "apps/desktop/src/shell/run_events.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "apps/desktop/src/app_state.h"
#include "apps/desktop/src/crash/crash_report_client.h"
#include "apps/desktop/src/security/security_state.h"
#include "apps/desktop/src/shell/close_flush.h"

namespace velk::desktop {
namespace {

// Step 4 of a quit: whether the page must be asked to save first.
bool flush_question_applies(StateRegistry& states, const AppState& app) {
  const auto stage = app.lifecycle_stage();
  if (stage != kLifecycleRunning && stage != kLifecycleRunningNoExit) return false;
  if (auto update = states.find<UpdateController>(); update && update->restart_needs_no_flush()) return false;
  // A lock state not registered yet counts as not locked.
  const auto lock = states.find<SecurityRuntime>();
  return !lock || !lock->snapshot().locked;
}

enum class FlushOutcome { proceed, prevent };

FlushOutcome ask_page_to_flush(ShellHandle& shell, MeshCloseGuard& guard, std::optional<std::int32_t> code) {
  std::unique_lock flush_lock(guard.flush->mutex);
  switch (guard.flush->kind) {
    case MeshCloseGuard::Flush::Kind::pending:
      return FlushOutcome::prevent;
    case MeshCloseGuard::Flush::Kind::allowed:
      guard.flush->kind = MeshCloseGuard::Flush::Kind::idle;
      return FlushOutcome::proceed;
    case MeshCloseGuard::Flush::Kind::idle:
      break;
  }
  std::uint64_t id = 0;
  {
    std::lock_guard counter_lock(guard.counter->mutex);
    id = next_flush_request_id(guard.counter->value);
    guard.counter->value = id;
  }
  guard.flush->kind = MeshCloseGuard::Flush::Kind::pending;
  guard.flush->pending = FlushPending{id, code};
  const auto clear = [&] {
    if (guard.flush->kind == MeshCloseGuard::Flush::Kind::pending && guard.flush->pending.request_id == id) {
      guard.flush->kind = MeshCloseGuard::Flush::Kind::idle;
    }
  };
  if (!shell.has_main_window()) {
    clear();
    return FlushOutcome::proceed;
  }
  // The page's answer arrives as a command on another thread and takes this
  // lock: never hold it while the event goes out.
  flush_lock.unlock();
  nlohmann::json payload = {{"requestId", id}};
  if (!shell.emit_to_main_window(kFlushBeforeCloseEvent, payload)) {
    flush_lock.lock();
    clear();
    flush_lock.unlock();
    if (auto update = shell.states().find<UpdateController>()) update->cancel_pending_auto_restart();
    return FlushOutcome::prevent;
  }
  start_flush_timeout(shell, guard.flush, id);
  return FlushOutcome::prevent;
}

void on_exit_requested(ShellHandle& shell, ExitRequestedEvent& event) {
  auto& states = shell.states();
  shell.save_window_state();

  if (auto recovery = states.find<RecoveryRuntime>()) {
    if (recovery->request_stop(true) != RecoveryRuntime::Phase::idle) {
      event.prevented = true;
      return;
    }
  }

  auto app = states.find<AppState>();
  const bool restart = event.code == kRestartExitCode;
  if (!restart && !app) {
    if (auto update = states.find<UpdateController>()) {
      if (update->install_in_progress()) {
        event.prevented = true;
        return;
      }
      if (auto version = update->take_for_exit()) {
        // This build carries no installer: a committed version can only come
        // from an update flow, which ends or restarts the process itself.
        event.prevented = true;
        return;
      }
    }
  }

  if (app && flush_question_applies(states, *app)) {
    if (auto guard = states.find<MeshCloseGuard>()) {
      if (ask_page_to_flush(shell, *guard, event.code) == FlushOutcome::prevent) {
        event.prevented = true;
        return;
      }
    }
  }

  if (!app) return;  // nothing to wind down before the workspace is open
  for (;;) {
    auto stage = app->lifecycle.load(std::memory_order_acquire);
    if (stage == kLifecycleRunning || stage == kLifecycleRunningNoExit) {
      if (!app->lifecycle.compare_exchange_weak(stage, kLifecycleExitSequence, std::memory_order_acq_rel)) continue;
      start_exit_sequence(shell, event.code.value_or(0));
      event.prevented = true;
      return;
    }
    if (stage == kLifecycleUpdateWaiting) {
      // No update is ever installed by this build; the waiting install is
      // closed out like any other exit.
      if (!app->lifecycle.compare_exchange_strong(stage, kLifecycleClosing, std::memory_order_acq_rel)) {
        if (stage != kLifecycleFinished) event.prevented = true;
        return;
      }
      start_exit_sequence(shell, event.code.value_or(0));
      event.prevented = true;
      return;
    }
    if (stage == kLifecycleFinished) return;
    event.prevented = true;  // an exit sequence is already running
    return;
  }
}

void on_exit(ShellHandle& shell) {
  auto& states = shell.states();
  // The runtimes the final close-out winds down (agent integration, backups,
  // live synchronisation) are not started by this shell yet: there is
  // nothing to wait for, and the close-out ends in success.
  if (auto client = states.find<CrashReportClient>()) {
    const auto session = client->session_state.load();
    if (session != 1 && session != 2) {
      std::error_code ignored;
      std::filesystem::remove(client->logs_dir / "session-open", ignored);
    }
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    std::lock_guard lock(client->limiter_mutex);
    save_throttle_state(client->limiter, static_cast<std::uint64_t>(now_ms), true);
  }
}

}  // namespace

void start_exit_sequence(ShellHandle& shell, std::int32_t code) {
  auto app = shell.states().find<AppState>();
  ShellHandle* target = &shell;
  shell.spawn([app, target, code] {
    // The work in flight (AI execution, queues, accounts) is wound down here
    // once those runtimes exist; then the exit may proceed.
    if (app) app->set_lifecycle_stage(kLifecycleFinished);
    target->request_exit(code);
  });
}

void focus_on_second_instance(ShellHandle& shell, const std::vector<std::string>&, const std::string&) {
  shell.show_main_window();
}

void handle_run_event(ShellHandle& shell, RunEvent& event) {
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ReopenEvent>) {
          if (!e.has_visible_windows) shell.show_main_window();
        } else if constexpr (std::is_same_v<E, ExitRequestedEvent>) {
          on_exit_requested(shell, e);
        } else if constexpr (std::is_same_v<E, ExitEvent>) {
          on_exit(shell);
        } else if constexpr (std::is_same_v<E, OpenedUrlsEvent>) {
          // Links of the application's scheme are accepted once the deep-link
          // inbox has its reader; until then they are dropped.
        }
      },
      event);
}

}  // namespace velk::desktop
