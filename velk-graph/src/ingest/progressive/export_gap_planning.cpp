#include "velk-graph/src/ingest/progressive/export_gap_planning.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

std::int64_t saturating_next(std::int64_t value) { return value == kMax ? kMax : value + 1; }

std::int64_t saturating_difference(std::int64_t to, std::int64_t from) {
  if (from < 0 && to > kMax + from) return kMax;
  return to - from;
}

std::optional<std::int64_t> optional_column(const Statement& stmt, int index) {
  if (stmt.column_is_null(index)) return std::nullopt;
  return stmt.column_int64(index);
}

struct RangeRow {
  std::string chat;
  std::string artifact;
  std::int64_t min_id = 0;
  std::int64_t max_id = 0;
  std::optional<std::int64_t> min_at;
  std::optional<std::int64_t> max_at;
};

enum class GapState : std::uint8_t { open = 0, closed = 1, unreachable = 2 };

struct StoredGap {
  std::string chat;
  std::int64_t after = 0;
  std::int64_t before = 0;
  std::int64_t next_before = 0;
  GapState state = GapState::open;
  std::optional<std::string> peer_kind;
  std::optional<std::int64_t> peer_id;
  std::optional<std::int64_t> access_hash;
  std::optional<std::string> chat_kind;

  std::int64_t fetched_floor() const { return state == GapState::closed ? saturating_next(after) : next_before; }
};

using GapKey = std::tuple<std::string, std::int64_t, std::int64_t>;

StoreResult<std::vector<RangeRow>> read_ranges(Connection& connection, std::int64_t account_id) {
  auto stmt = connection.cached(
      "\nSELECT chat.external_id, range.artifact_id, range.min_message_id, range.max_message_id, range.min_occurred_at, "
      "range.max_occurred_at FROM chat JOIN archive_chat_range range ON range.chat_id = chat.id WHERE "
      "chat.account_id = ?1 ORDER BY chat.external_id, range.min_message_id");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(account_id); !b) return fail(b.error());
  std::vector<RangeRow> rows;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    rows.push_back(RangeRow{stmt->column_text_or_empty(0), stmt->column_text_or_empty(1), stmt->column_int64(2),
                            stmt->column_int64(3), optional_column(*stmt, 4), optional_column(*stmt, 5)});
  }
  return rows;
}

StoreResult<std::vector<StoredGap>> read_gaps(Connection& connection, std::int64_t account_id) {
  auto stmt = connection.cached(
      "SELECT chat_external_id, gap_after, gap_before, next_before, state, peer_kind, peer_id, access_hash, "
      "chat_kind FROM live_export_gap WHERE account_id = ?1");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(account_id); !b) return fail(b.error());
  std::vector<StoredGap> gaps;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    StoredGap gap{stmt->column_text_or_empty(0), stmt->column_int64(1), stmt->column_int64(2),
                  stmt->column_int64(3), GapState::open, stmt->column_text(5), optional_column(*stmt, 6),
                  optional_column(*stmt, 7), stmt->column_text(8)};
    const std::string state = stmt->column_text_or_empty(4);
    if (state == "closed") {
      gap.state = GapState::closed;
    } else if (state == "unreachable") {
      gap.state = GapState::unreachable;
    } else if (state != "open") {
      return fail(StoreErrorKind::schema_error);
    }
    gaps.push_back(std::move(gap));
  }
  return gaps;
}

std::vector<GapKey> plan_gaps(const std::vector<RangeRow>& rows) {
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> windows;
  for (const RangeRow& row : rows) {
    if (!row.min_at || !row.max_at) continue;
    auto [it, inserted] = windows.emplace(row.artifact, std::pair{*row.min_at, *row.max_at});
    if (!inserted) {
      it->second.first = std::min(it->second.first, *row.min_at);
      it->second.second = std::max(it->second.second, *row.max_at);
    }
  }
  std::vector<GapKey> planned;
  for (std::size_t start = 0; start < rows.size();) {
    std::size_t end = start;
    while (end < rows.size() && rows[end].chat == rows[start].chat) ++end;
    std::vector<std::pair<std::int64_t, std::int64_t>> chat_windows;
    for (std::size_t i = start; i < end; ++i) {
      if (auto it = windows.find(rows[i].artifact); it != windows.end()) chat_windows.push_back(it->second);
    }
    std::sort(chat_windows.begin(), chat_windows.end());
    std::int64_t covered_id = rows[start].max_id;
    std::optional<std::int64_t> covered_at = rows[start].max_at;
    for (std::size_t i = start + 1; i < end; ++i) {
      const RangeRow& row = rows[i];
      if (row.min_id > saturating_next(covered_id)) {
        const bool uncovered = !covered_at || !row.min_at ||
                               longest_uncovered_stretch(*covered_at, *row.min_at, chat_windows) >= kUncoveredGapSeconds;
        if (uncovered) planned.emplace_back(row.chat, covered_id, row.min_id);
      }
      if (row.max_id > covered_id) {
        covered_id = row.max_id;
        covered_at = row.max_at;
      }
    }
    start = end;
  }
  return planned;
}

}  // namespace

std::int64_t longest_uncovered_stretch(std::int64_t from, std::int64_t to,
                                       const std::vector<std::pair<std::int64_t, std::int64_t>>& windows) {
  std::int64_t longest = 0;
  std::int64_t point = from;
  std::size_t next = 0;
  while (point < to) {
    if (next == windows.size()) {
      longest = std::max(longest, saturating_difference(to, point));
      break;
    }
    const auto [window_start, window_end] = windows[next++];
    if (window_end <= point) continue;
    if (window_start > point) longest = std::max(longest, saturating_difference(std::min(window_start, to), point));
    point = window_end;
  }
  return longest;
}

StoreStatus plan_live_export_gaps(Connection& connection, std::int64_t account_id, std::int64_t now) {
  auto rows = read_ranges(connection, account_id);
  if (!rows) return fail(rows.error());
  auto stored = read_gaps(connection, account_id);
  if (!stored) return fail(stored.error());
  const std::vector<GapKey> planned = plan_gaps(*rows);
  std::set<GapKey> stored_keys;
  for (const StoredGap& gap : *stored) stored_keys.emplace(gap.chat, gap.after, gap.before);
  const std::set<GapKey> planned_keys(planned.begin(), planned.end());
  for (const GapKey& key : planned) {
    if (stored_keys.contains(key)) continue;
    const auto& [chat, after, before] = key;
    std::int64_t resume = before;
    const StoredGap* peer = nullptr;
    for (const StoredGap& gap : *stored) {
      if (gap.chat != chat) continue;
      const std::int64_t floor = gap.fetched_floor();
      if (floor < gap.before && floor < before && before <= gap.before) resume = std::min(resume, floor);
      if (peer == nullptr && gap.state != GapState::unreachable && gap.peer_kind) peer = &gap;
    }
    const std::int64_t next_before = std::max(saturating_next(after), resume);
    const char* state = saturating_next(after) < resume ? "open" : "closed";
    std::optional<std::string> peer_kind;
    std::optional<std::int64_t> peer_id;
    std::optional<std::int64_t> access_hash;
    std::optional<std::string> chat_kind;
    if (peer != nullptr) {
      peer_kind = peer->peer_kind;
      peer_id = peer->peer_id;
      access_hash = peer->access_hash;
      chat_kind = peer->chat_kind;
    }
    if (auto s = connection.execute(
            "INSERT INTO live_export_gap( account_id, chat_external_id, gap_after, gap_before, next_before, state, "
            "peer_kind, peer_id, access_hash, chat_kind, updated_at ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
            "?10, ?11)",
            account_id, chat, after, before, next_before, state, peer_kind, peer_id, access_hash, chat_kind, now);
        !s) {
      return s;
    }
  }
  for (const StoredGap& gap : *stored) {
    if (planned_keys.contains(GapKey{gap.chat, gap.after, gap.before})) continue;
    if (auto s = connection.execute(
            "DELETE FROM live_export_gap WHERE account_id = ?1 AND chat_external_id = ?2 AND gap_after = ?3 AND "
            "gap_before = ?4",
            account_id, gap.chat, gap.after, gap.before);
        !s) {
      return s;
    }
  }
  return {};
}

}  // namespace velk::graph
