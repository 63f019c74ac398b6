#include "velk-graph/src/identity_store/component_index.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "identity-resolution/src/resolver/identity_grouping.h"

namespace velk::graph {

namespace {

using identity::ComponentIndexKey;

// Joins every position listed under one key with the first position seen
// under it.
template <class Key>
class Joiner {
 public:
  explicit Joiner(std::vector<std::uint32_t>& parent) : parent_(parent) {}
  void join(const Key& key, std::uint32_t position) {
    auto [it, inserted] = first_.emplace(key, position);
    if (!inserted) identity::union_lower(parent_, it->second, position);
  }

 private:
  std::vector<std::uint32_t>& parent_;
  std::map<Key, std::uint32_t> first_;
};

}  // namespace

identity::ComponentIndex build_component_index(const identity::IdentitySnapshot& snapshot,
                                               const std::vector<IdentityComponent>& components) {
  identity::ComponentIndex index;
  const auto& identities = snapshot.identities;
  std::unordered_map<std::int64_t, std::uint32_t> position_of;
  position_of.reserve(identities.size());
  for (std::uint32_t p = 0; p < identities.size(); ++p) position_of.emplace(identities[p].id, p);
  std::vector<std::uint32_t> parent(identities.size());
  for (std::uint32_t p = 0; p < parent.size(); ++p) parent[p] = p;

  Joiner<std::int64_t> by_person(parent);
  Joiner<std::uint64_t> by_account(parent);
  Joiner<int> by_owner(parent);
  for (std::uint32_t p = 0; p < identities.size(); ++p) {
    by_person.join(identities[p].person_id, p);
    if (auto key = identity::identity_group_key(identities[p])) by_account.join(*key, p);
    if (identities[p].is_owner) by_owner.join(0, p);
  }
  Joiner<std::int64_t> by_cohort(parent);
  for (const auto& cohort : snapshot.owner_cohorts)
    for (const auto id : cohort.member_identity_ids)
      if (auto found = position_of.find(id); found != position_of.end()) by_cohort.join(cohort.id, found->second);
  std::unordered_map<std::int64_t, const identity::SnapshotIdentifier*> identifier_of;
  for (const auto& identifier : snapshot.identifiers) identifier_of.emplace(identifier.id, &identifier);
  Joiner<std::int64_t> by_identifier(parent);
  Joiner<std::string> by_nsn(parent);
  for (const auto& observation : snapshot.observations) {
    const auto found = position_of.find(observation.identity_id);
    if (found == position_of.end()) continue;
    by_identifier.join(observation.identifier_id, found->second);
    const auto identifier = identifier_of.find(observation.identifier_id);
    if (identifier != identifier_of.end() && identifier->second->nsn_key)
      by_nsn.join(*identifier->second->nsn_key, found->second);
  }
  Joiner<std::string> by_card(parent);
  for (const auto& card : snapshot.address_book_cards)
    if (auto found = position_of.find(card.identity_id); found != position_of.end())
      by_card.join(card.dedup_key, found->second);

  // The anchors each group reaches.
  std::map<std::uint32_t, std::set<std::uint64_t>> anchors_of_group;
  for (const auto& component : components) {
    index.components.push_back(static_cast<std::uint64_t>(component.anchor));
    for (const auto& member : component.members)
      for (const auto id : member.identity_ids)
        if (auto found = position_of.find(id); found != position_of.end())
          anchors_of_group[identity::find_root(parent, found->second)].insert(
              static_cast<std::uint64_t>(component.anchor));
  }
  if (anchors_of_group.empty()) return index;

  std::unordered_map<ComponentIndexKey, std::set<std::uint64_t>, identity::ComponentIndexKeyHash> keys;
  const auto file = [&](const ComponentIndexKey& key, std::uint32_t position) {
    const auto group = anchors_of_group.find(identity::find_root(parent, position));
    if (group != anchors_of_group.end()) keys[key].insert(group->second.begin(), group->second.end());
  };
  for (std::uint32_t p = 0; p < identities.size(); ++p) {
    file(ComponentIndexKey::identity(identities[p].id), p);
    file(ComponentIndexKey::person(identities[p].person_id), p);
    if (auto key = identity::identity_group_key(identities[p])) file(ComponentIndexKey::account(*key), p);
    if (identities[p].is_owner) file(ComponentIndexKey::owner(), p);
  }
  for (const auto& observation : snapshot.observations) {
    const auto found = position_of.find(observation.identity_id);
    if (found == position_of.end()) continue;
    file(ComponentIndexKey::identifier(observation.identifier_id), found->second);
    const auto identifier = identifier_of.find(observation.identifier_id);
    if (identifier != identifier_of.end() && identifier->second->nsn_key)
      file(ComponentIndexKey::phone_nsn(*identifier->second->nsn_key), found->second);
  }
  for (const auto& card : snapshot.address_book_cards)
    if (auto found = position_of.find(card.identity_id); found != position_of.end())
      file(ComponentIndexKey::card_dedup_key(card.dedup_key), found->second);
  // Earlier persons of a component that no longer hold one of its identities
  // still name it.
  for (const auto& component : components)
    for (const auto& member : component.members)
      for (const auto person : member.snapshot_person_ids)
        keys[ComponentIndexKey::person(person)].insert(static_cast<std::uint64_t>(component.anchor));
  index.keys.reserve(keys.size());
  for (auto& [key, anchors] : keys) index.keys.emplace(key, std::vector<std::uint64_t>(anchors.begin(), anchors.end()));
  return index;
}

}  // namespace velk::graph
