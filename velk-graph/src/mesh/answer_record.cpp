#include "velk-graph/src/mesh/answer_record.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <initializer_list>

#include <nlohmann/json.hpp>

#include "velk-graph/src/mesh/untrusted_json.h"

namespace velk::graph {
namespace {

using Json = nlohmann::json;

bool only_members(const Json& object, std::initializer_list<std::string_view> allowed) {
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (const std::string_view name : allowed) known = known || key == name;
    if (!known) return false;
  }
  return true;
}

// A required string member.
std::optional<std::string> required_text(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An optional string member: absent or null is absent; another type fails.
bool optional_text(const Json& object, const char* name, std::optional<std::string>& out) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

std::optional<ReplyContact> read_contact(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  if (!only_members(value, {"name", "role", "organization", "telegram", "phone", "email", "profile_url"}))
    return std::nullopt;
  ReplyContact contact;
  auto name = required_text(value, "name");
  if (!name) return std::nullopt;
  contact.name = std::move(*name);
  const bool ok = optional_text(value, "role", contact.role) &&
                  optional_text(value, "organization", contact.organization) &&
                  optional_text(value, "telegram", contact.telegram) && optional_text(value, "phone", contact.phone) &&
                  optional_text(value, "email", contact.email) &&
                  optional_text(value, "profile_url", contact.profile_url);
  if (!ok) return std::nullopt;
  return contact;
}

// The text with Unicode white space removed at both ends, or nothing when it
// is not well-formed UTF-8.
std::optional<std::string> trim_white_space(std::string_view text) {
  const icu::UnicodeString decoded =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::string round_trip;
  decoded.toUTF8String(round_trip);
  if (round_trip != text) return std::nullopt;
  int32_t begin = 0;
  int32_t end = decoded.length();
  while (begin < end && u_isUWhiteSpace(decoded.char32At(begin))) begin = decoded.moveIndex32(begin, 1);
  while (end > begin) {
    const int32_t last = decoded.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(decoded.char32At(last))) break;
    end = last;
  }
  std::string trimmed;
  decoded.tempSubStringBetween(begin, end).toUTF8String(trimmed);
  return trimmed;
}

}  // namespace

StoreResult<Answer> decode_approved_answer(std::string_view text) {
  const auto parsed = parse_untrusted_json(text, kAnswerRecordMaxBytes);
  if (!parsed || !parsed->is_object()) return fail(StoreErrorKind::malformed_json);
  const Json& doc = *parsed;
  const auto outcome = required_text(doc, "outcome");
  if (!outcome) return fail(StoreErrorKind::malformed_json);

  Answer answer;
  if (*outcome == "no_match" || *outcome == "declined") {
    answer.outcome = *outcome == "no_match" ? AnswerOutcome::no_match : AnswerOutcome::declined;
    return answer;
  }
  if (*outcome == "answer_anonymous") {
    if (!only_members(doc, {"outcome", "text"})) return fail(StoreErrorKind::malformed_json);
    auto body = required_text(doc, "text");
    if (!body) return fail(StoreErrorKind::malformed_json);
    answer.outcome = AnswerOutcome::answer_anonymous;
    answer.text = std::move(*body);
    return answer;
  }
  if (*outcome == "answer_contact") {
    if (!only_members(doc, {"outcome", "contact", "note"})) return fail(StoreErrorKind::malformed_json);
    const auto contact = doc.find("contact");
    if (contact == doc.end()) return fail(StoreErrorKind::malformed_json);
    auto card = read_contact(*contact);
    if (!card) return fail(StoreErrorKind::malformed_json);
    answer.outcome = AnswerOutcome::answer_contact;
    answer.contact = std::move(*card);
    if (!optional_text(doc, "note", answer.note)) return fail(StoreErrorKind::malformed_json);
    return answer;
  }
  return fail(StoreErrorKind::malformed_json);
}

std::expected<void, ProtocolError> check_answer(const Answer& answer) {
  switch (answer.outcome) {
    case AnswerOutcome::no_match:
    case AnswerOutcome::declined:
      return {};
    case AnswerOutcome::answer_anonymous: {
      const auto trimmed = trim_white_space(answer.text);
      if (!trimmed || trimmed->empty()) return std::unexpected(ProtocolError::invalid_request);
      // Trimming the ends cannot hide a link, so the count and the link
      // test both look at the trimmed text.
      return validate_optional_text(*trimmed);
    }
    case AnswerOutcome::answer_contact:
      return std::unexpected(ProtocolError::invalid_request);
  }
  return std::unexpected(ProtocolError::invalid_request);
}

StoreResult<std::string> encode_answer(const Answer& answer) { return write_reply_answer_document(answer); }

std::optional<std::string> contact_field_value(const ReplyContact& contact, std::string_view field) {
  if (field == "name") return contact.name;
  if (field == "role") return contact.role;
  if (field == "organization") return contact.organization;
  if (field == "telegram") return contact.telegram;
  if (field == "phone") return contact.phone;
  if (field == "email") return contact.email;
  if (field == "profile_url") return contact.profile_url;
  return std::nullopt;
}

}  // namespace velk::graph
