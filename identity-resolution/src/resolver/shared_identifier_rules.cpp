#include "identity-resolution/src/resolver/shared_identifier_rules.h"

#include "identity-resolution/src/names/name_keys.h"
#include "identity-resolution/src/normalize/identifier.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_set>

namespace velk::identity {

namespace {

constexpr std::int64_t kReassignedAfterSeconds = 31'536'000;  // 365 days
constexpr std::int64_t kHandleWindowSeconds = 15'552'000;     // 180 days
constexpr std::size_t kMinNationalNumberKeyLength = 9;
constexpr std::size_t kMaxCardTelegramComponents = 50;
constexpr std::string_view kUsernameHandlePrefix = "username:";

// |a - b| without overflow.
std::uint64_t distance(std::int64_t a, std::int64_t b) {
  return a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

std::optional<std::uint32_t> identity_of(const IdentitySnapshot& sorted, const CandidateContext& context,
                                         const SnapshotObservation& observation) {
  auto found = context.index.identity_position.find(observation.identity_id);
  if (found == context.index.identity_position.end() || found->second >= sorted.identities.size() ||
      found->second >= context.root.size()) {
    return std::nullopt;
  }
  return found->second;
}

// The observation a group of one identity key offers for a pair: ended
// observations are not eligible except for phones, and a Telegram user id
// counts only where it was seen on that user's own account. The first by
// not ended before ended, then the earliest observed_at (unknown first),
// then the lowest id.
std::optional<std::uint32_t> chosen_observation(const IdentitySnapshot& sorted, const SnapshotIdentifier& identifier,
                                                const std::vector<std::uint32_t>& group) {
  std::optional<std::uint32_t> best;
  std::tuple<bool, bool, std::int64_t, std::int64_t> best_key;
  for (std::uint32_t o : group) {
    const auto& observation = sorted.observations[o];
    const bool ended = observation_has_ended(observation, sorted.now);
    if (ended && identifier.kind != IdentifierKind::phone) continue;
    if (identifier.kind == IdentifierKind::telegram_user &&
        (!observation.own_user_id || *observation.own_user_id != identifier.value_norm)) {
      continue;
    }
    auto key = std::tuple(ended, observation.observed_at.has_value(), observation.observed_at.value_or(0),
                          observation.id);
    if (!best || key < best_key) {
      best = o;
      best_key = key;
    }
  }
  return best;
}

std::optional<RuleId> shared_identifier_rule(const SnapshotIdentifier& identifier) {
  switch (identifier.kind) {
    case IdentifierKind::email:
    case IdentifierKind::telegram_user:
    case IdentifierKind::linkedin_url:
    case IdentifierKind::twitter_user_url:
    case IdentifierKind::facebook_user_url:
      return RuleId::strong_identifier_v1;
    case IdentifierKind::phone:
      return identifier.value_norm.starts_with('+') ? RuleId::phone_v1 : RuleId::phone_nsn_v1;
    case IdentifierKind::telegram_username:
      return std::nullopt;
  }
  return std::nullopt;
}

// Pairs the identity keys of one identifier that is neither generic nor too
// widely shared.
void pair_identity_keys(const IdentitySnapshot& sorted, const CandidateContext& context,
                        const SnapshotIdentifier& identifier,
                        const std::map<CandidateIdentityKey, std::vector<std::uint32_t>>& groups, RuleId rule,
                        CandidateRecorder& recorder, ResolutionCounters& counters) {
  std::vector<std::optional<std::uint32_t>> chosen;
  chosen.reserve(groups.size());
  for (const auto& [key, group] : groups) chosen.push_back(chosen_observation(sorted, identifier, group));

  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (!chosen[i]) continue;
    const auto& observation_i = sorted.observations[*chosen[i]];
    auto identity_i = identity_of(sorted, context, observation_i);
    if (!identity_i) continue;
    for (std::size_t j = i + 1; j < chosen.size(); ++j) {
      if (!chosen[j]) continue;
      const auto& observation_j = sorted.observations[*chosen[j]];
      auto identity_j = identity_of(sorted, context, observation_j);
      if (!identity_j) continue;
      if (context.root[*identity_i] == context.root[*identity_j]) continue;
      if (context.assigned_to_owner(*identity_i) || context.assigned_to_owner(*identity_j)) continue;
      count_proposed(counters, rule);
      if (identifier.kind == IdentifierKind::telegram_user &&
          (sorted.identities[*identity_i].platform != "telegram" ||
           sorted.identities[*identity_j].platform != "telegram")) {
        continue;
      }

      std::vector<ReasonCode> reasons{ReasonCode::shared_identifier};
      const bool ended = observation_has_ended(observation_i, sorted.now) ||
                         observation_has_ended(observation_j, sorted.now);
      if (ended) reasons.push_back(ReasonCode::stale_observation);
      if (identifier.kind == IdentifierKind::linkedin_url && observation_i.observed_at &&
          observation_j.observed_at &&
          distance(*observation_i.observed_at, *observation_j.observed_at) >
              static_cast<std::uint64_t>(kReassignedAfterSeconds)) {
        reasons.push_back(ReasonCode::possibly_reassigned);
      }
      std::uint16_t rank = 0;
      switch (rule) {
        case RuleId::strong_identifier_v1: rank = ended ? 6000 : 9000; break;
        case RuleId::phone_v1: rank = ended ? 6000 : 8500; break;
        default: {
          reasons.push_back(ReasonCode::unparsed_national_number);
          const bool agree = labels_agree(sorted.identities[*identity_i], sorted.identities[*identity_j]);
          if (agree) reasons.push_back(ReasonCode::exact_name);
          rank = agree ? 8500 : 7500;
          break;
        }
      }
      recorder.record(*identity_i, *identity_j, rule, rank, std::move(reasons),
                      {identifier.id, observation_i.id, observation_j.id});
    }
  }
}

}  // namespace

SharedIdentifierPassResult run_shared_identifier_pass(const IdentitySnapshot& sorted,
                                                      const CandidateContext& context,
                                                      CandidateRecorder& recorder,
                                                      ResolutionCounters& counters) {
  SharedIdentifierPassResult result;
  result.generic.by_frequency.assign(sorted.identifiers.size(), 0);
  const auto& by_identifier = context.index.observations_by_identifier;

  for (std::uint32_t p = 0; p < sorted.identifiers.size(); ++p) {
    const auto& identifier = sorted.identifiers[p];
    const bool observed = p < by_identifier.size() && !by_identifier[p].empty();
    if (!observed) {
      // Nobody observes it any more, so nobody shares it.
      if (identifier.frequency_generic) result.frequency_generic_updates.push_back({identifier.id, false});
      continue;
    }
    if (generic_by_frequency(sorted, context.index, p)) {
      if (!identifier.frequency_generic) result.frequency_generic_updates.push_back({identifier.id, true});
      result.generic.by_frequency[p] = 1;
      saturating_add(counters.run.frequency_generic_identifiers);
      continue;
    }
    if (identifier.frequency_generic) result.frequency_generic_updates.push_back({identifier.id, false});
    if (identifier.policy_generic) continue;

    std::map<CandidateIdentityKey, std::vector<std::uint32_t>> groups;
    for (std::uint32_t o : by_identifier[p]) {
      auto identity = identity_of(sorted, context, sorted.observations[o]);
      if (!identity) continue;
      groups[candidate_identity_key(sorted.identities[*identity])].push_back(o);
    }
    if (groups.size() > kMaxSharedIdentityKeys) {
      saturating_add(counters.run.identifiers_shared_over_50);
      continue;
    }
    if (groups.size() < 2) continue;
    auto rule = shared_identifier_rule(identifier);
    if (!rule) continue;
    pair_identity_keys(sorted, context, identifier, groups, *rule, recorder, counters);
  }

  std::stable_sort(result.frequency_generic_updates.begin(), result.frequency_generic_updates.end(),
                   [](const FrequencyGenericUpdate& a, const FrequencyGenericUpdate& b) {
                     return a.identifier_id < b.identifier_id;
                   });
  return result;
}

// ---- National-number pairs ----------------------------------------------------

namespace {

struct NsnObservation {
  std::int64_t identifier_id = 0;
  std::int64_t observation_id = 0;
  std::uint32_t identity = 0;
  bool unparsed = false;
  auto operator<=>(const NsnObservation& other) const {
    return std::tie(identifier_id, observation_id) <=> std::tie(other.identifier_id, other.observation_id);
  }
  bool operator==(const NsnObservation& other) const {
    return identifier_id == other.identifier_id && observation_id == other.observation_id;
  }
};

using NsnSide = std::map<std::uint32_t, std::vector<NsnObservation>>;  // by component root

// The first observation of `unparsed_side` whose identifier is stored
// unparsed, with the first observation of `other_side` of another identifier.
std::optional<std::pair<const NsnObservation*, const NsnObservation*>> unparsed_pair(
    const std::vector<NsnObservation>& unparsed_side, const std::vector<NsnObservation>& other_side) {
  auto first_unparsed = std::find_if(unparsed_side.begin(), unparsed_side.end(),
                                     [](const NsnObservation& o) { return o.unparsed; });
  if (first_unparsed == unparsed_side.end()) return std::nullopt;
  auto other = std::find_if(other_side.begin(), other_side.end(), [&](const NsnObservation& o) {
    return o.identifier_id != first_unparsed->identifier_id;
  });
  if (other == other_side.end()) return std::nullopt;
  return std::pair{&*first_unparsed, &*other};
}

}  // namespace

void propose_national_number_pairs(const IdentitySnapshot& sorted, const CandidateContext& context,
                                   const GenericIdentifiers& generic, CandidateRecorder& recorder,
                                   ResolutionCounters& counters) {
  const auto& by_identifier = context.index.observations_by_identifier;
  // National-number key to the observations of every phone identifier with that key.
  std::map<std::string, std::vector<std::uint32_t>> key_groups;
  for (std::uint32_t p = 0; p < sorted.identifiers.size() && p < by_identifier.size(); ++p) {
    const auto& identifier = sorted.identifiers[p];
    if (identifier.kind != IdentifierKind::phone || generic.generic_by_frequency_at(p)) continue;
    if (!identifier.nsn_key || identifier.nsn_key->size() < kMinNationalNumberKeyLength) continue;
    auto& group = key_groups[*identifier.nsn_key];
    group.insert(group.end(), by_identifier[p].begin(), by_identifier[p].end());
  }

  for (const auto& [nsn_key, observations] : key_groups) {
    std::map<CandidateIdentityKey, std::vector<std::uint32_t>> by_key;
    for (std::uint32_t o : observations) {
      auto identity = identity_of(sorted, context, sorted.observations[o]);
      if (identity) by_key[candidate_identity_key(sorted.identities[*identity])].push_back(o);
    }
    if (by_key.size() != 2) continue;

    std::array<NsnSide, 2> sides;
    std::size_t s = 0;
    for (const auto& [key, group] : by_key) {
      for (std::uint32_t o : group) {
        const auto& observation = sorted.observations[o];
        auto identity = identity_of(sorted, context, observation);
        if (!identity || sorted.identities[*identity].strength == IdentityStrength::scoped) continue;
        auto identifier = context.index.identifier_position.find(observation.identifier_id);
        if (identifier == context.index.identifier_position.end()) continue;
        sides[s][context.root[*identity]].push_back(
            {observation.identifier_id, observation.id, *identity, sorted.identifiers[identifier->second].unparsed});
      }
      ++s;
    }
    for (auto& side : sides) {
      for (auto& [root, list] : side) std::sort(list.begin(), list.end());
    }

    for (const auto& [root_i, list_i] : sides[0]) {
      for (const auto& [root_j, list_j] : sides[1]) {
        const NsnObservation* side_i = nullptr;
        const NsnObservation* side_j = nullptr;
        if (auto pair = unparsed_pair(list_i, list_j)) {
          std::tie(side_i, side_j) = *pair;
        } else if (auto swapped = unparsed_pair(list_j, list_i)) {
          std::tie(side_j, side_i) = *swapped;
        } else {
          continue;
        }
        if (root_i == root_j) continue;
        if (context.assigned_to_owner(side_i->identity) || context.assigned_to_owner(side_j->identity)) continue;
        count_proposed(counters, RuleId::phone_nsn_v1);
        std::vector<ReasonCode> reasons{ReasonCode::unparsed_national_number};
        const bool agree = labels_agree(sorted.identities[side_i->identity], sorted.identities[side_j->identity]);
        if (agree) reasons.push_back(ReasonCode::exact_name);
        recorder.record(side_i->identity, side_j->identity, RuleId::phone_nsn_v1, agree ? 8500 : 7500,
                        std::move(reasons),
                        {side_i->identifier_id, side_j->identifier_id, side_i->observation_id,
                         side_j->observation_id});
      }
    }
  }
}

// ---- Telegram ids and usernames listed on address-book cards -------------------

void propose_card_listed_telegram_candidates(const IdentitySnapshot& sorted, const CandidateContext& context,
                                             const GenericIdentifiers& generic, CandidateRecorder& recorder,
                                             ResolutionCounters& counters) {
  // Observations listed on a person card of their own identity.
  std::unordered_set<std::int64_t> card_listed;
  for (const auto& card : sorted.address_book_cards) {
    if (card.is_me || card.is_company) continue;
    for (std::int64_t id : card.observation_ids) {
      auto found = context.index.observation_position.find(id);
      if (found != context.index.observation_position.end() &&
          sorted.observations[found->second].identity_id == card.identity_id) {
        card_listed.insert(id);
      }
    }
  }
  const auto& by_identifier = context.index.observations_by_identifier;

  for (std::uint32_t p = 0; p < sorted.identifiers.size() && p < by_identifier.size(); ++p) {
    const auto& identifier = sorted.identifiers[p];
    const bool user = identifier.kind == IdentifierKind::telegram_user;
    if (!user && identifier.kind != IdentifierKind::telegram_username) continue;
    if (generic.generic_by_frequency_at(p)) continue;
    if (user && !is_canonical_telegram_user_id(identifier.value_norm)) continue;
    const RuleId rule = user ? RuleId::address_book_telegram_user_v1 : RuleId::username_live_v2;

    std::map<std::uint32_t, std::vector<std::uint32_t>> telegram_side;  // root -> observations
    std::vector<std::uint32_t> card_side;
    for (std::uint32_t o : by_identifier[p]) {
      const auto& observation = sorted.observations[o];
      if (observation.valid_to) continue;
      auto position = identity_of(sorted, context, observation);
      if (!position) continue;
      const auto& identity = sorted.identities[*position];
      const bool archive_or_live =
          observation.provenance == Provenance::archive || observation.provenance == Provenance::live;
      bool telegram = archive_or_live && identity.platform == "telegram" &&
                      identity.strength != IdentityStrength::scoped;
      if (telegram && user) {
        std::string_view account = identity.external_id;
        if (account.starts_with("user")) account.remove_prefix(4);
        telegram = identity.strength == IdentityStrength::stable && account == identifier.value_norm &&
                   observation.own_user_id == identifier.value_norm;
      }
      if (telegram) telegram_side[context.root[*position]].push_back(o);
      if (observation.provenance == Provenance::archive && card_listed.contains(observation.id)) {
        card_side.push_back(o);
      }
    }
    if (telegram_side.empty() || card_side.empty()) continue;

    std::set<std::uint32_t> touched;
    for (const auto& [root, list] : telegram_side) touched.insert(root);
    for (std::uint32_t o : card_side) {
      touched.insert(context.root[*identity_of(sorted, context, sorted.observations[o])]);
    }
    if (touched.size() > kMaxCardTelegramComponents) continue;

    for (std::uint32_t c : card_side) {
      const auto& card_observation = sorted.observations[c];
      const std::uint32_t card_identity = *identity_of(sorted, context, card_observation);
      for (const auto& [root, list] : telegram_side) {
        const auto& telegram_observation = sorted.observations[list.front()];
        const std::uint32_t telegram_identity = *identity_of(sorted, context, telegram_observation);
        if (context.assigned_to_owner(card_identity) || context.assigned_to_owner(telegram_identity)) continue;
        count_proposed(counters, rule);
        recorder.record(card_identity, telegram_identity, rule, 7000, {ReasonCode::shared_identifier},
                        {identifier.id, card_observation.id, telegram_observation.id});
      }
    }
  }
}

// ---- Telegram username handles ------------------------------------------------

namespace {

struct TimedObservation {
  std::int64_t observed_at = 0;
  std::int64_t id = 0;
  std::uint32_t identity = 0;
  auto operator<=>(const TimedObservation& other) const {
    return std::tie(observed_at, id) <=> std::tie(other.observed_at, other.id);
  }
  bool operator==(const TimedObservation& other) const { return observed_at == other.observed_at && id == other.id; }
};

// The observation nearest in time to `at` (sorted list, not empty); on equal
// distance the lower observation id.
const TimedObservation& nearest(const std::vector<TimedObservation>& list, std::int64_t at) {
  const auto by_time = [](const TimedObservation& o, std::int64_t t) { return o.observed_at < t; };
  auto upper = std::lower_bound(list.begin(), list.end(), at, by_time);
  if (upper == list.begin()) return *upper;
  // The first (lowest id) of the observations at the latest time before `at`.
  auto lower = std::lower_bound(list.begin(), upper, std::prev(upper)->observed_at, by_time);
  if (upper == list.end()) return *lower;
  const std::uint64_t below = distance(at, lower->observed_at);
  const std::uint64_t above = distance(upper->observed_at, at);
  if (below != above) return below < above ? *lower : *upper;
  return lower->id < upper->id ? *lower : *upper;
}

}  // namespace

void propose_telegram_handle_candidates(const IdentitySnapshot& sorted, const CandidateContext& context,
                                        const GenericIdentifiers& generic, CandidateRecorder& recorder,
                                        ResolutionCounters& counters) {
  std::map<std::string_view, std::vector<std::uint32_t>> handles;  // username -> handle identities
  for (std::uint32_t p = 0; p < sorted.identities.size() && p < context.root.size(); ++p) {
    const auto& identity = sorted.identities[p];
    if (identity.platform != "telegram" || identity.strength != IdentityStrength::handle) continue;
    if (!identity.external_id.starts_with(kUsernameHandlePrefix)) continue;
    handles[std::string_view(identity.external_id).substr(kUsernameHandlePrefix.size())].push_back(p);
  }
  if (handles.empty()) return;
  const auto& by_identifier = context.index.observations_by_identifier;

  for (std::uint32_t p = 0; p < sorted.identifiers.size() && p < by_identifier.size(); ++p) {
    const auto& identifier = sorted.identifiers[p];
    if (identifier.kind != IdentifierKind::telegram_username || generic.generic_by_frequency_at(p)) continue;
    auto named = handles.find(identifier.value_norm);
    if (named == handles.end()) continue;

    std::map<std::uint32_t, std::vector<TimedObservation>> live;  // root -> observations
    for (std::uint32_t o : by_identifier[p]) {
      const auto& observation = sorted.observations[o];
      if (observation.provenance != Provenance::live || !observation.observed_at) continue;
      if (observation_has_ended(observation, sorted.now)) continue;
      auto identity = identity_of(sorted, context, observation);
      if (!identity) continue;
      live[context.root[*identity]].push_back({*observation.observed_at, observation.id, *identity});
    }
    for (auto& [root, list] : live) std::sort(list.begin(), list.end());

    for (std::uint32_t handle : named->second) {
      const auto& seen_at = sorted.identities[handle].seen_at;
      if (!seen_at) continue;
      for (const auto& [root, list] : live) {
        const TimedObservation& closest = nearest(list, *seen_at);
        if (distance(closest.observed_at, *seen_at) > static_cast<std::uint64_t>(kHandleWindowSeconds)) continue;
        if (context.root[handle] == context.root[closest.identity]) continue;
        count_proposed(counters, RuleId::username_live_v2);
        recorder.record(handle, closest.identity, RuleId::username_live_v2, 8000, {ReasonCode::shared_identifier},
                        {identifier.id, closest.id});
      }
    }
  }
}

// ---- Shared helpers -----------------------------------------------------------

bool labels_agree(const SnapshotIdentity& a, const SnapshotIdentity& b) {
  if (!a.label || !b.label) return false;
  auto key_a = exact_name_key(*a.label);
  if (!key_a) return false;
  auto key_b = exact_name_key(*b.label);
  return key_b && *key_a == *key_b;
}

bool is_canonical_telegram_user_id(std::string_view text) {
  auto normal = normalize_telegram_user_id(text);
  return normal && *normal == text;
}

}  // namespace velk::identity
