// The survivor tests that pick the person a component keeps, and the
// settlement of a person that two or more components claim.

#include "identity-resolution/src/resolver/survivor_person.h"
#include "identity-resolution/tests/ladder_snapshot_builder.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_map>
#include <vector>

namespace velk::identity {
namespace {

using ladder_testing::LadderSnapshot;

PersonRef keep(std::int64_t person) { return PersonRef{PersonRef::Kind::person, person}; }
PersonRef create(std::int64_t identity) { return PersonRef{PersonRef::Kind::new_component, identity}; }

TEST(LadderSurvivorPerson, SurvivorOrderAndTalliedChoice) {
  LadderSnapshot b;
  const auto p1 = b.person();
  const auto p2 = b.person();
  const auto merged = b.person(PersonStatus::merged);
  const auto owner = b.owner_person();
  b.identity(p1, "telegram", "b");
  b.identity(p2, "telegram", "a");
  const LadderState state = make_ladder_state(b.s);
  const SurvivorKey ka = survivor_key(state, 1);
  const SurvivorKey kb = survivor_key(state, 0);
  ASSERT_LT(ka, kb);
  const SurvivorKey exempt_a{true, "telegram", "acc1", "a"};
  EXPECT_LT(kb, exempt_a);  // not exempt before exempt, whatever the texts
  EXPECT_LT((SurvivorKey{false, "telegram", "acc1", "a"}), (SurvivorKey{false, "telegram", "acc1", "ab"}));

  // Larger tally first, then smaller survivor data, then smaller person id.
  EXPECT_TRUE(survivor_before({p1, 2, kb}, {p2, 1, ka}));
  EXPECT_TRUE(survivor_before({p2, 1, ka}, {p1, 1, kb}));
  EXPECT_TRUE(survivor_before({p1, 1, ka}, {p2, 1, ka}));

  const std::vector<TalliedPerson> tally = {{p1, 1, kb}, {p2, 1, ka}, {merged, 3, ka}, {owner, 5, ka}};
  // A merged contact may still survive by tally; the owner never does.
  EXPECT_EQ(best_tallied_person(state, {}, tally), merged);
  EXPECT_EQ(best_tallied_person(state, {merged}, tally), p2);
  EXPECT_EQ(best_tallied_person(state, {merged, p2, p1}, tally), std::nullopt);

  // Only complete, owner-linked, active, free contacts count.
  const std::unordered_map<std::int64_t, std::size_t> totals = {{p1, 1}, {p2, 2}, {merged, 3}};
  EXPECT_EQ(complete_owner_linked_person(state, {}, tally, totals, {p1, p2, merged}), p1);
  EXPECT_EQ(complete_owner_linked_person(state, {p1}, tally, totals, {p1, p2, merged}), std::nullopt);
  EXPECT_EQ(complete_owner_linked_person(state, {}, tally, totals, {p2}), std::nullopt);

  EXPECT_EQ(single_flagged_person(state, {}, {p1}), p1);
  EXPECT_EQ(single_flagged_person(state, {}, {p1, p2}), std::nullopt);
  EXPECT_EQ(single_flagged_person(state, {}, {merged}), std::nullopt);
  EXPECT_EQ(single_flagged_person(state, {p1}, {p1}), std::nullopt);
}

TEST(LadderSurvivorPerson, CohortReplayPrefersTheLatestMerge) {
  LadderSnapshot b;
  const auto p1 = b.person();
  const auto p2 = b.person();
  const auto p3 = b.person();
  const auto outside = b.person();
  const LadderState state = make_ladder_state(b.s);
  const std::vector<TalliedPerson> tally = {{p1, 1, {}}, {p2, 1, {}}, {p3, 1, {}}};
  const ReplayRecord record = {{p1, 5}, {p2, 9}, {p3, 9}, {outside, 50}};
  EXPECT_EQ(cohort_replay_person(state, {}, &record, tally), p2);  // 9 beats 5; tie to the lower id
  EXPECT_EQ(cohort_replay_person(state, {p2}, &record, tally), p3);
  EXPECT_EQ(cohort_replay_person(state, {p2, p3}, &record, tally), p1);
  EXPECT_EQ(cohort_replay_person(state, {}, nullptr, tally), std::nullopt);
}

TEST(LadderSurvivorPerson, LinkPersonPrefersBackedThenTallyThenKey) {
  LadderSnapshot b;
  const auto p1 = b.person();
  const auto p2 = b.person();
  const auto gone = b.person(PersonStatus::merged);
  const auto i1 = b.identity(p1, "telegram", "z");
  const auto i2 = b.identity(p2, "telegram", "a");
  b.identity(p2, "whatsapp", "w");
  b.get_person(gone).oldest_link_identity_id = i1;  // found through the member on p1
  const LadderState state = make_ladder_state(b.s);
  const std::vector<IdentityPos> members = {0, 1, 2};
  const std::unordered_map<std::int64_t, std::vector<std::int64_t>> by_first = {{i1, {p1, gone}}, {i2, {p2}}};
  const std::vector<TalliedPerson> tally = {{p1, 1, survivor_key(state, 0)}, {p2, 2, survivor_key(state, 1)}};
  const std::set<std::int64_t> backed = {p1};

  LinkPersonInput input{&members, &by_first, &tally, false, false, &backed};
  EXPECT_EQ(link_person(state, {}, input), p2);  // larger tally
  input.card_linked = true;
  EXPECT_EQ(link_person(state, {}, input), p1);  // backed beats tally once a card linked the component
  EXPECT_EQ(link_person(state, {p1, p2}, input), std::nullopt);  // the merged person is not tallied
  input.partial = true;
  EXPECT_EQ(link_person(state, {p1, p2}, input), gone);  // admitted while the component is partial
}

// Components built by hand: the claims settlement only reads the component
// list and the snapshot.
LadderState claims_state(const IdentitySnapshot& s, std::vector<LadderComponent> components) {
  LadderState state = make_ladder_state(s);
  state.component_list = std::move(components);
  for (std::size_t c = 0; c < state.component_list.size(); ++c) {
    assign_component(state, c, state.component_list[c].person);
  }
  return state;
}

TEST(LadderSurvivorPerson, SettlementOfClaims) {
  {
    SCOPED_TRACE("the owner's own identity wins the person; the keeper falls back");
    LadderSnapshot b;
    const auto owner = b.owner_person();
    const auto other = b.person();
    const auto own = b.identity(owner, "telegram", "me");  // 1
    b.get(own).is_owner = true;
    b.identity(owner, "whatsapp", "w");  // 2
    b.identity(other, "linkedin", "l");  // 3
    LadderState state = claims_state(b.s, {{{1, 2}, 1, keep(owner), {owner, other}}, {{0}, 0, create(1), {owner}}});
    settle_person_claims(state);
    EXPECT_EQ(state.component_list[1].person, keep(owner));
    EXPECT_EQ(state.component_list[0].person, keep(other));
    EXPECT_EQ(state.person_of, (std::vector<PersonRef>{keep(owner), keep(other), keep(other)}));
  }
  {
    SCOPED_TRACE("the component that keeps the owner person never takes a contact from its keeper");
    // An owner-join cohort put the owner's identity together with one still
    // pinned to contact S, while S's oldest identity stays apart.
    LadderSnapshot b;
    const auto owner = b.owner_person();
    const auto s = b.person();
    const auto own = b.identity(owner, "telegram", "me");  // position 0
    b.get(own).is_owner = true;
    const auto pinned = b.identity(s, "whatsapp", "w");  // position 1
    b.owner_link(pinned);
    b.identity(s, "telegram", "s");  // position 2
    LadderState state = claims_state(b.s, {{{0, 1}, 0, keep(owner), {owner, s}}, {{2}, 2, keep(s), {s}}});
    settle_person_claims(state);
    EXPECT_EQ(state.component_list[0].person, keep(owner));
    EXPECT_EQ(state.component_list[1].person, keep(s));
    EXPECT_EQ(state.person_of, (std::vector<PersonRef>{keep(owner), keep(owner), keep(s)}));
  }
  {
    SCOPED_TRACE("a merged person is not settled");
    LadderSnapshot b;
    const auto gone = b.person(PersonStatus::merged);
    b.identity(gone, "manual", "m");
    b.identity(gone, "telegram", "t");
    LadderState state = claims_state(b.s, {{{1}, 1, keep(gone), {gone}}, {{0}, 0, create(1), {gone}}});
    settle_person_claims(state);
    EXPECT_EQ(state.component_list[1].person, create(1));
  }
  {
    SCOPED_TRACE("no keeper, no special claimant: the smallest identity wins, only from an inactive person");
    LadderSnapshot b;
    const auto p = b.person();
    const auto gone = b.person(PersonStatus::merged);
    const auto active = b.person();
    b.identity(p, "telegram", "a");      // 1
    b.identity(p, "telegram", "b");      // 2
    b.identity(gone, "whatsapp", "w");   // 3
    b.identity(active, "whatsapp", "v"); // 4
    LadderState inactive_keeper =
        claims_state(b.s, {{{0, 2}, 0, keep(gone), {p, gone}}, {{1, 3}, 1, create(2), {p, active}}});
    settle_person_claims(inactive_keeper);
    EXPECT_EQ(inactive_keeper.component_list[0].person, keep(p));  // holds identity 1, kept a merged person
    EXPECT_EQ(inactive_keeper.component_list[1].person, create(2));

    LadderState new_winner =
        claims_state(b.s, {{{0, 3}, 0, create(1), {p, active}}, {{1, 2}, 1, keep(gone), {p, gone}}});
    settle_person_claims(new_winner);
    EXPECT_EQ(new_winner.component_list[0].person, create(1));  // a new person stays new

    LadderState active_keeper =
        claims_state(b.s, {{{0, 3}, 0, keep(active), {p, active}}, {{1, 2}, 1, keep(gone), {p, gone}}});
    settle_person_claims(active_keeper);
    EXPECT_EQ(active_keeper.component_list[0].person, keep(active));  // keeps its active person
    EXPECT_EQ(active_keeper.component_list[1].person, keep(gone));
  }
}

}  // namespace
}  // namespace velk::identity
