#pragma once

// The address-book card rule: a card the owner keeps is strong evidence that
// the other accounts carrying the same phone number or e-mail address belong
// to the card's person. Clean pairings join components ("R10.address_book_card.v1"
// links); doubtful ones become merge candidates for the owner to review.
//
// The rule works in two phases. Collecting reads every card and each of its
// phone and e-mail identifiers and sorts each pairing of the card identity
// with another observing identity into a pending link or a candidate, without
// touching the components. Applying sorts the pending links and joins them one
// by one, re-checking each against the components as they grow.
//
// The helpers below the rule itself (the identifier footprint, the name
// agreement of a card and a label, the conflict with names the owner typed)
// are shared with the e-mail name rule.

#include "identity-resolution/src/resolver/ladder_state.h"
#include "identity-resolution/src/resolver/resolution_types.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velk::identity {

// Every doubtful card pairing is offered to the owner at this rank.
inline constexpr std::uint16_t kCardRuleReviewRank = 9500;

// More distinct other identities than this on one identifier and the
// identifier is too common to say anything about one card.
inline constexpr std::size_t kCardRuleMaxOtherIdentities = 50;

// ---- Card keys and identifier footprints -----------------------------------

// Per identity position: the dedup key of the address-book card listed for it
// (the last such card in snapshot order when there are several). Views into
// the snapshot, which outlives the map.
using CardKeyMap = std::unordered_map<IdentityPos, std::string_view>;

CardKeyMap card_key_map(const LadderState& state);

// Who observes one identifier right now: the contacts of the address book
// (card keys, or the identity's external id when it has no card) and, per
// social platform, the stable accounts.
struct IdentifierFootprint {
  std::set<std::string> contact_keys;
  // Only "twitter", "telegram", "whatsapp", "linkedin" and "facebook".
  std::map<std::string, std::set<std::string>> platform_accounts;

  // More than one contact, or more than one account on one platform.
  bool ambiguous() const;
  bool operator==(const IdentifierFootprint&) const = default;
};

// The footprint over the given observations (positions in the snapshot's
// observation list); ended observations add nothing.
IdentifierFootprint identifier_footprint(std::span<const std::size_t> observation_positions,
                                         const LadderState& state, const CardKeyMap& card_keys);

// ---- Name agreement and the owner's typed facts ----------------------------

// Whether a card's display name and another identity's label name the same
// person: equal exact (then transliteration) keys, or two-word keys sharing
// one word of more than one character whose other words agree on their first
// character with at least one of them a bare initial ("Ivan Petrov" and
// "I. Petrov"). Absent names never agree.
bool card_name_match(std::optional<std::string_view> a, std::optional<std::string_view> b);

// White space collapsed to single spaces (none at the ends) and full Unicode
// lower case, the form in which typed names and organisations are compared.
std::string fold_owner_fact(std::string_view text);

// The display names and organisations the owner typed for one person, in
// snapshot order.
struct PersonOwnerFacts {
  std::vector<std::string> display_names;
  std::vector<std::string> organizations;
  bool operator==(const PersonOwnerFacts&) const = default;
};

using OwnerFactsByPerson = std::map<std::int64_t, PersonOwnerFacts>;

OwnerFactsByPerson group_owner_facts(std::span<const OwnerPersonFact> facts);

// Whether what the owner typed for the given persons contradicts the card or
// each other: a typed name that does not agree with the card's name, typed
// organisations none of which the card lists, or two persons whose typed
// names (or organisations) share nothing. Persons without typed facts never
// conflict.
bool owner_facts_conflict(const OwnerFactsByPerson& facts, const SnapshotAddressBookCard& card,
                          const std::set<std::int64_t>& persons);

// The persons of every member of the two components (roots).
std::set<std::int64_t> component_persons(const LadderState& state, IdentityPos root_a, IdentityPos root_b);

// ---- The rule --------------------------------------------------------------

// A clean pairing held back until every card has been read.
struct PendingCardLink {
  std::vector<std::int64_t> evidence_ids;  // the card-side observation id
  const SnapshotAddressBookCard* card = nullptr;
  IdentityPos card_identity = 0;
  IdentityPos other_identity = 0;
  std::int64_t other_identity_id = 0;
  // A number the card read only with a region hint, confirmed by an
  // international spelling on the other side and agreeing names.
  bool hint_confirmed = false;
};

// Order of applying pending links: card key (bytes), card id, the other
// identity's id, unconfirmed before hint-confirmed, then the evidence.
bool card_link_less(const PendingCardLink& a, const PendingCardLink& b);

// Runs the rule on the ladder's components when the policy enables it:
// unions with their applied links and the counters in `state`; returns the
// doubtful pairings (in the order found). Nothing at all when disabled.
std::vector<CardRuleCandidate> apply_address_book_card_rule(LadderState& state);

}  // namespace velk::identity
