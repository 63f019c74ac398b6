#include "velk-graph/src/mesh/closed_reply_checks.h"

#include <nlohmann/json.hpp>

#include "velk-graph/src/mesh/answer_record.h"
#include "velk-graph/src/mesh/untrusted_json.h"

namespace velk::graph {

StoreStatus check_closed_reply_approval(const MeshScope& scope, std::string_view ticket_id,
                                        std::int64_t draft_revision, std::string_view editor_mode,
                                        const ClosedReply& reply) {
  if (auto s = validate_mesh_scope(scope); !s) return s;
  if (!is_printable_id(ticket_id) || !is_printable_id(reply.intent_id) || !is_printable_id(reply.message_id))
    return fail(StoreErrorKind::invalid_selection);
  if (draft_revision < 0 || (editor_mode != "declined" && editor_mode != "no_match"))
    return fail(StoreErrorKind::invalid_selection);
  // The answer comes from outside: its size and nesting are bounded first.
  const auto parsed = parse_untrusted_json(reply.answer_json, kAnswerRecordMaxBytes);
  if (!parsed) return fail(StoreErrorKind::malformed_json);
  const nlohmann::json& answer = *parsed;
  if (!answer.is_object()) return fail(StoreErrorKind::invalid_selection);
  const auto outcome = answer.find("outcome");
  if (outcome == answer.end() || !outcome->is_string()) return fail(StoreErrorKind::invalid_selection);
  // The editor mode names the outcome the answer must carry.
  if (outcome->get_ref<const std::string&>() != editor_mode) return fail(StoreErrorKind::merge_conflict);
  return {};
}

}  // namespace velk::graph
