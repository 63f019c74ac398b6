#include "apps/desktop/src/workspace/operation_notifier.h"

#include <utility>

namespace velk::desktop {

namespace {
constexpr std::size_t kEndedKindsKept = 256;
}

void OperationNotifier::set_change_listener(Listener listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

void OperationNotifier::operation_ended(std::uint16_t kind) {
  Listener listener;
  {
    std::lock_guard lock(mutex_);
    if (ended_.size() == kEndedKindsKept) ended_.erase(ended_.begin());
    ended_.push_back(kind);
    listener = listener_;
  }
  if (listener) listener(kind);
}

std::vector<std::uint16_t> OperationNotifier::ended_kinds() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

}  // namespace velk::desktop
