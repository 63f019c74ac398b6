#pragma once
// Identifiers the owner types on a contact's card: recorded as owner
// observations of the card, labelled "work" or "personal", and relabelled
// by closing the observation and recording it again. Everything runs inside
// the caller's transaction.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "identity-resolution/src/normalize/identifier.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

// The field codes of the seven identifier groups, in group order: phones,
// e-mail addresses, X URLs, Facebook URLs, Telegram usernames, Telegram user
// ids, LinkedIn URLs.
inline constexpr std::array<std::uint8_t, 7> kIdentifierGroupFields = {4, 5, 6, 7, 8, 9, 10};
// The identifier kind of each group, in the same order.
inline constexpr std::array<identity::IdentifierKind, 7> kIdentifierGroupKinds = {
    identity::IdentifierKind::phone,             identity::IdentifierKind::email,
    identity::IdentifierKind::twitter_user_url,  identity::IdentifierKind::facebook_user_url,
    identity::IdentifierKind::telegram_username, identity::IdentifierKind::telegram_user,
    identity::IdentifierKind::linkedin_url};

struct IdentifierLabelEntry {
  std::uint32_t value_index = 0;
  std::uint8_t field = 0;
  bool work = false;
};

struct ManualIdentifierGroups {
  std::array<std::vector<std::string>, 7> values;
  std::vector<IdentifierLabelEntry> labels;
};

// Whether any identifier was recorded. A value that does not normalise is
// "invalid_selection".
StoreResult<bool> add_manual_identifiers(Connection& connection, std::int64_t card_identity_id,
                                         const ManualIdentifierGroups& groups);

// (identifier observation id, work) on the person's cards; whether any label
// changed. An observation that is not a current owner observation of one of
// the person's cards is "invalid_selection".
StoreResult<bool> relabel_manual_identifiers(Connection& connection, std::int64_t person_id,
                                             std::span<const std::pair<std::int64_t, bool>> relabels);

}  // namespace velk::graph
