#pragma once
// The application's shared state, registered as a managed state of the shell
// once the workspace is open. The dispatcher and the command prologue read
// the lifecycle stage; commands that take leases find the workspace's
// operation gate and the operation notifier beside it here; "security_unlock"
// wakes the resume signal. The shell adds its own members here rather than
// building a second state.
#include <atomic>
#include <cstdint>
#include <memory>

#include "apps/desktop/src/people_search_ipc/interactive_search_stop.h"
#include "apps/desktop/src/resume_signal.h"
#include "apps/desktop/src/security/security_state.h"
#include "apps/desktop/src/workers/owner_interaction.h"
#include "apps/desktop/src/workspace/operation_notifier.h"
#include "apps/desktop/src/workspace/workspace_operation_gate.h"

namespace velk::desktop {

struct BackgroundWorkers;

// The lifecycle stage is one byte, written by the shell's exit sequence and
// read by every command guard without a lock.
using LifecycleStage = std::uint8_t;
inline constexpr LifecycleStage kLifecycleRunning = 0;
inline constexpr LifecycleStage kLifecycleExitSequence = 1;  // the exit sequence has started
inline constexpr LifecycleStage kLifecycleUpdateWaiting = 2;  // an update install waits for the exit
inline constexpr LifecycleStage kLifecycleRunningNoExit = 3;  // also running: no exit has begun
inline constexpr LifecycleStage kLifecycleClosing = 4;        // the interface is flushing before quit
inline constexpr LifecycleStage kLifecycleFinished = 5;       // quitting

// Closing and finished: no command may start any more.
constexpr bool lifecycle_refuses_commands(LifecycleStage stage) {
  return stage == kLifecycleClosing || stage == kLifecycleFinished;
}

struct AppState {
  std::atomic<LifecycleStage> lifecycle{kLifecycleRunning};
  std::shared_ptr<SecurityRuntime> security;
  // The operation gate of the open workspace and the notifier every lease
  // on it is given; shared with the leases, which may outlive a command.
  std::shared_ptr<WorkspaceOperationGate> operation_gate = std::make_shared<WorkspaceOperationGate>();
  std::shared_ptr<OperationNotifier> operation_notifier = std::make_shared<OperationNotifier>();
  std::shared_ptr<ResumeSignal> resume_signal = std::make_shared<ResumeSignal>();
  // The owner's last admitted command; background workers yield after it.
  std::shared_ptr<OwnerInteraction> owner_interaction = std::make_shared<OwnerInteraction>();
  // The shared members of the background workers; none until they start.
  std::shared_ptr<BackgroundWorkers> workers;
  // The cancel flag of the newest people, knowledge or hybrid search.
  std::shared_ptr<InteractiveSearchStopSlot> interactive_search_stop = std::make_shared<InteractiveSearchStopSlot>();

  LifecycleStage lifecycle_stage() const { return lifecycle.load(std::memory_order_acquire); }
  void set_lifecycle_stage(LifecycleStage stage) { lifecycle.store(stage, std::memory_order_release); }
};

}  // namespace velk::desktop
