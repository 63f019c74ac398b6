#pragma once
// Checking a contact card the owner creates by hand before anything is
// written: lengths, the identifier limit, that every identifier normalises
// for its kind, and that every label names a typed value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velk-graph/src/person/manual_identifiers.h"

namespace velk::graph {

enum class ContactCardErrorCode : std::uint8_t {
  value_too_long = 0,
  empty = 1,
  invalid_phone = 2,
  invalid_email = 3,
  invalid_twitter_url = 4,
  invalid_facebook_url = 5,
  invalid_telegram_username = 6,
  invalid_telegram_user_id = 7,
  invalid_linkedin_url = 8,
  identifier_limit = 9,
  invalid_close = 10,
  invalid_label = 11,
  invalid_relabel = 12,
};
std::string_view contact_card_error_text(ContactCardErrorCode code);

struct ContactCardError {
  std::optional<std::uint32_t> value_index;
  std::uint8_t field = 0;  // 0 display name, 1 organization, 2 job title, 3 headline, 4..10 identifier groups
  ContactCardErrorCode code = ContactCardErrorCode::empty;
  bool operator==(const ContactCardError&) const = default;
};

struct ContactCardRequest {
  std::string display_name;
  std::optional<std::string> organization;
  std::optional<std::string> job_title;
  std::optional<std::string> headline;
  ManualIdentifierGroups identifiers;
};

inline constexpr std::size_t kMaxCardTextBytes = 512;
inline constexpr std::size_t kMaxCardIdentifiers = 32;

// The first fault of a create request, or none.
std::optional<ContactCardError> validate_contact_card(const ContactCardRequest& request);

}  // namespace velk::graph
