#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "velk-graph/src/merge/candidate_acceptance.h"
#include "velk-graph/src/merge/feature_transactions.h"
#include "velk-graph/src/merge/merge_witnesses.h"
#include "velk-graph/src/merge/same_person_answer.h"
#include "velk-graph/src/storage/migration/schema_checks.h"
#include "velk-graph/src/storage/store_writer.h"
#include "velk-graph/tests/support/merge_workspace.h"

namespace velk::graph {
namespace {

using test::MergeWorkspace;

// Person-record stand-ins: references are bare public ids of active persons;
// rejection and acceptance flip the candidate's state.
SamePersonServices fake_services(int* metric_calls) {
  SamePersonServices services;
  services.resolve_visible_person = [](Connection& conn,
                                       std::string_view ref) -> StoreResult<std::optional<std::int64_t>> {
    auto stmt = conn.cached("SELECT id FROM person WHERE public_id=?1 AND status='active'");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(ref); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(stmt->column_int64(0));
  };
  services.reject_candidate = [](const Store& store, std::int64_t id) -> StoreStatus {
    return store_write(store, WriteOptions{}, [&](Connection& conn) -> StoreStatus {
      return conn.execute("UPDATE merge_candidate SET state='rejected',decided_at=1 WHERE id=?1", id);
    });
  };
  services.accept_candidate = [](Connection& conn, std::int64_t id, bool confirmed) -> StoreResult<CandidateAcceptance> {
    if (confirmed) return fail(StoreErrorKind::internal_error);  // the answer never confirms for the owner
    if (auto s = conn.execute("UPDATE merge_candidate SET state='accepted',decided_at=1 WHERE id=?1", id); !s) {
      return fail(s.error());
    }
    return CandidateAcceptance{77, "survivor"};
  };
  services.record_elapsed = [metric_calls](std::string_view name, std::chrono::nanoseconds) {
    if (name == kSamePersonMetric) ++*metric_calls;
  };
  return services;
}

TEST(SamePersonAnswer, AnswersTheNewestPendingCandidateOfThePair) {
  MergeWorkspace ws;
  const auto a = ws.add_person();
  const auto b = ws.add_person();
  const auto ia = ws.add_identity(a);
  const auto ib = ws.add_identity(b);
  const auto ia2 = ws.add_identity(a);
  ws.add_candidate(a, b, ia, ib, "R1.a");
  const auto newest = ws.add_candidate(a, b, ia2, ib, "R2.b");
  const auto pa = ws.person_public_id(a);
  const auto pb = ws.person_public_id(b);
  int metrics = 0;
  auto services = fake_services(&metrics);

  // Reversed order and a doubled prefix resolve alike.
  auto rejected = answer_same_person_question(ws.store(), "person:person:" + pb, pa, SamePersonAnswer::different,
                                              services);
  ASSERT_TRUE(rejected) << rejected.error().describe();
  ASSERT_EQ(rejected->changes.size(), 1u);
  EXPECT_EQ(std::get<IdentitiesKeptApart>(rejected->changes[0]), (IdentitiesKeptApart{ia2, ib}));
  EXPECT_FALSE(rejected->follow_up_lease);
  EXPECT_EQ(rejected->refresh_code, 4);
  EXPECT_GT(rejected->at, 0);
  EXPECT_EQ(ws.query_text("SELECT state FROM merge_candidate WHERE id=?1", newest), "rejected");

  // The older candidate is now the newest pending one.
  auto accepted = answer_same_person_question(ws.store(), pa, "person:" + pb, SamePersonAnswer::same, services);
  ASSERT_TRUE(accepted) << accepted.error().describe();
  ASSERT_EQ(accepted->changes.size(), 1u);
  EXPECT_EQ(std::get<PersonsMerged>(accepted->changes[0]).acceptance, (CandidateAcceptance{77, "survivor"}));
  EXPECT_TRUE(accepted->follow_up_lease);
  EXPECT_EQ(accepted->refresh_code, 3);

  struct Case {
    std::string first, second;
    StoreErrorKind error;
  };
  const std::vector<Case> failures = {
      {pa, pb, StoreErrorKind::not_found},            // no pending candidate left
      {pa, "person:" + pa, StoreErrorKind::invalid_selection},
      {pa, "nobody", StoreErrorKind::not_found},
      {"identity:" + pa, pb, StoreErrorKind::not_found},  // only "person:" is stripped here
  };
  for (const auto& c : failures) {
    auto result = answer_same_person_question(ws.store(), c.first, c.second, SamePersonAnswer::different, services);
    ASSERT_FALSE(result) << c.first << " " << c.second;
    EXPECT_EQ(result.error().kind, c.error) << c.first << " " << c.second;
  }
  EXPECT_EQ(metrics, 2 + static_cast<int>(failures.size()));
}

TEST(SamePersonAnswer, AcceptanceOfAnEarlierAcceptedCandidateReportsNoChange) {
  MergeWorkspace ws;
  const auto a = ws.add_person();
  const auto b = ws.add_person();
  ws.add_candidate(a, b, ws.add_identity(a), ws.add_identity(b), "R1.a");
  int metrics = 0;
  auto services = fake_services(&metrics);
  services.accept_candidate = [](Connection&, std::int64_t, bool) -> StoreResult<CandidateAcceptance> {
    return CandidateAcceptance{std::nullopt, "already"};
  };
  auto result = answer_same_person_question(ws.store(), ws.person_public_id(a), ws.person_public_id(b),
                                            SamePersonAnswer::same, services);
  ASSERT_TRUE(result) << result.error().describe();
  EXPECT_TRUE(result->changes.empty());
  EXPECT_TRUE(result->follow_up_lease);
  EXPECT_EQ(result->refresh_code, 3);
}

TEST(FeatureTransactions, AcceptanceRefusesBadIdsBeforeTheWriterAndRollsBackFailures) {
  MergeWorkspace ws;
  const auto a = ws.add_person();
  const auto b = ws.add_person();
  const auto candidate = ws.add_candidate(a, b, std::nullopt, std::nullopt, "R1.a");
  bool called = false;
  auto failing = [&](Connection& conn, std::int64_t id, bool) -> StoreResult<CandidateAcceptance> {
    called = true;
    if (auto s = conn.execute("UPDATE merge_candidate SET state='accepted' WHERE id=?1", id); !s) return fail(s.error());
    return fail(StoreErrorKind::merge_conflict);
  };
  {
    // With the writer held elsewhere, a bad id still answers at once.
    auto guard = lock_store_writer(ws.store());
    ASSERT_TRUE(guard);
    for (std::int64_t id : {0, -3}) {
      auto refused = accept_merge_candidate(ws.store(), id, false, failing);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().kind, StoreErrorKind::invalid_selection);
    }
    EXPECT_FALSE(called);
    // A second writer in deadline mode gives up with "busy".
    auto busy = accept_merge_candidate(ws.store().with_writer_wait(WriterWaitMode::try_briefly), candidate, false,
                                       failing);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().kind, StoreErrorKind::busy);
    EXPECT_FALSE(called);
  }
  auto failed = accept_merge_candidate(ws.store(), candidate, false, failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, StoreErrorKind::merge_conflict);
  EXPECT_TRUE(called);
  EXPECT_EQ(ws.query_text("SELECT state FROM merge_candidate WHERE id=?1", candidate), "pending");
}

TEST(FeatureTransactions, ReadWrapperAlwaysRollsBackAndSettleClosesRunningRuns) {
  MergeWorkspace ws;
  auto conn = ws.store().connection();
  ASSERT_TRUE(conn);
  for (bool succeed : {true, false}) {
    auto result = run_rolled_back_read(**conn, [&](Connection& db) -> StoreResult<std::int64_t> {
      if (auto s = db.execute("UPDATE identity_resolution_state SET revision=revision+5"); !s) return fail(s.error());
      if (!succeed) return fail(StoreErrorKind::not_found);
      return db.query_int64("SELECT revision FROM identity_resolution_state WHERE id='default'");
    });
    EXPECT_EQ(result.has_value(), succeed);
    EXPECT_TRUE((*conn)->autocommit());
  }
  EXPECT_EQ(ws.query("SELECT revision FROM identity_resolution_state WHERE id='default'"), 0);

  const auto empty = MergeWorkspace::run_public_id(1);
  const auto merged = MergeWorkspace::run_public_id(2);
  ws.add_run(empty, "owner_selected", "running", 0);
  ws.add_run(merged, "model_auto", "running", 2);
  ASSERT_TRUE(settle_interrupted_merge_runs(**conn));
  EXPECT_TRUE((*conn)->autocommit());
  EXPECT_EQ(ws.query("SELECT COUNT(*) FROM model_merge_run WHERE public_id=?1", empty), 0);
  EXPECT_EQ(ws.query_text("SELECT state FROM model_merge_run WHERE public_id=?1", merged), "cancelled");
}

TEST(FeatureTransactions, GoalCreateWrapperHoldsTheWriterAndLeavesNothingOnFailure) {
  MergeWorkspace ws;
  struct Proposal {
    bool fail_after_write;
  };
  struct Host {
    int applied = 0;
  };
  auto apply = [](Connection& conn, const Proposal& proposal, Host& host) -> StoreResult<std::int64_t> {
    ++host.applied;
    if (auto s = conn.execute("UPDATE identity_resolution_state SET revision=revision+1"); !s) return fail(s.error());
    if (proposal.fail_after_write) return fail(StoreErrorKind::invalid_strategy);
    return conn.query_int64("SELECT revision FROM identity_resolution_state WHERE id='default'");
  };
  Host host;
  auto failed = apply_agent_goal_create_locked(ws.store(), Proposal{true}, host, apply);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, StoreErrorKind::invalid_strategy);
  EXPECT_EQ(ws.query("SELECT revision FROM identity_resolution_state WHERE id='default'"), 0);

  std::atomic<bool> second_done{false};
  StoreResult<std::int64_t> second = fail(StoreErrorKind::internal_error);
  {
    auto held = lock_store_writer(ws.store());
    ASSERT_TRUE(held);
    std::thread waiter([&] {
      Host other;
      second = apply_agent_goal_create_locked(ws.store(), Proposal{false}, other, apply);
      second_done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // An unlimited-wait store waits for the writer rather than writing beside it.
    EXPECT_FALSE(second_done.load());
    held->release();
    waiter.join();
  }
  ASSERT_TRUE(second) << second.error().describe();
  EXPECT_EQ(*second, 1);

  auto side = read_prepared_task_side(ws.store(), [](Connection& conn) -> StoreResult<bool> {
    if (auto s = conn.execute("UPDATE identity_resolution_state SET revision=revision+7"); !s) return fail(s.error());
    return !conn.autocommit();
  });
  ASSERT_TRUE(side);
  EXPECT_TRUE(*side);
  EXPECT_EQ(ws.query("SELECT revision FROM identity_resolution_state WHERE id='default'"), 1);
}

TEST(MergeCandidateLookups, NameKeyAndActiveContact) {
  MergeWorkspace ws;
  const auto a = ws.add_person();
  const auto owner = ws.add_person("owner");
  const auto ia = ws.add_identity(a);
  const auto ia2 = ws.add_identity(a);
  // Identities get their name row when created; give one a computed key.
  ws.exec("INSERT OR REPLACE INTO rule_merge_name(identity_id,dirty,name_key) VALUES(?1,0,'anna smith')", ia);
  ws.exec("INSERT OR REPLACE INTO rule_merge_name(identity_id,dirty,name_key) VALUES(?1,1,NULL)", ia2);
  auto conn = ws.store().connection();
  ASSERT_TRUE(conn);
  EXPECT_EQ(merge_name_key(**conn, ia, a).value(), std::optional<std::string>("anna smith"));
  EXPECT_EQ(merge_name_key(**conn, ia, owner).value(), std::nullopt);
  EXPECT_EQ(merge_name_key(**conn, ia2, a).value(), std::nullopt);
  EXPECT_TRUE(is_active_contact(**conn, a).value());
  EXPECT_FALSE(is_active_contact(**conn, owner).value());
  EXPECT_FALSE(is_active_contact(**conn, 9999).value());
}

const std::string kPolicy(64, 'a');
const std::string kScope(64, 'b');
const std::string kProfile(64, 'c');
const std::string kUpperDigest(64, 'F');
const std::string kShortDigest(63, 'a');
const std::string kOtherProfile(64, 'd');
std::string non_hex_digest() {
  std::string digest(64, 'a');
  digest[10] = 'g';
  return digest;
}

std::vector<ModelAdmission> test_admissions() {
  return {ModelAdmission{"p1", "m1", std::nullopt, {"R1.a", std::string(kAddressBookRule), "R9.x"}, 9000, {}}};
}

TEST(MergeWitnesses, RowAdmissionRules) {
  WitnessRow base;
  base.rule_id = "R1.a";
  base.probability = 0.95;
  base.model = "m1";
  base.prompt_version = "p1";
  base.execution_profile_digest = kProfile;
  base.input_policy_digest = kPolicy;
  base.source_scope_digest = kScope;
  struct Case {
    const char* name;
    std::function<void(WitnessRow&, std::vector<ModelAdmission>&)> alter;
    bool admitted;
  };
  const std::vector<Case> cases = {
      {"base", [](WitnessRow&, std::vector<ModelAdmission>&) {}, true},
      {"upper-case digest", [](WitnessRow& r, std::vector<ModelAdmission>&) { r.input_policy_digest = kUpperDigest; }, true},
      {"63 characters", [](WitnessRow& r, std::vector<ModelAdmission>&) { r.input_policy_digest = kShortDigest; }, false},
      {"non-hex", [](WitnessRow& r, std::vector<ModelAdmission>&) { r.source_scope_digest = non_hex_digest(); }, false},
      {"no profile", [](WitnessRow& r, std::vector<ModelAdmission>&) { r.execution_profile_digest.reset(); }, false},
      {"probability 0.8999", [](WitnessRow& r, std::vector<ModelAdmission>&) { r.probability = 0.8999; }, false},
      {"probability 0.9", [](WitnessRow& r, std::vector<ModelAdmission>&) { r.probability = 0.9; }, true},
      {"rule not admitted", [](WitnessRow& r, std::vector<ModelAdmission>&) { r.rule_id = "R2.b"; }, false},
      {"other model", [](WitnessRow& r, std::vector<ModelAdmission>&) { r.model = "m2"; }, false},
      {"pinned profile differs",
       [](WitnessRow&, std::vector<ModelAdmission>& a) { a[0].execution_profile_digest = kOtherProfile; }, false},
      {"pinned profile matches",
       [](WitnessRow&, std::vector<ModelAdmission>& a) { a[0].execution_profile_digest = kProfile; }, true},
      {"restricted entry decides and admits nothing",
       [](WitnessRow&, std::vector<ModelAdmission>& a) {
         a.push_back(a[0]);
         a[0].restriction_flags = {1};
       },
       false},
      {"address book below 0.8",
       [](WitnessRow& r, std::vector<ModelAdmission>&) {
         r.rule_id = kAddressBookRule;
         r.review_rank = 0.79;
       },
       false},
  };
  for (const auto& c : cases) {
    WitnessRow row = base;
    auto admissions = test_admissions();
    c.alter(row, admissions);
    EXPECT_EQ(witness_row_admitted(row, admissions), c.admitted) << c.name;
  }
}

TEST(MergeWitnesses, SelectsAdmittedCandidates) {
  MergeWorkspace ws;
  {
    auto conn = ws.store().connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(ensure_execution_digest_columns(**conn));
  }
  int serial = 0;
  struct Pair {
    std::int64_t a, b, ia, ib;
  };
  auto pair = [&] {
    Pair p;
    p.a = ws.add_person();
    p.b = ws.add_person();
    p.ia = ws.add_identity(p.a);
    p.ib = ws.add_identity(p.b);
    return p;
  };
  auto assess = [&](std::int64_t candidate, const Pair& p, double probability, std::int64_t created,
                    bool swap_anchors = false) {
    const std::string reasons = "{\"personA\":" + std::to_string(p.a) + ",\"personB\":" + std::to_string(p.b) +
                                ",\"anchorA\":" + std::to_string(swap_anchors ? p.ib : p.ia) +
                                ",\"anchorB\":" + std::to_string(swap_anchors ? p.ia : p.ib) + ",\"packBuilder\":2}";
    ws.exec(
        "INSERT INTO merge_candidate_assessment(candidate_id,model,prompt_version,input_sha256,probability,"
        "reasons_json,created_at,execution_profile_digest,input_policy_digest,source_scope_digest)"
        " VALUES(?1,'m1','p1',?2,?3,?4,?5,?6,?7,?8)",
        candidate, std::string(63, '0') + std::to_string(++serial % 10), probability, reasons, created, kProfile,
        kPolicy, kScope);
  };
  auto score = [](double s) { return "{\"scoreV1\":{\"score\":" + std::to_string(s) + "}}"; };
  struct Case {
    const char* name;
    std::string rule;
    std::string reasons;
    double rank;
    double probability;
    std::optional<double> selected;  // the witness probability when selected
  };
  const std::vector<Case> cases = {
      {"score 0.49", "R1.a", score(0.49), 0.5, 0.95, std::nullopt},
      {"score 0.5", "R1.a", score(0.5), 0.5, 0.95, 0.95},
      {"address book without score at rank 0.8", std::string(kAddressBookRule), "{}", 0.8, 0.95, 0.95},
      {"address book without score at rank 0.79", std::string(kAddressBookRule), "{}", 0.79, 0.95, std::nullopt},
      {"R9 rules never", "R9.x", score(0.9), 0.9, 0.95, std::nullopt},
      {"probability 0.8999", "R1.a", score(0.9), 0.5, 0.8999, std::nullopt},
      {"probability 0.9", "R1.a", score(0.9), 0.5, 0.9, 0.9},
  };
  auto admissions = test_admissions();
  auto conn = ws.store().connection();
  ASSERT_TRUE(conn);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = pair();
    auto candidate = ws.add_candidate(p.a, p.b, p.ia, p.ib, c.rule, c.reasons, c.rank);
    assess(candidate, p, c.probability, 1);
    auto witnesses = select_merge_witness(**conn, candidate, admissions, std::nullopt, WitnessPairChecks{});
    ASSERT_TRUE(witnesses) << witnesses.error().describe();
    if (c.selected) {
      ASSERT_EQ(witnesses->size(), 1u);
      EXPECT_EQ((*witnesses)[0], (MergeWitness{candidate, *c.selected}));
    } else {
      EXPECT_TRUE(witnesses->empty());
    }
  }

  // A newer answer that names other anchors does not count for the candidate.
  auto p = pair();
  auto candidate = ws.add_candidate(p.a, p.b, p.ia, p.ib, "R1.a", score(0.9));
  assess(candidate, p, 0.97, 1);
  assess(candidate, p, 0.2, 2, true);
  auto newest_matching = select_merge_witness(**conn, candidate, admissions, std::nullopt, WitnessPairChecks{});
  ASSERT_TRUE(newest_matching) << newest_matching.error().describe();
  ASSERT_EQ(newest_matching->size(), 1u);
  EXPECT_EQ((*newest_matching)[0].probability, 0.97);

  // Skipped in the run, decided, or blocked: left out.
  const auto run = ws.add_run(MergeWorkspace::run_public_id(1), "model_auto", "running", 0);
  ws.exec("INSERT INTO model_merge_skip(run_id,candidate_id) VALUES(?1,?2)", run, candidate);
  auto skipped = select_merge_witness(**conn, candidate, admissions, run, WitnessPairChecks{});
  ASSERT_TRUE(skipped) << skipped.error().describe();
  EXPECT_TRUE(skipped->empty());
  WitnessPairChecks blocked;
  blocked.pair_block = [](Connection&, const WitnessRow&) -> StoreResult<std::optional<std::uint8_t>> {
    return std::optional<std::uint8_t>(4);
  };
  auto block = select_merge_witness(**conn, candidate, admissions, std::nullopt, blocked);
  ASSERT_TRUE(block);
  EXPECT_TRUE(block->empty());

  // The built-in list carries no admitted lane in this build: nothing is selected.
  SkipTally tally;
  auto builtin = select_merge_witnesses(**conn, run, tally, WitnessPairChecks{});
  ASSERT_TRUE(builtin) << builtin.error().describe();
  EXPECT_TRUE(builtin->empty());
  // An empty admission list answers at once.
  auto none = select_merge_witness(**conn, candidate, {}, std::nullopt, WitnessPairChecks{});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(MergeWitnesses, SkipTallySaturates) {
  SkipTally tally;
  count_seen(tally, std::uint8_t{2});
  count_seen(tally);
  tally.skipped[2] = UINT64_MAX;
  tally.seen = UINT64_MAX;
  count_seen(tally, std::uint8_t{2});
  count_skip(tally, 2);
  EXPECT_EQ(tally.seen, UINT64_MAX);
  EXPECT_EQ(tally.skipped[2], UINT64_MAX);
}

}  // namespace
}  // namespace velk::graph
