#include "velk-graph/src/storage/restore_schema.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "velk-graph/src/storage/migration/schema_probes.h"
#include "velk-graph/src/storage/migration/schema_runner.h"

namespace velk::graph {
namespace {

constexpr std::string_view kClaimRunIndexName = "intelligence_claim_run";

using OptionalText = std::optional<std::string>;

std::unexpected<StoreError> schema_error() { return fail(StoreErrorKind::schema_error); }

// Reads every row of a statement with bound `args`, each row as `width` texts.
template <class... Args>
StoreResult<std::vector<std::vector<OptionalText>>> text_rows(Connection& connection, std::string_view sql,
                                                              int width, const Args&... args) {
  auto stmt = connection.cached(sql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(args...); !b) return fail(b.error());
  std::vector<std::vector<OptionalText>> rows;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    std::vector<OptionalText> values;
    values.reserve(static_cast<std::size_t>(width));
    for (int i = 0; i < width; ++i) values.push_back(stmt->column_text(i));
    rows.push_back(std::move(values));
  }
  return rows;
}

StoreResult<OptionalText> table_kind(Connection& connection, const std::string& table) {
  return connection.query_text("SELECT type FROM pragma_table_list WHERE name=?1", table);
}

StoreResult<std::vector<std::vector<OptionalText>>> views(Connection& connection) {
  return text_rows(connection, "SELECT name,sql FROM sqlite_master WHERE type='view' ORDER BY name", 2);
}

StoreResult<std::vector<std::vector<OptionalText>>> foreign_keys(Connection& connection, const std::string& table) {
  return text_rows(connection,
                   "SELECT \"table\",\"from\",\"to\",on_update,on_delete,\"match\" "
                   "FROM pragma_foreign_key_list(?1) ORDER BY id,seq",
                   6, table);
}

StoreResult<std::vector<std::string>> object_names(Connection& connection, std::string_view type) {
  auto rows = text_rows(connection,
                        "SELECT name FROM sqlite_master WHERE type=?1 AND name NOT LIKE 'sqlite_%' ORDER BY name", 1,
                        type);
  if (!rows) return fail(rows.error());
  std::vector<std::string> names;
  names.reserve(rows->size());
  for (auto& row : *rows) names.push_back(row[0].value_or(std::string()));
  return names;
}

// Columns, foreign keys and kind of one table must be the same in both.
StoreStatus compare_table(Connection& live, Connection& reference, const std::string& table) {
  auto live_columns = table_columns(live, table);
  if (!live_columns) return fail(live_columns.error());
  auto reference_columns = table_columns(reference, table);
  if (!reference_columns) return fail(reference_columns.error());
  if (*live_columns != *reference_columns) return schema_error();

  auto live_keys = foreign_keys(live, table);
  if (!live_keys) return fail(live_keys.error());
  auto reference_keys = foreign_keys(reference, table);
  if (!reference_keys) return fail(reference_keys.error());
  if (*live_keys != *reference_keys) return schema_error();

  auto live_kind = table_kind(live, table);
  if (!live_kind) return fail(live_kind.error());
  auto reference_kind = table_kind(reference, table);
  if (!reference_kind) return fail(reference_kind.error());
  if (*live_kind != *reference_kind) return schema_error();
  return {};
}

}  // namespace

StoreResult<std::vector<SchemaTable>> list_schema_tables(Connection& connection) {
  auto rows = text_rows(
      connection, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name", 1);
  if (!rows) return fail(rows.error());
  std::vector<SchemaTable> tables;
  tables.reserve(rows->size());
  for (auto& row : *rows) {
    std::string name = row[0].value_or(std::string());
    auto kind = table_kind(connection, name);
    if (!kind) return fail(kind.error());
    if (*kind == "shadow") continue;
    auto table_class = restore_table_class(name);
    if (!table_class) return schema_error();
    tables.push_back(SchemaTable{std::move(name), *table_class});
  }
  return tables;
}

StoreStatus compare_schema_to_reference(Connection& live, Connection& reference) {
  auto extra_views = live.query_int64(
      "SELECT COUNT(*) FROM sqlite_master WHERE type='view' AND name NOT LIKE 'sqlite_%' "
      "AND name != 'all_call_events'");
  if (!extra_views) return fail(extra_views.error());
  if (*extra_views != 0) return schema_error();

  auto live_views = views(live);
  if (!live_views) return fail(live_views.error());
  auto reference_views = views(reference);
  if (!reference_views) return fail(reference_views.error());
  if (*live_views != *reference_views) return schema_error();

  auto live_tables = list_schema_tables(live);
  if (!live_tables) return fail(live_tables.error());
  auto reference_tables = list_schema_tables(reference);
  if (!reference_tables) return fail(reference_tables.error());
  if (!std::ranges::equal(*live_tables, *reference_tables,
                          [](const SchemaTable& a, const SchemaTable& b) { return a.name == b.name; })) {
    return schema_error();
  }
  for (const auto& table : *live_tables) {
    if (auto s = compare_table(live, reference, table.name); !s) return s;
  }

  auto live_triggers = object_names(live, "trigger");
  if (!live_triggers) return fail(live_triggers.error());
  auto reference_triggers = object_names(reference, "trigger");
  if (!reference_triggers) return fail(reference_triggers.error());
  if (*live_triggers != *reference_triggers) return schema_error();

  // The reference must hold the canonical claim-run index; a foreign file
  // that never got it is compared without it.
  auto reference_index = claim_run_index_state(reference);
  if (!reference_index) {
    if (reference_index.error().kind == StoreErrorKind::schema_error) return schema_error();
    return fail(reference_index.error());
  }
  if (!*reference_index) return schema_error();
  auto live_indexes = object_names(live, "index");
  if (!live_indexes) return fail(live_indexes.error());
  auto reference_indexes = object_names(reference, "index");
  if (!reference_indexes) return fail(reference_indexes.error());
  if (std::ranges::find(*live_indexes, kClaimRunIndexName) == live_indexes->end()) {
    std::erase(*reference_indexes, kClaimRunIndexName);
  }
  if (*live_indexes != *reference_indexes) return schema_error();
  return {};
}

}  // namespace velk::graph
