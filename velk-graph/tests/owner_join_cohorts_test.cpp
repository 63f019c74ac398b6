#include "velk-graph/src/person/owner_join_cohorts.h"

#include <gtest/gtest.h>

#include "velk-graph/src/identity_store/identity_graph_checks.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

// An event to hang cohort deltas on.
std::int64_t add_event(test::PersonGraph& g, std::int64_t survivor) {
  g.exec("INSERT INTO merge_event(kind,actor,rule_id,survivor_person_id,payload_json,created_at) "
         "VALUES('split','owner','owner.split.v1',?1,'{}',5)",
         survivor);
  const std::int64_t event = g.conn().last_insert_rowid();
  g.exec("INSERT INTO owner_join_event(event_id,status) VALUES(?1,'recorded')", event);
  return event;
}

struct CohortFixture {
  test::PersonGraph g;
  std::int64_t person = 0;
  std::int64_t other = 0;
  std::int64_t a = 0, b = 0, c = 0, d = 0;
  std::int64_t cohort = 0;

  // A cohort {a, b, c, d} where d's identity is gone.
  CohortFixture() {
    person = g.person();
    other = g.person();
    a = g.identity(person, g.telegram(), "1");
    b = g.identity(person, g.telegram(), "2");
    c = g.identity(person, g.telegram(), "3");
    d = g.identity(other, g.telegram(), "4");
    g.identity(other, g.telegram(), "5");
    std::vector<std::int64_t> subjects;
    for (const std::int64_t identity : {a, b, c, d}) subjects.push_back(*ensure_owner_join_subject(g.conn(), identity));
    auto made = create_owner_join_cohort(g.conn(), add_event(g, person), 3, "whole_owner", subjects, "active");
    EXPECT_TRUE(made) << made.error().describe();
    cohort = made.value_or(0);
    g.exec("UPDATE owner_join_cohort SET origin_input_kind='owner_identifier', origin_input_id=7 WHERE id=?1", cohort);
  }
  void drop_d() {
    g.exec("DELETE FROM person_identity_link WHERE identity_id=?1", d);
    g.exec("DELETE FROM source_identity WHERE id=?1", d);
  }
};

TEST(OwnerJoinCohorts, RecordedSplitRetiresAndCarvesPieces) {
  CohortFixture f;
  f.drop_d();
  const std::int64_t event = add_event(f.g, f.person);
  ASSERT_TRUE(reconcile_cohorts_for_split(f.g.conn(), {{f.a, f.b}, {f.c}}, CohortSplitMode::record, event, 9));
  EXPECT_EQ(f.g.text("SELECT state FROM owner_join_cohort WHERE id=?1", f.cohort), "retired");
  EXPECT_EQ(f.g.text("SELECT group_concat(c.state||':'||(SELECT COUNT(*) FROM owner_join_member m WHERE "
                     "m.cohort_id=c.id)||':'||c.origin||':'||c.origin_input_kind||c.origin_input_id, ',') "
                     "FROM owner_join_cohort c WHERE c.id > ?1",
                     f.cohort),
            "active:2:whole_owner:owner_identifier7,held:1:whole_owner:owner_identifier7");
  EXPECT_EQ(f.g.query("SELECT COUNT(*) FROM owner_join_delta WHERE event_id=?1", event), 3);
  EXPECT_TRUE(count_identity_graph_violations(f.g.conn()));
}

TEST(OwnerJoinCohorts, SplitModesOverACrossedCohort) {
  struct Case {
    const char* name;
    CohortSplitMode mode;
    bool d_resolves;
    std::optional<StoreErrorKind> refusal;
  };
  const Case cases[] = {
      {"refuse", CohortSplitMode::refuse, false, StoreErrorKind::owner_merge_requires_confirmation},
      {"legacy, d unresolved", CohortSplitMode::legacy, false, std::nullopt},
      {"legacy, d on another person", CohortSplitMode::legacy, true, StoreErrorKind::owner_merge_requires_confirmation},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CohortFixture f;
    if (!c.d_resolves) f.drop_d();
    auto s = reconcile_cohorts_for_split(f.g.conn(), {{f.a, f.b}, {f.c}}, c.mode, add_event(f.g, f.person), 9);
    ASSERT_EQ(s.has_value(), !c.refusal);
    if (c.refusal) {
      EXPECT_EQ(s.error().kind, *c.refusal);
    }
  }
  // A partition that keeps the cohort in one group touches nothing.
  CohortFixture f;
  ASSERT_TRUE(reconcile_cohorts_for_split(f.g.conn(), {{f.a, f.b, f.c}}, CohortSplitMode::refuse));
  EXPECT_EQ(f.g.text("SELECT state FROM owner_join_cohort WHERE id=?1", f.cohort), "active");
}

TEST(OwnerJoinCohorts, TransitionsReplayAndClosure) {
  CohortFixture f;
  auto closed = close_over_live_cohorts(f.g.conn(), {f.a});
  ASSERT_TRUE(closed);
  EXPECT_EQ(*closed, (std::set<std::int64_t>{f.a, f.b, f.c, f.d}));
  auto matches = cohort_replay_pair_matches(f.g.conn(), f.cohort, f.a, f.d, f.other, f.person);
  ASSERT_TRUE(matches);
  EXPECT_TRUE(*matches);
  auto same_person = cohort_replay_pair_matches(f.g.conn(), f.cohort, f.a, f.b, f.person, f.other);
  ASSERT_TRUE(same_person);
  EXPECT_FALSE(*same_person);
  const std::int64_t event = add_event(f.g, f.person);
  ASSERT_TRUE(transition_owner_join_cohort(f.g.conn(), event, f.cohort, "active", "retired"));
  auto again = transition_owner_join_cohort(f.g.conn(), event, f.cohort, "active", "retired");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, StoreErrorKind::merge_undo_not_latest);
  // One identity on both sides makes one subject: no cohort.
  const std::int64_t before = f.g.query("SELECT COUNT(*) FROM owner_join_cohort");
  ASSERT_TRUE(record_merge_cohort(f.g.conn(), event, 9, "whole_owner", {f.a}, {f.a}));
  EXPECT_EQ(f.g.query("SELECT COUNT(*) FROM owner_join_cohort"), before);
}

}  // namespace
}  // namespace velk::graph
