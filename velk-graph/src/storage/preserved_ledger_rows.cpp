#include "velk-graph/src/storage/preserved_ledger_rows.h"

#include <sqlite3.h>

#include <set>

namespace velk::graph {
namespace {

constexpr std::array<std::string_view, 4> kRateUsage = {"scope_hash", "bucket", "reserved_at", "cost"};
constexpr std::array<std::string_view, 8> kFloodState = {
    "scope_hash",   "flood_until",    "strikes",  "last_flood_at",
    "locked_until", "last_locked_at", "failures", "last_failure_at_ms"};
constexpr std::array<std::string_view, 3> kAuthAttempts = {"scope_hash", "kind", "attempted_at"};
constexpr std::array<std::string_view, 3> kConnectionAttempts = {"scope_hash", "attempted_at", "failed"};
constexpr std::array<std::string_view, 3> kRequestLog = {"scope_hash", "bucket", "reserved_at_ms"};
constexpr std::array<std::string_view, 3> kAuthRetry = {"scope_hash", "kind", "retry_at"};
constexpr std::array<std::string_view, 4> kRateEvent = {"scope_hash", "kind", "at_ms", "occurrences"};

constexpr std::array<LedgerTable, kLedgerTableCount> kTables = {{
    {"live_rate_usage", kRateUsage},
    {"live_flood_state", kFloodState},
    {"live_auth_attempts", kAuthAttempts},
    {"live_connection_attempts", kConnectionAttempts},
    {"live_request_log", kRequestLog},
    {"live_auth_retry", kAuthRetry},
    {"live_rate_event", kRateEvent},
}};

std::string column_list(const LedgerTable& table) {
  std::string out;
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (i > 0) out += ", ";
    out += quote_identifier(table.columns[i]);
  }
  return out;
}

std::string select_sql(const LedgerTable& table) {
  return "SELECT " + column_list(table) + " FROM " + quote_identifier(table.name) + " ORDER BY rowid";
}

std::string insert_sql(const LedgerTable& table) {
  std::string placeholders;
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (i > 0) placeholders += ", ";
    placeholders += "?" + std::to_string(i + 1);
  }
  return "INSERT INTO " + quote_identifier(table.name) + "(" + column_list(table) + ") VALUES (" + placeholders +
         ")";
}

LedgerValue read_value(const Statement& stmt, int index) {
  switch (stmt.column_type(index)) {
    case SQLITE_INTEGER:
      return stmt.column_int64(index);
    case SQLITE_FLOAT:
      return stmt.column_double(index);
    case SQLITE_TEXT:
      return stmt.column_text_or_empty(index);
    case SQLITE_BLOB:
      return stmt.column_blob(index);
    default:
      return std::monostate{};
  }
}

StoreStatus bind_ledger_value(Statement& stmt, int index, const LedgerValue& value) {
  return std::visit(
      [&](const auto& v) -> StoreStatus {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return stmt.bind_null(index);
        } else if constexpr (std::is_same_v<V, std::int64_t>) {
          return stmt.bind_int64(index, v);
        } else if constexpr (std::is_same_v<V, double>) {
          return stmt.bind_double(index, v);
        } else if constexpr (std::is_same_v<V, std::string>) {
          return stmt.bind_text(index, v);
        } else {
          return stmt.bind_blob(index, BlobView(v));
        }
      },
      value);
}

StoreStatus insert_all(Connection& connection, const PreservedRowSnapshot& snapshot) {
  for (std::size_t t = 0; t < kTables.size(); ++t) {
    const auto& rows = snapshot.tables[t];
    if (rows.empty()) continue;
    auto stmt = connection.prepare(insert_sql(kTables[t]));
    if (!stmt) return fail(stmt.error());
    for (const auto& row : rows) {
      // A row of another shape cannot come from `read_preserved_rows`; it
      // would bind the wrong columns, so it is refused outright.
      if (row.size() != kTables[t].columns.size()) return fail(StoreErrorKind::schema_error);
      for (std::size_t c = 0; c < row.size(); ++c) {
        if (auto s = bind_ledger_value(*stmt, static_cast<int>(c + 1), row[c]); !s) return s;
      }
      if (auto s = stmt->run(); !s) return s;
      if (auto s = stmt->reset(); !s) return s;
    }
  }
  return {};
}

}  // namespace

const std::array<LedgerTable, kLedgerTableCount>& ledger_tables() { return kTables; }

std::uint64_t PreservedRowSnapshot::total_rows() const {
  std::uint64_t total = 0;
  for (const auto& rows : tables) total += rows.size();
  return total;
}

StoreResult<PreservedRowSnapshot> read_preserved_rows(Connection& connection) {
  PreservedRowSnapshot snapshot;
  for (std::size_t t = 0; t < kTables.size(); ++t) {
    auto stmt = connection.prepare(select_sql(kTables[t]));
    if (!stmt) return fail(stmt.error());
    const int columns = static_cast<int>(kTables[t].columns.size());
    while (true) {
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      LedgerRow values;
      values.reserve(static_cast<std::size_t>(columns));
      for (int c = 0; c < columns; ++c) values.push_back(read_value(*stmt, c));
      snapshot.tables[t].push_back(std::move(values));
    }
  }
  return snapshot;
}

StoreStatus insert_preserved_rows(Connection& connection, const PreservedRowSnapshot& snapshot) {
  if (auto s = connection.exec("BEGIN"); !s) return s;
  auto outcome = insert_all(connection, snapshot);
  if (outcome) outcome = connection.exec("COMMIT");
  if (!outcome) {
    // A failed COMMIT may already have ended the transaction; the rollback's
    // own failure then says nothing new.
    if (!connection.autocommit()) (void)connection.exec("ROLLBACK");
  }
  return outcome;
}

StoreResult<std::int64_t> count_table_rows(Connection& connection, std::string_view table) {
  auto count = connection.query_int64("SELECT COUNT(*) FROM " + quote_identifier(table));
  if (!count) return fail(count.error());
  if (*count < 0) return fail(StoreErrorKind::schema_error);
  return *count;
}

StoreResult<std::uint64_t> count_preserved_rows(Connection& connection) {
  std::uint64_t total = 0;
  for (const auto& table : kTables) {
    auto count = count_table_rows(connection, table.name);
    if (!count) return fail(count.error());
    if (__builtin_add_overflow(total, static_cast<std::uint64_t>(*count), &total)) {
      return fail(StoreErrorKind::record_limit);
    }
  }
  return total;
}

StoreStatus check_live_ledger_columns(Connection& connection) {
  for (const auto& table : kTables) {
    auto stmt = connection.prepare("PRAGMA table_info(" + quote_identifier(table.name) + ")");
    if (!stmt) return fail(stmt.error());
    std::set<std::string, std::less<>> present;
    while (true) {
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      present.insert(stmt->column_text_or_empty(1));
    }
    for (auto column : table.columns) {
      if (!present.contains(column)) return fail(StoreErrorKind::workspace_recovery_unsupported);
    }
  }
  return {};
}

}  // namespace velk::graph
