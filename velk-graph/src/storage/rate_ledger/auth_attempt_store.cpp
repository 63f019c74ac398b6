#include "velk-graph/src/storage/rate_ledger/auth_attempt_store.h"

#include <limits>
#include <vector>

#include "velk-graph/src/storage/rate_ledger/ledger_statements.h"
#include "velk-graph/src/storage/rate_ledger/ledger_transaction.h"
#include "velk-graph/src/storage/rate_ledger/saturating_time.h"

namespace velk::graph {
namespace {

constexpr std::string_view kPendingRetry =
    "SELECT retry_at FROM live_auth_retry WHERE scope_hash = ?1 AND kind = ?2 AND retry_at > ?3";
constexpr std::string_view kAttemptsInWindow =
    "SELECT attempted_at, 1 FROM live_auth_attempts WHERE scope_hash = ?1 AND kind = ?2 AND attempted_at > ?3 "
    "ORDER BY attempted_at";
constexpr std::string_view kInsertAttempt =
    "INSERT INTO live_auth_attempts(scope_hash, kind, attempted_at) VALUES (?1, ?2, ?3)";
constexpr std::string_view kRecordRetry =
    "INSERT INTO live_auth_retry(scope_hash, kind, retry_at) VALUES (?1, ?2, ?3) ON CONFLICT(scope_hash, kind) DO "
    "UPDATE SET retry_at = MAX(live_auth_retry.retry_at, excluded.retry_at)";

bool window_valid(const RateWindow& window) {
  const auto secs = window.window.count();
  return secs >= 1 && secs <= kLedgerRetentionSecs && window.limit != 0;
}

StoreResult<std::optional<std::int64_t>> pending_retry(Connection& c, std::string_view scope_hash,
                                                       std::string_view kind, std::int64_t now_secs) {
  auto stmt = c.cached(kPendingRetry);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(scope_hash, kind, now_secs); !bound) return fail(bound.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(stmt->column_int64(0));
}

StoreResult<std::optional<std::int64_t>> window_block(Connection& c, std::string_view scope_hash,
                                                      std::string_view kind, const RateWindow& window,
                                                      std::int64_t now_secs) {
  const std::int64_t secs = window.window.count();
  auto stmt = c.cached(kAttemptsInWindow);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(scope_hash, kind, ledger_time::sub(now_secs, secs)); !bound) {
    return fail(bound.error());
  }
  std::vector<WindowAttempt> attempts;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    attempts.push_back({stmt->column_int64(0), stmt->column_int64(1)});
  }
  // A limit beyond the signed range can never be reached.
  const auto limit = static_cast<std::int64_t>(
      std::min<std::uint64_t>(window.limit, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  return window_retry_time(attempts, secs, limit);
}

}  // namespace

std::string_view auth_attempt_kind_text(AuthAttemptKind kind) {
  return kind == AuthAttemptKind::qr_login ? "qr_login" : "send_code";
}

PersistentAuthAttemptStore::PersistentAuthAttemptStore(Store store, SecretString scope_key)
    : store_(std::move(store)), scope_key_(std::move(scope_key)) {}

LiveResult<AuthAdmission> PersistentAuthAttemptStore::admit_auth_attempt(const PacingScope& scope,
                                                                         AuthAttemptKind kind,
                                                                         std::span<const RateWindow> windows,
                                                                         std::int64_t now_secs) {
  auto scope_hash = rate_safety_scope_hash(scope_key_.view(), scope);
  if (!scope_hash) return live_fail(scope_hash.error());
  if (windows.empty()) return live_fail(StoreErrorKind::invalid_selection);
  for (const auto& window : windows) {
    if (!window_valid(window)) return live_fail(StoreErrorKind::invalid_selection);
  }
  const std::string_view kind_text = auth_attempt_kind_text(kind);
  auto admitted = run_ledger_write(store_, [&](Connection& c) -> StoreResult<LedgerOutcome<AuthAdmission>> {
    if (auto s = prune_rate_ledger(c, now_secs); !s) return fail(s.error());
    auto hold = read_hold_until(c, *scope_hash, now_secs);
    if (!hold) return fail(hold.error());
    if (hold->active) return LedgerOutcome<AuthAdmission>{{true, *hold->until}, false};

    auto block = pending_retry(c, *scope_hash, kind_text, now_secs);
    if (!block) return fail(block.error());
    std::optional<std::int64_t> until = *block;
    for (const auto& window : windows) {
      auto at = window_block(c, *scope_hash, kind_text, window, now_secs);
      if (!at) return fail(at.error());
      if (*at && (!until || **at > *until)) until = *at;
    }
    if (until) return LedgerOutcome<AuthAdmission>{{true, *until}, false};

    if (auto s = c.execute(kInsertAttempt, *scope_hash, kind_text, now_secs); !s) return fail(s.error());
    return LedgerOutcome<AuthAdmission>{{false, 0}, true};
  });
  if (!admitted) return live_fail(admitted.error());
  return *admitted;
}

LiveStatus PersistentAuthAttemptStore::record_auth_retry(const PacingScope& scope, AuthAttemptKind kind,
                                                         std::int64_t retry_at) {
  auto scope_hash = rate_safety_scope_hash(scope_key_.view(), scope);
  if (!scope_hash) return live_fail(scope_hash.error());
  auto recorded = run_ledger_write_status(store_, [&](Connection& c) {
    return c.execute(kRecordRetry, *scope_hash, auth_attempt_kind_text(kind), retry_at);
  });
  if (!recorded) return live_fail(recorded.error());
  return {};
}

}  // namespace velk::graph
