#include "velk-graph/src/mesh/closed_reply_approval.h"

#include "velk-graph/src/mesh/answer_record.h"
#include "velk-graph/src/storage/write_helper.h"

namespace velk::graph {

StoreStatus approve_closed_reply(const Store& store, const MeshScope& scope, std::string_view ticket_id,
                                 std::int64_t draft_revision, std::string_view editor_mode, const ClosedReply& reply,
                                 const SecondsClock& clock, const ClosedReplyApprovalWrite& write,
                                 std::optional<std::string_view> search_revision) {
  if (auto ok = validate_mesh_scope(scope); !ok) return ok;
  if (!is_printable_id(ticket_id) || !is_printable_id(reply.intent_id) || !is_printable_id(reply.message_id))
    return fail(StoreErrorKind::invalid_selection);
  const bool declined = editor_mode == "declined";
  if (draft_revision < 0 || (!declined && editor_mode != "no_match")) return fail(StoreErrorKind::invalid_selection);
  if (search_revision && !is_printable_text(*search_revision, kSearchRevisionMaxBytes)) return fail(StoreErrorKind::invalid_selection);

  auto answer = decode_approved_answer(reply.answer_json);
  if (!answer) return fail(answer.error());
  if (!check_answer(*answer)) return fail(StoreErrorKind::invalid_selection);
  const AnswerOutcome wanted = declined ? AnswerOutcome::declined : AnswerOutcome::no_match;
  if (answer->outcome != wanted) return fail(StoreErrorKind::merge_conflict);
  auto encoded = encode_answer(*answer);
  if (!encoded) return fail(StoreErrorKind::invalid_selection);

  if (!write || !clock) return fail(StoreErrorKind::internal_error);
  const ClosedReplyApproval approval{scope,           std::string(ticket_id), draft_revision,
                                     reply.intent_id, reply.message_id,       std::string(editor_mode),
                                     std::move(*encoded),
                                     search_revision ? std::optional<std::string>(*search_revision) : std::nullopt};
  return store_write(store, WriteOptions{},
                     [&](Connection& connection) { return write(connection, approval, clock); });
}

}  // namespace velk::graph
