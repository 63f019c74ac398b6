#include "velk-graph/src/person/owner_card.h"

#include <gtest/gtest.h>

#include "velk-graph/src/identity_store/identity_graph_checks.h"
#include "velk-graph/src/person/merge_checks.h"
#include "velk-graph/src/person/person_label.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

TEST(OwnerCard, FirstHidingMakesAccountOwnerIdentityCardAnchorAndOneEvent) {
  test::PersonGraph g;
  const std::int64_t person = g.person();
  g.identity(person, g.telegram(), "100");
  g.identity(person, g.telegram(), "101");
  g.identity(person, g.telegram(), "username:bob");
  g.exec("INSERT INTO person_owner_state(person_id,spheres_mask,hidden,hidden_reason,hidden_at,rated_mask,note_count,"
         "caution_count,revision) VALUES(?1,0,1,'deceased',NULL,0,0,0,1)",
         person);
  ASSERT_TRUE(carry_hidden_state_to_card(g.conn(), person, "deceased", 40));
  ASSERT_TRUE(carry_hidden_state_to_card(g.conn(), person, "deceased", 50));
  auto cards = find_person_manual_card(g.conn(), person);
  ASSERT_TRUE(cards);
  ASSERT_EQ(cards->size(), 1u);
  const std::int64_t card = cards->front();
  EXPECT_EQ(g.text("SELECT external_id||'|'||owner_label FROM source_account WHERE platform='manual'"),
            "manual:default|Owner");
  EXPECT_EQ(g.text("SELECT label||'|'||is_owner||'|'||(SELECT kind FROM person WHERE id=source_identity.person_id) "
                   "FROM source_identity WHERE external_id='manual:default'"),
            "Owner|1|owner");
  EXPECT_EQ(g.text("SELECT rule_id FROM person_identity_link WHERE identity_id=?1 AND valid_to IS NULL", card),
            std::string(kHidingCardRuleId));
  // One event, dated by the given time (hidden_at is NULL); anchored to the
  // stable identity with the lower id (no messages anywhere).
  EXPECT_EQ(g.text("SELECT group_concat(state||'|'||reason||'|'||created_at) FROM person_visibility_event"),
            "hidden|deceased|40");
  EXPECT_EQ(g.text("SELECT original_actor||'|'||identity_external_id FROM owner_card_binding WHERE card_identity_id=?1",
                   card),
            "anchor|100");

  // The owner's first note asks for a card without a rule: the hiding link
  // becomes a plain owner link; the card keeps its id and events.
  auto plain = ensure_owner_hiding_card(g.conn(), person);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, card);
  EXPECT_EQ(g.text("SELECT ifnull(rule_id,'none')||'|'||actor||'|'||method FROM person_identity_link "
                   "WHERE identity_id=?1 AND valid_to IS NULL",
                   card),
            "none|owner|manual");
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM person_visibility_event WHERE card_identity_id=?1", card), 1);
  EXPECT_TRUE(count_identity_graph_violations(g.conn()));
}

TEST(OwnerCard, LaterCardEventDatesTheHidingAndHandlesGetNoAnchor) {
  test::PersonGraph g;
  const std::int64_t person = g.person();
  g.identity(person, g.telegram(), "username:only");
  auto card = ensure_owner_hiding_card(g.conn(), person);
  ASSERT_TRUE(card);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM owner_card_binding"), 0);
  g.exec("INSERT INTO person_visibility_event(public_id,card_identity_id,state,created_at) "
         "VALUES('e1',?1,'visible',90)",
         *card);
  ASSERT_TRUE(carry_hidden_state_to_card(g.conn(), person, "other", 30));
  EXPECT_EQ(g.text("SELECT state||'@'||created_at FROM person_visibility_event ORDER BY created_at DESC, id DESC "
                   "LIMIT 1"),
            "hidden@90");
}

TEST(OwnerCard, LabelSnapshots) {
  std::string long_label = "   ";
  for (int i = 0; i < 600; ++i) long_label += "ж";
  const auto cut = label_snapshot_of(long_label);
  ASSERT_TRUE(cut);
  std::string expected;
  for (int i = 0; i < 512; ++i) expected += "ж";
  EXPECT_EQ(*cut, expected);
  EXPECT_FALSE(label_snapshot_of("Без имени"));
  EXPECT_FALSE(label_snapshot_of("  Имя требует подтверждения "));
  EXPECT_FALSE(label_snapshot_of(" \t"));
  EXPECT_EQ(label_snapshot_of(" Anna "), "Anna");
}

TEST(OwnerCard, LabelingInvalidationTakesTheWholeSessionNeverBeforeSelection) {
  test::PersonGraph g;
  const std::int64_t person = g.contact("100");
  auto card = ensure_owner_hiding_card(g.conn(), person);
  ASSERT_TRUE(card);
  const std::int64_t other = g.contact("200");
  auto other_card = ensure_owner_hiding_card(g.conn(), other);
  ASSERT_TRUE(other_card);
  std::string zeros = "[0";
  for (int i = 1; i < 132; ++i) zeros += ",0";
  zeros += "]";
  int slot = 0;
  for (const std::int64_t c : {*card, *other_card}) {
    ++slot;
    g.exec("INSERT INTO labeling_selected_slot(session_id,slot_index,card_identity_id,selected_at,seed_hex,"
           "design_version,frame_population,residual_population,residual_cell_counts_json,priority_count,explore_count,"
           "stratum,cell,inclusion_probability) VALUES('aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa',?1,?2,70,?3,"
           "'proportional-srswor.v1',2,0,?4,2,0,'priority','direct:telegram:recent',1.0)",
           slot, c, std::string(64, 'a'), zeros);
  }
  const std::int64_t persons[] = {person};
  ASSERT_TRUE(invalidate_card_labeling(g.conn(), persons, LabelingInvalidationReason::merged, -5));
  EXPECT_EQ(g.text("SELECT group_concat(invalidated_at||'|'||invalidation_reason) FROM labeling_selected_slot"),
            "70|merged,70|merged");
}

}  // namespace
}  // namespace velk::graph
