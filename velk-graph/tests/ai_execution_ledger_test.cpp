#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/ai_execution/agent_state_epoch.h"
#include "velk-graph/src/ai_execution/approval_cancellation.h"
#include "velk-graph/src/ai_execution/harness_run_record.h"
#include "velk-graph/src/ai_execution/hosted_queue_reads.h"
#include "velk-graph/src/ai_execution/hosted_source_grants.h"
#include "velk-graph/tests/support/current_workspace.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph {
namespace {

using velk::testing::TempDir;

constexpr std::int64_t kNow = 1'700'000'000;

class AiExecutionLedgerTest : public ::testing::Test {
 protected:
  // Seeds rows with foreign keys off, so that the rows they point at need not
  // exist.
  void seed(const std::string& sql) {
    auto conn = store.open_connection();
    ASSERT_TRUE(conn) << conn.error().describe();
    ASSERT_TRUE(conn->exec("PRAGMA foreign_keys=OFF"));
    auto s = conn->exec(sql);
    ASSERT_TRUE(s) << s.error().describe() << "\n" << sql;
  }
  std::string rows(const std::string& sql) {
    auto conn = store.connection();
    EXPECT_TRUE(conn) << conn.error().describe();
    if (!conn) return "";
    return test::query_rows(**conn, sql);
  }
  void add_run(const std::string& id, const std::string& outcome, const std::string& execution,
               const std::string& send_state, std::int64_t started_at = kNow) {
    seed("INSERT INTO ai_task_run(id,task_id,task_kind,model_id,input_class,outcome,estimated_input_tokens,"
         "estimated_output_tokens,estimated_cost_microusd,actual_cost_microusd,zdr_enforced,"
         "data_collection_denied,started_at,execution_run_id,send_state,settlement_state) VALUES('" +
         id + "','task','t2','model','text','" + outcome + "',0,0,500," +
         (outcome == "reserved" ? "NULL" : "500") + ",0,0," + std::to_string(started_at) + ",'" + execution +
         "','" + send_state + "','pending')");
  }

  TempDir dir;
  Store store = test::make_current_workspace(dir);
};

// ---- approval cancellation ----------------------------------------------

class ApprovalCancellationTest : public AiExecutionLedgerTest {
 protected:
  // Each approval has its own preview with stages in several states and three
  // runs: reserved and not sent, reserved and already sent, settled.
  void add_approval(const std::string& id, const std::string& state) {
    seed("INSERT INTO ai_execution_approval(id,preview_id,state,approved_microusd,unallocated_microusd,"
         "approved_at,expires_at) VALUES('" + id + "','p-" + id + "','" + state + "',9000,4000,1,2)");
    for (const char* stage : {"pending", "running", "completed", "skipped", "failed"}) {
      seed(std::string("INSERT INTO ai_execution_stage(id,preview_id,stage_json,stage_state) VALUES('") + id +
           "-" + stage + "','p-" + id + "','{}','" + stage + "')");
    }
    add_run(id + "-unsent", "reserved", id, "not_sent");
    add_run(id + "-sent", "reserved", id, "intent");
    add_run(id + "-settled", "succeeded", id, "not_sent");
  }
  std::string approval(const std::string& id) {
    return rows("SELECT state,unallocated_microusd FROM ai_execution_approval WHERE id='" + id + "'");
  }
  std::string stages(const std::string& id) {
    return rows("SELECT stage_state FROM ai_execution_stage WHERE preview_id='p-" + id + "' ORDER BY id");
  }
  std::string runs(const std::string& id) {
    return rows("SELECT id,outcome,actual_cost_microusd,settlement_state FROM ai_task_run "
                "WHERE execution_run_id='" + id + "' ORDER BY id");
  }
  std::string everything() {
    return rows("SELECT * FROM ai_execution_approval ORDER BY id") +
           rows("SELECT * FROM ai_execution_stage ORDER BY id") + rows("SELECT * FROM ai_task_run ORDER BY id");
  }
};

StoreStatus no_release(Connection&, std::string_view) { return {}; }

TEST_F(ApprovalCancellationTest, StatesThatMayBeCancelledAndThoseThatMayNot) {
  struct Case {
    const char* state;
    bool allowed;
    const char* final_state;
  };
  const Case cases[] = {
      {"active", true, "cancelled"},          {"paused", true, "cancelled"},
      {"cancelled", true, "cancelled"},       {"billing_error", true, "billing_error"},
      {"completed", false, "completed"},      {"revoked", false, "revoked"},
  };
  for (const auto& c : cases) add_approval(c.state, c.state);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    const std::string before = everything();
    auto status = cancel_execution_approval(store, c.state, no_release);
    if (!c.allowed) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().kind, StoreErrorKind::ai_policy_error);
      EXPECT_EQ(everything(), before);
      continue;
    }
    ASSERT_TRUE(status) << status.error().describe();
    EXPECT_EQ(approval(c.state), std::string(c.final_state) + "|0;");
    // Stages sorted by id: completed, failed, pending, running, skipped.
    EXPECT_EQ(stages(c.state), "completed;cancelled;cancelled;cancelled;skipped;");
    const std::string id = c.state;
    EXPECT_EQ(runs(c.state), id + "-sent|reserved|<null>|pending;" + id + "-settled|succeeded|500|pending;" + id +
                                 "-unsent|cancelled|0|not_billed;");
  }
}

TEST_F(ApprovalCancellationTest, CancellingTwiceSucceedsAndTouchesNoOtherApproval) {
  add_approval("a", "active");
  add_approval("b", "active");
  const std::string other = approval("b") + stages("b") + runs("b");
  ASSERT_TRUE(cancel_execution_approval(store, "a", no_release));
  const std::string once = everything();
  ASSERT_TRUE(cancel_execution_approval(store, "a", no_release));
  EXPECT_EQ(everything(), once);
  EXPECT_EQ(approval("b") + stages("b") + runs("b"), other);

  auto unknown = cancel_execution_approval(store, "missing", no_release);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, StoreErrorKind::ai_policy_error);
}

TEST_F(ApprovalCancellationTest, PreviewReleaseRunsInsideTheTransactionAndItsFailureUndoesAll) {
  add_approval("a", "active");
  const std::string before = everything();

  std::vector<std::string> seen;
  auto failing = [&](Connection& conn, std::string_view id) -> StoreStatus {
    seen.emplace_back(id);
    EXPECT_FALSE(conn.autocommit());
    // It sees the cancellation made so far.
    auto state = conn.query_text("SELECT state FROM ai_execution_approval WHERE id=?1", id);
    EXPECT_EQ(state.value_or(std::nullopt), std::optional<std::string>("cancelled"));
    return fail(StoreErrorKind::database_error);
  };
  auto status = cancel_execution_approval(store, "a", failing);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind, StoreErrorKind::database_error);
  EXPECT_EQ(seen, std::vector<std::string>{"a"});
  EXPECT_EQ(everything(), before);

  // Without a release step there is no cancellation at all.
  auto missing = cancel_execution_approval(store, "a", ReleaseApprovalPreview());
  ASSERT_FALSE(missing);
  EXPECT_EQ(everything(), before);
}

TEST_F(ApprovalCancellationTest, UnsentReservedRunsOfOneExecutionRunAreCancelledAlone) {
  add_run("x-unsent", "reserved", "x", "not_sent");
  add_run("x-unknown", "reserved", "x", "unknown");
  add_run("y-unsent", "reserved", "y", "not_sent");
  ASSERT_TRUE(cancel_unsent_reserved_runs(store, "x"));
  EXPECT_EQ(rows("SELECT id,outcome,actual_cost_microusd,settlement_state FROM ai_task_run ORDER BY id"),
            "x-unknown|reserved|<null>|pending;x-unsent|cancelled|0|not_billed;y-unsent|reserved|<null>|pending;");
}

// ---- harness subscription runs --------------------------------------------

HarnessSubscriptionRun valid_run() {
  HarnessSubscriptionRun run;
  run.id = "run-1";
  run.task_id = "task-1";
  run.task_kind = "goal";
  run.model_id = "model-a";
  run.outcome = HarnessRunOutcome::succeeded;
  run.estimated_input_tokens = 10;
  run.estimated_output_tokens = 20;
  run.actual_input_tokens = 11;
  run.actual_output_tokens = 21;
  run.started_at = kNow - 60;
  run.completed_at = kNow;
  run.provider = HarnessRunProvider::codex;
  run.cli_version = "1.2.3-beta+4";
  return run;
}

// A stand-in for the command layer's leases: grants shared leases and counts
// the ones held, refuses while `refuse` is set.
struct TestLeases {
  std::shared_ptr<int> held = std::make_shared<int>(0);
  bool refuse = false;
  WorkspaceLeaseSource source() {
    return [this]() -> StoreResult<HeldWorkspaceLease> {
      if (refuse) return fail(StoreErrorKind::busy);
      ++*held;
      return HeldWorkspaceLease(held.get(), [keep = held](int*) { --*keep; });
    };
  }
};

TEST_F(AiExecutionLedgerTest, HarnessRunIsStoredOnceWithTheFixedValues) {
  TestLeases leases;
  auto priced = valid_run();
  priced.list_cost_microusd = 1234;
  priced.error_code = "rate_limited_2";
  auto unpriced = valid_run();
  unpriced.id = "run-2";
  unpriced.task_kind = "t7";
  unpriced.actual_input_tokens.reset();
  unpriced.completed_at.reset();
  unpriced.provider = HarnessRunProvider::claude_code;
  for (const auto* run : {&priced, &unpriced, &priced}) {
    auto r = record_harness_subscription_run(store, leases.source(), *run, kNow);
    ASSERT_TRUE(r) << r.error().describe();
    EXPECT_EQ(*r, HarnessRunRecording::stored);
  }
  EXPECT_EQ(rows("SELECT id,task_id,task_kind,model_id,input_class,outcome,estimated_input_tokens,"
                 "estimated_output_tokens,actual_input_tokens,actual_output_tokens,estimated_cost_microusd,"
                 "actual_cost_microusd,zdr_enforced,data_collection_denied,started_at,completed_at,origin,"
                 "settlement_state,error_code,billing_basis,harness_provider,list_cost_microusd,list_cost_state,"
                 "harness_cli_version FROM ai_task_run ORDER BY id"),
            "run-1|task-1|goal|model-a|sanitized|succeeded|10|20|11|21|0|0|0|0|1699999940|1700000000|"
            "background_refresh|not_billed|rate_limited_2|subscription|codex|1234|priced|1.2.3-beta+4;"
            "run-2|task-1|t7|model-a|sanitized|succeeded|10|20|<null>|21|0|0|0|0|1699999940|<null>|"
            "background_refresh|not_billed|<null>|subscription|claude_code|<null>|unpriced|1.2.3-beta+4;");
  EXPECT_EQ(*leases.held, 0);
}

TEST_F(AiExecutionLedgerTest, HarnessRunFailingACheckIsRefusedWithNothingStored) {
  struct Case {
    const char* name;
    void (*change)(HarnessSubscriptionRun&);
  };
  const Case cases[] = {
      {"empty id", [](HarnessSubscriptionRun& r) { r.id.clear(); }},
      {"id of 257 bytes", [](HarnessSubscriptionRun& r) { r.id = std::string(257, 'a'); }},
      {"id with a line feed", [](HarnessSubscriptionRun& r) { r.id = "run\n1"; }},
      {"id with DEL", [](HarnessSubscriptionRun& r) { r.id = "run\x7f"; }},
      {"id with U+0085", [](HarnessSubscriptionRun& r) { r.id = "run\xc2\x85"; }},
      {"id with U+009F", [](HarnessSubscriptionRun& r) { r.id = "run\xc2\x9f"; }},
      {"id not UTF-8", [](HarnessSubscriptionRun& r) { r.id = "run\xc2"; }},
      {"task kind t4", [](HarnessSubscriptionRun& r) { r.task_kind = "t4"; }},
      {"task kind Goal", [](HarnessSubscriptionRun& r) { r.task_kind = "Goal"; }},
      {"empty version", [](HarnessSubscriptionRun& r) { r.cli_version.clear(); }},
      {"version of 65 bytes", [](HarnessSubscriptionRun& r) { r.cli_version = std::string(65, '1'); }},
      {"version with a blank", [](HarnessSubscriptionRun& r) { r.cli_version = "1.0 beta"; }},
      {"version with an underscore", [](HarnessSubscriptionRun& r) { r.cli_version = "1_0"; }},
      {"empty code", [](HarnessSubscriptionRun& r) { r.error_code = ""; }},
      {"code with a capital", [](HarnessSubscriptionRun& r) { r.error_code = "Timeout"; }},
      {"code with a hyphen", [](HarnessSubscriptionRun& r) { r.error_code = "time-out"; }},
      {"code of 65 bytes", [](HarnessSubscriptionRun& r) { r.error_code = std::string(65, 'a'); }},
      {"start in the future", [](HarnessSubscriptionRun& r) { r.started_at = kNow + 1; }},
      {"negative estimate", [](HarnessSubscriptionRun& r) { r.estimated_output_tokens = -1; }},
      {"negative actual", [](HarnessSubscriptionRun& r) { r.actual_input_tokens = -1; }},
      {"negative list price", [](HarnessSubscriptionRun& r) { r.list_cost_microusd = -1; }},
  };
  TestLeases leases;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = valid_run();
    c.change(run);
    auto r = record_harness_subscription_run(store, leases.source(), run, kNow);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, StoreErrorKind::invalid_selection);
  }
  EXPECT_EQ(rows("SELECT count(*) FROM ai_task_run"), "0;");

  // The limits themselves pass.
  auto edge = valid_run();
  edge.id = std::string(254, 'a') + "\xc2\xa0";  // 256 bytes; U+00A0 is printable
  edge.cli_version = std::string(64, 'Z');
  edge.error_code = std::string(64, '_');
  edge.started_at = kNow;
  edge.estimated_input_tokens = 0;
  edge.list_cost_microusd = 0;
  auto r = record_harness_subscription_run(store, leases.source(), edge, kNow);
  ASSERT_TRUE(r) << r.error().describe();
  EXPECT_EQ(rows("SELECT length(CAST(id AS BLOB)),list_cost_state FROM ai_task_run"), "256|priced;");
}

TEST_F(AiExecutionLedgerTest, HarnessRunOfAnotherEpochIsSkippedAndARefusedLeaseStoresNothing) {
  TestLeases leases;
  auto conn = store.connection();
  ASSERT_TRUE(conn);
  auto epoch = read_agent_state_epoch(**conn);
  ASSERT_TRUE(epoch) << epoch.error().describe();
  EXPECT_GE(epoch->size(), 16u);
  conn = PooledConnection();

  auto stale = valid_run();
  stale.epoch = *epoch + "x";
  auto skipped = record_harness_subscription_run(store, leases.source(), stale, kNow);
  ASSERT_TRUE(skipped) << skipped.error().describe();
  EXPECT_EQ(*skipped, HarnessRunRecording::skipped);
  // The epoch decides before the checks: an invalid record of an old
  // generation is skipped, not refused.
  stale.task_kind = "bad";
  EXPECT_EQ(record_harness_subscription_run(store, leases.source(), stale, kNow).value_or(HarnessRunRecording::stored),
            HarnessRunRecording::skipped);
  EXPECT_EQ(rows("SELECT count(*) FROM ai_task_run"), "0;");

  auto current = valid_run();
  current.epoch = *epoch;
  leases.refuse = true;
  auto refused = record_harness_subscription_run(store, leases.source(), current, kNow);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::busy);
  // No one to ask for a lease is a refusal too, never a write without one.
  auto unleased = record_harness_subscription_run(store, WorkspaceLeaseSource(), current, kNow);
  ASSERT_FALSE(unleased);
  EXPECT_EQ(unleased.error().kind, StoreErrorKind::busy);
  EXPECT_EQ(rows("SELECT count(*) FROM ai_task_run"), "0;");

  leases.refuse = false;
  EXPECT_EQ(record_harness_subscription_run(store, leases.source(), current, kNow).value_or(HarnessRunRecording::skipped),
            HarnessRunRecording::stored);
  EXPECT_EQ(*leases.held, 0);
  EXPECT_EQ(rows("SELECT id FROM ai_task_run"), "run-1;");
}

// ---- hosted queue reads -------------------------------------------------

TEST_F(AiExecutionLedgerTest, RecentDoneItemCostsNewestFirstWithinTheLimit) {
  // (id, run, state, finished_at, cost): ties on finish time order by id.
  seed("INSERT INTO hosted_analysis_item(id,run_id,person_id,ordinal,state,cost_microusd,finished_at,created_at,"
       "updated_at) VALUES"
       "(1,7,1,0,'done',100,50,0,0),(2,7,2,1,'done',200,70,0,0),(3,7,3,2,'done',300,70,0,0),"
       "(4,7,4,3,'failed',400,90,0,0),(5,8,1,0,'done',500,99,0,0),(6,7,5,4,'done',600,10,0,0)");
  struct Case {
    std::int64_t run;
    std::int64_t limit;
    std::vector<std::int64_t> costs;
  };
  const Case cases[] = {
      {7, 10, {300, 200, 100, 600}}, {7, 2, {300, 200}}, {7, 0, {}}, {8, 5, {500}}, {9, 5, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.run) + "/" + std::to_string(c.limit));
    auto costs = recent_done_item_costs(store, c.run, c.limit);
    ASSERT_TRUE(costs) << costs.error().describe();
    EXPECT_EQ(*costs, c.costs);
  }
  auto negative = recent_done_item_costs(store, 7, -1);
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().kind, StoreErrorKind::invalid_selection);
}

TEST_F(AiExecutionLedgerTest, HostedItemRunTotalsCountOnlyTheItemsRunsSinceTheTime) {
  seed("INSERT INTO ai_task_run(id,task_id,task_kind,model_id,input_class,outcome,estimated_input_tokens,"
       "estimated_output_tokens,estimated_cost_microusd,zdr_enforced,data_collection_denied,started_at,"
       "hosted_item_id,actual_input_tokens,actual_cost_microusd) VALUES"
       "('a','t','t2','m','text','succeeded',0,0,0,0,0,100,5,10,1000),"
       "('b','t','t2','m','text','failed',0,0,0,0,0,200,5,20,2000),"
       "('c','t','t2','m','text','succeeded',0,0,0,0,0,300,5,NULL,NULL),"
       "('d','t','t2','m','text','succeeded',0,0,0,0,0,99,5,40,4000),"
       "('e','t','t2','m','text','succeeded',0,0,0,0,0,300,6,80,8000)");
  struct Case {
    std::int64_t item;
    std::int64_t since;
    HostedItemRunTotals totals;
  };
  const Case cases[] = {
      {5, 100, {2, 30, 3000}}, {5, 0, {3, 70, 7000}}, {5, 301, {0, 0, 0}}, {6, 0, {1, 80, 8000}},
      {42, 0, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.item) + "/" + std::to_string(c.since));
    auto totals = hosted_item_run_totals(store, c.item, c.since);
    ASSERT_TRUE(totals) << totals.error().describe();
    EXPECT_EQ(*totals, c.totals);
  }
}

TEST_F(AiExecutionLedgerTest, LeasedTaskPriorityOnlyWhileTheSameLeaseHolds) {
  seed("INSERT INTO llm_task(id,kind,person_id,priority_class,priority_score,model_key,prompt_version,state,"
       "lease_owner,lease_until,lease_generation,created_at,updated_at) VALUES"
       "(1,'t2',1,3,77,'m','v','leased','worker-a',999,4,0,0),"
       "(2,'t2',2,2,5,'m','v','queued',NULL,NULL,4,0,0)");
  struct Case {
    const char* name;
    std::int64_t task;
    std::int64_t generation;
    const char* owner;
    std::optional<TaskPriority> expected;
  };
  const Case cases[] = {
      {"lease holds", 1, 4, "worker-a", TaskPriority{3, 77}},
      {"re-leased generation", 1, 3, "worker-a", std::nullopt},
      {"other owner", 1, 4, "worker-b", std::nullopt},
      {"not leased", 2, 4, "worker-a", std::nullopt},
      {"unknown task", 9, 4, "worker-a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto priority = leased_task_priority(store, c.task, c.generation, c.owner);
    ASSERT_TRUE(priority) << priority.error().describe();
    EXPECT_EQ(*priority, c.expected);
  }
}

// Sets the process time zone for one test and restores it afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(AiExecutionLedgerTest, NextLocalDayStartFollowsTheLocalZoneAndDaylightSaving) {
  ScopedTimeZone zone("Europe/Berlin");
  // 2026-01-15 23:59:59 CET is 22:59:59 UTC; the next midnight one second later.
  constexpr std::int64_t kJan15Last = 1'768'517'999;
  struct Case {
    const char* name;
    std::int64_t at;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"last second of the day", kJan15Last, kJan15Last + 1},
      {"midnight itself", kJan15Last + 1, kJan15Last + 1 + 86'400},
      {"noon", kJan15Last - 12 * 3600 + 1, kJan15Last + 1},
      // 2026-03-29 has 23 hours (clocks go from 02:00 to 03:00): the midnight
      // of 03-30 is at 22:00 UTC of 03-29.
      {"spring forward day", 1'774'778'400, 1'774'821'600},
      // 2026-10-25 has 25 hours: the midnight of 10-26 is at 23:00 UTC.
      {"fall back day", 1'792'926'000, 1'792'969'200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto next = next_local_day_start(store, c.at);
    ASSERT_TRUE(next) << next.error().describe();
    EXPECT_EQ(*next, c.expected);
  }
  // The lengths of those two days, measured between consecutive midnights.
  auto before_spring = next_local_day_start(store, 1'774'778'400 - 86'400);
  auto before_fall = next_local_day_start(store, 1'792'926'000 - 86'400);
  ASSERT_TRUE(before_spring && before_fall);
  EXPECT_EQ(1'774'821'600 - *before_spring, 23 * 3600);
  EXPECT_EQ(1'792'969'200 - *before_fall, 25 * 3600);
}

// ---- neighbouring reads -------------------------------------------------

TEST_F(AiExecutionLedgerTest, HostedSourceGrantsAndEpochReadTheDefaultRows) {
  seed("UPDATE ai_budget_policy SET hosted_source_grant_revision=7,hosted_source_grants_json='[\"mail\"]',"
       "hosted_source_grants_updated_at=1234 WHERE id='default'");
  auto conn = store.connection();
  ASSERT_TRUE(conn);
  auto grants = load_hosted_source_grants(**conn);
  ASSERT_TRUE(grants) << grants.error().describe();
  EXPECT_EQ(*grants, (HostedSourceGrants{"[\"mail\"]", 7, 1234}));
  conn = PooledConnection();

  seed("DELETE FROM ai_budget_policy; DELETE FROM workspace_agent_state;");
  conn = store.connection();
  ASSERT_TRUE(conn);
  auto no_grants = load_hosted_source_grants(**conn);
  ASSERT_FALSE(no_grants);
  EXPECT_EQ(no_grants.error().kind, StoreErrorKind::database_error);
  auto no_epoch = read_agent_state_epoch(**conn);
  ASSERT_FALSE(no_epoch);
  EXPECT_EQ(no_epoch.error().kind, StoreErrorKind::database_error);
}

}  // namespace
}  // namespace velk::graph
