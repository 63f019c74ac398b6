#pragma once
// The canonical text of a database schema, used to decide whether a workspace
// file has exactly the schema of a given version. One line per schema object
// (tables, indexes, triggers, views; engine-internal objects left out), each a
// compact JSON array followed by a line feed, in type-then-name order.
//
// Table lines carry what the engine's catalogue and pragmas report (kind,
// columns, foreign keys, UNIQUE / PRIMARY KEY key sets) plus what only the
// CREATE text holds (CHECK expressions, COLLATE clauses), written so that
// blanks, comments and keyword letter case of the text do not matter. Index,
// trigger and view lines carry their CREATE text with normalised blanks.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

// The description of the main database of `connection`. Engine failures come
// back as "database_error" (or "busy" for a stale read snapshot).
StoreResult<std::string> describe_schema(Connection& connection);

// True when `a` and `b` are equal byte for byte, or equal once the key sets
// of every table line are dropped; in the second case `drift_hook` is called
// once (its owner logs that the key sets differ). A line that is not JSON
// makes the answer false.
bool schema_descriptions_match(const std::function<void()>& drift_hook, std::string_view a, std::string_view b);

// The description with the key sets of every table line dropped (each line
// written back as compact JSON); nothing when a line is not JSON.
std::optional<std::string> description_without_key_sets(std::string_view description);

// Collapses runs of white space to one blank and drops the blanks next to
// "(", ")" and ",".
std::string normalize_sql_whitespace(std::string_view text);

}  // namespace velk::graph
