#include "identity-resolution/src/resolver/ladder_driver.h"

#include "identity-resolution/src/resolver/address_book_card_rule.h"
#include "identity-resolution/src/resolver/email_name_rule.h"
#include "identity-resolution/src/resolver/identity_key_rules.h"
#include "identity-resolution/src/resolver/plan_assembly.h"
#include "identity-resolution/src/resolver/snapshot_checks.h"
#include "identity-resolution/src/resolver/survivor_person.h"

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>

namespace velk::identity {
namespace {

// An owner decision holds unless a sealed component or a cannot-link pair
// stands between the two sides; an account-key conflict does not stop it.
void offer_owner_union(LadderState& state, IdentityPos anchor, IdentityPos member) {
  const UnionVerdict verdict =
      union_verdict(state.components, anchor, member, RuleId::owner_identity_v1, state.cannot_link);
  if (verdict == UnionVerdict::refused_blocked) {
    saturating_add(state.counters.run.refused_unions);
    return;
  }
  union_components(state.components, anchor, member);
}

bool owner_made_plain(const SnapshotCurrentLink& link) {
  return link.actor == LinkActor::owner && !link.cohort_managed;
}

}  // namespace

void replay_owner_cohorts(LadderState& state) {
  const auto& cohorts = state.snap().owner_cohorts;
  for (std::size_t c = 0; c < cohorts.size(); ++c) {
    std::vector<std::int64_t> ids = cohorts[c].member_identity_ids;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::vector<IdentityPos> members;
    for (std::int64_t id : ids) {
      if (auto pos = state.identity_pos(id)) members.push_back(*pos);  // unknown members were refused earlier
    }
    if (members.empty()) continue;
    const IdentityPos first = members.front();
    for (IdentityPos m : members) state.cohort_members.insert(m);
    for (IdentityPos m : members) {
      if (m == first) continue;
      const bool elsewhere = find_component(state.components, m) != find_component(state.components, first);
      if (elsewhere && state.identity(m).person_id != state.identity(first).person_id) {
        state.replay_links.push_back(ReplayLinkRecord{first, m, c});
      }
      union_components(state.components, first, m);  // a replayed owner decision always holds
    }
  }
}

void seal_conflicted_components(LadderState& state) {
  auto& store = state.components;
  for (const auto& pair : state.snap().cannot_link) {
    auto a = state.identity_pos(pair.identity_a);
    auto b = state.identity_pos(pair.identity_b);
    if (!a || !b) continue;
    const IdentityPos ra = find_component(store, *a);
    if (ra == find_component(store, *b)) store.sealed.insert(ra);
  }
  const std::size_t n = state.identity_count();
  for (IdentityPos i = 0; i < n; ++i) {
    if (store.sealed.contains(find_component(store, i))) state.conflicted_persons.insert(state.identity(i).person_id);
  }
  for (IdentityPos i = 0; i < n; ++i) {
    if (state.conflicted_persons.contains(state.identity(i).person_id)) store.sealed.insert(find_component(store, i));
  }
}

void apply_owner_decisions(LadderState& state) {
  const auto& s = state.snap();
  const std::size_t n = state.identity_count();

  std::unordered_map<std::int64_t, std::vector<IdentityPos>> identities_of_person;
  for (IdentityPos i = 0; i < n; ++i) identities_of_person[state.identity(i).person_id].push_back(i);

  // (a) Identities the owner placed by hand, and manual contacts, stay with
  // the person the owner put them on.
  std::map<std::int64_t, std::vector<IdentityPos>> groups;
  for (IdentityPos i = 0; i < n; ++i) {
    if (state.cohort_members.contains(i)) continue;
    const auto& identity = state.identity(i);
    if (owner_made_plain(state.link_of(i)) || (!identity.is_owner && identity.platform == "manual")) {
      groups[state.link_of(i).person_id].push_back(i);
    }
  }
  for (const auto& [person_id, group] : groups) {
    std::optional<IdentityPos> anchor;
    const auto* person = state.person(person_id);
    if (person != nullptr && person->oldest_link_identity_id) {
      auto oldest = state.identity_pos(*person->oldest_link_identity_id);
      if (oldest && state.identity(*oldest).person_id == person_id) anchor = oldest;
    }
    if (!anchor && group.size() >= 2) anchor = group.front();
    if (!anchor) {
      for (IdentityPos i : identities_of_person[person_id]) {
        if (std::find(group.begin(), group.end(), i) == group.end()) {
          anchor = i;
          break;
        }
      }
    }
    if (!anchor) anchor = group.front();
    for (IdentityPos m : group) offer_owner_union(state, *anchor, m);
  }

  // (b) Cohort-managed owner decisions whose person was merged since.
  for (const auto& closed : s.closed_links) {
    if (!closed.owner_made || !closed.cohort_managed || closed.next_link_by_merge) continue;
    auto pos = state.identity_pos(closed.identity_id);
    if (!pos || state.cohort_members.contains(*pos)) continue;
    const auto& current = state.link_of(*pos);
    if (!owner_made_plain(current) || closed.person_id == current.person_id) continue;
    const auto* merged = state.person(closed.person_id);
    if (merged == nullptr || merged->status != PersonStatus::merged || !merged->oldest_link_identity_id) continue;
    auto oldest = state.identity_pos(*merged->oldest_link_identity_id);
    if (!oldest || state.identity(*oldest).person_id != current.person_id) continue;
    offer_owner_union(state, *oldest, *pos);
  }

  // (c) All of the owner's own identities are one person.
  std::optional<IdentityPos> first_owner;
  for (IdentityPos i = 0; i < n; ++i) {
    if (!state.identity(i).is_owner) continue;
    if (!first_owner) {
      first_owner = i;
      continue;
    }
    offer_owner_union(state, *first_owner, i);
  }
}

void apply_identity_key_rules(LadderState& state) {
  std::vector<LinkProposal> proposals = identity_key_proposals(state);
  const auto& identities = state.snap().identities;
  std::stable_sort(proposals.begin(), proposals.end(), [&](const LinkProposal& a, const LinkProposal& b) {
    return link_proposal_less(a, b, identities);
  });
  auto& store = state.components;
  for (auto& proposal : proposals) {
    const IdentityPos ra = find_component(store, proposal.anchor);
    const IdentityPos rb = find_component(store, proposal.member);
    if (proposal.rule == RuleId::owner_mailboxes_v1 && (store.owner_flag[ra] != 0 || store.owner_flag[rb] != 0)) {
      continue;  // the owner's own mailboxes are the owner's decision, not this rule's
    }
    auto& counters = state.rule_counters(proposal.rule);
    saturating_add(counters.proposed);
    if (ra == rb) continue;
    const UnionVerdict verdict = checked_verdict(state, proposal.anchor, proposal.member, proposal.rule);
    if (verdict == UnionVerdict::no_objection) {
      union_components(store, proposal.anchor, proposal.member);
      saturating_add(counters.merged);
      state.applied.push_back(std::move(proposal));
      continue;
    }
    saturating_add(counters.refused);
    if (verdict != UnionVerdict::refused_blocked) {
      state.refused.push_back(RefusedProposal{proposal.rule, proposal.anchor, proposal.member, verdict});
    }
  }
}

void build_components(LadderState& state) {
  const auto& identities = state.snap().identities;
  const std::size_t n = identities.size();
  auto& store = state.components;
  state.root_of.assign(n, 0);
  std::map<IdentityPos, std::vector<IdentityPos>> by_root;
  for (IdentityPos i = 0; i < n; ++i) {
    state.root_of[i] = find_component(store, i);
    by_root[state.root_of[i]].push_back(i);
  }
  for (const auto& pair : state.snap().cannot_link) {
    auto a = state.identity_pos(pair.identity_a);
    auto b = state.identity_pos(pair.identity_b);
    if (!a || !b) continue;
    const IdentityPos ra = state.root_of[*a];
    const IdentityPos rb = state.root_of[*b];
    if (ra != rb) state.conflicting_roots.emplace(std::min(ra, rb), std::max(ra, rb));
  }

  std::vector<LadderComponent> components;
  components.reserve(by_root.size());
  for (auto& [root, members] : by_root) {
    LadderComponent component;
    component.root = root;
    component.members = std::move(members);
    std::set<std::int64_t> earlier;
    for (IdentityPos m : component.members) earlier.insert(identities[m].person_id);
    component.earlier_person_ids.assign(earlier.begin(), earlier.end());
    components.push_back(std::move(component));
  }
  std::stable_sort(components.begin(), components.end(), [&](const LadderComponent& a, const LadderComponent& b) {
    return component_less(a.members, b.members, identities, state.owner_bound);
  });
  state.component_list = std::move(components);

  state.component_of.assign(n, 0);
  state.anchor_of.assign(n, 0);
  state.component_owner_flag.assign(n, 0);
  state.person_of.assign(n, PersonRef{});
  for (std::size_t c = 0; c < state.component_list.size(); ++c) {
    const auto& component = state.component_list[c];
    const std::int64_t anchor = identities[component.members.front()].id;
    for (IdentityPos m : component.members) {
      state.component_of[m] = c;
      state.anchor_of[m] = anchor;
      state.component_owner_flag[m] = store.owner_flag[component.root];
    }
  }
}

void run_rule_ladder(LadderState& state) {
  replay_owner_cohorts(state);
  seal_conflicted_components(state);
  apply_owner_decisions(state);
  apply_identity_key_rules(state);
  state.card_candidates = apply_address_book_card_rule(state);
  apply_email_name_rule(state);
  build_components(state);
  choose_component_persons(state);
  settle_person_claims(state);
}

std::expected<ResolutionPlan, ResolveError> run_identity_resolution(const IdentitySnapshot& snapshot,
                                                                    const std::optional<CandidateCursor>& cursor,
                                                                    unsigned worker_count) {
  if (auto checked = check_cursor(snapshot, cursor); !checked) return std::unexpected(checked.error());
  const auto sorted = std::make_unique<const IdentitySnapshot>(sorted_snapshot(snapshot));
  if (auto checked = check_snapshot(*sorted); !checked) return std::unexpected(checked.error());
  LadderState state = make_ladder_state(*sorted);
  run_rule_ladder(state);
  return assemble_plan(state, cursor, std::max(worker_count, 1U));
}

}  // namespace velk::identity
