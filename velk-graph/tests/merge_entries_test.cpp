#include "velk-graph/src/person/merge_entries.h"

#include <gtest/gtest.h>

#include <string>

#include "velk-graph/src/person/owner_card.h"
#include "velk-graph/src/person/person_merge.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

std::int64_t revision(test::PersonGraph& g) { return g.query("SELECT revision FROM identity_resolution_state"); }

// A finished model run with one model-band merge of b into a. Persons made
// first push the event ids away from the person ids, so a swapped pair of
// ids cannot pass.
struct OneItemRun {
  std::string run_id = "00000000-0000-7000-8000-0000000000a1";
  std::int64_t a = 0;
  std::int64_t b = 0;
  std::int64_t anchor_b = 0;
  std::int64_t event = 0;
  std::int64_t binding = 0;
};

OneItemRun one_item_run(test::PersonGraph& g) {
  OneItemRun r;
  for (int i = 0; i < 7; ++i) g.person();
  r.a = g.person();
  const std::int64_t anchor_a = g.identity(r.a, g.telegram(), "tg-1");
  r.b = g.person();
  r.anchor_b = g.identity(r.b, g.account("linkedin", "li"), "li-1");
  auto merged = execute_person_merge(g.conn(), r.a, r.b,
                                     MergeBasis::anchored(MergeBasisKind::model_band, anchor_a, r.anchor_b),
                                     "model.t7_band.v1", std::nullopt, std::nullopt);
  EXPECT_TRUE(merged) << merged.error().describe();
  r.event = g.query("SELECT MAX(id) FROM merge_event");
  // The owner's card on the merged person bound to the identity that came
  // with b: the undo must not leave it bound across two persons.
  auto card = ensure_owner_hiding_card(g.conn(), r.a);
  EXPECT_TRUE(card) << card.error().describe();
  auto key = load_identity_binding_key(g.conn(), r.anchor_b);
  EXPECT_TRUE(key) << key.error().describe();
  if (card && key) {
    auto s = insert_owner_card_binding(g.conn(), *card, *key, "owner", std::nullopt, 1);
    EXPECT_TRUE(s) << s.error().describe();
  }
  r.binding = g.query("SELECT MAX(id) FROM owner_card_binding WHERE original_actor = 'owner'");
  g.exec("INSERT INTO model_merge_run(public_id,kind,started_at,finished_at,state,merged) "
         "VALUES(?1,'model_auto',10,20,'finished',1)",
         r.run_id);
  g.exec("INSERT INTO model_merge_item(run_id,kind,candidate_id,merge_event_id,probability_bps) "
         "VALUES(?1,'model_auto',100,?2,9500)",
         g.conn().last_insert_rowid(), r.event);
  return r;
}

TEST(MergeEntries, RunItemUndoSettlesBindingsAndRevisionOnce) {
  test::PersonGraph g;
  const OneItemRun r = one_item_run(g);
  ASSERT_NE(r.event, r.a);
  const std::int64_t before = revision(g);

  auto undone = undo_person_merge_run_item(g.store(), r.run_id, r.event);
  ASSERT_TRUE(undone) << undone.error().describe();
  EXPECT_EQ(*undone, MergeItemUndoResult::undone);
  const std::int64_t undo_event = g.query("SELECT MAX(id) FROM merge_event");
  EXPECT_EQ(g.query("SELECT undoes_event_id FROM merge_event WHERE id = ?1", undo_event), r.event);
  EXPECT_EQ(g.query("SELECT undone_event_id FROM model_merge_item WHERE merge_event_id = ?1", r.event), undo_event);
  EXPECT_EQ(g.query("SELECT person_id FROM source_identity WHERE id = ?1", r.anchor_b), r.b);
  EXPECT_EQ(g.query("SELECT removed_at IS NOT NULL FROM owner_card_binding WHERE id = ?1", r.binding), 1);
  EXPECT_EQ(revision(g), before + 1);
  const std::string state = g.text("SELECT state FROM model_merge_run WHERE public_id = ?1", r.run_id);
  EXPECT_EQ(state, "undone");

  // A second call changes nothing and leaves the run as it stands.
  auto again = undo_person_merge_run_item(g.store(), r.run_id, r.event);
  ASSERT_TRUE(again) << again.error().describe();
  EXPECT_EQ(*again, MergeItemUndoResult::already_undone);
  EXPECT_EQ(g.query("SELECT MAX(id) FROM merge_event"), undo_event);
  EXPECT_EQ(revision(g), before + 1);
  EXPECT_EQ(g.text("SELECT state FROM model_merge_run WHERE public_id = ?1", r.run_id), state);
}

TEST(MergeEntries, WholeRunUndoUsesThePersonUndo) {
  test::PersonGraph g;
  const OneItemRun r = one_item_run(g);
  auto tally = undo_person_merge_run(g.store(), r.run_id, g.store().generations(), nullptr);
  ASSERT_TRUE(tally) << tally.error().describe();
  EXPECT_EQ(tally->undone, 1U);
  EXPECT_EQ(g.text("SELECT status FROM person WHERE id = ?1", r.b), "active");
  EXPECT_EQ(g.query("SELECT removed_at IS NOT NULL FROM owner_card_binding WHERE id = ?1", r.binding), 1);
}

TEST(MergeEntries, SamePersonAnswersDecideTheRealCandidate) {
  struct Case {
    SamePersonAnswer answer;
    const char* b_status;
    const char* candidate_state;
    std::int64_t owner_denials;
  };
  const Case cases[] = {
      {SamePersonAnswer::same, "merged", "accepted", 0},
      {SamePersonAnswer::different, "active", "rejected", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.candidate_state);
    test::PersonGraph g;
    const std::int64_t a = g.person();
    const std::int64_t anchor_a = g.identity(a, g.telegram(), "100");
    const std::int64_t b = g.person();
    const std::int64_t anchor_b = g.identity(b, g.account("linkedin", "li"), "li-1");
    g.exec("INSERT INTO merge_candidate(person_a,person_b,anchor_a,anchor_b,rule_id,review_rank,reasons_json,state,"
           "resolver_version,created_at) VALUES(?1,?2,?3,?4,'model.t7_band.v1',0.5,'{}','pending',1,1)",
           a, b, anchor_a, anchor_b);
    const std::int64_t candidate = g.conn().last_insert_rowid();
    auto outcome = answer_same_person(g.store(), "person:" + g.public_id(a), g.public_id(b), c.answer);
    ASSERT_TRUE(outcome) << outcome.error().describe();
    ASSERT_EQ(outcome->changes.size(), 1u);
    EXPECT_EQ(g.text("SELECT status FROM person WHERE id = ?1", b), c.b_status);
    EXPECT_EQ(g.text("SELECT state FROM merge_candidate WHERE id = ?1", candidate), c.candidate_state);
    EXPECT_EQ(g.query("SELECT count(*) FROM owner_cannot_link_binding WHERE owner_denied = 1"), c.owner_denials);
  }
}

TEST(MergeEntries, OwnerAcceptanceRefusesAnUnknownCandidate) {
  test::PersonGraph g;
  auto accepted = accept_candidate_by_owner(g.store(), 42, true);
  ASSERT_FALSE(accepted);
  EXPECT_EQ(accepted.error().kind, StoreErrorKind::invalid_selection);
}

}  // namespace
}  // namespace velk::graph
