#pragma once
// The checks a closed answer ("declined", "no match") passes before the
// owner's approval is written.
#include <cstdint>
#include <string>
#include <string_view>

#include "velk-graph/src/mesh/mesh_scope.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

struct ClosedReply {
  std::string intent_id;
  std::string message_id;
  std::string answer_json;  // the approved answer record, tagged by "outcome"
};

// Bad scope or ids, a negative draft revision or an editor mode other than
// "declined" and "no_match": "invalid_selection". An answer that is not
// JSON: "malformed_json"; not an object with a text "outcome":
// "invalid_selection". An outcome other than the mode's: "merge_conflict".
StoreStatus check_closed_reply_approval(const MeshScope& scope, std::string_view ticket_id,
                                        std::int64_t draft_revision, std::string_view editor_mode,
                                        const ClosedReply& reply);

}  // namespace velk::graph
