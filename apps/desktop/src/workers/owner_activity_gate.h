#pragma once
// The owner-activity gate: while the owner is active at the computer it
// holds background work back, but only for the first 600 seconds of a
// stretch of activity; after that work goes through even though the owner
// stays active. It forgets the stretch as soon as the owner is not active.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "apps/desktop/src/workers/operation_registry.h"

namespace velk::desktop {

inline constexpr std::chrono::seconds kOwnerActivityHoldLimit{600};

class OwnerActivityGate {
 public:
  // Whether the owner is active now; may take a lock of its own.
  using ActivitySampler = std::function<bool()>;

  OwnerActivityGate(ActivitySampler active, SteadyNow now) : active_(std::move(active)), now_(std::move(now)) {}

  // Samples the owner; true while the gate holds work back.
  bool holds();
  // How often it held work back.
  std::uint64_t deferrals() const;

 private:
  mutable std::mutex mutex_;
  ActivitySampler active_;
  SteadyNow now_;
  std::optional<std::chrono::steady_clock::time_point> stretch_started_;
  std::uint64_t deferrals_ = 0;
};

}  // namespace velk::desktop
