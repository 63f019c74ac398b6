#pragma once
// What the quit path and the shell's commands need of the running window
// shell: its managed states, the main window, the event loop's exit and the
// shared runtime's timers. The GTK shell implements it; tests use a fake.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "apps/desktop/src/state_registry.h"

namespace velk::desktop {

class ShellHandle {
 public:
  virtual ~ShellHandle() = default;

  virtual StateRegistry& states() = 0;

  // The window labelled "main" exists.
  virtual bool has_main_window() = 0;
  // Show, unminimise and focus the main window, in that order; each
  // failure is ignored; nothing without a main window.
  virtual void show_main_window() = 0;
  // Sends an event to the main window's page; false when it could not be sent.
  virtual bool emit_to_main_window(std::string_view event, const nlohmann::json& payload) = 0;

  // Asks the event loop to exit with `code`. Handed to the loop: the new
  // exit request is handled after the caller has returned.
  virtual void request_exit(std::int32_t code) = 0;

  // Runs `task` once after `delay` on the shared runtime; detached.
  virtual void run_after(std::chrono::steady_clock::duration delay, std::function<void()> task) = 0;
  // Runs `task` on the shared runtime; detached.
  virtual void spawn(std::function<void()> task) = 0;

  // Remembers the main window's frame for the next start.
  virtual void save_window_state() {}
};

// The shell's exit, as a managed state for the commands that end the
// application ("app_close_flush_ack" with an allowing answer).
struct ShellExitPort {
  std::function<void(std::int32_t)> request_exit;
};

}  // namespace velk::desktop
