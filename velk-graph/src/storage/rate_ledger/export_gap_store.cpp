#include "velk-graph/src/storage/rate_ledger/export_gap_store.h"

#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/rate_ledger/ledger_statements.h"
#include "velk-graph/src/storage/rate_ledger/ledger_transaction.h"
#include "velk-graph/src/storage/rate_ledger/saturating_time.h"

namespace velk::graph {
namespace {

constexpr std::string_view kListOpenGaps =
    "SELECT gap.chat_external_id, gap.gap_after, gap.gap_before, gap.next_before, gap.pages_read, "
    "COALESCE(chat.kind IN ('public_channel','private_channel'), 0), gap.peer_kind, gap.peer_id, gap.access_hash, "
    "gap.chat_kind FROM live_export_gap gap LEFT JOIN chat ON chat.account_id = gap.account_id AND "
    "chat.external_id = gap.chat_external_id WHERE gap.account_id = ?1 AND gap.state = 'open' "
    "ORDER BY gap.chat_external_id, gap.gap_before DESC";
constexpr std::string_view kAdvanceGap =
    "UPDATE live_export_gap SET next_before = ?5, state = ?6, pages_read = pages_read + 1, run_pages = CASE WHEN "
    "run_id IS ?7 THEN run_pages + 1 ELSE 1 END, run_id = ?7, updated_at = ?8 WHERE account_id = ?1 AND "
    "chat_external_id = ?2 AND gap_after = ?3 AND gap_before = ?4 AND state = 'open'";
constexpr std::string_view kMarkUnreachable =
    "UPDATE live_export_gap SET state = 'unreachable', updated_at = ?3 WHERE account_id = ?1 AND "
    "chat_external_id = ?2 AND state = 'open'";
constexpr std::string_view kClearPeer =
    "UPDATE live_export_gap SET peer_kind = NULL, peer_id = NULL, access_hash = NULL, chat_kind = NULL, "
    "updated_at = ?3 WHERE account_id = ?1 AND chat_external_id = ?2 AND state = 'open'";
constexpr std::string_view kSumRunPages =
    "SELECT COALESCE(SUM(run_pages), 0) FROM live_export_gap WHERE account_id = ?1 AND run_id = ?2";
constexpr std::string_view kStorePeer =
    "UPDATE live_export_gap SET peer_kind = ?3, peer_id = ?4, access_hash = ?5, chat_kind = ?6 WHERE "
    "account_id = ?1 AND chat_external_id = ?2 AND state = 'open'";
constexpr std::string_view kStoreListedAt = "UPDATE live_export_gap SET listed_at = ?2 WHERE account_id = ?1";
constexpr std::string_view kLatestListing = "SELECT MAX(listed_at) FROM live_export_gap WHERE account_id = ?1";

}  // namespace

bool is_export_gap_peer_kind(std::string_view kind) {
  return kind == "self" || kind == "user" || kind == "chat" || kind == "channel";
}

PersistentExportGapStore::PersistentExportGapStore(Store store, std::string telegram_account_external_id,
                                                   UnixSecsClock clock)
    : store_(std::move(store)),
      account_external_id_(std::move(telegram_account_external_id)),
      clock_(clock ? std::move(clock) : UnixSecsClock(&unix_now_secs)) {}

LiveStatus PersistentExportGapStore::write(const std::function<StoreStatus(Connection&, std::int64_t)>& body) {
  auto written = run_ledger_write_status(store_, [&](Connection& c) -> StoreStatus {
    auto account = find_telegram_account_id(c, account_external_id_);
    if (!account) return fail(account.error());
    return body(c, *account);
  });
  if (!written) return live_fail(written.error());
  return {};
}

LiveResult<std::vector<ExportGap>> PersistentExportGapStore::list_open_export_gaps() {
  auto conn = store_.connection();
  if (!conn) return live_fail(conn.error());
  auto account = find_telegram_account_id(**conn, account_external_id_);
  if (!account) return live_fail(account.error());
  auto stmt = (*conn)->cached(kListOpenGaps);
  if (!stmt) return live_fail(stmt.error());
  if (auto bound = stmt->bind_all(*account); !bound) return live_fail(bound.error());
  std::vector<ExportGap> gaps;
  while (true) {
    auto row = stmt->step();
    if (!row) return live_fail(row.error());
    if (!*row) break;
    auto gap = read_export_gap_row(*stmt);
    if (!gap) return live_fail(gap.error());
    gaps.push_back(std::move(*gap));
  }
  return gaps;
}

LiveResult<bool> PersistentExportGapStore::advance_export_gap(const ExportGapKey& gap, bool still_open,
                                                              std::int64_t next_before, std::string_view run_id) {
  std::int64_t next = next_before;
  if (still_open) {
    if (!(gap.gap_after < next_before && next_before <= gap.gap_before)) {
      return live_fail(StoreErrorKind::invalid_selection);
    }
  } else {
    next = ledger_time::add(gap.gap_after, 1);
  }
  const std::string_view state = still_open ? "open" : "closed";
  bool changed = false;
  auto written = write([&](Connection& c, std::int64_t account) -> StoreStatus {
    if (auto s = c.execute(kAdvanceGap, account, gap.chat_external_id, gap.gap_after, gap.gap_before, next, state,
                           run_id, clock_());
        !s) {
      return s;
    }
    changed = c.changes() == 1;
    return {};
  });
  if (!written) return std::unexpected(written.error());
  return changed;
}

LiveStatus PersistentExportGapStore::mark_export_gaps_unreachable(std::string_view chat_external_id) {
  return write([&](Connection& c, std::int64_t account) {
    return c.execute(kMarkUnreachable, account, chat_external_id, clock_());
  });
}

LiveStatus PersistentExportGapStore::clear_export_gap_peer(std::string_view chat_external_id) {
  return write([&](Connection& c, std::int64_t account) {
    return c.execute(kClearPeer, account, chat_external_id, clock_());
  });
}

LiveResult<std::int64_t> PersistentExportGapStore::sum_run_pages(std::string_view run_id) {
  auto conn = store_.connection();
  if (!conn) return live_fail(conn.error());
  auto account = find_telegram_account_id(**conn, account_external_id_);
  if (!account) return live_fail(account.error());
  auto sum = (*conn)->query_int64(kSumRunPages, *account, run_id);
  if (!sum) return live_fail(sum.error());
  return *sum;
}

LiveStatus PersistentExportGapStore::record_dialog_listing(std::span<const ListedPeer> peers,
                                                           std::int64_t listed_at) {
  for (const auto& peer : peers) {
    if (!is_export_gap_peer_kind(peer.peer_kind)) return live_fail(StoreErrorKind::invalid_selection);
  }
  return write([&](Connection& c, std::int64_t account) -> StoreStatus {
    for (const auto& peer : peers) {
      if (auto s = c.execute(kStorePeer, account, peer.chat_external_id, peer.peer_kind, peer.peer_id,
                             peer.access_hash, peer.chat_kind);
          !s) {
        return s;
      }
    }
    return c.execute(kStoreListedAt, account, listed_at);
  });
}

LiveResult<std::optional<std::int64_t>> PersistentExportGapStore::latest_dialog_listing() {
  auto conn = store_.connection();
  if (!conn) return live_fail(conn.error());
  auto account = find_telegram_account_id(**conn, account_external_id_);
  if (!account) return live_fail(account.error());
  auto stmt = (*conn)->query_row(kLatestListing, *account);
  if (!stmt) return live_fail(stmt.error());
  if (stmt->column_is_null(0)) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(stmt->column_int64(0));
}

}  // namespace velk::graph
