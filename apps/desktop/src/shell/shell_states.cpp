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
    : data_dir_(std::move(data_dir)), enabled_(enabled) {}

UpdateController::Snapshot UpdateController::snapshot() const {
  std::lock_guard lock(mutex_);
  return {enabled_, install_committed_, phase_, downloaded_version_, auto_restart_pending_, note_renderer_};
}

void UpdateController::set_downloaded(std::string version, std::uint8_t phase) {
  std::lock_guard lock(mutex_);
  downloaded_version_ = std::move(version);
  phase_ = phase;
}

void UpdateController::set_auto_restart_pending(bool pending) {
  std::lock_guard lock(mutex_);
  auto_restart_pending_ = pending;
}

bool UpdateController::install_in_progress() const {
  std::lock_guard lock(mutex_);
  return install_committed_ && phase_ == kPhaseInstalling;
}

std::optional<std::string> UpdateController::take_for_exit() {
  std::lock_guard lock(mutex_);
  if (!enabled_ || install_committed_) return std::nullopt;
  if (phase_ != kPhaseDownloaded && phase_ != kPhaseInstalling) return std::nullopt;
  if (!downloaded_version_) return std::nullopt;
  install_committed_ = true;
  phase_ = kPhaseInstalling;
  return downloaded_version_;
}

void UpdateController::cancel_pending_auto_restart() {
  std::lock_guard lock(mutex_);
  if (!auto_restart_pending_ || install_committed_) return;
  auto_restart_pending_ = false;
  if (!data_dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(data_dir_ / "update-auto-restart.json", ignored);
  }
  if (phase_ == kPhaseInstalling) phase_ = kPhaseDownloaded;
}

bool UpdateController::restart_needs_no_flush() const {
  std::lock_guard lock(mutex_);
  return auto_restart_pending_ && note_renderer_ && !note_renderer_->has_unsaved && note_renderer_->mesh_clean;
}

void UpdateController::set_note_renderer_state(std::optional<NoteRendererState> state) {
  std::lock_guard lock(mutex_);
  note_renderer_ = std::move(state);
}

std::optional<NoteRendererState> UpdateController::note_renderer_state() const {
  std::lock_guard lock(mutex_);
  return note_renderer_;
}

}  // namespace velk::desktop
