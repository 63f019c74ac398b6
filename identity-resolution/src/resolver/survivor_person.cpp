#include "identity-resolution/src/resolver/survivor_person.h"

#include <algorithm>

namespace velk::identity {
namespace {

std::size_t tally_count(const std::vector<TalliedPerson>& tally, std::int64_t person) {
  for (const auto& t : tally) {
    if (t.person_id == person) return t.count;
  }
  return 0;
}

bool is_tallied(const std::vector<TalliedPerson>& tally, std::int64_t person) {
  return std::any_of(tally.begin(), tally.end(), [&](const TalliedPerson& t) { return t.person_id == person; });
}

bool holds_all(const TalliedPerson& t, const std::unordered_map<std::int64_t, std::size_t>& totals) {
  auto it = totals.find(t.person_id);
  return it != totals.end() && it->second == t.count;
}

PersonRef keep(std::int64_t person) { return PersonRef{PersonRef::Kind::person, person}; }

PersonRef create_on(const LadderState& state, const LadderComponent& component) {
  return PersonRef{PersonRef::Kind::new_component, state.identity(component.members.front()).id};
}

bool is_active(const LadderState& state, std::int64_t person) {
  const auto* p = state.person(person);
  return p != nullptr && p->status == PersonStatus::active;
}

}  // namespace

SurvivorKey survivor_key(const LadderState& state, IdentityPos identity) {
  const auto& i = state.identity(identity);
  return SurvivorKey{state.exempt[identity] != 0, i.platform, i.account_external_id, i.external_id};
}

bool is_available_active_contact(const LadderState& state, const std::set<std::int64_t>& taken, std::int64_t person) {
  const auto* p = state.person(person);
  return p != nullptr && !taken.contains(person) && p->status == PersonStatus::active &&
         p->kind == PersonKind::contact;
}

bool is_available_contact(const LadderState& state, const std::set<std::int64_t>& taken, std::int64_t person) {
  const auto* p = state.person(person);
  return p != nullptr && !taken.contains(person) && p->kind == PersonKind::contact;
}

bool survivor_before(const TalliedPerson& x, const TalliedPerson& y) {
  if (x.count != y.count) return x.count > y.count;
  if (x.data != y.data) return x.data < y.data;
  return x.person_id < y.person_id;
}

std::optional<std::int64_t> single_flagged_person(const LadderState& state, const std::set<std::int64_t>& taken,
                                                  const std::vector<std::int64_t>& flagged_persons) {
  if (flagged_persons.size() != 1) return std::nullopt;
  if (!is_available_active_contact(state, taken, flagged_persons.front())) return std::nullopt;
  return flagged_persons.front();
}

std::optional<std::int64_t> cohort_replay_person(const LadderState& state, const std::set<std::int64_t>& taken,
                                                 const ReplayRecord* record,
                                                 const std::vector<TalliedPerson>& tally) {
  if (record == nullptr) return std::nullopt;
  std::optional<std::pair<std::int64_t, std::int64_t>> best;  // (event, person)
  for (const auto& [person, event] : *record) {
    if (!is_tallied(tally, person) || !is_available_active_contact(state, taken, person)) continue;
    // Highest event first; the map visits persons ascending, so ties keep the lower person.
    if (!best || event > best->first) best = std::make_pair(event, person);
  }
  if (!best) return std::nullopt;
  return best->second;
}

std::optional<std::int64_t> complete_owner_linked_person(const LadderState& state,
                                                         const std::set<std::int64_t>& taken,
                                                         const std::vector<TalliedPerson>& tally,
                                                         const std::unordered_map<std::int64_t, std::size_t>& totals,
                                                         const std::set<std::int64_t>& owner_linked_persons) {
  const TalliedPerson* best = nullptr;
  for (const auto& t : tally) {
    if (!owner_linked_persons.contains(t.person_id) || !is_available_active_contact(state, taken, t.person_id) ||
        !holds_all(t, totals)) {
      continue;
    }
    if (best == nullptr || survivor_before(t, *best)) best = &t;
  }
  if (best == nullptr) return std::nullopt;
  return best->person_id;
}

std::optional<std::int64_t> link_person(const LadderState& state, const std::set<std::int64_t>& taken,
                                        const LinkPersonInput& input) {
  struct Candidate {
    bool backed;
    std::size_t count;
    SurvivorKey key;
    std::int64_t person;
  };
  auto better = [](const Candidate& x, const Candidate& y) {
    if (x.backed != y.backed) return x.backed;
    if (x.count != y.count) return x.count > y.count;
    if (x.key != y.key) return x.key < y.key;
    return x.person < y.person;
  };
  std::optional<Candidate> best;
  for (IdentityPos m : *input.members) {
    auto it = input.persons_by_first_identity->find(state.identity(m).id);
    if (it == input.persons_by_first_identity->end()) continue;
    for (std::int64_t person : it->second) {
      const auto* p = state.person(person);
      if (p == nullptr || p->kind != PersonKind::contact || taken.contains(person)) continue;
      const bool tallied = is_tallied(*input.tally, person);
      if (!tallied && !(p->status != PersonStatus::active && input.partial)) continue;
      Candidate c{input.card_linked && input.backed_persons->contains(person), tally_count(*input.tally, person),
                  survivor_key(state, m), person};
      if (!best || better(c, *best)) best = c;
    }
  }
  if (!best) return std::nullopt;
  return best->person;
}

std::optional<std::int64_t> best_tallied_person(const LadderState& state, const std::set<std::int64_t>& taken,
                                                const std::vector<TalliedPerson>& tally) {
  const TalliedPerson* best = nullptr;
  for (const auto& t : tally) {
    if (!is_available_contact(state, taken, t.person_id)) continue;
    if (best == nullptr || survivor_before(t, *best)) best = &t;
  }
  if (best == nullptr) return std::nullopt;
  return best->person_id;
}

std::vector<std::int64_t> component_identity_ids(const LadderState& state, std::size_t component) {
  std::vector<std::int64_t> ids;
  for (IdentityPos m : state.component_list[component].members) ids.push_back(state.identity(m).id);
  return ids;
}

void assign_component(LadderState& state, std::size_t component, PersonRef person) {
  auto& c = state.component_list[component];
  c.person = person;
  if (state.person_of.size() != state.identity_count()) state.person_of.assign(state.identity_count(), PersonRef{});
  for (IdentityPos m : c.members) state.person_of[m] = person;
}

std::optional<IdentityPos> first_member_of_person(const LadderState& state, std::size_t component,
                                                  std::int64_t person) {
  for (IdentityPos m : state.component_list[component].members) {
    if (state.identity(m).person_id == person) return m;
  }
  return std::nullopt;
}

std::optional<std::int64_t> least_member_of_person(const LadderState& state, std::size_t component,
                                                   std::int64_t person) {
  std::optional<std::int64_t> least;
  for (IdentityPos m : state.component_list[component].members) {
    const auto& identity = state.identity(m);
    if (identity.person_id == person && (!least || identity.id < *least)) least = identity.id;
  }
  return least;
}

void choose_component_persons(LadderState& state) {
  const auto& s = state.snap();
  std::unordered_map<std::int64_t, std::size_t> totals;
  for (const auto& identity : s.identities) ++totals[identity.person_id];

  std::unordered_map<std::int64_t, std::vector<std::int64_t>> persons_by_first_identity;
  for (const auto& p : s.persons) {
    if (p.oldest_link_identity_id) persons_by_first_identity[*p.oldest_link_identity_id].push_back(p.id);
  }

  std::map<IdentityPos, ReplayRecord> replay_by_root;
  for (const auto& record : state.replay_links) {
    const auto& cohort = s.owner_cohorts[record.cohort];
    auto& entry = replay_by_root[state.root_of[record.anchor]];
    auto [it, inserted] = entry.emplace(cohort.survivor_person_id, cohort.merge_event_id);
    if (!inserted) it->second = std::max(it->second, cohort.merge_event_id);
  }

  std::set<std::int64_t> owner_linked_persons;
  std::set<std::int64_t> backed_persons;
  for (IdentityPos i = 0; i < state.identity_count(); ++i) {
    const auto& link = state.link_of(i);
    const bool owner_made = link.actor == LinkActor::owner;
    if (state.cohort_members.contains(i) || (owner_made && !link.cohort_managed)) {
      owner_linked_persons.insert(link.person_id);
    }
    if (owner_made) backed_persons.insert(link.person_id);
  }
  for (const auto& fact : s.owner_person_facts) backed_persons.insert(fact.person_id);

  std::set<std::size_t> card_linked_components;
  for (const auto& applied : state.applied) {
    if (applied.rule == RuleId::address_book_card_v1) card_linked_components.insert(state.component_of[applied.anchor]);
  }

  std::set<std::int64_t> taken;
  for (std::size_t c = 0; c < state.component_list.size(); ++c) {
    const auto& component = state.component_list[c];
    const auto& members = component.members;

    std::map<std::int64_t, TalliedPerson> by_person;
    bool owner_held = false;
    for (IdentityPos m : members) {
      owner_held = owner_held || state.owner_bound[m] != 0;
      const std::int64_t person = state.identity(m).person_id;
      const SurvivorKey key = survivor_key(state, m);
      auto [it, inserted] = by_person.emplace(person, TalliedPerson{person, 0, key});
      ++it->second.count;
      if (key < it->second.data) it->second.data = key;
    }
    std::vector<TalliedPerson> tally;
    for (const auto& [person, t] : by_person) tally.push_back(t);
    const bool partial = std::any_of(tally.begin(), tally.end(), [&](const TalliedPerson& t) { return !holds_all(t, totals); });

    std::optional<std::int64_t> chosen;
    if (owner_held && state.owner_person_id) {
      chosen = state.owner_person_id;
    } else if (tally.size() == 1 && holds_all(tally.front(), totals) && is_active(state, tally.front().person_id) &&
               !taken.contains(tally.front().person_id)) {
      chosen = tally.front().person_id;
    } else {
      std::set<std::int64_t> flagged;
      for (IdentityPos m : members) {
        const auto& identity = state.identity(m);
        if (identity.strength == IdentityStrength::stable || identity.platform == "address_book" ||
            identity.platform == "apple" || !owner_linked_persons.contains(identity.person_id)) {
          continue;
        }
        flagged.insert(identity.person_id);
      }
      chosen = single_flagged_person(state, taken, std::vector<std::int64_t>(flagged.begin(), flagged.end()));
      if (!chosen && !members.empty() && !partial) {
        auto it = replay_by_root.find(component.root);
        chosen = cohort_replay_person(state, taken, it == replay_by_root.end() ? nullptr : &it->second, tally);
      }
      if (!chosen) {
        const LinkPersonInput input{&members, &persons_by_first_identity, &tally, partial,
                                    card_linked_components.contains(c), &backed_persons};
        const auto linked = link_person(state, taken, input);
        if (!linked || !owner_linked_persons.contains(*linked)) {
          chosen = complete_owner_linked_person(state, taken, tally, totals, owner_linked_persons);
        }
        if (!chosen) chosen = linked;
        if (!chosen) chosen = best_tallied_person(state, taken, tally);
      }
    }
    if (chosen) {
      taken.insert(*chosen);
      assign_component(state, c, keep(*chosen));
    } else {
      assign_component(state, c, create_on(state, component));
    }
  }
}

void settle_person_claims(LadderState& state) {
  const auto& s = state.snap();
  std::map<std::int64_t, std::vector<std::size_t>> claimants;
  std::set<std::int64_t> kept;
  for (std::size_t c = 0; c < state.component_list.size(); ++c) {
    const auto& component = state.component_list[c];
    for (std::int64_t person : component.earlier_person_ids) claimants[person].push_back(c);
    if (component.person.kind == PersonRef::Kind::person) kept.insert(component.person.id);
  }
  const std::set<std::int64_t> pinned(s.owner_pinned_identities.begin(), s.owner_pinned_identities.end());

  for (const auto& [person, list] : claimants) {
    if (list.size() < 2 || !is_active(state, person)) continue;
    auto keeps = [&](std::size_t c) {
      const auto& ref = state.component_list[c].person;
      return ref.kind == PersonRef::Kind::person && ref.id == person;
    };
    std::optional<std::size_t> special;
    for (std::size_t c : list) {
      for (IdentityPos m : state.component_list[c].members) {
        const auto& identity = state.identity(m);
        if (identity.person_id != person) continue;
        if (identity.is_owner || identity.platform == "manual" || pinned.contains(identity.id)) {
          special = c;
          break;
        }
      }
      if (special) break;
    }
    std::optional<std::size_t> keeper;
    for (std::size_t c : list) {
      if (keeps(c)) {
        keeper = c;
        break;
      }
    }

    if (keeper) {
      if (!special || *special == *keeper) continue;
      // The component that keeps the owner person never takes a contact away
      // from its keeper: its own person would fall back onto the contact's
      // side, the owner's identity would sit on a contact, and every later
      // snapshot would be refused.
      const auto& special_person = state.component_list[*special].person;
      if (state.owner_person_id && special_person.kind == PersonRef::Kind::person &&
          special_person.id == *state.owner_person_id) {
        continue;
      }
      const auto& previous = state.component_list[*special].person;
      if (previous.kind == PersonRef::Kind::person) kept.erase(previous.id);
      assign_component(state, *special, keep(person));
      kept.insert(person);
      const auto& former = state.component_list[*keeper];
      std::optional<std::int64_t> fallback;
      for (std::int64_t earlier : former.earlier_person_ids) {
        if (earlier != person && is_active(state, earlier) && !kept.contains(earlier)) {
          fallback = earlier;
          break;
        }
      }
      if (fallback) {
        kept.insert(*fallback);
        assign_component(state, *keeper, keep(*fallback));
      } else {
        assign_component(state, *keeper, create_on(state, former));
      }
      continue;
    }

    std::optional<std::size_t> winner = special;
    if (!winner) {
      std::optional<std::int64_t> least;
      for (std::size_t c : list) {
        const auto id = least_member_of_person(state, c, person);
        if (id && (!least || *id < *least)) {
          least = id;
          winner = c;
        }
      }
    }
    if (!winner) continue;
    const auto current = state.component_list[*winner].person;
    if (current.kind == PersonRef::Kind::person && !is_active(state, current.id)) {
      kept.erase(current.id);
      assign_component(state, *winner, keep(person));
      kept.insert(person);
    }
  }
}

}  // namespace velk::identity
