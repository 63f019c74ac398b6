#include "velk-graph/src/storage/table_copy.h"

#include <sqlite3.h>

#include <algorithm>
#include <vector>

#include "velk-graph/src/storage/migration/schema_probes.h"
#include "velk-graph/src/storage/restore_table_classes.h"

namespace velk::graph {
namespace {

constexpr std::string_view kLabelEventTable = "owner_label_event";
constexpr std::string_view kLabelAxisColumn = "axis";
constexpr std::string_view kLabelAxisSelect = "CASE axis WHEN 'circle' THEN 'closeness' ELSE axis END";

std::unexpected<StoreError> schema_error() { return fail(StoreErrorKind::schema_error); }

bool known_table(std::string_view table) { return restore_table_class(table).has_value(); }

StoreResult<std::vector<std::string>> visible_columns(Connection& connection, std::string_view table) {
  auto columns = table_columns(connection, table);
  if (!columns) return fail(columns.error());
  std::vector<std::string> names;
  for (auto& column : *columns) {
    if (column.hidden == 0) names.push_back(std::move(column.name));
  }
  return names;
}

// The target's visible columns, in the target's order, that the source also has.
StoreResult<std::vector<std::string>> common_columns(Connection& source, Connection& target, std::string_view table) {
  auto from = visible_columns(source, table);
  if (!from) return fail(from.error());
  auto to = visible_columns(target, table);
  if (!to) return fail(to.error());
  std::vector<std::string> common;
  for (auto& name : *to) {
    if (std::ranges::find(*from, name) != from->end()) common.push_back(std::move(name));
  }
  return common;
}

std::string joined_quoted(std::span<const std::string> names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ',';
    out += quote_identifier(name);
  }
  return out;
}

std::string select_list(std::string_view table, std::span<const std::string> columns) {
  std::string out;
  for (const auto& name : columns) {
    if (!out.empty()) out += ',';
    if (table == kLabelEventTable && name == kLabelAxisColumn) {
      out += kLabelAxisSelect;
    } else {
      out += quote_identifier(name);
    }
  }
  return out;
}

StoreStatus check_cancellation(const std::optional<CancellationChain>& cancellation,
                               const CancellationDecider& decide) {
  if (!cancellation) return {};
  if (decide) return decide(*cancellation);
  for (const auto& flag : *cancellation) {
    if (flag && flag->load(std::memory_order_acquire)) return fail(StoreErrorKind::cancelled);
  }
  return {};
}

StoreError engine_error(sqlite3* db) {
  return StoreError::from_engine(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

}  // namespace

StoreStatus check_row_sizes(Connection& connection, std::string_view table, std::span<const std::string> columns) {
  if (columns.empty() || !known_table(table)) return schema_error();
  std::vector<std::string> terms;
  terms.reserve(columns.size());
  for (const auto& name : columns) {
    terms.push_back("COALESCE(length(CAST(" + quote_identifier(name) + " AS BLOB)),0)");
  }
  const std::string column_limit = std::to_string(kCopyColumnLimitBytes);
  std::string condition;
  std::string sum;
  for (const auto& term : terms) {
    if (!condition.empty()) condition += " OR ";
    condition += term + " > " + column_limit;
    if (!sum.empty()) sum += '+';
    sum += term;
  }
  condition += " OR (" + sum + ")>" + std::to_string(kCopyRowLimitBytes);
  auto oversized =
      connection.query_bool("SELECT EXISTS(SELECT 1 FROM " + quote_identifier(table) + " WHERE " + condition + ")");
  if (!oversized) return fail(oversized.error());
  if (*oversized) return fail(StoreErrorKind::record_limit);
  return {};
}

StoreStatus copy_table_rows(Connection& source, Connection& target, std::string_view table,
                            std::optional<CancellationChain> cancellation, const CancellationDecider& decide,
                            bool with_rowid) {
  if (!known_table(table)) return schema_error();
  auto columns = common_columns(source, target, table);
  if (!columns) return fail(columns.error());
  if (columns->empty()) return schema_error();
  if (with_rowid) {
    if (table != kRowidCopyTable) return schema_error();
    columns->push_back("rowid");
  }
  if (auto s = check_row_sizes(source, table, *columns); !s) return s;

  const std::string quoted_table = quote_identifier(table);
  std::string select_sql = "SELECT " + select_list(table, *columns) + " FROM " + quoted_table;
  if (with_rowid) select_sql += " ORDER BY rowid";
  std::string placeholders;
  for (std::size_t i = 0; i < columns->size(); ++i) placeholders += i == 0 ? "?" : ",?";
  std::string insert_sql =
      "INSERT INTO " + quoted_table + "(" + joined_quoted(*columns) + ") VALUES(" + placeholders + ")";

  auto select = source.prepare(select_sql);
  if (!select) return fail(select.error());
  auto insert = target.cached(insert_sql);
  if (!insert) return fail(insert.error());
  const int width = static_cast<int>(columns->size());
  for (;;) {
    auto row = select->step();
    if (!row) return fail(row.error());
    if (!*row) return {};
    if (auto s = check_cancellation(cancellation, decide); !s) return s;
    // Values pass through as the engine's dynamic values: type and bytes
    // arrive in the target exactly as stored in the source.
    for (int i = 0; i < width; ++i) {
      if (sqlite3_bind_value(insert->handle(), i + 1, sqlite3_column_value(select->handle(), i)) != SQLITE_OK) {
        return fail(engine_error(target.handle()));
      }
    }
    auto done = insert->run();
    (void)insert->reset();
    if (!done) return fail(done.error());
  }
}

}  // namespace velk::graph
