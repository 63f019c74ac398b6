#include "velk-graph/src/mesh/reply_answer.h"

#include <unicode/unistr.h>

#include <nlohmann/json.hpp>

#include "velk-graph/src/mesh/text_contains_url.h"

namespace velk::graph {

std::string_view protocol_error_code(ProtocolError) { return "invalid_request"; }

namespace {

// Code points of well-formed UTF-8, or nothing.
std::optional<std::size_t> count_code_points(std::string_view text) {
  icu::UnicodeString decoded = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::string round_trip;
  decoded.toUTF8String(round_trip);
  if (round_trip != text) return std::nullopt;  // ill-formed bytes were replaced
  return static_cast<std::size_t>(decoded.countChar32());
}

}  // namespace

std::expected<void, ProtocolError> validate_optional_text(const std::optional<std::string>& text) {
  if (!text) return {};
  if (text->size() > kOptionalTextMaxChars * 4) return std::unexpected(ProtocolError::invalid_request);
  auto chars = count_code_points(*text);
  if (!chars || *chars > kOptionalTextMaxChars) return std::unexpected(ProtocolError::invalid_request);
  if (text_contains_url(*text)) return std::unexpected(ProtocolError::invalid_request);
  return {};
}

std::string_view answer_outcome_text(AnswerOutcome outcome) {
  switch (outcome) {
    case AnswerOutcome::answer_anonymous: return "answer_anonymous";
    case AnswerOutcome::no_match: return "no_match";
    case AnswerOutcome::answer_contact: return "answer_contact";
    case AnswerOutcome::declined: return "declined";
  }
  return "declined";
}

StoreResult<std::string> write_reply_answer_document(const Answer& answer) {
  using Json = nlohmann::ordered_json;
  Json doc = Json::object();
  doc["outcome"] = answer_outcome_text(answer.outcome);
  if (answer.outcome == AnswerOutcome::answer_anonymous) {
    doc["text"] = answer.text;
  } else if (answer.outcome == AnswerOutcome::answer_contact) {
    Json contact = Json::object();
    const ReplyContact& c = answer.contact;
    contact["name"] = c.name;
    const std::pair<const char*, const std::optional<std::string>*> optional_fields[] = {
        {"role", &c.role},   {"organization", &c.organization}, {"telegram", &c.telegram},
        {"phone", &c.phone}, {"email", &c.email},               {"profile_url", &c.profile_url}};
    for (const auto& [name, value] : optional_fields) {
      if (*value) contact[name] = **value;
    }
    doc["contact"] = std::move(contact);
    if (answer.note) doc["note"] = *answer.note;
  }
  try {
    return doc.dump();
  } catch (const nlohmann::json::exception&) {
    return fail(StoreErrorKind::invalid_selection);
  }
}

}  // namespace velk::graph
