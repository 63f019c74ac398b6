#pragma once
// The contacts the owner released to an agent for one goal step, as the
// agent server reads them back: a grant is in force from its grant time until
// it expires or is revoked.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

// The channel of a released contact, as the agent sees it.
enum class MediumName : std::uint8_t {
  telegram = 0,
  whatsapp = 1,
  email = 2,
  phone = 3,
  facetime = 4,
  linkedin = 5,
  x = 6,
  facebook = 7,
  imessage = 8,
};
std::string_view medium_name_text(MediumName medium);
// The medium of a stored identifier kind; nothing for a kind no agent reaches.
std::optional<MediumName> medium_of_identifier_kind(std::string_view kind);

struct ContactGrantView {
  std::string goal_logical_id;
  std::string step_id;
  std::string person_anchor;
  std::int64_t grant_revision = 0;
  std::int64_t identifier_id = 0;
  std::int64_t granted_at = 0;
  std::int64_t expires_at = 0;
  MediumName medium = MediumName::telegram;
  bool operator==(const ContactGrantView&) const = default;
};

// The grant `grant_id` as it stands at `now` (Unix seconds); nothing when no
// grant of that id is in force then (unknown, not yet granted, expired or
// revoked).
StoreResult<std::optional<ContactGrantView>> contact_grant_lookup(Connection& read, std::string_view grant_id,
                                                                  std::int64_t now);

}  // namespace velk::graph
