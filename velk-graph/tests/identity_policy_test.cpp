#include "velk-graph/src/person/identity_policy.h"

#include <gtest/gtest.h>

#include <functional>

#include "velk-graph/src/identity_store/identity_graph_checks.h"
#include "velk-graph/src/identity_store/rule_switch.h"
#include "velk-graph/src/merge/person_merge_services.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

std::int64_t revision(test::PersonGraph& g) { return g.query("SELECT revision FROM identity_resolution_state"); }

// An identity whose open link was made by a rule of the system.
std::int64_t rule_linked(test::PersonGraph& g, std::int64_t person, const std::string& external_id,
                         std::string_view rule_id) {
  const std::int64_t id = g.identity(person, g.telegram(), external_id);
  g.exec("UPDATE person_identity_link SET valid_to=1 WHERE identity_id=?1", id);
  g.exec("INSERT INTO person_identity_link(identity_id,person_id,method,rule_id,evidence_strength,actor,valid_from) "
         "VALUES(?1,?2,'identifier',?3,1.0,'system',1)",
         id, person, rule_id);
  return id;
}

TEST(IdentityPolicy, SwitchedOffRulesLeaveOneMarkerPerIdentityInOneBump) {
  test::PersonGraph g;
  const std::int64_t p = g.contact("1");
  const std::int64_t r10 = rule_linked(g, p, "10", "R10.address_book_card.v1");
  const std::int64_t r11 = rule_linked(g, p, "11", "R11.email_name.v1");
  ASSERT_TRUE(set_identity_rule_switch(g.store(), PolicyRule::address_book_card, false));
  ASSERT_TRUE(set_identity_rule_switch(g.store(), PolicyRule::email_name, false));
  auto policy = read_identity_policy(g.conn());
  ASSERT_TRUE(policy);
  EXPECT_EQ(*policy, (IdentityPolicy{false, false}));
  const std::int64_t before = revision(g);
  ASSERT_TRUE(reconcile_identity_policy(g.store(), before, std::nullopt, false, true));
  EXPECT_EQ(revision(g), before + 1);
  for (const auto& [identity, marker] : {std::pair{r10, "owner_undo_r10"}, std::pair{r11, "owner_undo_r11"}}) {
    EXPECT_EQ(g.text("SELECT group_concat(method||'|'||rule_id||'|'||person_id||'|'||(valid_from=(SELECT valid_to "
                     "FROM person_identity_link closed WHERE closed.identity_id=?1 AND closed.actor='system' "
                     "AND closed.rule_id LIKE 'R1%'))) FROM person_identity_link WHERE identity_id=?1 "
                     "AND valid_to IS NULL",
                     identity),
              std::string("bootstrap|") + marker + "|" + std::to_string(p) + "|1");
  }
  EXPECT_TRUE(count_identity_graph_violations(g.conn()));
  auto state = load_rule_switch_state(g.conn(), PolicyRule::address_book_card);
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, (RuleSwitchState{0, false}));
}

TEST(IdentityPolicy, StalenessAndNothingToDo) {
  test::PersonGraph g;
  const std::int64_t p = g.contact("1");
  rule_linked(g, p, "10", "R10.address_book_card.v1");
  // Fresh workspace: the version is recorded even though no link changes.
  ASSERT_TRUE(reconcile_identity_policy(g.store(), revision(g), std::nullopt, true, true));
  EXPECT_EQ(g.query("SELECT applied_resolver_version FROM identity_resolution_state"), kCurrentResolverVersion);
  // Recorded and switches on: nothing to do whatever the revision.
  ASSERT_TRUE(reconcile_identity_policy(g.store(), 12345, std::nullopt, true, true));

  ASSERT_TRUE(set_identity_rule_switch(g.store(), PolicyRule::address_book_card, false));
  const std::int64_t moved_from = revision(g) - 1;
  auto stale = reconcile_identity_policy(g.store(), moved_from, std::nullopt, false, true);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind, StoreErrorKind::stale_cursor);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM person_identity_link WHERE rule_id='owner_undo_r10'"), 0);

  // The journal vouches for the moved revision.
  g.exec("INSERT INTO identity_change_watch(id,token) VALUES('default',9)");
  const std::int64_t seq = g.query("SELECT COALESCE(MAX(seq),0) FROM identity_change_journal");
  auto wrong_token = reconcile_identity_policy(g.store(), moved_from, JournalPosition{8, seq}, false, true);
  ASSERT_FALSE(wrong_token);
  EXPECT_EQ(wrong_token.error().kind, StoreErrorKind::stale_cursor);
  ASSERT_TRUE(reconcile_identity_policy(g.store(), moved_from, JournalPosition{9, seq}, false, true));
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM person_identity_link WHERE rule_id='owner_undo_r10'"), 1);
}

TEST(IdentityPolicy, OnlyARealSwitchChangeDropsPendingCandidatesAndBumps) {
  test::PersonGraph g;
  const std::int64_t a = g.contact("1");
  const std::int64_t b = g.contact("2");
  g.exec("INSERT INTO merge_candidate(person_a,person_b,rule_id,review_rank,reasons_json,state,resolver_version,"
         "created_at) VALUES(?1,?2,'r',0.5,'{}','pending',1,1),(?1,?2,'r2',0.5,'{}','rejected',1,1)",
         std::min(a, b), std::max(a, b));
  const std::int64_t before = revision(g);
  auto same = set_identity_rule_switch(g.store(), PolicyRule::email_name, true);
  ASSERT_TRUE(same);
  EXPECT_EQ(revision(g), before);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM merge_candidate"), 2);
  auto off = set_identity_rule_switch(g.store(), PolicyRule::email_name, false);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->enabled);
  EXPECT_EQ(revision(g), before + 1);
  EXPECT_EQ(g.text("SELECT group_concat(state) FROM merge_candidate"), "rejected");
}

TEST(IdentityRevision, BumpNeedsItsSingleRow) {
  test::PersonGraph g;
  ASSERT_TRUE(bump_identity_revision(g.conn()));
  g.exec("DELETE FROM identity_resolution_state");
  auto missing = bump_identity_revision(g.conn());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, StoreErrorKind::schema_error);
}

TEST(IdentityGraphChecks, CountsEveryDisagreement) {
  struct Case {
    const char* name;
    std::function<void(test::PersonGraph&, std::int64_t person, std::int64_t identity)> damage;
    std::int64_t count;
  };
  const Case cases[] = {
      {"consistent", [](auto&, auto, auto) {}, 0},
      {"link closed without a new one",
       [](auto& g, auto, auto identity) {
         g.exec("UPDATE person_identity_link SET valid_to=2 WHERE identity_id=?1", identity);
       },
       1},
      {"identity of a merged person",
       [](auto& g, auto person, auto) {
         const std::int64_t other = g.contact("9");
         g.exec("UPDATE person SET status='merged', merged_into=?2 WHERE id=?1", person, other);
       },
       1},
      {"active person without identities", [](auto& g, auto, auto) { g.person(); }, 1},
      {"merged person without identities",
       [](auto& g, auto person, auto) {
         const std::int64_t empty = g.person();
         g.exec("UPDATE person SET status='merged', merged_into=?2 WHERE id=?1", empty, person);
       },
       0},
      {"member active in a retired cohort",
       [](auto& g, auto, auto) {
         g.exec("INSERT INTO owner_join_subject(id,key_kind,identity_public_id) VALUES(1,'incarnation','x')");
         g.exec("INSERT INTO owner_join_cohort(id,public_id,created_at,origin,state) "
                "VALUES(1,'00000000-0000-4000-8000-000000000000',1,'legacy','retired')");
         g.exec("INSERT INTO owner_join_member(cohort_id,subject_id,active) VALUES(1,1,1)");
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::PersonGraph g;
    const std::int64_t person = g.contact("1");
    c.damage(g, person, g.query("SELECT id FROM source_identity WHERE person_id=?1", person));
    auto count = identity_graph_violation_count(g.conn());
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, c.count);
    auto check = count_identity_graph_violations(g.conn());
    EXPECT_EQ(check.has_value(), c.count == 0);
  }
}

TEST(IdentityGraphChecks, IntegrityLooksAtForeignKeysFirst) {
  test::PersonGraph g;
  g.contact("1");
  ASSERT_TRUE(verify_graph_integrity(g.conn()));
  // An active person without identities, and a redirect to a missing person.
  const std::int64_t lonely = g.person();
  ASSERT_FALSE(verify_graph_integrity(g.conn()));
  g.exec("PRAGMA foreign_keys=OFF");
  g.exec("INSERT INTO person_redirect(from_person_id,to_person_id,created_at) VALUES(?1,9999,1)", lonely);
  auto dangling = verify_graph_integrity(g.conn());
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error().kind, StoreErrorKind::schema_error);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM pragma_foreign_key_check"), 1);
}

}  // namespace
}  // namespace velk::graph
