#pragma once
// Moving chosen identities onto the owner's person (identities the owner
// declared their own) or onto the person of one of the owner's cards
// (identities bound to the card): split off the person that holds them when
// it keeps others, then merge into the target. And the small helpers around
// the owner's person. Everything runs inside the caller's transaction.
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

// The identities `identities` of `source` end on `owner`. A refused split or
// merge leaves nothing behind (its own savepoint) and is returned unchanged.
StoreStatus attach_owner_identifier_identities(Connection& connection, std::int64_t source,
                                               const std::set<std::int64_t>& identities, std::int64_t owner,
                                               bool guarded);

// The same onto the person of an owner card.
StoreStatus attach_card_bound_identities(Connection& connection, std::int64_t source,
                                         const std::set<std::int64_t>& identities, std::int64_t card_person);

// Each identity with the person holding it (none for an identity without
// one); a missing identity is "database_error".
StoreResult<std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>>> identity_person_lookup(
    Connection& connection, std::span<const std::int64_t> identity_ids);

StoreResult<std::optional<std::int64_t>> load_owner_person_id(Connection& connection);

// (primary key, alternate key) an owner identifier is matched by: a phone
// also matches the form of a number the normaliser could not parse.
std::pair<std::string, std::string> owner_identifier_match_keys(std::string_view kind, std::string_view value);

// Queues the group and tier layers of every active contact that shares a
// current mail with a moved identity, once derived layers exist at all.
StoreStatus mark_mail_peers_layers_dirty(Connection& connection, std::span<const std::int64_t> moved_identity_ids);

StoreResult<bool> manual_account_exists(Connection& connection);

// Points the identity at the person with a new open system link; closing
// its previous link is the caller's.
StoreStatus relink_identity_to_person(Connection& connection, std::int64_t identity_id, std::int64_t person_id,
                                      std::string_view method, std::optional<std::int64_t> evidence_identity_id);

}  // namespace velk::graph
