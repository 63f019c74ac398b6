#pragma once
// Owner cards: the owner's knowledge about a person (labels, notes, ratings,
// visibility, fact decisions) is kept against a source identity of the
// person on the owner's "manual" account, not against the person row, so it
// moves with the person's identities through every merge, split and undo.
//
// A card made only to carry a hiding is a hiding card (its link's rule id is
// "owner.hiding_card.v1"); the first use of it for anything else turns its
// link into a plain owner link. Everything runs inside the caller's write
// transaction.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "velk-graph/src/person/cannot_link.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

inline constexpr std::string_view kHidingCardRuleId = "owner.hiding_card.v1";

// The person's card identity ids, ascending.
StoreResult<std::vector<std::int64_t>> find_person_manual_card(Connection& connection, std::int64_t person_id);

// The person's first card, created (with the manual account and the owner's
// identity on it) when the person has none. Without a rule an existing hiding
// card becomes a plain owner card.
StoreResult<std::int64_t> ensure_owner_hiding_card(Connection& connection, std::int64_t person_id,
                                                   std::optional<std::string_view> link_rule_id = std::nullopt);

// A new card of the person on the manual account, with its link and anchor
// binding; its id.
StoreResult<std::int64_t> create_owner_card(Connection& connection, std::int64_t manual_account_id,
                                            std::int64_t person_id, std::optional<std::string_view> link_rule_id);

// Binds the person's first card to the person's best real identity unless a
// live anchor binding exists.
StoreStatus ensure_card_anchor_binding(Connection& connection, std::int64_t person_id);

// A card of the person has a live binding of the "anchor" kind.
StoreResult<bool> has_live_anchor_binding(Connection& connection, std::int64_t person_id);
// A card of the person has a live binding to this key.
StoreResult<bool> has_live_card_binding_key(Connection& connection, std::int64_t person_id,
                                            const IdentityBindingKey& key);
// A new binding of the card (`original_actor` "anchor" or "owner"); an
// existing conflicting row is left as it is.
StoreStatus insert_owner_card_binding(Connection& connection, std::int64_t card_identity_id,
                                      const IdentityBindingKey& key, std::string_view original_actor,
                                      const std::optional<std::string>& label_snapshot, std::int64_t created_at);

// Keeps the owner's hiding of the person on one of its cards: a "hidden"
// event is added unless a card's latest event already is one; it is never
// older than any event of the person's cards.
StoreStatus carry_hidden_state_to_card(Connection& connection, std::int64_t person_id, std::string_view reason,
                                       std::int64_t time);

}  // namespace velk::graph
