#pragma once
// The flood state of one pacing scope and the merge that turns a caller's
// report into the stored state. The merge never loses what another writer
// stored: it keeps the later time, the larger count and, per millisecond, the
// larger number of events, so two writers reporting the same flood count it
// once. From the merged events it derives the lock after repeated floods and
// the doubling flood hold.
#include <cstdint>
#include <optional>
#include <vector>

namespace velk::graph {

// At most this many events of each kind are kept per scope.
inline constexpr std::size_t kMaxRateEvents = 4096;

struct FloodState {
  std::optional<std::int64_t> flood_until;     // seconds
  std::optional<std::int64_t> last_flood_at;   // seconds
  std::optional<std::int64_t> locked_until;    // seconds
  std::optional<std::int64_t> last_locked_at;  // seconds
  std::uint32_t strikes = 0;
  std::uint32_t failures = 0;  // consecutive connection failures
  std::optional<std::int64_t> last_failure_at_ms;
  std::vector<std::int64_t> flood_events;       // milliseconds, one entry per event, ascending
  std::vector<std::int64_t> connection_events;  // milliseconds, one entry per event, ascending

  bool operator==(const FloodState&) const = default;
};

// Fixed by the live runtime when it builds the persistent pace store.
struct FloodPolicy {
  std::int64_t lock_window_secs = 0;
  std::int64_t lock_secs = 0;
  std::int64_t hold_base_secs = 0;
  std::int64_t hold_max_secs = 0;
  std::int64_t strike_decay_secs = 0;
  std::int64_t connection_window_secs = 0;
  std::uint32_t lock_threshold = 0;

  // Every duration and the threshold at least 1, the maximum hold at least the base.
  bool valid() const;
  bool operator==(const FloodPolicy&) const = default;
};

// The flood hold for a number of strikes: the maximum above 63 strikes, else
// the base doubled for each strike after the first, capped at the maximum
// (an overflow gives the cap). 0 strikes give no hold.
std::int64_t flood_hold_secs(std::uint32_t strikes, const FloodPolicy& policy);

// The state to store when a caller reports `caller` and `stored` is what the
// ledger holds, at wall-clock `now_ms`. `policy` must be valid.
FloodState merge_flood_state(const FloodState& stored, const FloodState& caller, const FloodPolicy& policy,
                             std::int64_t now_ms);

}  // namespace velk::graph
