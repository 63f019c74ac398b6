#include "identity-resolution/src/resolver/ladder_state.h"

#include <algorithm>
#include <tuple>

namespace velk::identity {
namespace {

auto identity_sort_key(const SnapshotIdentity& identity) {
  return std::tie(identity.platform, identity.account_external_id, identity.external_id);
}

bool has_data(const ComponentStore& store, IdentityPos root) {
  return root < store.members.size() && root < store.account_keys.size() && root < store.owner_flag.size();
}

// Account keys of the owner component must hold every key of the other one.
bool owner_keys_contain(const std::vector<AccountKeyEntry>& owner, const std::vector<AccountKeyEntry>& other) {
  for (const auto& entry : other) {
    auto it = std::lower_bound(owner.begin(), owner.end(), entry.platform,
                               [](const AccountKeyEntry& e, const std::string& p) { return e.platform < p; });
    if (it == owner.end() || it->platform != entry.platform) return false;
    for (const auto& key : entry.keys) {
      if (!std::binary_search(it->keys.begin(), it->keys.end(), key)) return false;
    }
  }
  return true;
}

// More than one distinct key on a platform both components carry.
bool account_keys_conflict(const std::vector<AccountKeyEntry>& a, const std::vector<AccountKeyEntry>& b) {
  auto ia = a.begin();
  auto ib = b.begin();
  while (ia != a.end() && ib != b.end()) {
    if (ia->platform < ib->platform) {
      ++ia;
    } else if (ib->platform < ia->platform) {
      ++ib;
    } else {
      std::set<std::string_view> keys(ia->keys.begin(), ia->keys.end());
      keys.insert(ib->keys.begin(), ib->keys.end());
      if (keys.size() > 1) return true;
      ++ia;
      ++ib;
    }
  }
  return false;
}

}  // namespace

bool is_scoped_mailbox(const SnapshotIdentity& identity) {
  // The prefix alone is longer than 14 bytes, so it already meets the
  // length rule.
  return identity.platform == "gmail" && identity.strength == IdentityStrength::scoped &&
         identity.external_id.starts_with(kScopedMailboxPrefix);
}

bool observation_has_ended(const SnapshotObservation& observation, std::int64_t now) {
  return observation.valid_to.has_value() && *observation.valid_to < now;
}

ComponentStore::ComponentStore(std::size_t identity_count)
    : parent(identity_count),
      members(identity_count),
      account_keys(identity_count),
      owner_flag(identity_count, 0),
      card_keys(identity_count) {
  for (std::size_t i = 0; i < identity_count; ++i) {
    parent[i] = static_cast<IdentityPos>(i);
    members[i].push_back(static_cast<IdentityPos>(i));
  }
}

IdentityPos find_component(ComponentStore& store, IdentityPos identity) {
  if (identity >= store.parent.size()) return identity;
  IdentityPos root = identity;
  while (store.parent[root] != root) root = store.parent[root];
  while (store.parent[identity] != root) {
    const IdentityPos next = store.parent[identity];
    store.parent[identity] = root;
    identity = next;
  }
  return root;
}

IdentityPos find_component_readonly(const ComponentStore& store, IdentityPos identity) {
  if (identity >= store.parent.size()) return identity;
  while (store.parent[identity] != identity) identity = store.parent[identity];
  return identity;
}

UnionVerdict union_verdict(ComponentStore& store, IdentityPos a, IdentityPos b, RuleId rule,
                           const CannotLinkMap& cannot_link) {
  const IdentityPos ra = find_component(store, a);
  const IdentityPos rb = find_component(store, b);
  if (ra == rb) return UnionVerdict::no_objection;
  if (store.sealed.contains(ra) || store.sealed.contains(rb)) return UnionVerdict::refused_blocked;
  if (!has_data(store, ra) || !has_data(store, rb)) return UnionVerdict::refused_blocked;

  const bool walk_a = store.members[ra].size() <= store.members[rb].size();
  const IdentityPos walked = walk_a ? ra : rb;
  const IdentityPos other = walk_a ? rb : ra;
  for (IdentityPos m : store.members[walked]) {
    auto it = cannot_link.find(m);
    if (it == cannot_link.end()) continue;
    for (IdentityPos n : it->second) {
      if (find_component(store, n) == other) return UnionVerdict::refused_blocked;
    }
  }

  const std::uint8_t fa = store.owner_flag[ra];
  const std::uint8_t fb = store.owner_flag[rb];
  if (rule != RuleId::owner_identity_v1) {
    if (fa != 0 || fb != 0) return UnionVerdict::refused_owner;
  } else if (fa != fb) {
    const IdentityPos owner_root = fa != 0 ? ra : rb;
    const IdentityPos plain_root = fa != 0 ? rb : ra;
    return owner_keys_contain(store.account_keys[owner_root], store.account_keys[plain_root])
               ? UnionVerdict::no_objection
               : UnionVerdict::refused_account_keys;
  }
  return account_keys_conflict(store.account_keys[ra], store.account_keys[rb]) ? UnionVerdict::refused_account_keys
                                                                               : UnionVerdict::no_objection;
}

UnionVerdict owner_mailbox_verdict(UnionVerdict verdict, RuleId rule, IdentityPos a, IdentityPos b,
                                   ComponentStore& store, const std::vector<SnapshotIdentity>& identities) {
  if (verdict != UnionVerdict::no_objection) return verdict;
  if (rule != RuleId::owner_mailboxes_v1) return UnionVerdict::no_objection;
  const IdentityPos ra = find_component(store, a);
  const IdentityPos rb = find_component(store, b);
  if (ra >= store.members.size() || rb >= store.members.size()) return UnionVerdict::refused_owner_mailbox;
  for (IdentityPos root : {ra, rb}) {
    for (IdentityPos m : store.members[root]) {
      if (m >= identities.size()) return UnionVerdict::refused_owner_mailbox;
      const auto& identity = identities[m];
      if (identity.strength != IdentityStrength::stable && !is_scoped_mailbox(identity)) {
        return UnionVerdict::refused_owner_mailbox;
      }
    }
  }
  return UnionVerdict::no_objection;
}

void union_components(ComponentStore& store, IdentityPos a, IdentityPos b) {
  const IdentityPos ra = find_component(store, a);
  const IdentityPos rb = find_component(store, b);
  if (ra == rb || ra >= store.size() || rb >= store.size()) return;
  const std::size_t sa = store.members[ra].size();
  const std::size_t sb = store.members[rb].size();
  const IdentityPos survivor = (sa > sb || (sa == sb && ra < rb)) ? ra : rb;
  const IdentityPos absorbed = survivor == ra ? rb : ra;
  store.parent[absorbed] = survivor;

  auto& members = store.members[survivor];
  members.insert(members.end(), store.members[absorbed].begin(), store.members[absorbed].end());
  store.members[absorbed].clear();
  store.members[absorbed].shrink_to_fit();

  auto& keys = store.account_keys[survivor];
  for (auto& entry : store.account_keys[absorbed]) {
    auto it = std::lower_bound(keys.begin(), keys.end(), entry.platform,
                               [](const AccountKeyEntry& e, const std::string& p) { return e.platform < p; });
    if (it == keys.end() || it->platform != entry.platform) {
      keys.insert(it, std::move(entry));
    } else {
      it->keys.insert(it->keys.end(), entry.keys.begin(), entry.keys.end());
      std::stable_sort(it->keys.begin(), it->keys.end());
      it->keys.erase(std::unique(it->keys.begin(), it->keys.end()), it->keys.end());
    }
  }
  store.account_keys[absorbed].clear();

  store.owner_flag[survivor] = static_cast<std::uint8_t>(store.owner_flag[survivor] | store.owner_flag[absorbed]);
  store.card_keys[survivor].merge(store.card_keys[absorbed]);
  store.card_keys[absorbed].clear();
}

std::optional<IdentityPos> choose_anchor_identity(std::optional<IdentityPos> owner_identity,
                                                  const std::vector<IdentityPos>& group,
                                                  const std::vector<SnapshotIdentity>& identities) {
  if (owner_identity) return owner_identity;
  if (group.empty()) return std::nullopt;
  IdentityPos best = group.front();
  for (IdentityPos candidate : group) {
    if (identity_sort_key(identities[candidate]) < identity_sort_key(identities[best])) best = candidate;
  }
  return best;
}

bool link_proposal_less(const LinkProposal& a, const LinkProposal& b,
                        const std::vector<SnapshotIdentity>& identities) {
  const bool a_owner = a.rule == RuleId::owner_identity_v1;
  const bool b_owner = b.rule == RuleId::owner_identity_v1;
  if (a_owner != b_owner) return a_owner;
  const auto ka = identity_sort_key(identities[a.anchor]);
  const auto kb = identity_sort_key(identities[b.anchor]);
  if (ka != kb) return ka < kb;
  return identity_sort_key(identities[a.member]) < identity_sort_key(identities[b.member]);
}

bool component_less(const std::vector<IdentityPos>& a, const std::vector<IdentityPos>& b,
                    const std::vector<SnapshotIdentity>& identities, const std::vector<std::uint8_t>& owner_bound) {
  auto holds_owner = [&](const std::vector<IdentityPos>& c) {
    return std::any_of(c.begin(), c.end(), [&](IdentityPos m) { return owner_bound[m] != 0; });
  };
  const bool oa = holds_owner(a);
  const bool ob = holds_owner(b);
  if (oa != ob) return oa;
  if (a.empty() || b.empty()) return !a.empty() && b.empty();
  return identities[a.front()].id < identities[b.front()].id;
}

std::optional<IdentityPos> LadderState::identity_pos(std::int64_t identity_id) const {
  auto it = identity_index.find(identity_id);
  if (it == identity_index.end()) return std::nullopt;
  return it->second;
}

const SnapshotPerson* LadderState::person(std::int64_t person_id) const {
  auto it = person_index.find(person_id);
  return it == person_index.end() ? nullptr : &snapshot->persons[it->second];
}

const SnapshotIdentifier* LadderState::identifier(std::int64_t identifier_id) const {
  auto it = identifier_index.find(identifier_id);
  return it == identifier_index.end() ? nullptr : &snapshot->identifiers[it->second];
}

const SnapshotObservation* LadderState::observation(std::int64_t observation_id) const {
  auto it = observation_index.find(observation_id);
  return it == observation_index.end() ? nullptr : &snapshot->observations[it->second];
}

std::optional<PersonRef> LadderState::owner_person_ref() const {
  if (!owner_person_id) return std::nullopt;
  return PersonRef{PersonRef::Kind::person, *owner_person_id};
}

LadderState make_ladder_state(const IdentitySnapshot& sorted) {
  LadderState state;
  state.snapshot = &sorted;
  const auto& s = sorted;
  const std::size_t n = s.identities.size();

  state.identity_index.reserve(n);
  for (std::size_t i = 0; i < n; ++i) state.identity_index.emplace(s.identities[i].id, static_cast<IdentityPos>(i));
  for (std::size_t i = 0; i < s.persons.size(); ++i) state.person_index.emplace(s.persons[i].id, i);
  for (std::size_t i = 0; i < s.identifiers.size(); ++i) state.identifier_index.emplace(s.identifiers[i].id, i);
  state.observation_index.reserve(s.observations.size());
  for (std::size_t i = 0; i < s.observations.size(); ++i) state.observation_index.emplace(s.observations[i].id, i);

  state.current_link.assign(n, 0);
  for (std::size_t i = 0; i < s.current_links.size(); ++i) {
    if (auto pos = state.identity_pos(s.current_links[i].identity_id)) state.current_link[*pos] = i;
  }

  state.observations_by_identifier.resize(s.identifiers.size());
  state.observations_by_identity.resize(n);
  for (std::size_t i = 0; i < s.observations.size(); ++i) {
    const auto& o = s.observations[i];
    if (auto it = state.identifier_index.find(o.identifier_id); it != state.identifier_index.end()) {
      state.observations_by_identifier[it->second].push_back(i);
    }
    if (auto pos = state.identity_pos(o.identity_id)) state.observations_by_identity[*pos].push_back(i);
  }

  for (const auto& p : s.persons) {
    if (p.kind == PersonKind::owner && p.status == PersonStatus::active) {
      state.owner_person_id = p.id;
      break;
    }
  }

  state.owner_bound.assign(n, 0);
  state.exempt.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& identity = s.identities[i];
    // A checked snapshot gives every identity exactly one current link.
    const SnapshotCurrentLink* link = s.current_links.empty() ? nullptr : &s.current_links[state.current_link[i]];
    const bool owner_link = link != nullptr && link->identity_id == identity.id && link->actor == LinkActor::owner;
    if (identity.is_owner || (owner_link && state.owner_person_id && link->person_id == *state.owner_person_id)) {
      state.owner_bound[i] = 1;
    }
    if (owner_link && link->rule_id && *link->rule_id == kHidingCardRule) state.exempt[i] = 1;
    if (!identity.is_owner && identity.platform == "manual") {
      const auto& own = state.observations_by_identity[i];
      const bool has_current = std::any_of(own.begin(), own.end(),
                                           [&](std::size_t o) { return !s.observations[o].valid_to.has_value(); });
      if (!has_current) state.exempt[i] = 1;
    }
  }

  state.components = ComponentStore(n);
  for (std::size_t i = 0; i < n; ++i) {
    state.components.owner_flag[i] = state.owner_bound[i];
    const auto& identity = s.identities[i];
    if (state.exempt[i] != 0 || identity.strength != IdentityStrength::stable) continue;
    std::string key = (!identity.is_owner && identity.platform == "manual")
                          ? "person:" + std::to_string(identity.person_id)
                          : identity.external_id;
    state.components.account_keys[i].push_back(AccountKeyEntry{identity.platform, {std::move(key)}});
  }
  for (const auto& card : s.address_book_cards) {
    if (card.is_me || card.is_company) continue;
    if (auto pos = state.identity_pos(card.identity_id)) state.components.card_keys[*pos].insert(card.dedup_key);
  }

  for (const auto& pair : s.cannot_link) {
    auto a = state.identity_pos(pair.identity_a);
    auto b = state.identity_pos(pair.identity_b);
    if (!a || !b) continue;
    state.cannot_link[*a].push_back(*b);
    state.cannot_link[*b].push_back(*a);
  }
  return state;
}

UnionVerdict checked_verdict(LadderState& state, IdentityPos a, IdentityPos b, RuleId rule) {
  return owner_mailbox_verdict(union_verdict(state.components, a, b, rule, state.cannot_link), rule, a, b,
                               state.components, state.snap().identities);
}

}  // namespace velk::identity
