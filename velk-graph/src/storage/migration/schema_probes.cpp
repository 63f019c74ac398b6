#include "velk-graph/src/storage/migration/schema_probes.h"

#include <sqlite3.h>

#include <string>
#include <utility>

namespace velk::graph {
namespace {

bool contains(std::string_view text, std::string_view fragment) {
  // An empty fragment names nothing: it can never be "found" in a definition.
  return !fragment.empty() && text.find(fragment) != std::string_view::npos;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

void replace_first(std::string& text, std::string_view from, std::string_view to) {
  auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
}

// The stored CREATE text of a table; "schema_error" when there is no such
// table or the engine keeps no text for it.
StoreResult<std::string> table_definition(Connection& connection, std::string_view table) {
  auto stmt = connection.cached("SELECT sql FROM sqlite_master WHERE type='table' AND name=?1");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(table); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return fail(StoreErrorKind::schema_error);
  auto sql = stmt->column_text(0);
  if (!sql) return fail(StoreErrorKind::schema_error);
  return std::move(*sql);
}

// The CREATE texts of the table's explicit indexes and its triggers, indexes
// first, each kind by name. Automatic indexes have no text and come back with
// the table itself.
StoreResult<std::vector<std::string>> dependent_objects(Connection& connection, std::string_view table) {
  auto stmt = connection.cached(
      "SELECT sql FROM sqlite_master WHERE tbl_name=?1 AND type IN ('index','trigger') AND sql IS NOT NULL "
      "ORDER BY type,name");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(table); !b) return fail(b.error());
  std::vector<std::string> texts;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    texts.push_back(stmt->column_text_or_empty(0));
  }
  return texts;
}

// The stored (non-hidden) columns, quoted and joined by commas. Generated
// columns are hidden and left out: the copy computes them again.
StoreResult<std::string> stored_column_list(Connection& connection, std::string_view table) {
  auto stmt = connection.prepare("PRAGMA table_xinfo(" + quote_identifier(table) + ")");
  if (!stmt) return fail(stmt.error());
  int name_column = -1;
  int hidden_column = -1;
  for (int i = 0; i < stmt->column_count(); ++i) {
    auto name = stmt->column_name(i);
    if (name == "name") name_column = i;
    if (name == "hidden") hidden_column = i;
  }
  if (name_column < 0 || hidden_column < 0) {
    return fail(StoreError::from_engine(SQLITE_ERROR, "table_xinfo lacks the name or hidden column"));
  }
  std::string list;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    if (stmt->column_int64(hidden_column) != 0) continue;
    if (!list.empty()) list += ',';
    list += quote_identifier(stmt->column_text_or_empty(name_column));
  }
  return list;
}

}  // namespace

StoreResult<bool> table_exists(Connection& connection, std::string_view table) {
  return connection.query_bool("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1)", table);
}

StoreResult<bool> table_has_column(Connection& connection, std::string_view table, std::string_view column) {
  return connection.query_bool("SELECT EXISTS(SELECT 1 FROM pragma_table_info(?1) WHERE name=?2)", table, column);
}

StoreResult<bool> triggers_stand_as_written(Connection& connection, std::string_view batch) {
  constexpr std::string_view kCreate = "CREATE TRIGGER ";
  constexpr std::string_view kEnd = "\nEND;";
  auto stmt = connection.cached("SELECT sql FROM main.sqlite_master WHERE type='trigger' AND name=?1");
  if (!stmt) return fail(stmt.error());
  bool any = false;
  for (std::size_t at = batch.find(kCreate); at != std::string_view::npos; at = batch.find(kCreate, at)) {
    const auto name_start = at + kCreate.size();
    const auto name_end = batch.find_first_of(" \n", name_start);
    const auto end = batch.find(kEnd, name_start);
    if (name_end == std::string_view::npos || end == std::string_view::npos || name_end > end) return false;
    // The engine keeps the statement from CREATE through END, without the
    // closing semicolon.
    const auto written = batch.substr(at, end + kEnd.size() - 1 - at);
    if (auto b = stmt->bind_all(batch.substr(name_start, name_end - name_start)); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    const bool same = *row && stmt->column_text(0) == std::optional<std::string>(std::string(written));
    (void)stmt->reset();
    if (!same) return false;
    any = true;
    at = end;
  }
  return any;
}

StoreResult<std::vector<ColumnInfo>> table_columns(Connection& connection, std::string_view table) {
  auto stmt = connection.cached(
      "SELECT name,type,\"notnull\",dflt_value,pk,hidden FROM pragma_table_xinfo(?1) ORDER BY cid");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(table); !b) return fail(b.error());
  std::vector<ColumnInfo> columns;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    ColumnInfo column;
    column.name = stmt->column_text_or_empty(0);
    column.type = stmt->column_text_or_empty(1);
    column.notnull = stmt->column_int64(2);
    column.dflt_value = stmt->column_text(3);
    column.pk = stmt->column_int64(4);
    column.hidden = stmt->column_int64(5);
    columns.push_back(std::move(column));
  }
  return columns;
}

StoreStatus rebuild_table_definition(Connection& connection, std::string_view table, std::string_view old_fragment,
                                     std::string_view new_fragment) {
  auto definition = table_definition(connection, table);
  if (!definition) return fail(definition.error());

  const bool has_new = contains(*definition, new_fragment);
  const bool has_old = contains(*definition, old_fragment);
  if (has_new && (new_fragment.find(old_fragment) != std::string_view::npos || !has_old)) return {};
  if (!has_old) return fail(StoreErrorKind::schema_error);

  auto dependents = dependent_objects(connection, table);
  if (!dependents) return fail(dependents.error());
  auto columns = stored_column_list(connection, table);
  if (!columns) return fail(columns.error());

  const std::string name(table);
  const std::string copy = name + std::string(kRebuildCopySuffix);
  // The stored text begins with the CREATE head; it is renamed to the copy
  // table in whichever of the two forms the text uses.
  std::string copy_definition = replace_all(*definition, old_fragment, new_fragment);
  replace_first(copy_definition, "CREATE TABLE " + name, "CREATE TABLE " + copy);
  replace_first(copy_definition, "CREATE TABLE \"" + name + "\"", "CREATE TABLE " + copy);
  if (auto created = connection.exec(copy_definition); !created) return created;

  const std::string quoted_copy = quote_identifier(copy);
  const std::string quoted_table = quote_identifier(name);
  const std::string move_rows = "INSERT INTO " + quoted_copy + "(" + *columns + ") SELECT " + *columns + " FROM " +
                                quoted_table + "; DROP TABLE " + quoted_table + "; ALTER TABLE " + quoted_copy +
                                " RENAME TO " + quoted_table + ";";
  if (auto moved = connection.exec(move_rows); !moved) return moved;

  for (const auto& text : *dependents) {
    if (auto restored = connection.exec(text); !restored) return restored;
  }
  return {};
}

StoreResult<bool> add_column_when_missing(Connection& connection, const AddedColumn& added) {
  auto present = table_has_column(connection, added.table, added.column);
  if (!present) return fail(present.error());
  if (*present) return false;
  if (auto s = connection.exec(added.alter); !s) return fail(s.error());
  return true;
}

}  // namespace velk::graph
