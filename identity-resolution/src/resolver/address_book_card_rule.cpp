#include "identity-resolution/src/resolver/address_book_card_rule.h"

#include "identity-resolution/src/names/name_keys.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

namespace velk::identity {
namespace {

constexpr std::string_view kAddressBook = "address_book";
constexpr std::string_view kApple = "apple";
constexpr std::array<std::string_view, 5> kSocialPlatforms = {"twitter", "telegram", "whatsapp", "linkedin",
                                                              "facebook"};

bool is_social_platform(std::string_view platform) {
  return std::find(kSocialPlatforms.begin(), kSocialPlatforms.end(), platform) != kSocialPlatforms.end();
}

bool is_current(const SnapshotObservation& observation) { return !observation.valid_to.has_value(); }

// ---- Name agreement --------------------------------------------------------

std::vector<std::string_view> key_words(std::string_view key) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (start <= key.size()) {
    const std::size_t space = key.find(' ', start);
    const std::size_t end = space == std::string_view::npos ? key.size() : space;
    words.push_back(key.substr(start, end - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  return words;
}

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U) ++count;
  }
  return count;
}

// The bytes of the first character; keys are well-formed UTF-8, so equal
// first characters have equal first sequences.
std::string_view first_char(std::string_view word) {
  if (word.empty()) return word;
  std::size_t length = 1;
  while (length < word.size() && (static_cast<unsigned char>(word[length]) & 0xC0U) == 0x80U) ++length;
  return word.substr(0, length);
}

// Two two-word keys sharing a word of more than one character, whose other
// words start alike and one of which is a bare initial.
bool initial_match(std::string_view key_a, std::string_view key_b) {
  const auto a = key_words(key_a);
  const auto b = key_words(key_b);
  if (a.size() != 2 || b.size() != 2) return false;
  for (std::size_t i = 0; i < 2; ++i) {
    for (std::size_t j = 0; j < 2; ++j) {
      if (a[i] != b[j] || scalar_count(a[i]) <= 1) continue;
      const std::string_view rest_a = a[1 - i];
      const std::string_view rest_b = b[1 - j];
      if (rest_a.empty() || rest_b.empty()) continue;
      if (first_char(rest_a) != first_char(rest_b)) continue;
      if (scalar_count(rest_a) == 1 || scalar_count(rest_b) == 1) return true;
    }
  }
  return false;
}

bool keys_agree(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return false;
  return *a == *b || initial_match(*a, *b);
}

// ---- Owner facts -----------------------------------------------------------

bool any_folded_equal(const std::vector<std::string>& folded_a, const std::vector<std::string>& folded_b) {
  for (const auto& x : folded_a) {
    if (std::find(folded_b.begin(), folded_b.end(), x) != folded_b.end()) return true;
  }
  return false;
}

std::vector<std::string> folded_all(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const auto& text : texts) out.push_back(fold_owner_fact(text));
  return out;
}

// ---- Phase 1 helpers -------------------------------------------------------

// Prefer an observation read without a region hint, then the smaller id.
bool better_observation(const SnapshotObservation& candidate, const SnapshotObservation& kept) {
  if (candidate.hint_parsed != kept.hint_parsed) return !candidate.hint_parsed;
  return candidate.id < kept.id;
}

void count_refused_union(LadderState& state) { saturating_add(state.counters.run.refused_unions); }

void count_rule_refusal(LadderState& state) {
  saturating_add(state.rule_counters(RuleId::address_book_card_v1).refused);
  count_refused_union(state);
}

bool component_has_data(const ComponentStore& store, IdentityPos root) {
  return root < store.members.size() && root < store.account_keys.size() && root < store.owner_flag.size() &&
         root < store.card_keys.size();
}

const AccountKeyEntry* find_account_entry(const std::vector<AccountKeyEntry>& entries, std::string_view platform) {
  for (const auto& entry : entries) {
    if (entry.platform == platform) return &entry;
  }
  return nullptr;
}

// Distinct keys of one platform across both components: more than one is
// two different accounts, except Apple handles this card itself vouched for.
bool account_keys_conflict(const std::vector<AccountKeyEntry>& a, const std::vector<AccountKeyEntry>& b,
                           bool apple_covered) {
  for (const auto& entry : a) {
    if (apple_covered && entry.platform == kApple) continue;
    const AccountKeyEntry* other = find_account_entry(b, entry.platform);
    if (other == nullptr) continue;
    std::set<std::string_view> keys(entry.keys.begin(), entry.keys.end());
    keys.insert(other->keys.begin(), other->keys.end());
    if (keys.size() > 1) return true;
  }
  return false;
}

bool cannot_link_between(LadderState& state, IdentityPos card_root, IdentityPos other_root) {
  for (const IdentityPos member : state.components.members[card_root]) {
    const auto found = state.cannot_link.find(member);
    if (found == state.cannot_link.end()) continue;
    for (const IdentityPos n : found->second) {
      if (find_component(state.components, n) == other_root) return true;
    }
  }
  return false;
}

using AppleHandleMap = std::map<std::string_view, std::set<std::string_view>>;

bool apple_covered(const LadderState& state, const AppleHandleMap& handles, std::string_view card_key,
                   IdentityPos root_a, IdentityPos root_b) {
  const auto entry = handles.find(card_key);
  if (entry == handles.end()) return false;
  for (const IdentityPos root : {root_a, root_b}) {
    const AccountKeyEntry* apple = find_account_entry(state.components.account_keys[root], kApple);
    if (apple == nullptr) continue;
    for (const auto& key : apple->keys) {
      if (!entry->second.contains(key)) return false;
    }
  }
  return true;
}

CardRuleCandidate make_candidate(std::vector<ReasonCode> reasons, std::vector<std::int64_t> evidence,
                                 IdentityPos card_identity, IdentityPos other_identity) {
  CardRuleCandidate candidate;
  candidate.reasons = std::move(reasons);
  candidate.evidence_ids = std::move(evidence);
  candidate.card_identity = card_identity;
  candidate.other_identity = other_identity;
  candidate.review_rank = kCardRuleReviewRank;
  return candidate;
}

struct CollectContext {
  LadderState& state;
  const CardKeyMap& card_keys;
  const OwnerFactsByPerson& facts;
  std::vector<PendingCardLink>& pending;
  AppleHandleMap& apple_handles;
  std::vector<CardRuleCandidate>& candidates;
};

// One identifier of one card: every other identity observing it becomes a
// pending link, a candidate, or is refused.
void collect_identifier(CollectContext& context, const SnapshotAddressBookCard& card, IdentityPos card_pos,
                        const SnapshotIdentifier& identifier, const SnapshotObservation& card_observation) {
  LadderState& state = context.state;
  const auto identifier_pos = state.identifier_index.at(identifier.id);
  const auto& observation_positions = state.observations_by_identifier[identifier_pos];
  const auto& observations = state.snap().observations;

  const IdentifierFootprint footprint = identifier_footprint(observation_positions, state, context.card_keys);
  bool owner_observes = false;
  for (const std::size_t position : observation_positions) {
    const auto& observation = observations[position];
    if (!is_current(observation)) continue;
    const auto identity = state.identity_pos(observation.identity_id);
    if (!identity) continue;
    const IdentityPos root = find_component(state.components, *identity);
    if (root < state.components.owner_flag.size() && state.components.owner_flag[root] != 0) {
      owner_observes = true;
      break;
    }
  }

  if (identifier.policy_generic || footprint.contact_keys.size() >= 3 || owner_observes) {
    count_refused_union(state);
    return;
  }
  const bool phone = identifier.kind == IdentifierKind::phone;
  if (phone && !identifier.nsn_key.has_value()) {
    count_refused_union(state);
    return;
  }
  // A number without its country code says too little to tie accounts.
  if (phone && !identifier.value_norm.starts_with('+')) return;

  std::map<IdentityPos, const SnapshotObservation*> others;
  for (const std::size_t position : observation_positions) {
    const auto& observation = observations[position];
    if (!is_current(observation)) continue;
    const auto identity = state.identity_pos(observation.identity_id);
    if (!identity || *identity == card_pos) continue;
    auto [slot, inserted] = others.emplace(*identity, &observation);
    if (!inserted && better_observation(observation, *slot->second)) slot->second = &observation;
  }
  if (others.size() > kCardRuleMaxOtherIdentities) {
    saturating_add(state.counters.run.identifiers_shared_over_50);
    return;
  }

  auto& rule = state.rule_counters(RuleId::address_book_card_v1);
  const IdentityPos card_root = find_component(state.components, card_pos);
  const std::string_view card_key = card.dedup_key;
  for (const auto& [other_pos, other_observation] : others) {
    const IdentityPos other_root = find_component(state.components, other_pos);
    if (other_root == card_root) continue;
    saturating_add(rule.proposed);
    if (!context.facts.empty() &&
        owner_facts_conflict(context.facts, card, component_persons(state, card_root, other_root))) {
      count_rule_refusal(state);
      continue;
    }

    const SnapshotIdentity& other = state.identity(other_pos);
    const bool names_agree =
        card_name_match(card.display_name ? std::optional<std::string_view>(*card.display_name) : std::nullopt,
                        other.label ? std::optional<std::string_view>(*other.label) : std::nullopt);
    bool strong = false;
    bool hint_confirmed = false;
    if (!phone) {
      strong = true;
    } else if (!card_observation.hint_parsed) {
      strong = !other_observation->hint_parsed;
    } else {
      hint_confirmed = !other_observation->hint_parsed && other_observation->international && names_agree;
    }

    const bool card_identity = other.platform == kAddressBook;
    const bool weak = other.strength != IdentityStrength::stable && other.platform != kAddressBook &&
                      other.platform != kApple;
    const bool ambiguous = footprint.ambiguous();
    const bool unsupported = !strong && !hint_confirmed;
    if (card_identity || weak || ambiguous || unsupported) {
      std::vector<ReasonCode> reasons{ReasonCode::shared_identifier};
      if (card_identity || ambiguous) reasons.push_back(ReasonCode::shared_address_book_value);
      if (unsupported) reasons.push_back(ReasonCode::hint_needs_name);
      if (weak) reasons.push_back(ReasonCode::auto_blocked_by_conflict);
      if (names_agree) reasons.push_back(ReasonCode::exact_name);
      context.candidates.push_back(make_candidate(std::move(reasons),
                                                  {identifier.id, card_observation.id, other_observation->id},
                                                  card_pos, other_pos));
      continue;
    }

    PendingCardLink link;
    link.evidence_ids = {card_observation.id};
    link.card = &card;
    link.card_identity = card_pos;
    link.other_identity = other_pos;
    link.other_identity_id = other.id;
    link.hint_confirmed = hint_confirmed;
    context.pending.push_back(std::move(link));
    if (other.platform == kApple) context.apple_handles[card_key].insert(other.external_id);
  }
}

// Phase 2 for one pending link.
void apply_pending_link(LadderState& state, const OwnerFactsByPerson& facts, const AppleHandleMap& apple_handles,
                        const PendingCardLink& link, std::vector<CardRuleCandidate>& candidates) {
  ComponentStore& store = state.components;
  const IdentityPos card_root = find_component(store, link.card_identity);
  const IdentityPos other_root = find_component(store, link.other_identity);
  if (card_root == other_root) return;

  const SnapshotAddressBookCard& card = *link.card;
  if (!facts.empty() && owner_facts_conflict(facts, card, component_persons(state, card_root, other_root))) {
    count_rule_refusal(state);
    return;
  }

  const auto refuse_as_hub = [&] {
    candidates.push_back(make_candidate({ReasonCode::shared_identifier, ReasonCode::distinct_card_hub},
                                        link.evidence_ids, link.card_identity, link.other_identity));
    saturating_add(state.rule_counters(RuleId::address_book_card_v1).refused);
  };

  if (!component_has_data(store, card_root) || !component_has_data(store, other_root)) {
    count_rule_refusal(state);
    return;
  }
  // The joined component must stay one contact: exactly this card's key.
  std::set<std::string> keys = store.card_keys[card_root];
  keys.insert(store.card_keys[other_root].begin(), store.card_keys[other_root].end());
  if (keys.size() != 1 || *keys.begin() != card.dedup_key) {
    refuse_as_hub();
    return;
  }

  const bool covered = apple_covered(state, apple_handles, card.dedup_key, card_root, other_root);
  if (store.sealed.contains(card_root) || store.sealed.contains(other_root) ||
      cannot_link_between(state, card_root, other_root) || store.owner_flag[card_root] != 0 ||
      store.owner_flag[other_root] != 0) {
    count_rule_refusal(state);
    return;
  }
  if (account_keys_conflict(store.account_keys[card_root], store.account_keys[other_root], covered)) {
    refuse_as_hub();
    return;
  }

  const SnapshotIdentity& other = state.identity(link.other_identity);
  bool further_apple_handle = false;
  if (other.platform == kApple) {
    for (const IdentityPos member : store.members[card_root]) {
      const SnapshotIdentity& held = state.identity(member);
      if (held.platform == kApple && held.external_id != other.external_id) {
        further_apple_handle = true;
        break;
      }
    }
  }

  union_components(store, link.card_identity, link.other_identity);
  saturating_add(state.rule_counters(RuleId::address_book_card_v1).merged);
  state.applied.push_back(
      LinkProposal{RuleId::address_book_card_v1, link.card_identity, link.other_identity, link.evidence_ids});
  if (further_apple_handle) {
    saturating_add(state.counters.run.card_links_extra_apple_handle);
  } else if (link.hint_confirmed) {
    saturating_add(state.counters.run.card_links_hint_confirmed);
  } else {
    saturating_add(state.counters.run.card_links_clean);
  }
}

}  // namespace

// ---- Card keys and footprints ----------------------------------------------

CardKeyMap card_key_map(const LadderState& state) {
  CardKeyMap keys;
  for (const auto& card : state.snap().address_book_cards) {
    const auto identity = state.identity_pos(card.identity_id);
    if (!identity) continue;
    keys.insert_or_assign(*identity, std::string_view(card.dedup_key));
  }
  return keys;
}

bool IdentifierFootprint::ambiguous() const {
  if (contact_keys.size() > 1) return true;
  return std::any_of(platform_accounts.begin(), platform_accounts.end(),
                     [](const auto& entry) { return entry.second.size() > 1; });
}

IdentifierFootprint identifier_footprint(std::span<const std::size_t> observation_positions,
                                         const LadderState& state, const CardKeyMap& card_keys) {
  IdentifierFootprint footprint;
  const auto& observations = state.snap().observations;
  for (const std::size_t position : observation_positions) {
    const auto& observation = observations[position];
    if (!is_current(observation)) continue;
    const auto identity_pos = state.identity_pos(observation.identity_id);
    if (!identity_pos) continue;
    const SnapshotIdentity& identity = state.identity(*identity_pos);
    if (identity.platform == kAddressBook) {
      const auto card_key = card_keys.find(*identity_pos);
      footprint.contact_keys.insert(card_key != card_keys.end() ? std::string(card_key->second)
                                                                : identity.external_id);
    } else if (is_social_platform(identity.platform) && identity.strength == IdentityStrength::stable) {
      footprint.platform_accounts[identity.platform].insert(identity.external_id);
    }
  }
  return footprint;
}

// ---- Names and facts -------------------------------------------------------

bool card_name_match(std::optional<std::string_view> a, std::optional<std::string_view> b) {
  if (!a || !b) return false;
  if (keys_agree(exact_name_key(*a), exact_name_key(*b))) return true;
  return keys_agree(translit_name_key(*a), translit_name_key(*b));
}

std::string fold_owner_fact(std::string_view text) { return fold_words_lower(text); }

OwnerFactsByPerson group_owner_facts(std::span<const OwnerPersonFact> facts) {
  OwnerFactsByPerson grouped;
  for (const auto& fact : facts) {
    auto& person = grouped[fact.person_id];
    if (fact.field == OwnerFactField::display_name) {
      person.display_names.push_back(fact.value);
    } else {
      person.organizations.push_back(fact.value);
    }
  }
  return grouped;
}

bool owner_facts_conflict(const OwnerFactsByPerson& facts, const SnapshotAddressBookCard& card,
                          const std::set<std::int64_t>& persons) {
  std::vector<const PersonOwnerFacts*> listed;
  for (const std::int64_t person : persons) {
    const auto found = facts.find(person);
    if (found != facts.end()) listed.push_back(&found->second);
  }
  if (listed.empty()) return false;

  const std::vector<std::string> card_organizations = folded_all(card.organizations);
  std::vector<std::vector<std::string>> folded_names;
  std::vector<std::vector<std::string>> folded_organizations;
  for (const PersonOwnerFacts* person : listed) {
    if (card.display_name && !person->display_names.empty()) {
      const bool agrees = std::any_of(person->display_names.begin(), person->display_names.end(),
                                      [&](const std::string& name) {
                                        return card_name_match(*card.display_name, name);
                                      });
      if (!agrees) return true;
    }
    folded_organizations.push_back(folded_all(person->organizations));
    if (!card_organizations.empty() && !folded_organizations.back().empty() &&
        !any_folded_equal(folded_organizations.back(), card_organizations)) {
      return true;
    }
    folded_names.push_back(folded_all(person->display_names));
  }
  for (std::size_t i = 0; i < listed.size(); ++i) {
    for (std::size_t j = i + 1; j < listed.size(); ++j) {
      if (!folded_names[i].empty() && !folded_names[j].empty() && !any_folded_equal(folded_names[i], folded_names[j])) {
        return true;
      }
      if (!folded_organizations[i].empty() && !folded_organizations[j].empty() &&
          !any_folded_equal(folded_organizations[i], folded_organizations[j])) {
        return true;
      }
    }
  }
  return false;
}

std::set<std::int64_t> component_persons(const LadderState& state, IdentityPos root_a, IdentityPos root_b) {
  std::set<std::int64_t> persons;
  const auto& members = state.components.members;
  for (const IdentityPos root : {root_a, root_b}) {
    if (root >= members.size()) continue;
    for (const IdentityPos member : members[root]) persons.insert(state.identity(member).person_id);
  }
  return persons;
}

// ---- The rule --------------------------------------------------------------

bool card_link_less(const PendingCardLink& a, const PendingCardLink& b) {
  if (const auto order = a.card->dedup_key.compare(b.card->dedup_key); order != 0) return order < 0;
  if (a.card->card_id != b.card->card_id) return a.card->card_id < b.card->card_id;
  if (a.other_identity_id != b.other_identity_id) return a.other_identity_id < b.other_identity_id;
  if (a.hint_confirmed != b.hint_confirmed) return !a.hint_confirmed;
  return a.evidence_ids < b.evidence_ids;
}

std::vector<CardRuleCandidate> apply_address_book_card_rule(LadderState& state) {
  std::vector<CardRuleCandidate> candidates;
  if (!state.snap().policy.r10_enabled) return candidates;

  const CardKeyMap card_keys = card_key_map(state);
  const OwnerFactsByPerson facts = group_owner_facts(state.snap().owner_person_facts);

  // Phase 1: read every personal card; the components do not change here.
  std::vector<const SnapshotAddressBookCard*> cards;
  for (const auto& card : state.snap().address_book_cards) {
    if (!card.is_me && !card.is_company) cards.push_back(&card);
  }
  std::stable_sort(cards.begin(), cards.end(), [](const auto* a, const auto* b) {
    if (const auto order = a->dedup_key.compare(b->dedup_key); order != 0) return order < 0;
    return a->card_id < b->card_id;
  });

  std::vector<PendingCardLink> pending;
  AppleHandleMap apple_handles;
  CollectContext context{state, card_keys, facts, pending, apple_handles, candidates};
  for (const SnapshotAddressBookCard* card : cards) {
    const auto card_pos = state.identity_pos(card->identity_id);
    if (!card_pos) continue;
    std::map<std::int64_t, const SnapshotObservation*> by_identifier;
    for (const std::int64_t observation_id : card->observation_ids) {
      const SnapshotObservation* observation = state.observation(observation_id);
      if (observation == nullptr) continue;
      auto [slot, inserted] = by_identifier.emplace(observation->identifier_id, observation);
      if (!inserted && better_observation(*observation, *slot->second)) slot->second = observation;
    }
    for (const auto& [identifier_id, observation] : by_identifier) {
      const SnapshotIdentifier* identifier = state.identifier(identifier_id);
      if (identifier == nullptr) continue;
      if (identifier->kind != IdentifierKind::phone && identifier->kind != IdentifierKind::email) continue;
      collect_identifier(context, *card, *card_pos, *identifier, *observation);
    }
  }

  // Phase 2: join in a fixed order, each link against the components the
  // earlier ones left.
  std::stable_sort(pending.begin(), pending.end(), card_link_less);
  for (const PendingCardLink& link : pending) apply_pending_link(state, facts, apple_handles, link, candidates);
  return candidates;
}

}  // namespace velk::identity
