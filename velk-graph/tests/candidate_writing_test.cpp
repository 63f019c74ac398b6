#include "velk-graph/src/merge_candidate/candidate_writing.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

using identity::CandidateSide;
using identity::MergeCandidate;
using identity::ReasonCode;
using identity::RuleId;

constexpr std::int64_t kNow = 1'700'000'000;

CandidateSide person_side(std::int64_t id) { return {CandidateSide::Kind::person, id}; }

struct Fixture {
  test::PersonGraph g;
  std::int64_t p1 = 0, p2 = 0, i1 = 0, i2 = 0;
  PersonAssignments assignments;
  CandidateSkips skips;

  Fixture() {
    p1 = g.person();
    i1 = g.identity(p1, g.telegram(), "user:1");
    p2 = g.person();
    i2 = g.identity(p2, g.account("gmail", "me@example.org"), "user:2");
  }
  // Side b first, so the writer must order the pair itself.
  MergeCandidate candidate(RuleId rule = RuleId::name_only_v2, std::uint16_t rank = 6500) const {
    MergeCandidate c;
    c.key = {person_side(p2), person_side(p1), i2, i1, rule};
    c.review_rank = rank;
    c.reasons = {ReasonCode::exact_name};
    c.evidence_ids = {};
    return c;
  }
  std::expected<CandidateBatchCounts, ComponentFailure> write(const std::vector<MergeCandidate>& list) {
    std::vector<CandidateWork> work;
    for (const auto& c : list) work.push_back({&c, false});
    return write_candidate_batch(g.conn(), work, assignments, skips, kNow);
  }
  std::int64_t review_revision() { return g.query("SELECT review_revision FROM identity_resolution_state"); }
  std::string row() {
    return g.text(
        "SELECT state||'|'||anchor_a||'|'||anchor_b||'|'||review_rank||'|'||reasons_json||'|'||"
        "COALESCE(decided_at,'-') FROM merge_candidate ORDER BY id LIMIT 1");
  }
  void insert_row(std::string_view state, std::string_view reasons, double rank, std::int64_t version) {
    g.exec(
        "INSERT INTO merge_candidate(person_a,person_b,anchor_a,anchor_b,rule_id,review_rank,reasons_json,state,"
        "resolver_version,created_at,decided_at) VALUES(?1,?2,?3,?4,'R8.name_only.v2',?5,?6,?7,?8,1,"
        "CASE WHEN ?7='pending' THEN NULL ELSE 5 END)",
        p1, p2, i1, i2, rank, reasons, state, version);
  }
};

const std::string kWritten =
    R"({"evidenceIds":[],"identifierWitnessV1":[1,2],"nameWitnessV1":[1,2],"reasons":["exact_name"]})";

TEST(CandidateWritingTest, WritesOrderedPairsAndLeavesEqualRowsAlone) {
  Fixture f;
  ASSERT_EQ(f.i1, 1);
  auto first = f.write({f.candidate()});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->written, 1u);
  EXPECT_EQ(f.row(), "pending|1|2|0.65|" + kWritten + "|-");
  EXPECT_EQ(f.g.query("SELECT person_a FROM merge_candidate"), f.p1);
  const auto revision = f.review_revision();

  // The same proposal again: counted, not rewritten, no revision bump.
  auto again = f.write({f.candidate()});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->written, 1u);
  EXPECT_EQ(f.review_revision(), revision);

  // Rescoring's additions with the same base rank do not make it differ.
  f.g.exec("UPDATE merge_candidate SET review_rank=0.9, reasons_json=?1",
           R"({"baseRankBps":6500,"evidenceIds":[],"identifierWitnessV1":[1,2],"nameWitnessV1":[1,2],)"
           R"("reasons":["exact_name"],"scoreV1":{"score":0.9}})");
  ASSERT_TRUE(f.write({f.candidate()}));
  EXPECT_EQ(f.g.query("SELECT review_rank=0.9 FROM merge_candidate"), 1);
  EXPECT_EQ(f.review_revision(), revision);

  // A new rank rewrites the row and raises the review revision once.
  ASSERT_TRUE(f.write({f.candidate(RuleId::name_only_v2, 7000)}));
  EXPECT_EQ(f.row(), "pending|1|2|0.7|" + kWritten + "|-");
  EXPECT_EQ(f.review_revision(), revision + 1);
}

TEST(CandidateWritingTest, OwnerDecisionsAndSkips) {
  const auto version = static_cast<std::int64_t>(identity::kResolverVersion);
  struct Case {
    const char* name;
    std::function<void(Fixture&)> arrange;
    std::uint64_t written;
    std::uint64_t journal_skipped;
    std::string state;  // of the first row, "" when none
  };
  const std::vector<Case> cases = {
      {"accepted returns to pending", [&](Fixture& f) { f.insert_row("accepted", kWritten, 0.65, version); }, 1, 0,
       "pending|1|2|0.65|" + kWritten + "|-"},
      {"rejected by an older resolver stays",
       [&](Fixture& f) { f.insert_row("rejected", "{\"reasons\":[]}", 0.5, 7); }, 0, 0,
       "rejected|1|2|0.5|{\"reasons\":[]}|5"},
      {"cannot-link keeps the pair apart",
       [](Fixture& f) {
         f.g.exec("INSERT INTO cannot_link(identity_a,identity_b,created_at) VALUES(?1,?2,1)", f.i1, f.i2);
       },
       0, 0, ""},
      {"held back side", [](Fixture& f) { f.skips.held.insert(person_side(f.p2)); }, 0, 0, ""},
      {"dirty anchor", [](Fixture& f) { f.skips.dirty_identities.insert(f.i1); }, 0, 1, ""},
      {"dirty person", [](Fixture& f) { f.skips.dirty_persons.insert(f.p1); }, 0, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.arrange(f);
    auto written = f.write({f.candidate()});
    ASSERT_TRUE(written) << written.error().detail;
    EXPECT_EQ(written->written, c.written);
    EXPECT_EQ(f.skips.journal_skipped, c.journal_skipped);
    if (c.state.empty()) {
      EXPECT_EQ(f.g.query("SELECT COUNT(*) FROM merge_candidate"), 0);
    } else {
      EXPECT_EQ(f.row(), c.state);
    }
  }
}

TEST(CandidateWritingTest, RefusedProposalsFailTheBatch) {
  struct Case {
    const char* name;
    std::function<MergeCandidate(Fixture&)> make;
    ComponentFailure::Kind kind;
    StoreErrorKind error;
  };
  const std::vector<Case> cases = {
      {"unassigned new component",
       [](Fixture& f) {
         auto c = f.candidate();
         c.key.side_a = {CandidateSide::Kind::new_component, f.i2};
         return c;
       },
       ComponentFailure::Kind::invalid_plan, StoreErrorKind::internal_error},
      {"both sides one person",
       [](Fixture& f) {
         auto c = f.candidate();
         c.key.side_a = person_side(f.p1);
         return c;
       },
       ComponentFailure::Kind::store, StoreErrorKind::invalid_selection},
      {"rank above 10000", [](Fixture& f) { return f.candidate(RuleId::name_only_v2, 10001); },
       ComponentFailure::Kind::store, StoreErrorKind::invalid_selection},
      {"anchor moved away",
       [](Fixture& f) {
         auto c = f.candidate();
         c.key.anchor_a = f.i1;  // i1 sits on p1, not on side a's p2
         c.key.anchor_b = f.i2;
         return c;
       },
       ComponentFailure::Kind::store, StoreErrorKind::merge_conflict},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    auto failed = f.write({c.make(f)});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, c.kind);
    if (c.kind == ComponentFailure::Kind::store) {
      EXPECT_EQ(failed.error().error.kind, c.error);
    }
  }
}

TEST(CandidateWritingTest, RetirementSupersedesStaleAndOldVersionsAndSetsFlags) {
  Fixture f;
  const auto version = static_cast<std::int64_t>(identity::kResolverVersion);
  f.insert_row("pending", kWritten, 0.65, version);
  const auto p3 = f.g.person();
  const auto i3 = f.g.identity(p3, f.g.telegram(), "user:3");
  f.g.exec(
      "INSERT INTO merge_candidate(person_a,person_b,anchor_a,anchor_b,rule_id,review_rank,reasons_json,state,"
      "resolver_version,created_at) VALUES(?1,?2,?3,?4,'R8.name_only.v1',0.5,'{\"reasons\":[]}','pending',7,1)",
      f.p1, p3, f.i1, i3);
  const auto old = f.g.query("SELECT id FROM merge_candidate WHERE resolver_version=7");
  f.g.exec(
      "INSERT INTO merge_candidate_assessment(candidate_id,model,prompt_version,input_sha256,probability,"
      "reasons_json,created_at) VALUES(?1,'m','p',?2,0.5,'{}',1)",
      old, std::string(64, 'a'));
  f.g.exec("INSERT INTO identifier(kind,value_norm,norm_version) VALUES('phone','+15550001',2)");
  const auto identifier = f.g.conn().last_insert_rowid();

  identity::ResolutionPlan plan;
  plan.stale_candidates = {{person_side(f.p1), person_side(f.p2), f.i1, f.i2, RuleId::name_only_v2}};
  plan.frequency_generic_updates = {{identifier, true}};

  // A dirty anchor keeps the stale row pending.
  {
    f.skips.dirty_identities = {f.i2};
    ASSERT_TRUE(f.g.conn().exec("SAVEPOINT probe"));
    auto kept = supersede_retired_candidates(f.g.conn(), plan, f.assignments, f.skips, kNow);
    ASSERT_TRUE(kept) << kept.error().detail;
    EXPECT_EQ(kept->superseded, 1u);  // the old version's row only
    EXPECT_EQ(f.skips.journal_skipped, 1u);
    EXPECT_EQ(f.g.text("SELECT state FROM merge_candidate WHERE resolver_version=?1", version), "pending");
    ASSERT_TRUE(f.g.conn().exec("ROLLBACK TO probe; RELEASE probe"));
    f.skips = {};
  }

  const auto identity_revision = f.g.query("SELECT revision FROM identity_resolution_state");
  auto retired = supersede_retired_candidates(f.g.conn(), plan, f.assignments, f.skips, kNow);
  ASSERT_TRUE(retired) << retired.error().detail;
  EXPECT_EQ(retired->superseded, 2u);
  EXPECT_EQ(retired->identifiers_updated, 1u);
  EXPECT_EQ(f.g.query("SELECT COUNT(*) FROM merge_candidate WHERE state='superseded' AND decided_at=?1", kNow), 2);
  EXPECT_EQ(f.g.query("SELECT COUNT(*) FROM merge_candidate_assessment"), 0);
  EXPECT_EQ(f.g.query("SELECT frequency_generic FROM identifier WHERE id=?1", identifier), 1);
  EXPECT_EQ(f.g.query("SELECT revision FROM identity_resolution_state"), identity_revision + 1);

  // The flag already has its value: the plan does not fit the graph.
  plan.stale_candidates.clear();
  auto unchanged = supersede_retired_candidates(f.g.conn(), plan, f.assignments, f.skips, kNow);
  ASSERT_FALSE(unchanged);
  EXPECT_EQ(unchanged.error().kind, ComponentFailure::Kind::invalid_plan);
}

}  // namespace
}  // namespace velk::graph
