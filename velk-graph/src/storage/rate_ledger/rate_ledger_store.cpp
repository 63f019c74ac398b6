#include "velk-graph/src/storage/rate_ledger/rate_ledger_store.h"

#include <thread>
#include <variant>

#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/rate_ledger/flood_state_rows.h"
#include "velk-graph/src/storage/rate_ledger/ledger_transaction.h"
#include "velk-graph/src/storage/rate_ledger/ledger_write_retry.h"
#include "velk-graph/src/storage/rate_ledger/saturating_time.h"
#include "velk-graph/src/writer_gate/import_gate.h"

namespace velk::graph {
namespace {

namespace t = ledger_time;

constexpr std::string_view kReadSpeedLevel =
    "SELECT level, since_ms, promotion_blocked_until_ms, frozen, last_change, last_change_at_ms, consent_at_ms "
    "FROM live_speed_level WHERE scope_hash = ?1";
constexpr std::string_view kWriteSpeedLevel =
    "INSERT INTO live_speed_level(scope_hash, level, since_ms, promotion_blocked_until_ms, frozen, last_change, "
    "last_change_at_ms, consent_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(scope_hash) DO UPDATE SET "
    "level = excluded.level, since_ms = excluded.since_ms, "
    "promotion_blocked_until_ms = excluded.promotion_blocked_until_ms, frozen = excluded.frozen, "
    "last_change = excluded.last_change, last_change_at_ms = excluded.last_change_at_ms, "
    "consent_at_ms = excluded.consent_at_ms";
constexpr std::string_view kAddPaceStat =
    "INSERT INTO live_pace_stat(scope_hash, level, bucket, metric, slot, value) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
    "ON CONFLICT(scope_hash, level, bucket, metric, slot) DO UPDATE SET value = value + excluded.value";
constexpr std::string_view kPrunePaceStats =
    "DELETE FROM live_pace_stat WHERE scope_hash = ?1 AND metric IN ('requests', 'probe_requests', 'messages', "
    "'floods', 'frozen', 'flood_wait_seconds', 'budget_pause_ms') AND slot < ?2";
constexpr std::string_view kInsertReservation =
    "INSERT INTO live_request_log(scope_hash, bucket, reserved_at_ms) VALUES (?1, ?2, ?3)";

std::optional<std::int64_t> optional_int(const Statement& stmt, int column) {
  if (stmt.column_is_null(column)) return std::nullopt;
  return stmt.column_int64(column);
}

std::optional<std::string_view> optional_bucket(const BudgetWindow& window) {
  if (!window.bucket) return std::nullopt;
  return std::string_view(*window.bucket);
}

// When the window admits again: none while its reservations stay below the
// limit; else one millisecond after the reservation that must leave it.
StoreResult<std::optional<std::int64_t>> window_admits_at(Connection& c, std::string_view scope_hash,
                                                          const BudgetWindow& window, std::int64_t now_ms) {
  const std::int64_t start = t::sub(now_ms, window.window_ms);
  auto counted = count_reservations_since(c, scope_hash, optional_bucket(window), start);
  if (!counted) return fail(counted.error());
  const auto count = static_cast<std::uint64_t>(counted->count);
  if (count < window.limit) return std::optional<std::int64_t>();
  const auto offset = static_cast<std::int64_t>(count - window.limit);
  auto at = reservation_time_at_offset(c, scope_hash, optional_bucket(window), start, offset);
  if (!at) return fail(at.error());
  if (!*at) return fail(StoreErrorKind::internal_error);  // the rows counted above are gone inside one transaction
  return std::optional<std::int64_t>(t::add(t::add(**at, window.window_ms), 1));
}

}  // namespace

PersistentPaceStore::PersistentPaceStore(Store store, SecretString scope_key, FloodPolicy policy, UnixMsClock clock)
    : store_(std::move(store)),
      scope_key_(std::move(scope_key)),
      policy_(policy),
      clock_(clock ? std::move(clock) : UnixMsClock(&now_unix_ms)) {}

LiveResult<std::string> PersistentPaceStore::hash(const PacingScope& scope) const {
  auto hashed = rate_safety_scope_hash(scope_key_.view(), scope);
  if (!hashed) return live_fail(hashed.error());
  return std::move(*hashed);
}

StoreStatus PersistentPaceStore::with_retry(const std::function<StoreStatus()>& attempt) const {
  LedgerWriteRetry retry(LedgerWriteRetry::Clock::now());
  while (true) {
    auto result = attempt();
    if (result) return result;
    auto next = retry.after_failure(result.error(), store_.import_gate().import_active.load(),
                                    store_.cancel_requested(), LedgerWriteRetry::Clock::now());
    if (auto* error = std::get_if<StoreError>(&next)) return fail(std::move(*error));
    std::this_thread::sleep_for(std::get<std::chrono::milliseconds>(next));
  }
}

LiveResult<FloodState> PersistentPaceStore::load_flood_state(const PacingScope& scope) {
  auto scope_hash = hash(scope);
  if (!scope_hash) return std::unexpected(scope_hash.error());
  auto conn = store_.connection();
  if (!conn) return live_fail(conn.error());
  auto state = read_flood_state(**conn, *scope_hash);
  if (!state) return live_fail(state.error());
  return std::move(*state);
}

LiveStatus PersistentPaceStore::store_flood_state(const PacingScope& scope, const FloodState& state) {
  if (!policy_.valid()) return live_fail(StoreErrorKind::invalid_selection);
  auto scope_hash = hash(scope);
  if (!scope_hash) return std::unexpected(scope_hash.error());
  auto stored = with_retry([&]() -> StoreStatus {
    const std::int64_t now_ms = clock_();
    return run_ledger_write_status(store_, [&](Connection& c) -> StoreStatus {
      auto current = read_flood_state(c, *scope_hash);
      if (!current) return fail(current.error());
      return write_flood_state(c, *scope_hash, merge_flood_state(*current, state, policy_, now_ms));
    });
  });
  if (!stored) return live_fail(stored.error());
  return {};
}

LiveResult<ReservationCounts> PersistentPaceStore::count_reservations(const PacingScope& scope,
                                                                      std::string_view bucket, std::int64_t now_ms) {
  auto scope_hash = hash(scope);
  if (!scope_hash) return std::unexpected(scope_hash.error());
  auto conn = store_.connection();
  if (!conn) return live_fail(conn.error());
  ReservationCounts counts;
  struct Read {
    ReservationWindow* out;
    std::optional<std::string_view> bucket;
    std::int64_t window_ms;
  };
  const Read reads[] = {
      {&counts.all_day, std::nullopt, kReservationDayMs},
      {&counts.all_hour, std::nullopt, kReservationHourMs},
      {&counts.bucket_day, bucket, kReservationDayMs},
      {&counts.bucket_hour, bucket, kReservationHourMs},
  };
  for (const auto& read : reads) {
    auto window = count_reservations_since(**conn, *scope_hash, read.bucket, t::sub(now_ms, read.window_ms));
    if (!window) return live_fail(window.error());
    *read.out = *window;
  }
  return counts;
}

LiveResult<std::optional<std::int64_t>> PersistentPaceStore::nth_reservation_time(
    const PacingScope& scope, std::optional<std::string_view> bucket, std::int64_t window_ms, std::int64_t now_ms,
    std::uint64_t position) {
  auto scope_hash = hash(scope);
  if (!scope_hash) return std::unexpected(scope_hash.error());
  if (position == 0 || position - 1 > static_cast<std::uint64_t>(t::kMax)) return std::optional<std::int64_t>();
  auto conn = store_.connection();
  if (!conn) return live_fail(conn.error());
  auto at = reservation_time_at_offset(**conn, *scope_hash, bucket, t::sub(now_ms, window_ms),
                                       static_cast<std::int64_t>(position - 1));
  if (!at) return live_fail(at.error());
  return *at;
}

LiveResult<SlotReservation> PersistentPaceStore::reserve_request_slot(const PacingScope& scope,
                                                                      std::string_view bucket,
                                                                      std::span<const BudgetWindow> budgets,
                                                                      std::int64_t now_ms) {
  auto scope_hash = hash(scope);
  if (!scope_hash) return std::unexpected(scope_hash.error());
  for (const auto& budget : budgets) {
    if (!budget_window_valid(budget)) return live_fail(StoreErrorKind::invalid_selection);
  }
  using Outcome = SlotReservation::Outcome;
  auto reserved = run_ledger_write(store_, [&](Connection& c) -> StoreResult<LedgerOutcome<SlotReservation>> {
    if (auto s = prune_request_log(c, now_ms); !s) return fail(s.error());
    auto hold = read_hold_until(c, *scope_hash, t::ms_floor_secs(now_ms));
    if (!hold) return fail(hold.error());
    if (hold->active) {
      return LedgerOutcome<SlotReservation>{{Outcome::held, t::secs_to_ms(*hold->until)}, false};
    }
    std::optional<std::int64_t> until;
    for (const auto& budget : budgets) {
      auto at = window_admits_at(c, *scope_hash, budget, now_ms);
      if (!at) return fail(at.error());
      if (*at && (!until || **at > *until)) until = *at;
    }
    if (until) return LedgerOutcome<SlotReservation>{{Outcome::over_budget, *until}, false};
    if (auto s = c.execute(kInsertReservation, *scope_hash, bucket, now_ms); !s) return fail(s.error());
    return LedgerOutcome<SlotReservation>{{Outcome::granted, 0}, true};
  });
  if (!reserved) return live_fail(reserved.error());
  return *reserved;
}

LiveResult<SpeedLevelRecord> PersistentPaceStore::read_speed_level(const PacingScope& scope) {
  auto scope_hash = hash(scope);
  if (!scope_hash) return std::unexpected(scope_hash.error());
  auto conn = store_.connection();
  if (!conn) return live_fail(conn.error());
  auto stmt = (*conn)->cached(kReadSpeedLevel);
  if (!stmt) return live_fail(stmt.error());
  if (auto bound = stmt->bind_all(*scope_hash); !bound) return live_fail(bound.error());
  auto row = stmt->step();
  if (!row) return live_fail(row.error());
  SpeedLevelRecord record;
  if (!*row) return record;
  const std::int64_t level = stmt->column_int64(0);
  record.level = level >= 0 && level <= 2 ? static_cast<std::uint8_t>(level) : 0;
  record.since_ms = optional_int(*stmt, 1);
  record.promotion_blocked_until_ms = optional_int(*stmt, 2);
  record.frozen = stmt->column_int64(3) != 0;
  if (auto text = stmt->column_text(4)) record.last_change = speed_change_from_text(*text);
  record.last_change_at_ms = optional_int(*stmt, 5);
  record.consent_at_ms = optional_int(*stmt, 6);
  return record;
}

LiveStatus PersistentPaceStore::write_speed_level(const PacingScope& scope, const SpeedLevelRecord& record) {
  auto scope_hash = hash(scope);
  if (!scope_hash) return std::unexpected(scope_hash.error());
  if (record.level > 2) return live_fail(StoreErrorKind::invalid_selection);
  std::optional<std::string_view> change;
  if (record.last_change) change = speed_change_text(*record.last_change);
  auto written = with_retry([&]() -> StoreStatus {
    return run_ledger_write_status(store_, [&](Connection& c) {
      return c.execute(kWriteSpeedLevel, *scope_hash, record.level, record.since_ms,
                       record.promotion_blocked_until_ms, record.frozen, change, record.last_change_at_ms,
                       record.consent_at_ms);
    });
  });
  if (!written) return live_fail(written.error());
  return {};
}

LiveStatus PersistentPaceStore::record_pace_stats(const PacingScope& scope, std::span<const PaceStatDelta> deltas) {
  auto scope_hash = hash(scope);
  if (!scope_hash) return std::unexpected(scope_hash.error());
  if (deltas.empty()) return {};
  const std::int64_t now_ms = clock_();
  auto recorded = run_ledger_write_status(store_, [&](Connection& c) -> StoreStatus {
    for (const auto& delta : deltas) {
      if (delta.value < 0) return fail(StoreErrorKind::invalid_selection);
      if (auto s = c.execute(kAddPaceStat, *scope_hash, delta.level, delta.bucket, pace_metric_text(delta.metric),
                             delta.slot, delta.value);
          !s) {
        return s;
      }
    }
    return c.execute(kPrunePaceStats, *scope_hash, t::sub(now_ms, kPaceStatRetentionMs));
  });
  if (!recorded) return live_fail(recorded.error());
  return {};
}

}  // namespace velk::graph
