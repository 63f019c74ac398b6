#pragma once
// The instant of the owner's last interaction: the command guard records it
// for every command it admits; background workers hold back for a while
// after it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

namespace velk::desktop {

inline constexpr std::chrono::seconds kOwnerActivityWindow{60};

class OwnerInteraction {
 public:
  using Clock = std::chrono::steady_clock;

  void record(Clock::time_point at) { last_.store(at.time_since_epoch().count(), std::memory_order_release); }

  std::optional<Clock::time_point> last() const {
    const auto ticks = last_.load(std::memory_order_acquire);
    if (ticks == kNever) return std::nullopt;
    return Clock::time_point(Clock::duration(ticks));
  }

  // Whether the owner interacted less than `window` before `now`; an
  // interaction dated after `now` counts as recent.
  bool within(Clock::time_point now, Clock::duration window) const {
    const auto at = last();
    if (!at) return false;
    if (now < *at) return true;
    return now - *at < window;
  }

 private:
  static constexpr Clock::rep kNever = std::numeric_limits<Clock::rep>::min();
  std::atomic<Clock::rep> last_{kNever};
};

}  // namespace velk::desktop
