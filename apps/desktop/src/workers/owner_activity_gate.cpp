#include "apps/desktop/src/workers/owner_activity_gate.h"

namespace velk::desktop {

bool OwnerActivityGate::holds() {
  std::lock_guard lock(mutex_);
  if (!active_ || !active_()) {
    stretch_started_.reset();
    return false;
  }
  const auto now = now_();
  if (!stretch_started_) stretch_started_ = now;
  if (now - *stretch_started_ >= kOwnerActivityHoldLimit) return false;
  ++deferrals_;
  return true;
}

std::uint64_t OwnerActivityGate::deferrals() const {
  std::lock_guard lock(mutex_);
  return deferrals_;
}

}  // namespace velk::desktop
