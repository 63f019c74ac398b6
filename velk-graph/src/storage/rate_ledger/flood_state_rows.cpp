#include "velk-graph/src/storage/rate_ledger/flood_state_rows.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>
#include <vector>

namespace velk::graph {
namespace {

constexpr std::string_view kReadState =
    "SELECT flood_until, strikes, last_flood_at, locked_until, last_locked_at, failures, last_failure_at_ms "
    "FROM live_flood_state WHERE scope_hash = ?1";
constexpr std::string_view kReadEvents =
    "SELECT kind, at_ms, occurrences FROM live_rate_event WHERE scope_hash = ?1 ORDER BY kind, at_ms";
constexpr std::string_view kUpsertState =
    "INSERT INTO live_flood_state(scope_hash, flood_until, strikes, last_flood_at, locked_until, last_locked_at, "
    "failures, last_failure_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(scope_hash) DO UPDATE SET "
    "flood_until = excluded.flood_until, strikes = excluded.strikes, last_flood_at = excluded.last_flood_at, "
    "locked_until = excluded.locked_until, last_locked_at = excluded.last_locked_at, failures = excluded.failures, "
    "last_failure_at_ms = excluded.last_failure_at_ms";
constexpr std::string_view kDeleteEvents = "DELETE FROM live_rate_event WHERE scope_hash = ?1";
constexpr std::string_view kInsertEvent =
    "INSERT INTO live_rate_event(scope_hash, kind, at_ms, occurrences) VALUES (?1, ?2, ?3, ?4)";

using Runs = std::vector<std::pair<std::int64_t, std::int64_t>>;  // (at_ms, occurrences), ascending

std::optional<std::int64_t> optional_int(const Statement& stmt, int column) {
  if (stmt.column_is_null(column)) return std::nullopt;
  return stmt.column_int64(column);
}

StoreResult<std::uint32_t> counter(const Statement& stmt, int column) {
  const std::int64_t value = stmt.column_int64(column);
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) return fail(StoreErrorKind::schema_error);
  return static_cast<std::uint32_t>(value);
}

// Expands the runs into one entry per event, keeping only the newest
// `kMaxRateEvents`: a stored count is never trusted to size an allocation.
std::vector<std::int64_t> expand_newest(const Runs& runs) {
  std::size_t total = 0;
  auto first = runs.rbegin();
  std::size_t take_of_first = 0;
  for (; first != runs.rend() && total < kMaxRateEvents; ++first) {
    const auto room = kMaxRateEvents - total;
    take_of_first = static_cast<std::size_t>(std::min<std::int64_t>(first->second, static_cast<std::int64_t>(room)));
    total += take_of_first;
  }
  std::vector<std::int64_t> out;
  out.reserve(total);
  // `first` now stands one past the oldest run used; walk forwards from it.
  for (auto it = first.base(); it != runs.end(); ++it) {
    const auto count = it == first.base() ? take_of_first : static_cast<std::size_t>(it->second);
    out.insert(out.end(), count, it->first);
  }
  return out;
}

StoreStatus insert_events(Connection& connection, std::string_view scope_hash, std::string_view kind,
                          const std::vector<std::int64_t>& events) {
  std::map<std::int64_t, std::int64_t> counts;
  for (auto at : events) ++counts[at];
  for (const auto& [at, count] : counts) {
    if (auto s = connection.execute(kInsertEvent, scope_hash, kind, at, count); !s) return s;
  }
  return {};
}

}  // namespace

StoreResult<FloodState> read_flood_state(Connection& connection, std::string_view scope_hash) {
  FloodState state;
  {
    auto stmt = connection.cached(kReadState);
    if (!stmt) return fail(stmt.error());
    if (auto bound = stmt->bind_all(scope_hash); !bound) return fail(bound.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (*row) {
      state.flood_until = optional_int(*stmt, 0);
      auto strikes = counter(*stmt, 1);
      if (!strikes) return fail(strikes.error());
      state.strikes = *strikes;
      state.last_flood_at = optional_int(*stmt, 2);
      state.locked_until = optional_int(*stmt, 3);
      state.last_locked_at = optional_int(*stmt, 4);
      auto failures = counter(*stmt, 5);
      if (!failures) return fail(failures.error());
      state.failures = *failures;
      state.last_failure_at_ms = optional_int(*stmt, 6);
    }
  }

  Runs floods;
  Runs connections;
  auto stmt = connection.cached(kReadEvents);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(scope_hash); !bound) return fail(bound.error());
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    const std::string kind = stmt->column_text_or_empty(0);
    const std::int64_t occurrences = stmt->column_int64(2);
    if (occurrences < 0) return fail(StoreErrorKind::schema_error);
    if (kind == "flood") {
      floods.emplace_back(stmt->column_int64(1), occurrences);
    } else if (kind == "connection") {
      connections.emplace_back(stmt->column_int64(1), occurrences);
    } else {
      return fail(StoreErrorKind::schema_error);
    }
  }
  state.flood_events = expand_newest(floods);
  state.connection_events = expand_newest(connections);
  return state;
}

StoreStatus write_flood_state(Connection& connection, std::string_view scope_hash, const FloodState& state) {
  if (auto s = connection.execute(kUpsertState, scope_hash, state.flood_until, state.strikes, state.last_flood_at,
                                  state.locked_until, state.last_locked_at, state.failures,
                                  state.last_failure_at_ms);
      !s) {
    return s;
  }
  if (auto s = connection.execute(kDeleteEvents, scope_hash); !s) return s;
  if (auto s = insert_events(connection, scope_hash, "flood", state.flood_events); !s) return s;
  return insert_events(connection, scope_hash, "connection", state.connection_events);
}

}  // namespace velk::graph
