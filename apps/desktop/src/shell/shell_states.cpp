#include "apps/desktop/src/shell/shell_states.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace velk::desktop {

std::uint64_t next_flush_request_id(std::uint64_t counter) {
  return counter == std::numeric_limits<std::uint64_t>::max() ? 1 : counter + 1;
}

void abort_state_already_managed(std::string_view type_name) {
  std::fprintf(stderr, "state %.*s is already being managed\n", static_cast<int>(type_name.size()),
               type_name.data());
  std::abort();
}

std::stop_token RecoveryRuntime::begin(Phase phase) {
  std::lock_guard lock(mutex_);
  phase_ = phase;
  pending_ = 0;
  task_.emplace();
  return task_->get_token();
}

void RecoveryRuntime::finish() {
  std::lock_guard lock(mutex_);
  phase_ = Phase::idle;
  task_.reset();
}

std::uint8_t RecoveryRuntime::pending_requests() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

RecoveryRuntime::Phase RecoveryRuntime::request_stop(bool quit) {
  std::lock_guard lock(mutex_);
  if (phase_ == Phase::idle) return phase_;
  if (quit) pending_ |= kQuitRequest;
  if (task_) task_->request_stop();
  return phase_;
}

UpdateController::UpdateController(std::filesystem::path data_dir, bool enabled)
    : data_dir_(std::move(data_dir)) {
  state_.enabled = enabled;
}

UpdateController::Snapshot UpdateController::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void UpdateController::set_downloaded(std::string version, std::uint8_t phase) {
  std::lock_guard lock(mutex_);
  state_.downloaded_version = std::move(version);
  state_.phase = phase;
}

void UpdateController::set_auto_restart_pending(bool pending) {
  std::lock_guard lock(mutex_);
  state_.auto_restart_pending = pending;
}

bool UpdateController::install_in_progress() const {
  std::lock_guard lock(mutex_);
  return state_.install_committed && state_.phase == kPhaseInstalling;
}

std::optional<std::string> UpdateController::take_for_exit() {
  std::lock_guard lock(mutex_);
  if (!state_.enabled || state_.install_committed) return std::nullopt;
  if (state_.phase != kPhaseDownloaded && state_.phase != kPhaseInstalling) return std::nullopt;
  if (!state_.downloaded_version) return std::nullopt;
  state_.install_committed = true;
  state_.phase = kPhaseInstalling;
  return state_.downloaded_version;
}

void UpdateController::cancel_pending_auto_restart() {
  std::lock_guard lock(mutex_);
  if (!state_.auto_restart_pending || state_.install_committed) return;
  state_.auto_restart_pending = false;
  if (!data_dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(data_dir_ / "update-auto-restart.json", ignored);
  }
  if (state_.phase == kPhaseInstalling) state_.phase = kPhaseDownloaded;
}

bool UpdateController::restart_needs_no_flush() const {
  std::lock_guard lock(mutex_);
  const auto& note = state_.note_renderer;
  return state_.auto_restart_pending && note && !note->has_unsaved && note->mesh_clean;
}

void UpdateController::set_note_renderer_state(std::optional<NoteRendererState> state) {
  std::lock_guard lock(mutex_);
  state_.note_renderer = std::move(state);
}

std::optional<NoteRendererState> UpdateController::note_renderer_state() const {
  std::lock_guard lock(mutex_);
  return state_.note_renderer;
}

}  // namespace velk::desktop
