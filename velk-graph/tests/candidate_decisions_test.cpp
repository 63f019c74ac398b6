#include "velk-graph/src/person/candidate_decisions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "velk-graph/src/person/person_merge.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

struct Pair {
  std::int64_t a = 0;
  std::int64_t b = 0;
  std::int64_t anchor_a = 0;
  std::int64_t anchor_b = 0;
};

Pair two_contacts(test::PersonGraph& g, std::string_view kind_a = "contact") {
  Pair p;
  p.a = g.person(kind_a);
  p.anchor_a = g.identity(p.a, g.telegram(), "100");
  p.b = g.person();
  p.anchor_b = g.identity(p.b, g.account("linkedin", "li"), "li-1");
  return p;
}

std::int64_t candidate(test::PersonGraph& g, const Pair& p, const char* rule = "model.t7_band.v1",
                       const char* state = "pending") {
  g.exec("INSERT INTO merge_candidate(person_a,person_b,anchor_a,anchor_b,rule_id,review_rank,reasons_json,state,"
         "resolver_version,created_at) VALUES(?1,?2,?3,?4,?5,0.5,'{}',?6,1,1)",
         p.a, p.b, p.anchor_a, p.anchor_b, rule, state);
  return g.conn().last_insert_rowid();
}

std::int64_t revision(test::PersonGraph& g) { return g.query("SELECT revision FROM identity_resolution_state"); }

TEST(CandidateDecisions, AcceptMergesOnceAndAnswersTheHolderAfterwards) {
  test::PersonGraph g;
  const Pair p = two_contacts(g);
  const std::int64_t id = candidate(g, p);
  const std::int64_t before = revision(g);
  auto accepted = accept_candidate_merge(g.conn(), id, false, CandidateAcceptMode::owner);
  ASSERT_TRUE(accepted) << accepted.error().describe();
  ASSERT_TRUE(accepted->merge_event_id);
  EXPECT_EQ(g.text("SELECT rule_id FROM merge_event WHERE id=?1", *accepted->merge_event_id), "owner.candidate.v1");
  EXPECT_EQ(g.text("SELECT state FROM merge_candidate WHERE id=?1", id), "accepted");
  EXPECT_EQ(revision(g), before + 1);

  // The survivor is merged away since: the second accept follows it.
  const std::int64_t third = g.person();
  g.identity(third, g.account("twitter", "tw"), "tw-3");
  g.identity(third, g.account("twitter", "tw"), "tw-4");
  g.identity(third, g.account("whatsapp", "wa"), "wa-3");
  auto outer = execute_person_merge(g.conn(), accepted->person.id, third, MergeBasis::of(MergeBasisKind::owner_decision),
                                    "owner.candidate.v1", third, std::nullopt);
  ASSERT_TRUE(outer) << outer.error().describe();
  auto again = accept_candidate_merge(g.conn(), id, false, CandidateAcceptMode::owner_batch);
  ASSERT_TRUE(again) << again.error().describe();
  EXPECT_FALSE(again->merge_event_id);
  EXPECT_EQ(again->person.id, third);
  // An automatic mode never re-answers an accepted candidate.
  auto automatic = accept_candidate_merge(g.conn(), id, false, CandidateAcceptMode::model_band);
  ASSERT_FALSE(automatic);
  EXPECT_EQ(automatic.error().kind, StoreErrorKind::merge_conflict);
}

TEST(CandidateDecisions, AcceptRefusals) {
  struct Case {
    const char* name;
    std::function<std::int64_t(test::PersonGraph&)> setup;
    bool confirmed;
    StoreErrorKind expected;
  };
  const Case cases[] = {
      {"no such candidate", [](auto&) { return std::int64_t{999}; }, true, StoreErrorKind::invalid_selection},
      {"anchor moved to a third person",
       [](test::PersonGraph& g) {
         const Pair p = two_contacts(g);
         const std::int64_t id = candidate(g, p);
         const std::int64_t third = g.contact("300");
         g.exec("UPDATE source_identity SET person_id=?1 WHERE id=?2", third, p.anchor_b);
         return id;
       },
       true, StoreErrorKind::merge_conflict},
      {"owner's person without confirmation",
       [](test::PersonGraph& g) { return candidate(g, two_contacts(g, "owner"), "owner.candidate.v1"); }, false,
       StoreErrorKind::owner_merge_requires_confirmation},
      {"rejected before",
       [](test::PersonGraph& g) { return candidate(g, two_contacts(g), "model.t7_band.v1", "rejected"); }, true,
       StoreErrorKind::merge_conflict},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::PersonGraph g;
    const std::int64_t id = c.setup(g);
    const std::int64_t events = g.query("SELECT COUNT(*) FROM merge_event");
    auto result = accept_candidate_merge(g.conn(), id, c.confirmed, CandidateAcceptMode::owner);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.expected);
    EXPECT_EQ(g.query("SELECT COUNT(*) FROM merge_event"), events);
  }
  test::PersonGraph g;
  const std::int64_t id = candidate(g, two_contacts(g, "owner"), "owner.candidate.v1");
  EXPECT_TRUE(accept_candidate_merge(g.conn(), id, true, CandidateAcceptMode::owner));
}

TEST(CandidateDecisions, RejectHardensTheDenialAndSupersedesThePair) {
  test::PersonGraph g;
  const Pair p = two_contacts(g);
  // A soft denial of the same pair left by an earlier model undo.
  g.exec("INSERT INTO cannot_link(identity_a,identity_b,created_at,model_merge_undo) VALUES(?1,?2,1,1)",
         std::min(p.anchor_a, p.anchor_b), std::max(p.anchor_a, p.anchor_b));
  const std::int64_t id = candidate(g, p);
  const std::int64_t other = candidate(g, p, "rule.unique_name.v1");
  const std::int64_t before = revision(g);
  ASSERT_TRUE(reject_candidate_pair(g.store(), id));
  EXPECT_EQ(g.text("SELECT identity_a||'-'||identity_b||':'||model_merge_undo FROM cannot_link"),
            std::to_string(std::min(p.anchor_a, p.anchor_b)) + "-" + std::to_string(std::max(p.anchor_a, p.anchor_b)) +
                ":0");
  EXPECT_EQ(g.query("SELECT owner_denied FROM owner_cannot_link_binding"), 1);
  EXPECT_EQ(g.text("SELECT group_concat(state, ',') FROM (SELECT state FROM merge_candidate ORDER BY id)"),
            "rejected,superseded");
  EXPECT_EQ(revision(g), before + 1);
  // A second reject changes nothing; a superseded one is a conflict.
  ASSERT_TRUE(reject_candidate_pair(g.store(), id));
  EXPECT_EQ(revision(g), before + 1);
  auto superseded = reject_candidate_pair(g.store(), other);
  ASSERT_FALSE(superseded);
  EXPECT_EQ(superseded.error().kind, StoreErrorKind::merge_conflict);
  auto invalid = reject_candidate_pair(g.store(), 0);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind, StoreErrorKind::invalid_selection);
}

TEST(CandidateDecisions, OwnerEditsAreFoundInEveryForm) {
  struct Case {
    const char* name;
    std::function<void(test::PersonGraph&, std::int64_t)> touch;
    bool expected;
  };
  const Case cases[] = {
      {"untouched", [](auto&, std::int64_t) {}, false},
      {"manual card", [](test::PersonGraph& g, std::int64_t p) { g.identity(p, g.account("manual", "m"), "card-1"); },
       true},
      {"owner edit time",
       [](test::PersonGraph& g, std::int64_t p) {
         g.exec("INSERT INTO person_owner_state(person_id,spheres_mask,hidden,rated_mask,note_count,caution_count,revision,"
                "last_owner_edit_at) VALUES(?1,0,0,0,0,0,1,5)", p);
       },
       true},
      {"owner link",
       [](test::PersonGraph& g, std::int64_t p) {
         g.exec("INSERT INTO source_identity(public_id,account_id,external_id,is_owner,strength,person_id) "
                "VALUES('pid-owned',?1,'li-9',0,'stable',?2)",
                g.account("linkedin", "li"), p);
         const std::int64_t i = g.conn().last_insert_rowid();
         g.exec("INSERT INTO person_identity_link(identity_id,person_id,method,evidence_strength,actor,valid_from) "
                "VALUES(?1,?2,'manual',1.0,'owner',1)",
                i, p);
       },
       true},
      {"owner merge",
       [](test::PersonGraph& g, std::int64_t p) {
         g.exec("INSERT INTO merge_event(kind,actor,rule_id,survivor_person_id,payload_json,created_at) "
                "VALUES('merge','owner','owner.candidate.v1',?1,'{}',1)",
                p);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::PersonGraph g;
    const std::int64_t p = g.contact("100");
    c.touch(g, p);
    auto edited = person_has_owner_edits(g.conn(), p);
    ASSERT_TRUE(edited) << edited.error().describe();
    EXPECT_EQ(*edited, c.expected);
  }
}

}  // namespace
}  // namespace velk::graph
