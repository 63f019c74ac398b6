#pragma once
// The full-text index of message revisions. The index table assigns its own
// row ids, so a map table ties each revision to the index row holding its
// text; these two calls keep the pair consistent and never repair it (a
// disagreement is "schema_error" and the caller's transaction rolls back).
#include <cstdint>
#include <optional>
#include <string_view>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {
class Connection;
}

namespace velk::graph::import_sink {

// Indexes the revision's text; an absent or empty text leaves it unindexed.
StoreStatus index_message_revision_text(Connection& connection, std::int64_t revision_id,
                                        std::optional<std::string_view> search_text);

// Replaces the revision's index row (when it has one) with `search_text`.
// `require_indexed`: the revision must already have an index row.
StoreStatus reindex_message_revision_text(Connection& connection, std::int64_t revision_id, bool require_indexed,
                                          std::optional<std::string_view> search_text);

// The names the message sink uses for the same two calls.
inline StoreStatus index_revision_search_text(Connection& connection, std::int64_t revision_id,
                                              std::optional<std::string_view> search_text) {
  return index_message_revision_text(connection, revision_id, search_text);
}
inline StoreStatus replace_revision_search_text(Connection& connection, std::int64_t revision_id,
                                                bool require_indexed, std::optional<std::string_view> search_text) {
  return reindex_message_revision_text(connection, revision_id, require_indexed, search_text);
}

}  // namespace velk::graph::import_sink
