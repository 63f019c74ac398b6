#include "apps/desktop/src/workers/runtime_tasks.h"

#include <utility>

#include "apps/desktop/src/workspace/workspace_lease.h"

namespace velk::desktop {

RuntimeTaskState::View RuntimeTaskState::view() const {
  std::lock_guard lock(mutex_);
  View view;
  if (current_) view.current_kind = current_->kind;
  view.reserved = reservation_.has_value();
  return view;
}

bool RuntimeTaskState::reserve(std::string requester) {
  std::lock_guard lock(mutex_);
  if (current_ || reservation_) return false;
  reservation_ = std::move(requester);
  return true;
}

void RuntimeTaskState::clear_reservation(const std::string& requester) {
  std::lock_guard lock(mutex_);
  if (reservation_ == requester) reservation_.reset();
}

std::expected<RuntimeTaskRegistration, CommandError> begin_runtime_task(const std::shared_ptr<RuntimeTaskState>& state,
                                                                        std::uint8_t kind, std::string requester,
                                                                        const RunHandle& run) {
  if (!state) return std::unexpected(CommandError{std::string(kInternalErrorCode)});
  std::lock_guard lock(state->mutex_);
  if (state->current_ || (state->reservation_ && *state->reservation_ != requester)) {
    return std::unexpected(CommandError{std::string(kBusyCode)});
  }
  state->reservation_.reset();
  state->current_ = RuntimeTask{run.id, kind, std::move(requester), run.cancel, run.progress};
  return RuntimeTaskRegistration(state, run.id);
}

RuntimeTaskRegistration::RuntimeTaskRegistration(RuntimeTaskRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::move(other.id_)) {}

RuntimeTaskRegistration& RuntimeTaskRegistration::operator=(RuntimeTaskRegistration&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    id_ = std::move(other.id_);
  }
  return *this;
}

RuntimeTaskRegistration::~RuntimeTaskRegistration() { release(); }

void RuntimeTaskRegistration::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex_);
    if (state_->current_ && state_->current_->id == id_) state_->current_.reset();
  }
  state_.reset();
}

}  // namespace velk::desktop
