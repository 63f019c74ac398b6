#pragma once
// Copying whole tables between two open databases of the same schema (a
// restored backup into the workspace, the workspace into a private evaluation
// file): every row of a table is read from the source and inserted into the
// same table of the target, column by column, after a size guard against
// oversized rows, with a cancellation check before each row. The caller owns
// both connections and the transaction on the target; nothing here begins,
// commits or rolls back.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

// Largest value of one column, measured as the byte length of the value cast
// to a blob.
inline constexpr std::int64_t kCopyColumnLimitBytes = 16777216;  // 16 MiB
// Largest sum of those lengths over the copied columns of one row.
inline constexpr std::int64_t kCopyRowLimitBytes = 67108864;  // 64 MiB

// The one table whose row ids are copied with its rows (the ids are what the
// search index's other tables refer to).
inline constexpr std::string_view kRowidCopyTable = "context_memory_search_fts";

// A cancellation flag followed by its parents; any set flag cancels.
using CancellationChain = std::span<const std::shared_ptr<std::atomic<bool>>>;
// Decides on cancellation from the chain; an error stops the copy with it.
using CancellationDecider = std::function<StoreStatus(CancellationChain)>;

// Copies every row of `table` from `source` into `target`: the columns that
// are not hidden in the source and also exist in the target, in the target's
// column order (a target column missing from the source takes its default).
// With `with_rowid` (allowed for `kRowidCopyTable` only) the row ids are
// copied too, in row-id order. Stored label axis "circle" of
// `owner_label_event` is written as "closeness".
//
// Cancellation is checked before each row, and only when `cancellation` is
// given: with a `decide` callback its error stops the copy, without one any
// set flag of the chain stops it with "cancelled". Rows copied before stay in
// the caller's transaction.
//
// `table` must be a known workspace table ("schema_error" otherwise), so that
// no name from a foreign file reaches the SQL text unchecked. "schema_error"
// as well for no common column, or `with_rowid` on another table;
// "record_limit" when some source row is too large (checked before the first
// insert); engine failures on either side as they occur.
StoreStatus copy_table_rows(Connection& source, Connection& target, std::string_view table,
                            std::optional<CancellationChain> cancellation, const CancellationDecider& decide,
                            bool with_rowid);

// "record_limit" when some row of `table` has a column above
// `kCopyColumnLimitBytes` or, over `columns`, more than `kCopyRowLimitBytes` in
// all. An empty column list, or a table that is not a known workspace table,
// is "schema_error". The names are quoted, never trusted.
StoreStatus check_row_sizes(Connection& connection, std::string_view table, std::span<const std::string> columns);

}  // namespace velk::graph
