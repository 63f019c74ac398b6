#pragma once
// The application's shared state, registered once the workspace is open.
// This holds only what the command guard reads today (the lifecycle stage and
// the security record); the shell adds its own members here rather than
// building a second state.
#include <atomic>
#include <cstdint>
#include <memory>

#include "apps/desktop/src/security/security_state.h"

namespace velk::desktop {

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

  LifecycleStage lifecycle_stage() const { return lifecycle.load(std::memory_order_acquire); }
  void set_lifecycle_stage(LifecycleStage stage) { lifecycle.store(stage, std::memory_order_release); }
};

}  // namespace velk::desktop
