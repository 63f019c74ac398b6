#pragma once
// Sending the owner's reply to a trusted contact's question. Closed answers
// ("declined", "no match") are approved at once by the trusted-contact
// store; an answer the owner approved is checked, written in its canonical
// form and handed to the reply-draft submission, which inserts the reply
// intent and marks the draft submitted.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velk-graph/src/mesh/reply_answer.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/mesh_scope.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {

enum class ReplyAnswerKind : std::uint8_t { no_match, declined, approved };

// What a "no_match" answer says about the ticket's search.
enum class ReplySearchInfo : std::uint8_t { none, unavailable, present };

struct ReplySendRequest {
  std::string ticket_id{};
  std::string intent_id{};
  std::string message_id{};
  std::int64_t expected_revision = 0;
  ReplyAnswerKind kind = ReplyAnswerKind::declined;
  // The approved answer record (approved answers only).
  std::string approved_answer{};
  // The search revision of a "no_match" answer.
  ReplySearchInfo search = ReplySearchInfo::none;
  std::string search_revision{};
  // The incoming question's search state, handed to the submission.
  std::optional<std::string> question_search_state{};
};

// What the reply-draft submission stores.
struct ReplySubmission {
  std::string ticket_id;
  std::string intent_id;
  std::string message_id;
  std::int64_t expected_revision = 0;
  std::string answer_document;
  std::optional<std::string> question_search_state;
};

// The pieces of the trusted-contact store a reply send relies on.
struct ReplySendPorts {
  // Approves a closed answer: (scope, ticket, expected revision, editor mode,
  // search revision).
  std::function<StoreStatus(const MeshScope&, std::string_view, std::int64_t, std::string_view,
                            std::optional<std::string_view>)>
      approve_closed_reply;
  // Parses an approved answer record; any failure counts as malformed.
  std::function<StoreResult<Answer>(std::string_view)> decode_approved_answer;
  // The reply-draft submission, run inside one write.
  std::function<StoreStatus(Connection&, const MeshScope&, const ReplySubmission&)> submit_reply_draft;
};

// "invalid_selection" for a bad scope, id, revision or answer text;
// "malformed_json" for an approved answer that does not parse;
// "stale_cursor" for a "no_match" answer whose search revision is no longer
// available; otherwise the result of the approval or submission.
StoreStatus send_reply(const Store& store, const MeshScope& scope, const ReplySendRequest& request,
                       const ReplySendPorts& ports);

}  // namespace velk::graph
