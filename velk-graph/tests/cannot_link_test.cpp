#include "velk-graph/src/person/cannot_link.h"

#include <gtest/gtest.h>

#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

TEST(OwnerDenialPairs, AnchorPairsFirstThenSmallestCrossingPairsUpToTheCap) {
  // Three groups with anchors 5, 9 and 2.
  const IdentityGroups groups{{5, 6}, {9, 10}, {2, 3}};
  std::set<IdentityPair> crossing{{2, 5}, {3, 6}};
  auto small = select_owner_denial_pairs(groups, crossing);
  EXPECT_EQ(small.pairs, (std::vector<IdentityPair>{{5, 9}, {2, 5}, {2, 9}, {3, 6}}));
  EXPECT_EQ(small.dropped, 0u);

  std::set<IdentityPair> many;
  for (std::int64_t i = 0; i < 1100; ++i) many.insert({1000 + i, 5000 + i});
  auto capped = select_owner_denial_pairs(groups, many);
  ASSERT_EQ(capped.pairs.size(), 1024u);
  EXPECT_EQ(capped.dropped, 79u);
  // The 1,021 kept crossing pairs are the smallest ones.
  EXPECT_EQ(capped.pairs[3], (IdentityPair{1000, 5000}));
  EXPECT_EQ(capped.pairs.back(), (IdentityPair{2020, 6020}));
}

TEST(CannotLink, CrossingPairsUseOnlyNonGenericIdentifiersAndSameExternalIds) {
  test::PersonGraph g;
  const std::int64_t p = g.person();
  const std::int64_t a = g.identity(p, g.telegram(), "100");
  const std::int64_t b = g.identity(p, g.telegram(), "200");
  const std::int64_t c = g.identity(p, g.account("telegram", "second-phone"), "100");
  g.exec("INSERT INTO identifier(id,kind,value_norm,norm_version,policy_generic) VALUES(1,'phone','+1555',1,0),"
         "(2,'email','info@x.test',1,1)");
  for (const std::int64_t identity : {a, b}) {
    for (const int identifier : {1, 2}) {
      g.exec("INSERT INTO identity_identifier(identity_id,identifier_id,provenance,display_value,observation_key) "
             "VALUES(?1,?2,'archive','v',?3)",
             identity, identifier, "k" + std::to_string(identity) + "-" + std::to_string(identifier));
    }
  }
  auto pairs = identity_crossing_pairs(g.conn(), {{a}, {b, c}});
  ASSERT_TRUE(pairs) << pairs.error().describe();
  // a-b share the phone (the generic e-mail does not count); a-c share
  // platform and external id.
  EXPECT_EQ(*pairs, (std::set<IdentityPair>{{a, b}, {a, c}}));
}

TEST(CannotLink, BindingsGainFlagsAndRestoreAfterReimport) {
  test::PersonGraph g;
  const std::int64_t p = g.contact("100");
  const std::int64_t q = g.contact("200");
  const std::int64_t x = g.query("SELECT id FROM source_identity WHERE person_id=?1", p);
  const std::int64_t y = g.query("SELECT id FROM source_identity WHERE person_id=?1", q);
  const IdentityPair pair{x, y};
  auto inserted = insert_owner_denial_pairs(g.conn(), std::span(&pair, 1), 7);
  ASSERT_TRUE(inserted);
  EXPECT_EQ(inserted->size(), 1u);
  auto again = insert_owner_denial_pairs(g.conn(), std::span(&pair, 1), 8);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  const std::string created = g.text("SELECT created_at FROM owner_cannot_link_binding");
  ASSERT_TRUE(upsert_cannot_link_binding(g.conn(), y, x, true));
  EXPECT_EQ(g.text("SELECT model_merge_undo||owner_denied||'@'||created_at FROM owner_cannot_link_binding"),
            "11@" + created);
  ASSERT_TRUE(upsert_cannot_link_binding(g.conn(), x, y, false));
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM owner_cannot_link_binding"), 1);

  // The identity is deleted and imported again under a new id.
  g.exec("DELETE FROM person_identity_link WHERE identity_id=?1", y);
  g.exec("DELETE FROM source_identity WHERE id=?1", y);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM cannot_link"), 0);
  const std::int64_t again_y = g.identity(q, g.telegram(), "200");
  auto restored = restore_cannot_links_from_bindings(g.conn());
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, 1);
  EXPECT_EQ(g.text("SELECT identity_a||'-'||identity_b||'-'||model_merge_undo FROM cannot_link"),
            std::to_string(x) + "-" + std::to_string(again_y) + "-0");
  auto blocked = persons_have_cannot_link(g.conn(), q, p);
  ASSERT_TRUE(blocked);
  EXPECT_TRUE(*blocked);

  // Never between two identities of one person.
  g.exec("DELETE FROM cannot_link");
  g.exec("UPDATE person_identity_link SET valid_to=2 WHERE identity_id=?1", again_y);
  g.exec("INSERT INTO person_identity_link(identity_id,person_id,method,evidence_strength,actor,valid_from) "
         "VALUES(?1,?2,'manual',1.0,'owner',2)",
         again_y, p);
  g.exec("UPDATE source_identity SET person_id=?1 WHERE id=?2", p, again_y);
  restored = restore_cannot_links_from_bindings(g.conn());
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, 0);
}

TEST(CannotLink, EqualExternalKeysGetNoBinding) {
  test::PersonGraph g;
  const std::int64_t p = g.contact("100");
  const std::int64_t x = g.query("SELECT id FROM source_identity WHERE person_id=?1", p);
  ASSERT_TRUE(upsert_cannot_link_binding(g.conn(), x, x, false));
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM owner_cannot_link_binding"), 0);
  auto missing = ordered_binding_keys(g.conn(), x, 9999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, StoreErrorKind::database_error);
}

}  // namespace
}  // namespace velk::graph
