#pragma once
// Evidence references: the payload sealed inside an "e1." token that names
// one exact revision of one record. The builders validate before sealing and
// the decoder validates after opening, so a malformed payload never reaches
// a reader.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent-mcp/src/token/sealed_token.h"
#include "velk-graph/src/storage/query_context.h"

namespace velk::agent {

enum class EvidenceRefKind : std::uint8_t {
  message, mail, conversation, mail_thread, person_fact, source_record, owner_statement,
  plan_action, outcome, relationship_observation, topic, goal_version
};
inline constexpr int kEvidenceRefKindCount = 12;

std::string_view evidence_kind_text(EvidenceRefKind kind);
std::optional<EvidenceRefKind> evidence_kind_from_text(std::string_view text);

struct EvidenceReference {
  EvidenceRefKind kind = EvidenceRefKind::message;
  std::string id;
  std::string revision;
  bool operator==(const EvidenceReference&) const = default;
};

inline constexpr std::string_view kInvalidEvidenceMessage = "Invalid evidence reference.";
inline constexpr std::string_view kMessageNoLongerCurrent = "The message evidence is no longer current.";

// invalid_argument "Invalid evidence reference." when a rule is broken.
ToolStatus validate_evidence_reference(const EvidenceReference& reference);

ToolResult<std::string> encode_evidence_ref(const EvidenceReference& reference, const NavigationKey& key);
// stale_ref when the token does not open or its payload is not exactly the
// three members; invalid_argument when the payload breaks a rule.
ToolResult<EvidenceReference> decode_evidence_ref(const NavigationKey& key, std::string_view token);

// The row id of a "message" or "mail" reference: optional sign, decimal
// digits, within the signed 64-bit range.
ToolResult<std::int64_t> parse_evidence_row_id(std::string_view id);

// Whether the message revision `revision_id` is still at `revision` and
// visible to agents; a store failure is the store error.
using MessageEvidenceCheck =
    std::function<graph::StoreResult<bool>(std::int64_t revision_id, std::string_view revision)>;

// Seals a reference; a "message" reference only after the check confirms the
// revision is current and visible (stale_ref otherwise).
ToolResult<std::string> seal_message_evidence_ref(const graph::QueryContext& query,
                                                  const MessageEvidenceCheck& is_current_and_visible,
                                                  const NavigationKey& key, const EvidenceReference& reference);
ToolResult<std::string> seal_mail_evidence_ref(const NavigationKey& key, std::int64_t mail_row_id,
                                               std::string_view revision);

}  // namespace velk::agent
