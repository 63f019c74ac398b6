#pragma once
// A wake-up for one waiter: "security_unlock" notifies it after a successful
// unlock, and whatever paused for the lock resumes. A notification with no
// waiter is kept (one at most) for the next waiter, so a wake-up that comes
// just before the wait is not lost.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace velk::desktop {

class ResumeSignal {
 public:
  using Waiter = std::move_only_function<void()>;

  // Wakes the longest-waiting waiter, or keeps the notification for the next.
  void notify_one();

  // Blocks until notified or `timeout` passed; true when notified.
  bool wait_for(std::chrono::steady_clock::duration timeout);

  // The asynchronous form: `waiter` is called once, on the notifying thread
  // (or at once, on this thread, when a notification is kept).
  void on_next(Waiter waiter);

  bool has_kept_notification() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable woken_;
  std::deque<Waiter> callbacks_;
  std::uint64_t blocking_waiters_ = 0;
  std::uint64_t wakeups_for_blocking_ = 0;
  bool kept_ = false;
};

}  // namespace velk::desktop
