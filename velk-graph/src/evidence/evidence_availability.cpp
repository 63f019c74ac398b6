#include "velk-graph/src/evidence/evidence_availability.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph {
namespace {

// The message locator the caller may give instead of a bare revision id.
struct MessageLocator {
  std::int64_t revision_id = 0;
  std::optional<std::int64_t> message_id;
  std::optional<std::string> artifact_id;
  std::optional<std::string> chat_external_id;
  std::optional<std::string> message_external_id;
  std::optional<std::int64_t> revision_no;
};

constexpr std::size_t kLocatorMaxBytes = 4096;

std::optional<MessageLocator> parse_json_locator(std::string_view text) {
  if (text.size() > kLocatorMaxBytes) return std::nullopt;
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  auto integer = [&](const char* key) -> std::optional<std::int64_t> {
    const auto it = value.find(key);
    if (it == value.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::nullopt;
    }
    return it->get<std::int64_t>();
  };
  auto text_field = [&](const char* key) -> std::optional<std::string> {
    const auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  MessageLocator locator;
  const auto revision = integer("sourceRevisionId");
  locator.message_id = integer("messageId");
  locator.artifact_id = text_field("artifactId");
  locator.chat_external_id = text_field("chatExternalId");
  locator.message_external_id = text_field("messageExternalId");
  locator.revision_no = integer("revisionNo");
  if (!revision || !locator.message_id || !locator.artifact_id || !locator.chat_external_id ||
      !locator.message_external_id || !locator.revision_no) {
    return std::nullopt;
  }
  locator.revision_id = *revision;
  return locator;
}

std::optional<MessageLocator> parse_message_locator(std::string_view text) {
  if (!text.empty() && text.front() == '{') return parse_json_locator(text);
  auto id = parse_revision_id(text, "message_revision:");
  if (!id) id = parse_revision_id(text, "");
  if (!id) return std::nullopt;
  return MessageLocator{*id, {}, {}, {}, {}, {}};
}

const std::string& message_visible_sql() {
  static const std::string text =
      "SELECT 1 FROM message_revision source_revision JOIN message source_message "
      "ON source_message.id=source_revision.message_id AND source_message.current_revision_id=source_revision.id "
      "JOIN chat source_chat ON source_chat.id=source_message.chat_id "
      "JOIN person target ON target.public_id=?7 "
      "WHERE source_revision.id=?1 AND source_revision.is_current=1 AND source_revision.evidence_status='complete' "
      "AND (?2 IS NULL OR source_message.id=?2) AND (?3 IS NULL OR source_revision.artifact_id=?3) "
      "AND (?4 IS NULL OR source_chat.external_id=?4) AND (?5 IS NULL OR source_message.external_id=?5) "
      "AND (?6 IS NULL OR source_revision.revision_no=?6) "
      "AND NOT EXISTS(SELECT 1 FROM person_owner_state target_state WHERE target_state.person_id=target.id "
      "AND target_state.hidden=1) "
      "AND (EXISTS(SELECT 1 FROM source_identity author WHERE author.id=source_message.author_identity_id "
      "AND author.person_id=target.id) OR EXISTS(SELECT 1 FROM source_identity peer "
      "WHERE peer.id=source_chat.direct_peer_identity_id AND peer.person_id=target.id)) "
      "AND NOT " +
      deleted_message_fragment("source_message", kGroupChatKinds) + " LIMIT 1";
  return text;
}

std::string mail_visible_sql(const EvidenceSourceScope& scope) {
  return "SELECT 1 FROM gmail_mail_party target_party INDEXED BY gmail_party_identity "
         "JOIN source_identity target_identity ON target_identity.id=target_party.identity_id "
         "JOIN person target ON target.id=target_identity.person_id AND target.public_id=?2 "
         "WHERE target_party.revision_id=?1 AND NOT EXISTS(SELECT 1 FROM person_owner_state target_state "
         "WHERE target_state.person_id=target.id AND target_state.hidden=1) AND " +
         build_visible_mail_filter_sql(scope, "?1") + " LIMIT 1";
}

// True only when the statement returns a row; every failure is "not visible".
template <class... Args>
bool returns_row(Connection& connection, const std::string& sql, int expected_parameters, const Args&... args) {
  auto statement = connection.cached(sql);
  if (!statement || statement->parameter_count() != expected_parameters) return false;
  if (!statement->bind_all(args...)) return false;
  auto row = statement->step();
  return row && *row;
}

bool message_visible(const std::string& id, Connection& connection, std::string_view person) {
  const auto locator = parse_message_locator(id);
  if (!locator) return false;
  return returns_row(connection, message_visible_sql(), 7, locator->revision_id, locator->message_id,
                     locator->artifact_id, locator->chat_external_id, locator->message_external_id,
                     locator->revision_no, person);
}

bool mail_visible(const std::string& id, const EvidenceSourceScope& scope, Connection& connection,
                  std::string_view person) {
  auto revision = parse_revision_id(id, "gmail_revision:");
  if (!revision) revision = parse_revision_id(id, "");
  if (!revision) return false;
  return returns_row(connection, mail_visible_sql(scope), 2, *revision, person);
}

}  // namespace

std::optional<std::int64_t> parse_revision_id(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return std::nullopt;
  text.remove_prefix(prefix.size());
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string_view> evidence_availability_code(const TypedEvidenceItem& item,
                                                           const EvidenceSourceScope& scope, Connection& connection,
                                                           bool strict, std::string_view person_public_id) {
  switch (item.kind) {
    case kEvidenceKindMessageRevision:
      if (!scope.message_content) return kEvidenceMessageWithheld;
      if (message_visible(item.id, connection, person_public_id)) return std::nullopt;
      return kEvidenceUnverified;
    case kEvidenceKindMailRevision:
      if (!scope.mail_content) return kEvidenceMailWithheld;
      if (mail_visible(item.id, scope, connection, person_public_id)) return std::nullopt;
      return kEvidenceUnverified;
    case kEvidenceKindUnchecked:
      return std::nullopt;
    default:
      break;
  }
  if (strict) return kEvidenceUnverified;
  return std::nullopt;
}

std::string_view first_unavailable_evidence(std::span<const TypedEvidenceItem> items,
                                            const EvidenceSourceScope& scope, Connection& connection,
                                            std::string_view person_public_id) {
  for (const TypedEvidenceItem& item : items) {
    if (auto code = evidence_availability_code(item, scope, connection, false, person_public_id)) return *code;
  }
  return kEvidenceAvailable;
}

}  // namespace velk::graph
