// The pragma switch, the fixed data statements and the generic table rebuild
// of the schema steps, and the text tools the other step helper sources share.
#include "velk-graph/src/storage/migration/step_helpers.h"

#include <string>

#include "velk-graph/src/storage/migration/step_helpers_detail.h"

namespace velk::graph::schema {

namespace detail {

bool is_plain_identifier(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  if (!(name.front() == '_' || (name.front() >= 'a' && name.front() <= 'z'))) return false;
  for (char c : name) {
    if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

StoreError invalid_schema_argument(std::string_view what) {
  return StoreError::with_detail(StoreErrorKind::internal_error, "InvalidSchemaStepArgument",
                                 "schema step helper refused its argument: " + std::string(what));
}

std::string quoted_value_list(std::span<const std::string_view> values) {
  std::string out;
  for (std::string_view value : values) {
    if (!out.empty()) out += ',';
    out += '\'';
    for (char c : value) {
      if (c == '\'') out += '\'';
      out += c;
    }
    out += '\'';
  }
  return out;
}

void replace_every(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

std::string_view without_trailing_semicolon(std::string_view sql) {
  while (!sql.empty() &&
         (sql.back() == ';' || sql.back() == ' ' || sql.back() == '\n' || sql.back() == '\t' || sql.back() == '\r')) {
    sql.remove_suffix(1);
  }
  return sql;
}

}  // namespace detail

StoreStatus set_pragma_integer(Connection& connection, std::string_view pragma, std::int64_t value) {
  // The pragma name is spliced, so it must come from this closed list; the
  // value is an integer, which is safe to write into the text.
  if (pragma != "legacy_alter_table" && pragma != "foreign_keys") {
    return fail(detail::invalid_schema_argument("pragma outside the closed list"));
  }
  return connection.exec("PRAGMA " + std::string(pragma) + "=" + std::to_string(value) + ";");
}

// Both statements are fixed texts without parameters; `execute` with no
// values refuses a statement that has any (a parameter count mismatch).
StoreStatus mark_identities_for_name_rule(Connection& connection) {
  return connection.execute(kMarkIdentitiesForNameRuleSql);
}

StoreStatus recheck_telegram_call_metadata(Connection& connection) {
  return connection.execute(kRecheckTelegramCallMetadataSql);
}

StoreStatus create_resolution_ready_index(Connection& connection) { return connection.exec(kResolutionReadyIndexSql); }

StoreResult<std::optional<std::string>> read_table_sql(Connection& connection, std::string_view table) {
  auto stmt = connection.cached("SELECT sql FROM sqlite_schema WHERE type='table' AND name=?1");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(table); !bound) return fail(bound.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(stmt->column_text_or_empty(0));
}

StoreStatus rebuild_table_as(Connection& connection, std::string_view table, std::string_view create_sql) {
  if (!detail::is_plain_identifier(table)) return fail(detail::invalid_schema_argument("table name"));
  if (auto created = connection.exec(create_sql); !created) return created;
  const std::string name = quote_identifier(table);
  const std::string copy = quote_identifier(std::string(table) + "_rebuild");
  return connection.exec("INSERT INTO " + copy + " SELECT * FROM " + name + " ORDER BY rowid; DROP TABLE " + name +
                         "; ALTER TABLE " + copy + " RENAME TO " + name + ";");
}

}  // namespace velk::graph::schema
