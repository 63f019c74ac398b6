#pragma once
// Small reads of the identity store about one person that merges and
// candidate flows share.
#include <cstdint>
#include <optional>
#include <string>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

// The owner's reason for hiding the person; nothing when not hidden.
StoreResult<std::optional<std::string>> load_person_hidden_reason(Connection& connection, std::int64_t person_id);

// The newest "merge" event whose survivor is the person; nothing when none.
StoreResult<std::optional<std::int64_t>> latest_merge_event_of_survivor(Connection& connection,
                                                                        std::int64_t person_id);

}  // namespace velk::graph
