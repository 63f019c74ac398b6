#pragma once
// The persistent pace store: the pacer's nine operations over the rate
// ledger in the workspace database. Reads use a pooled connection; every
// write takes the store's writer lock by its wait mode and runs in one
// immediate transaction. Runs on a blocking thread.
#include <cstdint>
#include <functional>

#include "velk-graph/src/storage/key_material.h"
#include "velk-graph/src/storage/rate_ledger/pace_store.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {

// Wall-clock Unix milliseconds; `now_unix_ms` outside tests.
using UnixMsClock = std::function<std::int64_t()>;

class PersistentPaceStore final : public PaceStore {
 public:
  // `scope_key`: the workspace's secret key material for scope hashes.
  PersistentPaceStore(Store store, SecretString scope_key, FloodPolicy policy, UnixMsClock clock = {});

  LiveResult<FloodState> load_flood_state(const PacingScope& scope) override;
  // Retried while the store is busy (and a few times after an engine
  // failure), within a deadline; an invalid policy is "invalid_selection".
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
  // Retried like `store_flood_state`.
  LiveStatus write_speed_level(const PacingScope& scope, const SpeedLevelRecord& record) override;
  LiveStatus record_pace_stats(const PacingScope& scope, std::span<const PaceStatDelta> deltas) override;

  const FloodPolicy& policy() const { return policy_; }

 private:
  LiveResult<std::string> hash(const PacingScope& scope) const;
  // Runs `attempt()` until it succeeds or the retry gives up.
  StoreStatus with_retry(const std::function<StoreStatus()>& attempt) const;

  Store store_;
  SecretString scope_key_;
  FloodPolicy policy_;
  UnixMsClock clock_;
};

}  // namespace velk::graph
