#pragma once
// Identifiers the owner typed on a contact's card are exact: another active
// contact holding the same numeric X or Facebook account on a stable
// identity of that platform is the same person and is merged into the
// owner's contact. Also the owner's choice of which card's value a person
// shows when its cards disagree. Everything runs inside the caller's
// transaction.
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "identity-resolution/src/normalize/identifier.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

// The identifier kinds are the normaliser's.
using identity::IdentifierKind;
using identity::parse_identifier_kind;

inline constexpr std::int64_t kMaxExactProfileIdentifiers = 50000;

// The number of merges made. More than 50,000 typed addresses on one person
// is "record_limit" before any merge.
StoreResult<std::int64_t> link_exact_twitter_user_ids(Connection& connection, std::int64_t person_id);
StoreResult<std::int64_t> link_exact_facebook_user_ids(Connection& connection, std::int64_t person_id);

// `explicit_choices`: field -> attribute observation id; `card_choices`:
// field -> the card identity whose value the owner chose. A card choice is
// written only while the person's cards really disagree on the field.
StoreStatus record_person_owner_choices(Connection& connection, std::int64_t person_id,
                                        const std::map<std::string, std::int64_t>& explicit_choices,
                                        const std::map<std::string, std::int64_t>& card_choices);

}  // namespace velk::graph
