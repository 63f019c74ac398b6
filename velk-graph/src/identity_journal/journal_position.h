#pragma once
// Whether the identity graph changed after a recorded position of the
// identity change journal: a long identity pass that started at a position
// may still write when nothing was journalled after it.
#include <cstdint>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

// True only when the journal's watch still holds `watch_token` and no
// journal row lies after `journal_seq`.
StoreResult<bool> identity_journal_unchanged_since(Connection& connection, std::int64_t watch_token,
                                                   std::int64_t journal_seq);

}  // namespace velk::graph
