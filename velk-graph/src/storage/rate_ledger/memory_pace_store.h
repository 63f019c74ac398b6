#pragma once
// The pace store kept in memory: the same nine operations and the same rules
// as the persistent store (scope checks, the flood-state merge, budgets,
// holds, statistics and their pruning), for pacers that must not touch a
// workspace.
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "velk-graph/src/storage/rate_ledger/pace_store.h"
#include "velk-graph/src/storage/rate_ledger/rate_ledger_store.h"

namespace velk::graph {

class MemoryPaceStore final : public PaceStore {
 public:
  explicit MemoryPaceStore(FloodPolicy policy, UnixMsClock clock = {});

  LiveResult<FloodState> load_flood_state(const PacingScope& scope) override;
  LiveStatus store_flood_state(const PacingScope& scope, const FloodState& state) override;
  LiveResult<ReservationCounts> count_reservations(const PacingScope& scope, std::string_view bucket,
                                                   std::int64_t now_ms) override;
  LiveResult<std::optional<std::int64_t>> nth_reservation_time(const PacingScope& scope,
                                                               std::optional<std::string_view> bucket,
                                                               std::int64_t window_ms, std::int64_t now_ms,
                                                               std::uint64_t position) override;
  LiveResult<SlotReservation> reserve_request_slot(const PacingScope& scope, std::string_view bucket,
                                                   std::span<const BudgetWindow> budgets,
                                                   std::int64_t now_ms) override;
  LiveResult<SpeedLevelRecord> read_speed_level(const PacingScope& scope) override;
  LiveStatus write_speed_level(const PacingScope& scope, const SpeedLevelRecord& record) override;
  LiveStatus record_pace_stats(const PacingScope& scope, std::span<const PaceStatDelta> deltas) override;

  // The value of one statistic; none when it is not kept.
  std::optional<std::int64_t> pace_stat(const PacingScope& scope, std::uint8_t level, std::string_view bucket,
                                        PaceMetric metric, std::int64_t slot) const;

 private:
  using StatKey = std::tuple<std::uint8_t, std::string, PaceMetric, std::int64_t>;
  struct Reservation {
    std::int64_t at_ms = 0;
    std::string bucket;
  };
  struct ScopeState {
    FloodState flood;
    std::vector<Reservation> reservations;  // ascending by time
    SpeedLevelRecord speed;
    std::map<StatKey, std::int64_t> stats;
  };

  // The scope's state, or an empty one when nothing is kept for it. The
  // caller holds the mutex.
  const ScopeState& scope_or_empty(const std::string& key) const;
  // The reservations of `bucket` (all when absent) at or after `start_ms`, ascending.
  static std::vector<std::int64_t> reservations_since(const ScopeState& state, std::optional<std::string_view> bucket,
                                                      std::int64_t start_ms);

  FloodPolicy policy_;
  UnixMsClock clock_;
  mutable std::mutex mutex_;
  std::map<std::string, ScopeState> scopes_;  // by scope text
};

}  // namespace velk::graph
