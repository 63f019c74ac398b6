#pragma once
// The shared states the window shell registers when it is built, and the
// two small runtimes its quit path consults (workspace recovery and the
// update controller). Each object has its own lock; the run loop takes at
// most one at a time, except the close guard's flush state, held while the
// request counter is taken (always in that order).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/src/setup/recovery_runtime.h"
#include "apps/desktop/src/state_registry.h"

namespace velk::desktop {

// The exit code of a restart request: the largest 32-bit signed value.
inline constexpr std::int32_t kRestartExitCode = 2147483647;

// The pending link of the application's own scheme, handed to the interface.
struct DeepLinkInbox {
  std::mutex mutex;
  std::optional<std::string> pending;
  std::uint64_t sequence = 0;
};

// The question asked before quitting and the answer it waits for.
struct FlushIdle {};
struct FlushPending {
  std::uint64_t request_id = 0;
  std::optional<std::int32_t> exit_code;
};
struct FlushAllowed {};

struct MeshCloseGuard {
  struct Counter {
    std::mutex mutex;
    std::uint64_t value = 0;
  };
  struct Flush {
    std::mutex mutex;
    enum class Kind : std::uint8_t { idle, pending, allowed } kind = Kind::idle;
    FlushPending pending;  // meaningful while `kind` is pending
  };
  // Shared with the time-out task, which may outlive a quit attempt.
  std::shared_ptr<Counter> counter = std::make_shared<Counter>();
  std::shared_ptr<Flush> flush = std::make_shared<Flush>();
};

// The next request id after `counter`: wraps to 1 after the largest value.
std::uint64_t next_flush_request_id(std::uint64_t counter);

struct FilePicker {
  std::mutex mutex;
  bool busy = false;
  // This executable with the single argument "file-panel-probe"; none when
  // the executable path is unknown.
  std::optional<std::vector<std::string>> probe_command;
};

struct SourceDropTarget {
  std::atomic<bool> active{false};
};

// 1 = onboarding, 0 = application mode.
struct WindowMode {
  std::atomic<std::uint8_t> mode{0};
};

struct PersonMenuPending {
  std::mutex mutex;
  std::map<std::string, std::string> pending;
};

// A workspace recovery: its phase, the requests made to it and the stop
// source of its running task, under one lock; and, fixed when the set-up
// registers it, why the workspace stayed closed.
class RecoveryRuntime {
 public:
  RecoveryRuntime() = default;
  explicit RecoveryRuntime(RecoveryRegistration registration) : registration_(std::move(registration)) {}
  RecoveryReason reason() const { return registration_.reason; }
  const std::optional<RecoveryRecord>& record() const { return registration_.record; }

  enum class Phase : std::uint8_t { idle, preparing, restoring, finishing };
  static constexpr std::uint8_t kQuitRequest = 1;

  // For the recovery task: begin, and the stop token its work watches.
  std::stop_token begin(Phase phase);
  void finish();
  std::uint8_t pending_requests() const;

  // Under the lock: when a recovery runs, adds the quit flag (when set) to
  // its requests and stops its task; returns the phase found.
  Phase request_stop(bool quit);

 private:
  mutable std::mutex mutex_;
  Phase phase_ = Phase::idle;
  std::uint8_t pending_ = 0;
  std::optional<std::stop_source> task_;
  RecoveryRegistration registration_;
};

// Where the owner is in the interface, as the interface reports it.
struct NavState {
  std::string section;
  std::optional<std::string> review_tab;
  std::optional<std::string> agents_tab;
  bool operator==(const NavState&) const = default;
};

struct NoteRendererState {
  bool has_unsaved = false;
  bool mesh_clean = false;
  std::optional<NavState> nav;
  bool operator==(const NoteRendererState&) const = default;
};

// The update runtime's shared state. This build installs no updates (the
// system's packages do), so it never reaches a downloaded version by
// itself; the quit path still honours its phases.
class UpdateController {
 public:
  static constexpr std::uint8_t kPhaseDownloaded = 6;
  static constexpr std::uint8_t kPhaseInstalling = 7;

  explicit UpdateController(std::filesystem::path data_dir = {}, bool enabled = false);

  struct Snapshot {
    bool enabled = false;
    bool install_committed = false;
    std::uint8_t phase = 0;
    std::optional<std::string> downloaded_version;
    bool auto_restart_pending = false;
    std::optional<NoteRendererState> note_renderer;
  };
  Snapshot snapshot() const;

  // For the update flow and tests: a downloaded update and its restart.
  void set_downloaded(std::string version, std::uint8_t phase);
  void set_auto_restart_pending(bool pending);

  // Committed and in phase 7.
  bool install_in_progress() const;
  // When enabled, nothing committed, phase 6 or 7 and a version held:
  // commits the install, moves to phase 7 and returns the version.
  std::optional<std::string> take_for_exit();
  // A pending, uncommitted automatic restart is given up: the flag clears,
  // the marker file goes and phase 7 returns to 6.
  void cancel_pending_auto_restart();
  // True when an automatic restart is pending and the interface last
  // reported no unsaved edits and a clean peer state: the quit needs no
  // flush question then.
  bool restart_needs_no_flush() const;

  void set_note_renderer_state(std::optional<NoteRendererState> state);
  std::optional<NoteRendererState> note_renderer_state() const;

 private:
  mutable std::mutex mutex_;
  std::filesystem::path data_dir_;
  Snapshot state_;  // guarded by `mutex_`
};

// Registers one of the states the shell builder owns. Registering a type
// twice is a programming error: the process stops with a message naming
// the type.
[[noreturn]] void abort_state_already_managed(std::string_view type_name);

template <class T>
void manage_once(StateRegistry& states, std::shared_ptr<T> state, std::string_view type_name) {
  if (!states.manage(std::move(state))) abort_state_already_managed(type_name);
}

}  // namespace velk::desktop
