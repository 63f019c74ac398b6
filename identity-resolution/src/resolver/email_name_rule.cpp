#include "identity-resolution/src/resolver/email_name_rule.h"

#include "identity-resolution/src/names/name_keys.h"
#include "identity-resolution/src/resolver/address_book_card_rule.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>

namespace velk::identity {
namespace {

// The exact key of a label when it has at least two words; a single word
// ("Ivan") is too weak to tie two accounts.
std::optional<std::string> full_name_key(const SnapshotIdentity& identity) {
  if (!identity.label) return std::nullopt;
  auto key = exact_name_key(*identity.label);
  if (!key || key->find(' ') == std::string::npos) return std::nullopt;
  return key;
}

// The owner typed names for some person of the two components and none of
// them agrees with the anchor's label.
bool owner_names_disagree(const OwnerFactsByPerson& facts, const std::set<std::int64_t>& persons,
                          const SnapshotIdentity& anchor) {
  const std::optional<std::string_view> label =
      anchor.label ? std::optional<std::string_view>(*anchor.label) : std::nullopt;
  for (const std::int64_t person : persons) {
    const auto found = facts.find(person);
    if (found == facts.end() || found->second.display_names.empty()) continue;
    const auto& names = found->second.display_names;
    const bool agrees = std::any_of(names.begin(), names.end(),
                                    [&](const std::string& name) { return card_name_match(label, name); });
    if (!agrees) return true;
  }
  return false;
}

void refuse(LadderState& state, IdentityPos anchor, IdentityPos member, UnionVerdict reason) {
  state.refused.push_back(RefusedProposal{RuleId::email_name_v1, anchor, member, reason});
}

struct Observer {
  IdentityPos identity = 0;
  std::int64_t observation_id = 0;
};

// One e-mail identifier: at most one union.
void apply_to_identifier(LadderState& state, const CardKeyMap& card_keys, const OwnerFactsByPerson& facts,
                         std::size_t identifier_pos) {
  const SnapshotIdentifier& identifier = state.snap().identifiers[identifier_pos];
  if (identifier.kind != IdentifierKind::email || identifier.policy_generic) return;
  const auto& positions = state.observations_by_identifier[identifier_pos];
  if (identifier_footprint(positions, state, card_keys).ambiguous()) return;

  // Current observers; positions are in ascending observation id, so the
  // first observation seen per identity is its smallest.
  std::map<IdentityPos, std::int64_t> observation_of;
  for (const std::size_t position : positions) {
    const SnapshotObservation& observation = state.snap().observations[position];
    if (observation.valid_to) continue;
    const auto identity = state.identity_pos(observation.identity_id);
    if (identity) observation_of.emplace(*identity, observation.id);
  }

  std::map<IdentityPos, std::vector<IdentityPos>> by_root;
  for (const auto& [identity, observation_id] : observation_of) {
    by_root[find_component(state.components, identity)].push_back(identity);
  }
  if (by_root.size() != 2) return;
  const auto& owner_flag = state.components.owner_flag;
  for (const auto& [root, observers] : by_root) {
    if (root >= owner_flag.size() || owner_flag[root] != 0) return;
  }

  const auto& first = by_root.begin()->second;
  const auto& second = std::next(by_root.begin())->second;
  std::vector<EmailNamePair> pairs = email_name_pairs(first, second, state.snap().identities);
  if (pairs.empty()) return;
  std::stable_sort(pairs.begin(), pairs.end(), [&](const EmailNamePair& a, const EmailNamePair& b) {
    return pair_less(a, b, state.snap().identities);
  });
  const auto [x, y] = pairs.front();
  const bool x_first = state.identity(x).id < state.identity(y).id;
  const IdentityPos anchor = x_first ? x : y;
  const IdentityPos member = x_first ? y : x;

  auto& rule = state.rule_counters(RuleId::email_name_v1);
  saturating_add(rule.proposed);
  const std::vector<std::int64_t> evidence{identifier.id, observation_of.at(anchor), observation_of.at(member)};

  const IdentityPos anchor_root = find_component(state.components, anchor);
  const IdentityPos member_root = find_component(state.components, member);
  if (!facts.empty() &&
      owner_names_disagree(facts, component_persons(state, anchor_root, member_root), state.identity(anchor))) {
    saturating_add(rule.refused);
    refuse(state, anchor, member, UnionVerdict::refused_owner_mailbox);
    return;
  }

  const UnionVerdict verdict =
      union_verdict(state.components, anchor, member, RuleId::email_name_v1, state.cannot_link);
  if (verdict != UnionVerdict::no_objection) {
    saturating_add(rule.refused);
    if (verdict != UnionVerdict::refused_blocked) refuse(state, anchor, member, verdict);
    return;
  }

  std::set<IdentityPos> observers;
  for (const auto& [identity, observation_id] : observation_of) observers.insert(identity);
  if (has_foreign_scoped_member(state.components.members[anchor_root], state.components.members[member_root],
                                state.snap().identities, observers)) {
    saturating_add(rule.refused);
    refuse(state, anchor, member, UnionVerdict::refused_owner_mailbox);
    return;
  }

  union_components(state.components, anchor, member);
  saturating_add(rule.merged);
  state.applied.push_back(LinkProposal{RuleId::email_name_v1, anchor, member, evidence});
}

bool contains_id(std::span<const std::int64_t> ids, std::int64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

std::vector<EmailNamePair> email_name_pairs(std::span<const IdentityPos> first, std::span<const IdentityPos> second,
                                            const std::vector<SnapshotIdentity>& identities) {
  std::vector<std::optional<std::string>> second_keys;
  second_keys.reserve(second.size());
  for (const IdentityPos b : second) second_keys.push_back(full_name_key(identities[b]));

  std::vector<EmailNamePair> pairs;
  for (const IdentityPos a : first) {
    const auto key_a = full_name_key(identities[a]);
    if (!key_a) continue;
    for (std::size_t j = 0; j < second.size(); ++j) {
      const IdentityPos b = second[j];
      if (identities[a].platform == identities[b].platform) continue;
      if (second_keys[j] && *second_keys[j] == *key_a) pairs.emplace_back(a, b);
    }
  }
  return pairs;
}

bool pair_less(const EmailNamePair& a, const EmailNamePair& b, const std::vector<SnapshotIdentity>& identities) {
  const auto ordered = [&](const EmailNamePair& pair) {
    const std::int64_t x = identities[pair.first].id;
    const std::int64_t y = identities[pair.second].id;
    return std::pair{std::min(x, y), std::max(x, y)};
  };
  return ordered(a) < ordered(b);
}

bool has_foreign_scoped_member(std::span<const IdentityPos> members_a, std::span<const IdentityPos> members_b,
                               const std::vector<SnapshotIdentity>& identities,
                               const std::set<IdentityPos>& observers) {
  for (const auto members : {members_a, members_b}) {
    for (const IdentityPos member : members) {
      if (member >= identities.size()) return true;
      const SnapshotIdentity& identity = identities[member];
      if (identity.strength == IdentityStrength::stable || is_scoped_mailbox(identity)) continue;
      if (!observers.contains(member)) return true;
    }
  }
  return false;
}

void apply_email_name_rule(LadderState& state) {
  if (!state.snap().policy.r11_enabled) return;
  const CardKeyMap card_keys = card_key_map(state);
  const OwnerFactsByPerson facts = group_owner_facts(state.snap().owner_person_facts);
  // Identifiers are in ascending id; each sees the unions of the earlier ones.
  for (std::size_t position = 0; position < state.snap().identifiers.size(); ++position) {
    apply_to_identifier(state, card_keys, facts, position);
  }
}

bool has_current_system_link(const LadderState& state, std::span<const std::int64_t> identity_ids, RuleId rule) {
  const std::string_view text = rule_id_text(rule);
  for (const std::int64_t id : identity_ids) {
    const auto pos = state.identity_pos(id);
    if (!pos) continue;
    const SnapshotCurrentLink& link = state.link_of(*pos);
    if (link.actor == LinkActor::system && link.rule_id && *link.rule_id == text) return true;
  }
  return false;
}

bool has_link_record_for(const LadderState& state, std::span<const LinkProposal> links, RuleId rule,
                         std::span<const std::int64_t> identity_ids) {
  for (const LinkProposal& link : links) {
    if (link.rule != rule) continue;
    if (contains_id(identity_ids, state.identity(link.anchor).id) ||
        contains_id(identity_ids, state.identity(link.member).id)) {
      return true;
    }
  }
  return false;
}

std::set<std::int64_t> link_record_evidence_ids(std::span<const LinkProposal> links, RuleId rule) {
  std::set<std::int64_t> ids;
  for (const LinkProposal& link : links) {
    if (link.rule == rule) ids.insert(link.evidence_ids.begin(), link.evidence_ids.end());
  }
  return ids;
}

}  // namespace velk::identity
