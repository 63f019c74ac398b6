#pragma once
// A window shell without a window: records what the quit path asks of it,
// runs spawned work at once and keeps timers on a clock the test moves.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/desktop/src/shell/shell_handle.h"

namespace velk::desktop::test {

class FakeShell : public ShellHandle {
 public:
  StateRegistry registry;
  bool window = true;
  bool emit_fails = false;
  int shows = 0;
  int window_saves = 0;
  std::vector<std::pair<std::string, nlohmann::json>> emitted;
  std::vector<std::int32_t> exit_requests;

  std::chrono::steady_clock::duration now{};
  struct Timer {
    std::chrono::steady_clock::duration due;
    std::function<void()> task;
  };
  std::vector<Timer> timers;

  StateRegistry& states() override { return registry; }
  bool has_main_window() override { return window; }
  void show_main_window() override {
    if (window) ++shows;
  }
  bool emit_to_main_window(std::string_view event, const nlohmann::json& payload) override {
    if (!window || emit_fails) return false;
    emitted.emplace_back(std::string(event), payload);
    return true;
  }
  void request_exit(std::int32_t code) override { exit_requests.push_back(code); }
  void run_after(std::chrono::steady_clock::duration delay, std::function<void()> task) override {
    timers.push_back({now + delay, std::move(task)});
  }
  void spawn(std::function<void()> task) override { task(); }
  void save_window_state() override { ++window_saves; }

  // Moves the clock and runs the timers that fell due.
  void advance(std::chrono::steady_clock::duration by) {
    now += by;
    for (auto it = timers.begin(); it != timers.end();) {
      if (it->due <= now) {
        auto task = std::move(it->task);
        it = timers.erase(it);
        task();
      } else {
        ++it;
      }
    }
  }
};

}  // namespace velk::desktop::test
