#include "apps/desktop/src/resume_signal.h"

#include <algorithm>
#include <utility>

namespace velk::desktop {

void ResumeSignal::notify_one() {
  Waiter callback;
  {
    std::lock_guard lock(mutex_);
    // Callbacks and blocked threads are served in one queue order: callbacks
    // were registered without blocking, so the blocked threads go first only
    // when no callback waits.
    if (!callbacks_.empty()) {
      callback = std::move(callbacks_.front());
      callbacks_.pop_front();
    } else if (blocking_waiters_ > wakeups_for_blocking_) {
      ++wakeups_for_blocking_;
      woken_.notify_one();
      return;
    } else {
      kept_ = true;
      return;
    }
  }
  callback();
}

bool ResumeSignal::wait_for(std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(mutex_);
  if (kept_) {
    kept_ = false;
    return true;
  }
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  // A time-out past the end of the clock waits for good instead of wrapping
  // into the past; the sleep goes in slices the clock can always add.
  const auto wait = std::max(timeout, Clock::duration::zero());
  const auto deadline = wait >= Clock::time_point::max() - now ? Clock::time_point::max() : now + wait;
  ++blocking_waiters_;
  bool woken = wakeups_for_blocking_ > 0;
  for (auto at = Clock::now(); !woken && at < deadline; at = Clock::now()) {
    woken_.wait_until(lock, std::min(deadline, at + std::chrono::hours(1)));
    woken = wakeups_for_blocking_ > 0;
  }
  --blocking_waiters_;
  if (woken) --wakeups_for_blocking_;
  return woken;
}

void ResumeSignal::on_next(Waiter waiter) {
  {
    std::lock_guard lock(mutex_);
    if (!kept_) {
      callbacks_.push_back(std::move(waiter));
      return;
    }
    kept_ = false;
  }
  waiter();
}

bool ResumeSignal::has_kept_notification() const {
  std::lock_guard lock(mutex_);
  return kept_;
}

}  // namespace velk::desktop
