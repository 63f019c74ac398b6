#include "velk-graph/src/storage/rate_ledger/memory_pace_store.h"

#include <algorithm>

#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/rate_ledger/saturating_time.h"

namespace velk::graph {
namespace {

namespace t = ledger_time;

ReservationWindow window_of(const std::vector<std::int64_t>& times) {
  ReservationWindow window;
  window.count = static_cast<std::int64_t>(times.size());
  if (!times.empty()) {
    window.earliest_ms = times.front();
    window.latest_ms = times.back();
  }
  return window;
}

}  // namespace

MemoryPaceStore::MemoryPaceStore(FloodPolicy policy, UnixMsClock clock)
    : policy_(policy), clock_(clock ? std::move(clock) : UnixMsClock(&now_unix_ms)) {}

const MemoryPaceStore::ScopeState& MemoryPaceStore::scope_or_empty(const std::string& key) const {
  static const ScopeState kEmpty;
  auto it = scopes_.find(key);
  return it == scopes_.end() ? kEmpty : it->second;
}

std::vector<std::int64_t> MemoryPaceStore::reservations_since(const ScopeState& state,
                                                              std::optional<std::string_view> bucket,
                                                              std::int64_t start_ms) {
  std::vector<std::int64_t> out;
  for (const auto& reservation : state.reservations) {
    if (reservation.at_ms >= start_ms && (!bucket || reservation.bucket == *bucket)) out.push_back(reservation.at_ms);
  }
  return out;
}

LiveResult<FloodState> MemoryPaceStore::load_flood_state(const PacingScope& scope) {
  auto key = rate_safety_scope_text(scope);
  if (!key) return live_fail(key.error());
  std::lock_guard lock(mutex_);
  auto it = scopes_.find(*key);
  return it == scopes_.end() ? FloodState{} : it->second.flood;
}

LiveStatus MemoryPaceStore::store_flood_state(const PacingScope& scope, const FloodState& state) {
  if (!policy_.valid()) return live_fail(StoreErrorKind::invalid_selection);
  auto key = rate_safety_scope_text(scope);
  if (!key) return live_fail(key.error());
  const std::int64_t now_ms = clock_();
  std::lock_guard lock(mutex_);
  auto& stored = scopes_[*key].flood;
  stored = merge_flood_state(stored, state, policy_, now_ms);
  return {};
}

LiveResult<ReservationCounts> MemoryPaceStore::count_reservations(const PacingScope& scope, std::string_view bucket,
                                                                  std::int64_t now_ms) {
  auto key = rate_safety_scope_text(scope);
  if (!key) return live_fail(key.error());
  std::lock_guard lock(mutex_);
  const ScopeState& state = scope_or_empty(*key);
  ReservationCounts counts;
  counts.all_day = window_of(reservations_since(state, std::nullopt, t::sub(now_ms, kReservationDayMs)));
  counts.all_hour = window_of(reservations_since(state, std::nullopt, t::sub(now_ms, kReservationHourMs)));
  counts.bucket_day = window_of(reservations_since(state, bucket, t::sub(now_ms, kReservationDayMs)));
  counts.bucket_hour = window_of(reservations_since(state, bucket, t::sub(now_ms, kReservationHourMs)));
  return counts;
}

LiveResult<std::optional<std::int64_t>> MemoryPaceStore::nth_reservation_time(const PacingScope& scope,
                                                                             std::optional<std::string_view> bucket,
                                                                             std::int64_t window_ms,
                                                                             std::int64_t now_ms,
                                                                             std::uint64_t position) {
  auto key = rate_safety_scope_text(scope);
  if (!key) return live_fail(key.error());
  if (position == 0) return std::optional<std::int64_t>();
  std::lock_guard lock(mutex_);
  const auto times = reservations_since(scope_or_empty(*key), bucket, t::sub(now_ms, window_ms));
  if (position > times.size()) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(times[position - 1]);
}

LiveResult<SlotReservation> MemoryPaceStore::reserve_request_slot(const PacingScope& scope, std::string_view bucket,
                                                                  std::span<const BudgetWindow> budgets,
                                                                  std::int64_t now_ms) {
  auto key = rate_safety_scope_text(scope);
  if (!key) return live_fail(key.error());
  for (const auto& budget : budgets) {
    if (!budget_window_valid(budget)) return live_fail(StoreErrorKind::invalid_selection);
  }
  using Outcome = SlotReservation::Outcome;
  std::lock_guard lock(mutex_);
  ScopeState& state = scopes_[*key];
  const std::int64_t cutoff = t::sub(now_ms, kRequestLogRetentionMs);
  std::erase_if(state.reservations, [&](const Reservation& r) { return r.at_ms < cutoff; });

  std::optional<std::int64_t> hold;
  for (auto value : {state.flood.flood_until, state.flood.locked_until}) {
    if (value && (!hold || *value > *hold)) hold = value;
  }
  if (hold && *hold > t::ms_floor_secs(now_ms)) return SlotReservation{Outcome::held, t::secs_to_ms(*hold)};

  std::optional<std::int64_t> until;
  for (const auto& budget : budgets) {
    std::optional<std::string_view> budget_bucket;
    if (budget.bucket) budget_bucket = *budget.bucket;
    const auto times = reservations_since(state, budget_bucket, t::sub(now_ms, budget.window_ms));
    if (times.size() < budget.limit) continue;
    const std::int64_t at = t::add(t::add(times[times.size() - budget.limit], budget.window_ms), 1);
    if (!until || at > *until) until = at;
  }
  if (until) return SlotReservation{Outcome::over_budget, *until};

  auto position = std::upper_bound(state.reservations.begin(), state.reservations.end(), now_ms,
                                   [](std::int64_t at, const Reservation& r) { return at < r.at_ms; });
  state.reservations.insert(position, Reservation{now_ms, std::string(bucket)});
  return SlotReservation{Outcome::granted, 0};
}

LiveResult<SpeedLevelRecord> MemoryPaceStore::read_speed_level(const PacingScope& scope) {
  auto key = rate_safety_scope_text(scope);
  if (!key) return live_fail(key.error());
  std::lock_guard lock(mutex_);
  auto it = scopes_.find(*key);
  return it == scopes_.end() ? SpeedLevelRecord{} : it->second.speed;
}

LiveStatus MemoryPaceStore::write_speed_level(const PacingScope& scope, const SpeedLevelRecord& record) {
  auto key = rate_safety_scope_text(scope);
  if (!key) return live_fail(key.error());
  if (record.level > 2) return live_fail(StoreErrorKind::invalid_selection);
  std::lock_guard lock(mutex_);
  scopes_[*key].speed = record;
  return {};
}

LiveStatus MemoryPaceStore::record_pace_stats(const PacingScope& scope, std::span<const PaceStatDelta> deltas) {
  auto key = rate_safety_scope_text(scope);
  if (!key) return live_fail(key.error());
  if (deltas.empty()) return {};
  for (const auto& delta : deltas) {
    if (delta.value < 0) return live_fail(StoreErrorKind::invalid_selection);
  }
  const std::int64_t cutoff = t::sub(clock_(), kPaceStatRetentionMs);
  std::lock_guard lock(mutex_);
  auto& stats = scopes_[*key].stats;
  for (const auto& delta : deltas) {
    auto& value = stats[StatKey{delta.level, delta.bucket, delta.metric, delta.slot}];
    value = t::add(value, delta.value);
  }
  std::erase_if(stats, [&](const auto& entry) {
    const auto& [level, bucket, metric, slot] = entry.first;
    return !pace_metric_is_histogram(metric) && slot < cutoff;
  });
  return {};
}

std::optional<std::int64_t> MemoryPaceStore::pace_stat(const PacingScope& scope, std::uint8_t level,
                                                       std::string_view bucket, PaceMetric metric,
                                                       std::int64_t slot) const {
  auto key = rate_safety_scope_text(scope);
  if (!key) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto it = scopes_.find(*key);
  if (it == scopes_.end()) return std::nullopt;
  auto stat = it->second.stats.find(StatKey{level, std::string(bucket), metric, slot});
  if (stat == it->second.stats.end()) return std::nullopt;
  return stat->second;
}

}  // namespace velk::graph
