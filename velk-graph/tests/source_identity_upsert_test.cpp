#include "velk-graph/src/identity/source_identity_upsert.h"

#include <gtest/gtest.h>

#include "velk-graph/src/identity_store/identity_graph_checks.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

TEST(SourceIdentityUpsert, StrengthFromTheExternalIdsForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"scoped:mailbox:a@x", "scoped"}, {"username:bob", "handle"}, {"ab:card-1", "handle"},
      {"12345", "stable"},              {"Scoped:x", "stable"},     {"Username:bob", "stable"},
      {"AB:card", "stable"},
  };
  for (const auto& [external_id, strength] : cases) EXPECT_EQ(identity_strength_of(external_id), strength) << external_id;
}

TEST(SourceIdentityUpsert, RepeatsWriteNothingAndOwnerFlagOnlyRises) {
  test::PersonGraph g;
  const std::int64_t account = g.telegram();
  auto first = upsert_source_identity(g.conn(), account, "42", "Bob", false);
  ASSERT_TRUE(first) << first.error().describe();
  EXPECT_FALSE(first->is_owner);
  const std::int64_t person = g.query("SELECT person_id FROM source_identity WHERE id=?1", first->identity_id);
  EXPECT_EQ(g.text("SELECT kind||'|'||method||'|'||evidence_strength FROM person JOIN person_identity_link "
                   "ON person_identity_link.person_id=person.id WHERE person.id=?1",
                   person),
            "contact|bootstrap|0.0");
  // Version-7 public id.
  EXPECT_EQ(g.text("SELECT substr(public_id,15,1) FROM source_identity WHERE id=?1", first->identity_id), "7");

  g.exec("CREATE TEMP TABLE updates(n INTEGER)");
  g.exec("CREATE TEMP TRIGGER count_updates AFTER UPDATE ON source_identity BEGIN INSERT INTO updates VALUES(1); END");
  auto same = upsert_source_identity(g.conn(), account, "42", "Bob", false);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, *first);
  auto unlabelled = upsert_source_identity(g.conn(), account, "42", std::nullopt, false);
  ASSERT_TRUE(unlabelled);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM updates"), 0);
  EXPECT_EQ(g.text("SELECT label FROM source_identity WHERE id=?1", first->identity_id), "Bob");
  ASSERT_TRUE(upsert_source_identity(g.conn(), account, "42", "Robert", false));
  EXPECT_EQ(g.text("SELECT label FROM source_identity WHERE id=?1", first->identity_id), "Robert");

  // Becoming the owner's moves it onto a new owner person; the emptied
  // contact is retired into it.
  auto owned = upsert_source_identity(g.conn(), account, "42", std::nullopt, true);
  ASSERT_TRUE(owned);
  EXPECT_TRUE(owned->is_owner);
  const std::int64_t owner = g.query("SELECT person_id FROM source_identity WHERE id=?1", first->identity_id);
  EXPECT_EQ(g.text("SELECT kind FROM person WHERE id=?1", owner), "owner");
  EXPECT_EQ(g.text("SELECT status||'>'||merged_into FROM person WHERE id=?1", person),
            "merged>" + std::to_string(owner));
  EXPECT_EQ(g.query("SELECT to_person_id FROM person_redirect WHERE from_person_id=?1", person), owner);
  auto lowered = upsert_source_identity(g.conn(), account, "42", std::nullopt, false);
  ASSERT_TRUE(lowered);
  EXPECT_TRUE(lowered->is_owner);
  // A second owner identity joins the same owner person.
  auto other = upsert_source_identity(g.conn(), g.account("linkedin", "li"), "me", "Me", true);
  ASSERT_TRUE(other);
  EXPECT_EQ(g.query("SELECT person_id FROM source_identity WHERE id=?1", other->identity_id), owner);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM person WHERE kind='owner'"), 1);
  EXPECT_TRUE(count_identity_graph_violations(g.conn()));
}

TEST(SourceIdentityUpsert, StoredStrengthIsKept) {
  test::PersonGraph g;
  const std::int64_t person = g.person();
  const std::int64_t id = g.identity(person, g.telegram(), "77", "handle");
  auto again = upsert_source_identity(g.conn(), g.telegram(), "77", "x", false);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->identity_id, id);
  EXPECT_EQ(g.text("SELECT strength FROM source_identity WHERE id=?1", id), "handle");
}

TEST(SourceChangeSequence, CoveredAndUncoveredBumps) {
  test::PersonGraph g;
  const std::int64_t revision = g.query("SELECT revision FROM identity_resolution_state");
  ASSERT_TRUE(bump_covered_source_change_seq(g.conn()));
  EXPECT_EQ(g.text("SELECT seq||','||covered_seq||','||last_uncovered_seq FROM source_change_state"), "1,1,0");
  ASSERT_TRUE(bump_source_change_seq(g.conn()));
  EXPECT_EQ(g.text("SELECT seq||','||covered_seq||','||last_uncovered_seq FROM source_change_state"), "2,1,2");
  EXPECT_EQ(g.query("SELECT revision FROM identity_resolution_state"), revision + 2);
}

}  // namespace
}  // namespace velk::graph
