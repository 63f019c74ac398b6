#include "velk-graph/src/storage/rate_ledger/ledger_statements.h"

#include <algorithm>

#include "velk-graph/src/storage/rate_ledger/saturating_time.h"

namespace velk::graph {
namespace {

constexpr std::string_view kFindTelegramAccount =
    "SELECT id FROM source_account WHERE platform = 'telegram' AND external_id = ?1";
constexpr std::string_view kReadHold = "SELECT flood_until, locked_until FROM live_flood_state WHERE scope_hash = ?1";
constexpr std::string_view kCountReservations =
    "SELECT COUNT(*), MIN(reserved_at_ms), MAX(reserved_at_ms) FROM live_request_log WHERE scope_hash = ?1 AND "
    "(?2 IS NULL OR bucket = ?2) AND reserved_at_ms >= ?3";
constexpr std::string_view kReservationAtOffset =
    "SELECT reserved_at_ms FROM live_request_log WHERE scope_hash = ?1 AND (?2 IS NULL OR bucket = ?2) AND "
    "reserved_at_ms >= ?3 ORDER BY reserved_at_ms LIMIT 1 OFFSET ?4";

std::optional<std::int64_t> optional_int(const Statement& stmt, int column) {
  if (stmt.column_is_null(column)) return std::nullopt;
  return stmt.column_int64(column);
}

}  // namespace

StoreResult<std::int64_t> find_telegram_account_id(Connection& connection, std::string_view external_id) {
  auto stmt = connection.cached(kFindTelegramAccount);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(external_id); !bound) return fail(bound.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return fail(StoreErrorKind::invalid_selection);
  return stmt->column_int64(0);
}

StoreStatus prune_rate_ledger(Connection& connection, std::int64_t now_secs) {
  const std::int64_t cutoff = ledger_time::sub(now_secs, kLedgerRetentionSecs);
  if (auto s = connection.execute("DELETE FROM live_rate_usage WHERE reserved_at < ?1", cutoff); !s) return s;
  if (auto s = connection.execute("DELETE FROM live_auth_attempts WHERE attempted_at < ?1", cutoff); !s) return s;
  if (auto s = connection.execute("DELETE FROM live_connection_attempts WHERE attempted_at < ?1", cutoff); !s) return s;
  return connection.execute("DELETE FROM live_auth_retry WHERE retry_at < ?1", cutoff);
}

StoreStatus prune_request_log(Connection& connection, std::int64_t now_ms) {
  return connection.execute("DELETE FROM live_request_log WHERE reserved_at_ms < ?1",
                            ledger_time::sub(now_ms, kRequestLogRetentionMs));
}

StoreResult<HoldState> read_hold_until(Connection& connection, std::string_view scope_hash, std::int64_t now_secs) {
  auto stmt = connection.cached(kReadHold);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(scope_hash); !bound) return fail(bound.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  HoldState hold;
  if (!*row) return hold;
  for (auto value : {optional_int(*stmt, 0), optional_int(*stmt, 1)}) {
    if (value && (!hold.until || *value > *hold.until)) hold.until = value;
  }
  hold.active = hold.until && *hold.until > now_secs;
  return hold;
}

StoreResult<std::optional<std::int64_t>> window_retry_time(std::span<const WindowAttempt> attempts,
                                                           std::int64_t window_secs, std::int64_t limit) {
  if (limit < 0) return fail(StoreErrorKind::record_limit);
  std::int64_t need = 1;  // the new attempt
  for (const auto& attempt : attempts) need = ledger_time::add(need, attempt.count);
  if (need <= limit) return std::optional<std::int64_t>();
  const std::int64_t excess = need - limit;
  std::int64_t covered = 0;
  for (const auto& attempt : attempts) {
    covered = ledger_time::add(covered, attempt.count);
    if (covered >= excess) return std::optional<std::int64_t>(ledger_time::add(attempt.at, window_secs));
  }
  return fail(StoreErrorKind::internal_error);
}

StoreResult<ReservationWindow> count_reservations_since(Connection& connection, std::string_view scope_hash,
                                                        std::optional<std::string_view> bucket, std::int64_t start_ms) {
  auto stmt = connection.query_row(kCountReservations, scope_hash, bucket, start_ms);
  if (!stmt) return fail(stmt.error());
  ReservationWindow window;
  window.count = std::max<std::int64_t>(stmt->column_int64(0), 0);
  window.earliest_ms = optional_int(*stmt, 1);
  window.latest_ms = optional_int(*stmt, 2);
  return window;
}

StoreResult<std::optional<std::int64_t>> reservation_time_at_offset(Connection& connection,
                                                                    std::string_view scope_hash,
                                                                    std::optional<std::string_view> bucket,
                                                                    std::int64_t start_ms, std::int64_t offset) {
  if (offset < 0) return std::optional<std::int64_t>();
  auto stmt = connection.cached(kReservationAtOffset);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(scope_hash, bucket, start_ms, offset); !bound) return fail(bound.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(stmt->column_int64(0));
}

}  // namespace velk::graph
