#pragma once
// Shared looks at the live schema, and the generic table rebuild that swaps a
// fragment of a table's CREATE text while keeping its rows, indexes and
// triggers. Everything runs on the caller's connection inside the caller's
// transaction: nothing here begins, commits or rolls back.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

// One column of a table as the engine reports it, in column order.
struct ColumnInfo {
  std::string name;
  std::string type;                       // declared type, empty when none
  std::int64_t notnull = 0;               // 0 or 1
  std::optional<std::string> dflt_value;  // default expression as written
  std::int64_t pk = 0;                    // position in the primary key, 0 when not part of it
  std::int64_t hidden = 0;                // 0 ordinary; non-zero for hidden or generated columns

  bool operator==(const ColumnInfo&) const = default;
};

// The suffix of the table that holds the rows while a table is rebuilt.
inline constexpr std::string_view kRebuildCopySuffix = "_apple178";

StoreResult<bool> table_exists(Connection& connection, std::string_view table);
StoreResult<bool> table_has_column(Connection& connection, std::string_view table, std::string_view column);
// Every column, hidden ones included; a table that does not exist has none.
StoreResult<std::vector<ColumnInfo>> table_columns(Connection& connection, std::string_view table);

// True when every trigger that `batch` creates ("CREATE TRIGGER name ...
// END;", each usually after its "DROP TRIGGER IF EXISTS") already stands in
// the main schema with exactly that text, so that running the batch again
// would leave the schema as it is. A batch whose statements cannot be picked
// apart this way gives false: the caller then runs it.
StoreResult<bool> triggers_stand_as_written(Connection& connection, std::string_view batch);

// Replaces every `old_fragment` by `new_fragment` in the CREATE text of
// `table` and rebuilds the table under the new text, keeping rows, the row
// ids of ordinary columns, indexes and triggers. Idempotent: when the text
// already holds `new_fragment` (and `old_fragment` is gone or is part of
// it) nothing happens. A missing table, or a text holding neither fragment,
// is "schema_error".
//
// `table` is written into statements (the table_xinfo pragma, the CREATE
// head, the copy statements), so it must come from the schema code, never
// from outside input. A failure part-way leaves the transaction mid-rebuild:
// the caller rolls it back.
// A column a step adds when it is missing: the probe's table and column and
// the full ALTER statement that adds it.
struct AddedColumn {
  std::string_view table;
  std::string_view column;
  std::string_view alter;
};

// Runs `added.alter` unless the column exists; true when it was added.
StoreResult<bool> add_column_when_missing(Connection& connection, const AddedColumn& added);

StoreStatus rebuild_table_definition(Connection& connection, std::string_view table, std::string_view old_fragment,
                                     std::string_view new_fragment);

}  // namespace velk::graph
