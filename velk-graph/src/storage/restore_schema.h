#pragma once
// The schema comparison applied to a database from elsewhere (a restored
// backup, a private evaluation file, restored circle model data) before any of
// its rows are merged into the workspace: its tables, columns, foreign keys,
// table kinds, views, index names and trigger names must be those of a
// reference database built in memory. Nothing here writes to either database.
#include <string>
#include <vector>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/restore_table_classes.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

// One user table of a database with its restore class.
struct SchemaTable {
  std::string name;
  WorkspaceTableClass table_class = WorkspaceTableClass::snapshot;

  bool operator==(const SchemaTable&) const = default;
};

// The user tables of the main database, ordered by name, without the shadow
// tables of virtual tables. A table the restore classification does not know
// is "schema_error": a name read from a foreign file is used further only
// when it is one of the known table names.
StoreResult<std::vector<SchemaTable>> list_schema_tables(Connection& connection);

// Succeeds when `live` has the reference's tables (by structure: columns,
// foreign keys, table kind), views (by their full text), and index and
// trigger names. The only view a foreign file may hold is `all_call_events`;
// a file without the optional `intelligence_claim_run` index is accepted.
// Every difference is "schema_error" without further detail; engine failures
// come back as they occur.
StoreStatus compare_schema_to_reference(Connection& live, Connection& reference);

}  // namespace velk::graph
