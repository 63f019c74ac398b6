#pragma once
// The storage behind the live client's request pacer: nine operations in a
// fixed slot order, each taking the raw pacing scope (hashed first; a scope
// that cannot be hashed fails with "invalid_selection" before anything is
// read or written). The persistent implementation keeps the rate ledger in
// the workspace; `MemoryPaceStore` keeps the same state in memory.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velk-graph/src/storage/rate_ledger/flood_state.h"
#include "velk-graph/src/storage/rate_ledger/ledger_statements.h"
#include "velk-graph/src/storage/rate_ledger/live_store_error.h"
#include "velk-graph/src/storage/rate_ledger/rate_scope.h"

namespace velk::graph {

inline constexpr std::int64_t kReservationDayMs = 86'400'000;
inline constexpr std::int64_t kReservationHourMs = 3'600'000;
inline constexpr std::size_t kMaxBudgetBucketBytes = 256;
// Hourly statistics older than 35 days are pruned.
inline constexpr std::int64_t kPaceStatRetentionMs = 3'024'000'000;

// Reservation counts of a scope: every bucket and one bucket, over the last
// day and the last hour.
struct ReservationCounts {
  ReservationWindow all_day;
  ReservationWindow all_hour;
  ReservationWindow bucket_day;
  ReservationWindow bucket_hour;
  bool operator==(const ReservationCounts&) const = default;
};

// One budget a reservation must fit: at most `limit` reservations within
// `window_ms` (in one bucket, or in all when `bucket` is absent).
struct BudgetWindow {
  std::optional<std::string> bucket;
  std::int64_t window_ms = 0;
  std::uint64_t limit = 0;
};

// A bucket absent or 1 to 256 bytes, a window of 1 ms to seven days and a limit other than 0.
bool budget_window_valid(const BudgetWindow& window);

struct SlotReservation {
  enum class Outcome : std::uint8_t { granted, held, over_budget };
  Outcome outcome = Outcome::granted;
  std::int64_t until_ms = 0;  // held or over budget: when to ask again
  bool operator==(const SlotReservation&) const = default;
};

enum class SpeedChange : std::uint8_t { promoted, demoted_by_flood, demoted_by_lock, demoted_by_frozen, frozen_cleared };
std::string_view speed_change_text(SpeedChange change);
std::optional<SpeedChange> speed_change_from_text(std::string_view text);

struct SpeedLevelRecord {
  std::uint8_t level = 0;  // 0 to 2
  std::optional<std::int64_t> since_ms;
  std::optional<std::int64_t> promotion_blocked_until_ms;
  bool frozen = false;
  std::optional<SpeedChange> last_change;
  std::optional<std::int64_t> last_change_at_ms;
  std::optional<std::int64_t> consent_at_ms;
  bool operator==(const SpeedLevelRecord&) const = default;
};

enum class PaceMetric : std::uint8_t {
  interval,
  latency,
  requests,
  probe_requests,
  messages,
  floods,
  frozen,
  flood_wait_seconds,
  budget_pause_ms,
};
inline constexpr int kPaceMetricCount = 9;
std::string_view pace_metric_text(PaceMetric metric);
// The histogram metrics, whose slots are positions rather than times, are never pruned.
bool pace_metric_is_histogram(PaceMetric metric);

struct PaceStatDelta {
  std::string bucket;  // 1 to 32 characters
  PaceMetric metric = PaceMetric::requests;
  std::uint8_t level = 0;  // 0 to 2
  std::int64_t slot = 0;   // the millisecond that starts the slot (a position for histograms)
  std::int64_t value = 0;  // must not be negative
};

class PaceStore {
 public:
  virtual ~PaceStore() = default;

  // 0: the stored flood state; the empty state when none.
  virtual LiveResult<FloodState> load_flood_state(const PacingScope& scope) = 0;
  // 1: merges `state` into the stored state and stores the result.
  virtual LiveStatus store_flood_state(const PacingScope& scope, const FloodState& state) = 0;
  // 2: reservations over the last day and hour before `now_ms`, in all buckets and in `bucket`.
  virtual LiveResult<ReservationCounts> count_reservations(const PacingScope& scope, std::string_view bucket,
                                                           std::int64_t now_ms) = 0;
  // 3: the time of the `position`-th oldest reservation (from 1) at or after
  // `now_ms` − `window_ms`; none when there are fewer, and for position 0.
  virtual LiveResult<std::optional<std::int64_t>> nth_reservation_time(const PacingScope& scope,
                                                                       std::optional<std::string_view> bucket,
                                                                       std::int64_t window_ms, std::int64_t now_ms,
                                                                       std::uint64_t position) = 0;
  // 4: records a reservation in `bucket` at `now_ms` unless the scope is held
  // or a budget is spent. "invalid_selection" for an invalid window.
  virtual LiveResult<SlotReservation> reserve_request_slot(const PacingScope& scope, std::string_view bucket,
                                                           std::span<const BudgetWindow> budgets,
                                                           std::int64_t now_ms) = 0;
  // 5: the scope's speed level; level 0, not frozen, when none is stored.
  virtual LiveResult<SpeedLevelRecord> read_speed_level(const PacingScope& scope) = 0;
  // 6: replaces the scope's speed level. "invalid_selection" for a level above 2.
  virtual LiveStatus write_speed_level(const PacingScope& scope, const SpeedLevelRecord& record) = 0;
  // 7: adds statistic deltas and prunes old hourly statistics; all or nothing.
  virtual LiveStatus record_pace_stats(const PacingScope& scope, std::span<const PaceStatDelta> deltas) = 0;
  // 8: the object itself.
  virtual PaceStore& as_pace_store() { return *this; }
};

}  // namespace velk::graph
