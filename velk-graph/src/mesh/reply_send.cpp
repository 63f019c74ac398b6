#include "velk-graph/src/mesh/reply_send.h"

#include "velk-graph/src/storage/write_helper.h"

namespace velk::graph {

StoreStatus send_reply(const Store& store, const MeshScope& scope, const ReplySendRequest& request,
                       const ReplySendPorts& ports) {
  if (auto ok = validate_mesh_scope(scope); !ok) return ok;
  if (request.kind != ReplyAnswerKind::approved) {
    if (!ports.approve_closed_reply) return fail(StoreErrorKind::internal_error);
    const bool no_match = request.kind == ReplyAnswerKind::no_match;
    if (no_match && request.search == ReplySearchInfo::unavailable) return fail(StoreErrorKind::stale_cursor);
    if (no_match && request.search == ReplySearchInfo::present) {
      return ports.approve_closed_reply(scope, request.ticket_id, request.expected_revision, "no_match",
                                        std::string_view(request.search_revision));
    }
    // A declined answer, or a "no_match" one without search information.
    return ports.approve_closed_reply(scope, request.ticket_id, request.expected_revision,
                                      no_match ? "no_match" : "declined", std::nullopt);
  }

  for (std::string_view id : {std::string_view(request.ticket_id), std::string_view(request.intent_id),
                              std::string_view(request.message_id)}) {
    if (!is_printable_id(id)) return fail(StoreErrorKind::invalid_selection);
  }
  if (request.expected_revision <= 0) return fail(StoreErrorKind::invalid_selection);
  if (!ports.decode_approved_answer || !ports.submit_reply_draft) return fail(StoreErrorKind::internal_error);

  auto answer = ports.decode_approved_answer(request.approved_answer);
  if (!answer) return fail(StoreErrorKind::malformed_json);
  std::optional<std::string> free_text;
  if (answer->outcome == AnswerOutcome::answer_anonymous) free_text = answer->text;
  if (answer->outcome == AnswerOutcome::answer_contact) free_text = answer->note;
  if (!validate_optional_text(free_text)) return fail(StoreErrorKind::invalid_selection);
  auto document = write_reply_answer_document(*answer);
  if (!document) return fail(StoreErrorKind::invalid_selection);

  const ReplySubmission submission{request.ticket_id, request.intent_id,        request.message_id,
                                   request.expected_revision, std::move(*document), request.question_search_state};
  return store_write(store, WriteOptions{},
                     [&](Connection& conn) { return ports.submit_reply_draft(conn, scope, submission); });
}

}  // namespace velk::graph
