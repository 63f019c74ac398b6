#pragma once
// The owner's approval of a closed answer ("declined", "no match") to a
// trusted contact's question: every input is checked, the answer is read
// back, checked and written in its stored form, and the approval write of
// the incoming-questions store runs in one use of the write helper.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velk-graph/src/mesh/mesh_write_fronts.h"
#include "velk-graph/src/storage/mesh_scope.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {

inline constexpr std::size_t kSearchRevisionMaxBytes = 4096;

struct ClosedReply {
  std::string intent_id;
  std::string message_id;
  std::string answer_json;  // the approved answer record, tagged by "outcome"
};

// What the approval write stores.
struct ClosedReplyApproval {
  MeshScope scope;
  std::string ticket_id;
  std::int64_t draft_revision = 0;
  std::string intent_id;
  std::string message_id;
  std::string editor_mode;  // "declined" or "no_match"
  std::string answer_json;  // the encoded answer
  // The search a "no_match" answer is bound to.
  std::optional<std::string> search_revision;
};

// The approval write of the incoming-questions store, run inside the write
// frame; it reads the time from the clock it is given.
using ClosedReplyApprovalWrite =
    std::function<StoreStatus(Connection&, const ClosedReplyApproval&, const SecondsClock& clock)>;

// In order: a bad scope, ticket, intent or message id, a negative revision or
// another editor mode: "invalid_selection"; an answer that does not read as
// an answer record: "malformed_json"; one the protocol would not send:
// "invalid_selection"; an outcome other than the mode's: "merge_conflict".
// Nothing is written on a refusal; otherwise the write's result. A search
// revision, when given, must be printable text of at most 4096 bytes and is
// handed to the write.
StoreStatus approve_closed_reply(const Store& store, const MeshScope& scope, std::string_view ticket_id,
                                 std::int64_t draft_revision, std::string_view editor_mode, const ClosedReply& reply,
                                 const SecondsClock& clock, const ClosedReplyApprovalWrite& write,
                                 std::optional<std::string_view> search_revision = std::nullopt);

}  // namespace velk::graph
