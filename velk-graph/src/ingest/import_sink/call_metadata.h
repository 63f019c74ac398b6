#pragma once
// Completing a stored phone call's metadata in place: members the stored
// revision lacks (or holds as null) are filled from newer metadata; members
// it already has are never changed.
#include <cstdint>
#include <string_view>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {
class Connection;
}

namespace velk::graph::import_sink {

// True when the revision's payload was changed. Only "service" messages
// are looked at; invalid JSON on either side changes nothing.
StoreResult<bool> complete_call_metadata(Connection& connection, std::int64_t revision_id,
                                         std::string_view message_kind, std::string_view new_metadata_json);

// The name the message sink uses for the same call.
inline StoreResult<bool> enrich_phone_call_metadata(Connection& connection, std::int64_t revision_id,
                                                    std::string_view message_kind,
                                                    std::string_view new_metadata_json) {
  return complete_call_metadata(connection, revision_id, message_kind, new_metadata_json);
}

}  // namespace velk::graph::import_sink
