#include "agent-mcp/src/token/evidence_reference.h"

#include <array>
#include <charconv>

#include "agent-mcp/src/token/payload_json.h"

namespace velk::agent {
namespace {

using nlohmann::ordered_json;

constexpr std::array<std::string_view, kEvidenceRefKindCount> kKindTexts = {
    "message",     "mail",         "conversation", "mail_thread", "person_fact", "source_record",
    "owner_statement", "plan_action", "outcome",   "relationship_observation", "topic", "goal_version"};
constexpr std::array<std::string_view, 3> kMembers = {"kind", "id", "revision"};

constexpr std::size_t kMaxIdChars = 128;
constexpr std::size_t kMaxTopicKeyChars = 95;
constexpr std::size_t kTopicSuffixHexDigits = 32;
constexpr std::size_t kRevisionHexDigits = 64;
constexpr std::string_view kSnapshotPrefix = "s1.";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool all_hex(std::string_view text) {
  for (char c : text) {
    if (!is_hex(c)) return false;
  }
  return true;
}

bool valid_topic_id(std::string_view id) {
  const auto tilde = id.find('~');
  if (tilde == std::string_view::npos) return false;
  const auto key = id.substr(0, tilde);
  const auto suffix = id.substr(tilde + 1);
  if (key.empty() || key.size() > kMaxTopicKeyChars) return false;
  for (char c : key) {
    if (!is_ascii_alnum(c) && c != '-' && c != ':' && c != '_') return false;
  }
  return suffix.size() == kTopicSuffixHexDigits && all_hex(suffix);
}

ToolError invalid_reference() { return new_tool_error(tool_code::invalid_argument, kInvalidEvidenceMessage); }

}  // namespace

std::string_view evidence_kind_text(EvidenceRefKind kind) { return kKindTexts[static_cast<std::size_t>(kind)]; }

std::optional<EvidenceRefKind> evidence_kind_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kKindTexts.size(); ++i) {
    if (kKindTexts[i] == text) return static_cast<EvidenceRefKind>(i);
  }
  return std::nullopt;
}

ToolStatus validate_evidence_reference(const EvidenceReference& reference) {
  const std::string_view id = reference.id;
  if (id.empty() || id.size() > kMaxIdChars) return tool_fail(invalid_reference());
  std::string_view revision = reference.revision;
  if (reference.kind == EvidenceRefKind::topic) {
    if (!valid_topic_id(id)) return tool_fail(invalid_reference());
    if (revision.size() < kSnapshotPrefix.size()) return tool_fail(invalid_reference());
    if (revision.starts_with(kSnapshotPrefix)) revision.remove_prefix(kSnapshotPrefix.size());
  } else {
    for (char c : id) {
      if (!is_hex(c) && c != '-') return tool_fail(invalid_reference());
    }
  }
  if (revision.size() != kRevisionHexDigits || !all_hex(revision)) return tool_fail(invalid_reference());
  return {};
}

ToolResult<std::string> encode_evidence_ref(const EvidenceReference& reference, const NavigationKey& key) {
  if (auto valid = validate_evidence_reference(reference); !valid) return tool_fail(valid.error());
  ordered_json payload;
  payload["kind"] = evidence_kind_text(reference.kind);
  payload["id"] = reference.id;
  payload["revision"] = reference.revision;
  return seal_payload(key, kEvidencePrefix, payload);
}

ToolResult<EvidenceReference> decode_evidence_ref(const NavigationKey& key, std::string_view token) {
  auto value = open_payload(key, kEvidencePrefix, token);
  if (!value) return tool_fail(value.error());
  const auto stale = [] { return tool_fail(stale_token_error(kEvidencePrefix)); };
  auto members = PayloadMembers::of(*value, kMembers, /*strict=*/true);
  if (!members) return stale();
  auto kind_text = required_text(members->at(0));
  auto id = required_text(members->at(1));
  auto revision = required_text(members->at(2));
  if (!kind_text || !id || !revision) return stale();
  auto kind = evidence_kind_from_text(*kind_text);
  if (!kind) return stale();
  EvidenceReference reference{*kind, std::move(*id), std::move(*revision)};
  if (auto valid = validate_evidence_reference(reference); !valid) return tool_fail(valid.error());
  return reference;
}

ToolResult<std::int64_t> parse_evidence_row_id(std::string_view id) {
  std::string_view digits = id;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return tool_fail(invalid_reference());
  for (char c : digits) {
    if (c < '0' || c > '9') return tool_fail(invalid_reference());
  }
  // Parsed with the sign so that the lowest value still fits.
  std::string text = negative ? "-" : "";
  text.append(digits);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return tool_fail(invalid_reference());
  return value;
}

ToolResult<std::string> seal_message_evidence_ref(const graph::QueryContext& query,
                                                  const MessageEvidenceCheck& is_current_and_visible,
                                                  const NavigationKey& key, const EvidenceReference& reference) {
  if (reference.kind != EvidenceRefKind::message) return encode_evidence_ref(reference, key);
  // The issuer wrote this id itself: a bad one is our fault, not the agent's.
  auto revision_id = parse_evidence_row_id(reference.id);
  if (!revision_id) return tool_fail(internal_tool_error());
  if (!is_current_and_visible) return tool_fail(internal_tool_error());
  if (auto in_time = graph::check_query_deadline(query); !in_time) {
    return tool_fail(query_error_to_tool_error(in_time.error()));
  }
  auto current = is_current_and_visible(*revision_id, reference.revision);
  if (!current) return tool_fail(query_error_to_tool_error(current.error()));
  if (!*current) return tool_fail(new_tool_error(tool_code::stale_ref, kMessageNoLongerCurrent));
  return encode_evidence_ref(EvidenceReference{EvidenceRefKind::message, reference.id, reference.revision}, key);
}

ToolResult<std::string> seal_mail_evidence_ref(const NavigationKey& key, std::int64_t mail_row_id,
                                               std::string_view revision) {
  return encode_evidence_ref(EvidenceReference{EvidenceRefKind::mail, std::to_string(mail_row_id),
                                               std::string(revision)},
                             key);
}

}  // namespace velk::agent
