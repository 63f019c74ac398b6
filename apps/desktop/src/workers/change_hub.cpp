#include "apps/desktop/src/workers/change_hub.h"

#include <utility>

namespace velk::desktop {
namespace {

void deliver(const std::vector<ChangeHub::Listener>& listeners, std::uint16_t flags) {
  for (const auto& listener : listeners) {
    if (listener) listener(flags);
  }
}

}  // namespace

void ChangeHub::publish(std::uint16_t flags) {
  if (flags == 0) return;
  std::shared_ptr<const std::vector<Listener>> listeners;
  {
    std::lock_guard lock(mutex_);
    if (!attached_) {
      pending_ = static_cast<std::uint16_t>(pending_ | flags);
      return;
    }
    listeners = listeners_;
  }
  // Listeners run outside the lock: they may publish in turn.
  deliver(*listeners, flags);
}

bool ChangeHub::attach(std::vector<Listener> listeners) {
  std::shared_ptr<const std::vector<Listener>> attached;
  std::uint16_t kept = 0;
  {
    std::lock_guard lock(mutex_);
    if (attached_) return false;
    attached_ = true;
    listeners_ = std::make_shared<const std::vector<Listener>>(std::move(listeners));
    attached = listeners_;
    kept = std::exchange(pending_, std::uint16_t{0});
  }
  if (kept != 0) deliver(*attached, kept);
  return true;
}

bool ChangeHub::attached() const {
  std::lock_guard lock(mutex_);
  return attached_;
}

std::uint16_t ChangeHub::pending() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

}  // namespace velk::desktop
