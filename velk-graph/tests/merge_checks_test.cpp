#include "velk-graph/src/person/merge_checks.h"

#include <gtest/gtest.h>

#include <functional>

#include "velk-graph/src/person/owner_card.h"
#include "velk-graph/src/person/owner_join_cohorts.h"
#include "velk-graph/src/person/person_merge.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

TEST(MergeChecks, ConflictingStableIdentities) {
  struct Case {
    const char* name;
    std::function<void(test::PersonGraph&, std::int64_t a, std::int64_t b)> setup;
    bool apple_exempt;
    bool conflict;
  };
  const Case cases[] = {
      {"different Telegram accounts",
       [](auto& g, auto a, auto b) {
         g.identity(a, g.telegram(), "1");
         g.identity(b, g.telegram(), "2");
       },
       false, true},
      {"the same Telegram account on two phones",
       [](auto& g, auto a, auto b) {
         g.identity(a, g.telegram(), "1");
         g.identity(b, g.account("telegram", "second"), "1");
       },
       false, false},
      {"handles never conflict",
       [](auto& g, auto a, auto b) {
         g.identity(a, g.telegram(), "username:a");
         g.identity(b, g.telegram(), "username:b");
       },
       false, false},
      {"two hiding cards",
       [](auto& g, auto a, auto b) {
         g.identity(a, g.telegram(), "username:a");
         g.identity(b, g.telegram(), "username:b");
         ASSERT_TRUE(ensure_owner_hiding_card(g.conn(), a, kHidingCardRuleId));
         ASSERT_TRUE(ensure_owner_hiding_card(g.conn(), b, kHidingCardRuleId));
       },
       false, false},
      {"plain cards without identifiers",
       [](auto& g, auto a, auto b) {
         g.identity(a, g.telegram(), "username:a");
         g.identity(b, g.telegram(), "username:b");
         ASSERT_TRUE(ensure_owner_hiding_card(g.conn(), a));
         ASSERT_TRUE(ensure_owner_hiding_card(g.conn(), b));
       },
       false, false},
      {"plain cards carrying identifiers",
       [](auto& g, auto a, auto b) {
         g.identity(a, g.telegram(), "username:a");
         g.identity(b, g.telegram(), "username:b");
         g.exec("INSERT INTO identifier(id,kind,value_norm,norm_version) VALUES(1,'phone','+1',1)");
         int n = 0;
         for (const std::int64_t person : {a, b}) {
           auto card = ensure_owner_hiding_card(g.conn(), person);
           ASSERT_TRUE(card);
           g.exec("INSERT INTO identity_identifier(identity_id,identifier_id,provenance,display_value,observation_key) "
                  "VALUES(?1,1,'owner','+1',?2)",
                  *card, "k" + std::to_string(++n));
         }
       },
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::PersonGraph g;
    const std::int64_t a = g.person();
    const std::int64_t b = g.person();
    c.setup(g, a, b);
    auto conflict = has_conflicting_stable_identities(g.conn(), a, b, c.apple_exempt);
    ASSERT_TRUE(conflict) << conflict.error().describe();
    EXPECT_EQ(*conflict, c.conflict);
  }
}

TEST(MergeChecks, AnchorsAndPersons) {
  test::PersonGraph g;
  const std::int64_t a = g.contact("1");
  const std::int64_t b = g.contact("2");
  const std::int64_t x = g.query("SELECT id FROM source_identity WHERE person_id=?1", a);
  const std::int64_t y = g.query("SELECT id FROM source_identity WHERE person_id=?1", b);
  const std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> refused[] = {
      {x, x}, {x, std::nullopt}, {0, y}, {y, x}};
  for (const auto& [anchor_a, anchor_b] : refused) {
    auto r = validate_merge_anchors(g.conn(), a, b, anchor_a, anchor_b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, StoreErrorKind::merge_conflict);
  }
  auto ok = validate_merge_anchors(g.conn(), a, b, x, y);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::pair<std::int64_t, std::int64_t>{x, y}));

  auto loaded = load_merge_person(g.conn(), a);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->stable_identity_count, 1);
  g.exec("UPDATE person SET status='merged', merged_into=?2 WHERE id=?1", a, b);
  auto merged = load_merge_person(g.conn(), a);
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().kind, StoreErrorKind::person_not_found);
}

TEST(MergeChecks, ResetDropsQueuedWorkAndMarksLayers) {
  test::PersonGraph g;
  const std::int64_t person = g.contact("1");
  g.exec("INSERT INTO llm_task(kind,person_id,priority_class,model_key,prompt_version,created_at,updated_at) "
         "VALUES('t2',?1,1,'m','p',1,1),('t5',?1,1,'m','p',1,1)",
         person);
  g.exec("INSERT INTO derived_layer_state(layer,version,rows_written,rebuilt_at) VALUES('interaction_edge',1,0,1)");
  g.exec("UPDATE person SET updated_at=1 WHERE id=?1", person);
  ASSERT_TRUE(reset_person_after_identity_move(g.conn(), person));
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM llm_task"), 0);
  EXPECT_EQ(g.text("SELECT group_concat(layer) FROM (SELECT layer FROM person_dirty_layer WHERE person_id=?1 "
                   "ORDER BY layer)",
                   person),
            "context,group,relationship,tier");
  EXPECT_GT(g.query("SELECT updated_at FROM person WHERE id=?1", person), 1);
}

TEST(MergeChecks, OwnerIdentityRuleMergesIntoTheOwnerOnlyWhenMirrored) {
  for (const bool mirrored : {true, false}) {
    SCOPED_TRACE(mirrored ? "mirrored" : "one unmatched identity");
    test::PersonGraph g;
    const std::int64_t owner = g.person("owner");
    g.identity(owner, g.telegram(), "1", std::nullopt, true);
    g.identity(owner, g.account("linkedin", "li"), "me");
    g.identity(owner, g.account("facebook", "fb"), "a");
    g.identity(owner, g.account("facebook", "fb"), "b");
    const std::int64_t other = g.person();
    g.identity(other, g.account("telegram", "second"), "1");
    // The owner's Facebook "a" differs from the other's "b": a conflict for
    // every other rule, not for this one while "b" is the owner's too.
    g.identity(other, g.account("facebook", "fb-export"), "b");
    g.identity(other, g.account("linkedin", "li-export"), mirrored ? "me" : "someone");
    auto merged = execute_person_merge(g.conn(), other, owner, MergeBasis::of(MergeBasisKind::resolver_rule),
                                       "R2.owner_identity.v1", std::nullopt, std::nullopt);
    if (mirrored) {
      ASSERT_TRUE(merged) << merged.error().describe();
      EXPECT_EQ(merged->id, owner);
      EXPECT_EQ(g.text("SELECT DISTINCT method FROM person_identity_link WHERE merge_event_id IS NOT NULL"),
                "owner_identity");
    } else {
      ASSERT_FALSE(merged);
      EXPECT_EQ(merged.error().kind, StoreErrorKind::merge_conflict);
    }
  }
}

TEST(MergeChecks, SubjectsByIdentityKind) {
  test::PersonGraph g;
  const std::int64_t p = g.person();
  const std::int64_t stable = g.identity(p, g.telegram(), "1");
  const std::int64_t handle = g.identity(p, g.telegram(), "username:x");
  auto first = ensure_owner_join_subject(g.conn(), stable);
  auto again = ensure_owner_join_subject(g.conn(), stable);
  auto by_public_id = ensure_owner_join_subject(g.conn(), handle);
  ASSERT_TRUE(first && again && by_public_id);
  EXPECT_EQ(*first, *again);
  EXPECT_EQ(g.text("SELECT key_kind||'|'||ifnull(identity_external_id,identity_public_id) FROM owner_join_subject "
                   "WHERE id=?1",
                   *first),
            "external|1");
  EXPECT_EQ(g.text("SELECT key_kind FROM owner_join_subject WHERE id=?1", *by_public_id), "incarnation");
  auto missing = ensure_owner_join_subject(g.conn(), 9999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, StoreErrorKind::database_error);
}

}  // namespace
}  // namespace velk::graph
