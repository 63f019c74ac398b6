#include "velk-graph/src/person/contact_card_validation.h"

#include <array>
#include <set>
#include <utility>

#include "identity-resolution/src/normalize/identifier.h"
#include "velk-graph/src/ingest/import_sink/export_text.h"

namespace velk::graph {
namespace {

constexpr std::array<std::string_view, 13> kErrorTexts = {
    "contact_card_value_too_long",        "contact_card_empty",
    "contact_card_invalid_phone",         "contact_card_invalid_email",
    "contact_card_invalid_twitter_url",   "contact_card_invalid_facebook_url",
    "contact_card_invalid_telegram_username", "contact_card_invalid_telegram_user_id",
    "contact_card_invalid_linkedin_url",  "contact_card_identifier_limit",
    "contact_card_invalid_close",         "contact_card_invalid_label",
    "contact_card_invalid_relabel"};



constexpr std::array<ContactCardErrorCode, 7> kInvalidCodes = {
    ContactCardErrorCode::invalid_phone,           ContactCardErrorCode::invalid_email,
    ContactCardErrorCode::invalid_twitter_url,     ContactCardErrorCode::invalid_facebook_url,
    ContactCardErrorCode::invalid_telegram_username, ContactCardErrorCode::invalid_telegram_user_id,
    ContactCardErrorCode::invalid_linkedin_url};

bool too_long(std::string_view text) {
  return text.size() > kMaxCardTextBytes || text.find('\0') != std::string_view::npos;
}

ContactCardError error(std::optional<std::uint32_t> index, std::uint8_t field, ContactCardErrorCode code) {
  return ContactCardError{index, field, code};
}

}  // namespace

std::string_view contact_card_error_text(ContactCardErrorCode code) {
  return kErrorTexts[static_cast<std::size_t>(code)];
}

std::optional<ContactCardError> validate_contact_card(const ContactCardRequest& request) {
  if (too_long(request.display_name)) return error(std::nullopt, 0, ContactCardErrorCode::value_too_long);
  const auto& groups = request.identifiers.values;
  std::size_t seen = 0;
  for (std::size_t group = 0; group < groups.size(); ++group) {
    for (std::size_t index = 0; index < groups[group].size(); ++index) {
      if (++seen > kMaxCardIdentifiers) {
        return error(static_cast<std::uint32_t>(index), kIdentifierGroupFields[group],
                     ContactCardErrorCode::identifier_limit);
      }
    }
  }
  const auto& labels = request.identifiers.labels;
  if (labels.size() > kMaxCardIdentifiers) {
    const auto& extra = labels[kMaxCardIdentifiers];
    return error(extra.value_index, extra.field, ContactCardErrorCode::identifier_limit);
  }
  for (std::size_t group = 0; group < groups.size(); ++group) {
    const std::uint8_t field = kIdentifierGroupFields[group];
    for (std::size_t index = 0; index < groups[group].size(); ++index) {
      const std::string& value = groups[group][index];
      const auto at = static_cast<std::uint32_t>(index);
      if (too_long(value)) return error(at, field, ContactCardErrorCode::value_too_long);
      const std::string_view trimmed = import_sink::trim_unicode(value);
      if (trimmed.empty()) return error(at, field, ContactCardErrorCode::empty);
      if (!identity::normalize_identifier(kIdentifierGroupKinds[group], trimmed, std::nullopt)) {
        return error(at, field, kInvalidCodes[group]);
      }
    }
  }
  std::set<std::pair<std::uint8_t, std::uint32_t>> labelled;
  for (const auto& label : labels) {
    const bool known_group = label.field >= kIdentifierGroupFields.front() && label.field <= kIdentifierGroupFields.back();
    const bool in_group = known_group && label.value_index < groups[label.field - kIdentifierGroupFields.front()].size();
    if (!in_group || !labelled.emplace(label.field, label.value_index).second) {
      return error(label.value_index, label.field, ContactCardErrorCode::invalid_label);
    }
  }
  if (import_sink::trim_unicode(request.display_name).empty() && seen == 0) {
    return error(std::nullopt, 0, ContactCardErrorCode::empty);
  }
  const std::array<std::pair<std::uint8_t, const std::optional<std::string>*>, 3> texts = {
      std::pair{std::uint8_t{1}, &request.organization}, std::pair{std::uint8_t{2}, &request.job_title},
      std::pair{std::uint8_t{3}, &request.headline}};
  for (const auto& [field, text] : texts) {
    if (*text && too_long(**text)) return error(std::nullopt, field, ContactCardErrorCode::value_too_long);
  }
  return std::nullopt;
}

}  // namespace velk::graph
