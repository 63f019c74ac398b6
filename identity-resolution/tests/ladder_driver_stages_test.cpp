// Single ladder stages on hand-built snapshots: the cohort replay, sealing,
// and the owner decisions with their anchors.

#include "identity-resolution/src/resolver/ladder_driver.h"
#include "identity-resolution/tests/ladder_snapshot_builder.h"

#include <gtest/gtest.h>

#include <vector>

namespace velk::identity {
namespace {

using ladder_testing::LadderSnapshot;

bool together(LadderState& state, std::int64_t a, std::int64_t b) {
  return find_component(state.components, *state.identity_pos(a)) ==
         find_component(state.components, *state.identity_pos(b));
}

TEST(LadderDriverStages, CohortReplayLinksOnlyMembersFromElsewhereOnAnotherPerson) {
  LadderSnapshot b;
  const auto p1 = b.person();
  const auto p2 = b.person();
  const auto a = b.identity(p1, "telegram", "a");  // 1
  const auto c = b.identity(p1, "whatsapp", "c");  // 2: same person as the first member
  const auto d = b.identity(p2, "linkedin", "d");  // 3
  const auto e = b.identity(p2, "twitter", "e");   // 4: already joined with d by an earlier cohort
  b.cohort(1, {e, d}, 10, p2);
  b.cohort(2, {d, c, a, c, e}, 11, p1);
  LadderState state = make_ladder_state(b.s);
  replay_owner_cohorts(state);

  EXPECT_TRUE(together(state, a, e));
  EXPECT_EQ(state.cohort_members, (std::set<IdentityPos>{0, 1, 2, 3}));
  // Cohort 1: e joins d (first member) from elsewhere, same person: no record.
  // Cohort 2: first member a; c is on a's person, d comes from elsewhere on
  // another person, e then already sits with d in a's component.
  ASSERT_EQ(state.replay_links.size(), 1U);
  EXPECT_EQ(state.replay_links[0], (ReplayLinkRecord{0, 2, 1}));
}

TEST(LadderDriverStages, SealingSpreadsToEveryComponentOfAConflictedPerson) {
  LadderSnapshot b;
  const auto p1 = b.person();
  const auto p2 = b.person();
  const auto p3 = b.person();
  const auto a = b.identity(p1, "telegram", "a");
  const auto c = b.identity(p2, "whatsapp", "c");
  const auto f = b.identity(p2, "linkedin", "f");  // another identity of a conflicted person
  const auto g = b.identity(p3, "twitter", "g");   // unrelated
  b.cohort(1, {a, c}, 10, p1);
  b.cannot_link(a, c);
  LadderState state = make_ladder_state(b.s);
  replay_owner_cohorts(state);
  seal_conflicted_components(state);

  EXPECT_EQ(state.conflicted_persons, (std::set<std::int64_t>{p1, p2}));
  auto sealed = [&](std::int64_t id) {
    return state.components.sealed.contains(find_component(state.components, *state.identity_pos(id)));
  };
  EXPECT_TRUE(sealed(a));
  EXPECT_TRUE(sealed(f));
  EXPECT_FALSE(sealed(g));
  EXPECT_EQ(union_verdict(state.components, *state.identity_pos(f), *state.identity_pos(g),
                          RuleId::owner_identity_v1, state.cannot_link),
            UnionVerdict::refused_blocked);
}

struct AnchorRow {
  const char* name;
  bool oldest_still_on_person;
  std::vector<std::int64_t> hand_linked;  // identities of P the owner placed by hand
  std::vector<std::vector<std::int64_t>> expected_groups;  // identity ids that end together
};

TEST(LadderDriverStages, OwnerHandLinksJoinTheirPersonsAnchor) {
  // Person P holds identities 1 to 3 (1 is its oldest link unless that
  // moved away); identity 4 is elsewhere.
  const std::vector<AnchorRow> table = {
      {"the oldest-link identity anchors the group", true, {2}, {{1, 2}, {3}, {4}}},
      {"oldest gone, one hand link: the person's first identity outside the group", false, {1},
       {{1, 2}, {3}, {4}}},
      {"oldest gone, two hand links: the group's first identity", false, {2, 3}, {{2, 3}, {1}, {4}}},
      {"oldest gone, every identity in the group: the first", false, {1, 2, 3}, {{1, 2, 3}, {4}}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    LadderSnapshot b;
    const auto p = b.person();
    const auto elsewhere = b.person();
    b.identity(p, "telegram", "t1");
    b.identity(p, "whatsapp", "w2");
    b.identity(p, "linkedin", "l3");
    b.identity(elsewhere, "twitter", "x4");
    for (auto id : row.hand_linked) b.owner_link(id);
    if (!row.oldest_still_on_person) b.get_person(p).oldest_link_identity_id = 4;
    LadderState state = make_ladder_state(b.s);
    apply_owner_decisions(state);
    for (const auto& group : row.expected_groups) {
      for (auto id : group) EXPECT_TRUE(together(state, group.front(), id)) << id;
    }
    for (std::size_t i = 0; i + 1 < row.expected_groups.size(); ++i) {
      EXPECT_FALSE(together(state, row.expected_groups[i].front(), row.expected_groups[i + 1].front()));
    }
    EXPECT_EQ(state.counters.run.refused_unions, 0U);
  }
}

TEST(LadderDriverStages, ClosedCohortDecisionOnAMergedPersonIsReplayed) {
  for (bool next_by_merge : {false, true}) {
    SCOPED_TRACE(next_by_merge);
    LadderSnapshot b;
    const auto q = b.person();
    const auto merged = b.person(PersonStatus::merged);
    const auto x = b.identity(q, "telegram", "x");  // Q's oldest link; the owner placed it by hand
    b.owner_link(x);
    const auto y = b.identity(q, "whatsapp", "y");  // the merged person's oldest identity, now on Q
    b.get_person(merged).oldest_link_identity_id = y;
    b.get_person(q).oldest_link_identity_id = x;
    SnapshotClosedLink closed;
    closed.id = 50;
    closed.identity_id = x;
    closed.person_id = merged;
    closed.owner_made = true;
    closed.cohort_managed = true;
    closed.next_link_by_merge = next_by_merge;
    b.s.closed_links.push_back(closed);
    LadderState state = make_ladder_state(b.s);
    apply_owner_decisions(state);
    EXPECT_EQ(together(state, x, y), !next_by_merge);
  }
}

TEST(LadderDriverStages, AllOwnerIdentitiesAreOnePersonUnlessTheOwnerSaidOtherwise) {
  LadderSnapshot b;
  const auto owner = b.owner_person();
  for (const char* id : {"a", "b", "c"}) {
    b.identity(owner, "telegram", id);
    b.get(b.s.identities.back().id).is_owner = true;
  }
  b.cannot_link(1, 3);
  LadderState state = make_ladder_state(b.s);
  apply_owner_decisions(state);
  EXPECT_TRUE(together(state, 1, 2));
  EXPECT_FALSE(together(state, 1, 3));
  EXPECT_EQ(state.counters.run.refused_unions, 1U);
}

}  // namespace
}  // namespace velk::identity
