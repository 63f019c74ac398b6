#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <vector>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/agent/agent_records.h"
#include "velk-graph/src/agent/ask_agent_store.h"
#include "velk-graph/src/agent/ask_agent_writes.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::graph {
namespace {

AgentRun base_run() {
  AgentRun run;
  run.id = "run-1";
  run.thread_id = "th-1";
  run.trigger_message_id = "msg-1";
  run.engine = "local";
  run.mode = "free";
  run.state = "running";
  run.step_count = 0;
  run.max_steps = 10;
  run.max_seconds = 120;
  run.started_at = 100;
  return run;
}

AgentRunStepRow base_step() {
  AgentRunStepRow step;
  step.id = "step-1";
  step.run_id = "run-1";
  step.ordinal = 0;
  step.tool_id = "people.search";
  step.state = AgentStepState::active;
  step.where_executed = WhereExecuted::device;
  step.started_at = 100;
  return step;
}

AgentMessage owner_message(std::string kind = "question") {
  AgentMessage m;
  m.thread_id = "th-1";
  m.role = "owner";
  m.kind = std::move(kind);
  m.body_json = R"({"text":"Who do I know at the harbour?"})";
  m.created_at = 100;
  return m;
}

TEST(AskAgentRecordChecks, RunCheckRefusesEachBrokenField) {
  struct Case {
    const char* name;
    void (*change)(AgentRun&);
    bool valid;
  };
  const Case cases[] = {
      {"base", [](AgentRun&) {}, true},
      {"id with space", [](AgentRun& r) { r.id = "run 1"; }, false},
      {"id of 129 bytes", [](AgentRun& r) { r.id = std::string(129, 'a'); }, false},
      {"id of 128 bytes", [](AgentRun& r) { r.id = std::string(128, 'a'); }, true},
      {"recipe mode without recipe", [](AgentRun& r) { r.mode = "recipe"; }, false},
      {"recipe with free mode", [](AgentRun& r) { r.recipe = "find_people"; }, false},
      {"recipe mode with recipe",
       [](AgentRun& r) {
         r.mode = "recipe";
         r.recipe = "find_people";
       },
       true},
      {"max steps 0", [](AgentRun& r) { r.max_steps = 0; }, false},
      {"max steps 31", [](AgentRun& r) { r.max_steps = 31; }, false},
      {"step count above max", [](AgentRun& r) { r.step_count = 11; }, false},
      {"max seconds 29", [](AgentRun& r) { r.max_seconds = 29; }, false},
      {"max seconds 1801", [](AgentRun& r) { r.max_seconds = 1801; }, false},
      {"bad execution run id", [](AgentRun& r) { r.execution_run_id = "x/y"; }, false},
      {"ref table array", [](AgentRun& r) { r.ref_table_json = "[]"; }, false},
      {"ref table too long", [](AgentRun& r) { r.ref_table_json = R"({"a":")" + std::string(262'144, 'b') + "\"}"; },
       false},
      {"receipt with a sentence", [](AgentRun& r) { r.receipt_json = R"({"note":"met at the fair"})"; }, false},
      {"receipt of identifiers",
       [](AgentRun& r) { r.receipt_json = R"({"people":["p:1","p_2"],"n":3,"ok":true,"x":null,"e":""})"; }, true},
      {"receipt key with space", [](AgentRun& r) { r.receipt_json = R"({"a b":1})"; }, false},
      {"receipt nested prose", [](AgentRun& r) { r.receipt_json = R"({"a":[{"b":"c d"}]})"; }, false},
      // A parser keeps only the last of repeated keys; the stored text still
      // holds the first value, so it must be checked too.
      {"receipt prose under a repeated key",
       [](AgentRun& r) { r.receipt_json = R"({"a":"met at the fair","a":"ok"})"; }, false},
      {"receipt prose in a repeated nested key",
       [](AgentRun& r) { r.receipt_json = R"({"p":[{"b":"c d","b":""}]})"; }, false},
      {"receipt top level array", [](AgentRun& r) { r.receipt_json = R"(["a"])"; }, false},
      {"receipt trailing text", [](AgentRun& r) { r.receipt_json = R"({"a":1} x)"; }, false},
      {"uppercase failure code", [](AgentRun& r) { r.failure_code = "Timeout"; }, false},
      {"failure code", [](AgentRun& r) { r.failure_code = "step_timeout"; }, true},
      {"finished before start", [](AgentRun& r) { r.finished_at = 99; }, false},
      {"finished at start", [](AgentRun& r) { r.finished_at = 100; }, true},
      {"state json not json", [](AgentRun& r) { r.state_json = "{"; }, false},
  };
  for (const auto& c : cases) {
    AgentRun run = base_run();
    c.change(run);
    EXPECT_EQ(validate_agent_run(run), c.valid) << c.name;
  }
}

TEST(AskAgentRecordChecks, StepAndMessageChecks) {
  struct StepCase {
    const char* name;
    void (*change)(AgentRunStepRow&);
    bool valid;
  };
  const StepCase steps[] = {
      {"base", [](AgentRunStepRow&) {}, true},
      {"ordinal 29", [](AgentRunStepRow& s) { s.ordinal = 29; }, true},
      {"ordinal 30", [](AgentRunStepRow& s) { s.ordinal = 30; }, false},
      {"tool uppercase", [](AgentRunStepRow& s) { s.tool_id = "People.search"; }, false},
      {"tool with colon", [](AgentRunStepRow& s) { s.tool_id = "people:search"; }, false},
      {"summary prose", [](AgentRunStepRow& s) { s.summary_json = R"({"s":"two words"})"; }, false},
      {"summary prose under a repeated key",
       [](AgentRunStepRow& s) { s.summary_json = R"({"s":"two words","s":"x"})"; }, false},
      {"summary of identifiers", [](AgentRunStepRow& s) { s.summary_json = R"({"s":["a:1",2,{"t":null}]})"; }, true},
      {"summary too long", [](AgentRunStepRow& s) { s.summary_json = R"({"a":")" + std::string(8'190, 'b') + "\"}"; },
       false},
      {"task run id bad", [](AgentRunStepRow& s) { s.task_run_id = "a b"; }, false},
      {"finished before start", [](AgentRunStepRow& s) { s.finished_at = 1; }, false},
  };
  for (const auto& c : steps) {
    AgentRunStepRow step = base_step();
    c.change(step);
    EXPECT_EQ(validate_agent_run_step(step), c.valid) << c.name;
  }

  struct MessageCase {
    const char* role;
    const char* kind;
    bool valid;
  };
  const MessageCase pairs[] = {
      {"owner", "question", true},   {"owner", "queued", true}, {"owner", "answer", false},
      {"agent", "answer", true},     {"agent", "card", true},   {"agent", "event", true},
      {"agent", "queued", false},    {"system", "event", true}, {"system", "imported_plan", true},
      {"system", "question", false}, {"robot", "event", false},
  };
  for (const auto& c : pairs) {
    AgentMessage m = owner_message();
    m.role = c.role;
    m.kind = c.kind;
    EXPECT_EQ(validate_agent_message(m), c.valid) << c.role << "/" << c.kind;
  }
  AgentMessage m = owner_message();
  m.body_json = "[1]";
  EXPECT_FALSE(validate_agent_message(m));
  m = owner_message();
  m.created_at = -1;
  EXPECT_FALSE(validate_agent_message(m));
}

// Record JSON comes from model-driven work: nesting is bounded before anything
// walks it, so a receipt of a few kilobytes of brackets cannot exhaust the
// stack of the thread that checks it.
TEST(AskAgentRecordChecks, DeeplyNestedJsonIsRefusedNotWalked) {
  const auto nested = [](std::size_t depth) {
    return R"({"a":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  struct Case {
    const char* name;
    std::string json;
    bool valid;
  };
  const Case cases[] = {
      {"64 levels", nested(64), true},
      {"65 levels", nested(65), false},
      {"near the receipt size limit", nested(32'000), false},
  };
  for (const auto& c : cases) {
    AgentRun run = base_run();
    run.receipt_json = c.json;
    EXPECT_EQ(validate_agent_run(run), c.valid) << "receipt, " << c.name;
    run = base_run();
    run.state_json = c.json;
    EXPECT_EQ(validate_agent_run(run), c.valid) << "state, " << c.name;
    AgentMessage m = owner_message();
    m.body_json = c.json;
    EXPECT_EQ(validate_agent_message(m), c.valid) << "body, " << c.name;
    if (c.json.size() <= 8'192) {
      AgentRunStepRow step = base_step();
      step.summary_json = c.json;
      EXPECT_EQ(validate_agent_run_step(step), c.valid) << "summary, " << c.name;
    }
  }
}

class AskAgentStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = store_.connection();
    ASSERT_TRUE(conn) << conn.error().describe();
    auto s = (*conn)->exec(
        "INSERT INTO project(id,name,created_at,updated_at) "
        "VALUES('pr-1','One',1,1),('pr-2','Two',1,1);"
        "INSERT INTO "
        "agent_thread(id,project_id,title,lifecycle,created_at,updated_at) VALUES"
        "('th-1','pr-1','Harbour intros','active',1,50),"
        "('th-2','pr-1','100% a_b\\c','archived',1,40),"
        "('th-3','pr-2','100x aXb c','active',1,60),"
        "('th-4','pr-2','Quiet','achieved',1,60);");
    ASSERT_TRUE(s) << s.error().describe();
  }

  std::int64_t count(const char* sql) {
    auto conn = store_.connection();
    auto v = (*conn)->query_int64(sql);
    EXPECT_TRUE(v) << v.error().describe();
    return v.value_or(-1);
  }

  AgentRun started_run() {
    auto run = start_agent_run(store_, base_run(), owner_message());
    EXPECT_TRUE(run) << run.error().describe();
    return run.value_or(AgentRun{});
  }

  velk::testing::TempDir dir_;
  Store store_ = test::make_current_workspace(dir_);
};

std::vector<std::string> ids(const std::vector<AgentThread>& threads) {
  std::vector<std::string> out;
  for (const auto& t : threads) out.push_back(t.id);
  return out;
}

TEST_F(AskAgentStore, ThreadListFiltersOrdersAndMatchesFragmentLiterally) {
  struct Case {
    const char* name;
    AgentThreadFilter filter;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"all, newest first then id", {std::nullopt, std::nullopt, std::nullopt, 10}, {"th-3", "th-4", "th-1", "th-2"}},
      {"limit", {std::nullopt, std::nullopt, std::nullopt, 2}, {"th-3", "th-4"}},
      {"project", {"pr-1", std::nullopt, std::nullopt, 10}, {"th-1", "th-2"}},
      {"lifecycle", {std::nullopt, ThreadLifecycleFilter::active, std::nullopt, 10}, {"th-3", "th-1"}},
      {"project and lifecycle", {"pr-1", ThreadLifecycleFilter::archived, std::nullopt, 10}, {"th-2"}},
      {"wildcards literal", {std::nullopt, std::nullopt, "0% a_b\\", 10}, {"th-2"}},
      {"fragment case", {std::nullopt, std::nullopt, "harbour", 10}, {"th-1"}},
  };
  for (const auto& c : cases) {
    auto threads = list_agent_threads(store_, c.filter);
    ASSERT_TRUE(threads) << c.name << ": " << threads.error().describe();
    EXPECT_EQ(ids(*threads), c.expected) << c.name;
  }
  auto one = list_agent_threads(store_, {"pr-1", std::nullopt, "Harbour", 1});
  ASSERT_TRUE(one && one->size() == 1);
  EXPECT_EQ((*one)[0], (AgentThread{"th-1", "pr-1", std::nullopt, "Harbour intros", "active", std::nullopt, false, 1,
                                    50, std::nullopt}));

  const AgentThreadFilter refused[] = {
      {std::nullopt, std::nullopt, std::nullopt, 0},
      {std::nullopt, std::nullopt, std::nullopt, 201},
      {std::nullopt, std::nullopt, std::string(201, 'a'), 10},
  };
  for (const auto& f : refused) {
    auto r = list_agent_threads(store_, f);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, StoreErrorKind::invalid_selection);
  }
  // 200 characters of two bytes each are within the limit.
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\xC3\xA9";
  EXPECT_TRUE(list_agent_threads(store_, {std::nullopt, std::nullopt, wide, 10}));
}

TEST_F(AskAgentStore, StepRowReaderRefusesClosedValuesOutsideTheirSet) {
  auto conn = store_.connection();
  ASSERT_TRUE(conn);
  auto read = [&](const char* state, const char* where, std::int64_t ordinal) {
    auto stmt = (*conn)->prepare("SELECT 's1','r1',?1,'people.search',?2,?3,'{}',NULL,'t1',5,9");
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->bind_all(ordinal, std::string_view(state), std::string_view(where)));
    EXPECT_TRUE(stmt->step().value_or(false));
    return read_agent_run_step_row(*stmt);
  };
  auto ok = read("paused", "velk_cloud", 7);
  ASSERT_TRUE(ok) << ok.error().describe();
  EXPECT_EQ(ok->state, AgentStepState::paused);
  EXPECT_EQ(ok->where_executed, WhereExecuted::velk_cloud);
  EXPECT_EQ(ok->ordinal, 7u);
  EXPECT_EQ(ok->task_run_id, "t1");
  EXPECT_EQ(ok->finished_at, 9);
  for (auto [state, where] : {std::pair{"Paused", "device"}, std::pair{"done", "openrouter"}}) {
    auto bad = read(state, where, 1);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, StoreErrorKind::database_error);
    ASSERT_TRUE(bad.error().source);
    EXPECT_EQ(bad.error().source->message, "closed agent value");
  }
  auto too_big = read("done", "device", std::int64_t{1} << 32);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().kind, StoreErrorKind::database_error);
}

TEST_F(AskAgentStore, RunStartKeepsTheThreadsActiveRun) {
  const AgentRun first = started_run();
  EXPECT_EQ(first, base_run());
  AgentRun second = base_run();
  second.id = "run-2";
  second.trigger_message_id = "msg-2";
  auto again = start_agent_run(store_, second, owner_message());
  ASSERT_TRUE(again) << again.error().describe();
  EXPECT_EQ(again->id, "run-1");
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_run"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_message"), 1);
  EXPECT_EQ(count("SELECT updated_at FROM agent_thread WHERE id='th-1'"), 100);

  // Once the first run is done, a new one starts.
  AgentRun done = first;
  done.state = "done";
  done.finished_at = 200;
  ASSERT_TRUE(save_agent_run(store_, done, std::nullopt, {}));
  auto third = start_agent_run(store_, second, owner_message());
  ASSERT_TRUE(third);
  EXPECT_EQ(third->id, "run-2");
  EXPECT_EQ(count("SELECT ordinal FROM agent_message WHERE id='msg-2'"), 1);
}

TEST_F(AskAgentStore, RecordStepUpdatesOnlyAStepWithTheSameIdentity) {
  started_run();
  AgentRun run = base_run();
  run.step_count = 1;
  AgentRunStepRow step = base_step();
  AgentMessage card;
  card.thread_id = "th-1";
  card.role = "agent";
  card.kind = "card";
  card.body_json = "{}";
  card.run_id = "run-1";
  card.created_at = 150;
  ASSERT_TRUE(record_agent_step(store_, step, run, card, std::nullopt, {}));
  EXPECT_EQ(count("SELECT step_count FROM agent_run WHERE id='run-1'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_message WHERE kind='card' AND "
                  "run_id='run-1' AND ordinal=1 AND "
                  "length(id)=36 AND substr(id,15,1)='4'"),
            1);
  EXPECT_EQ(count("SELECT updated_at FROM agent_thread WHERE id='th-1'"), 150);

  step.state = AgentStepState::done;
  step.finished_at = 120;
  ASSERT_TRUE(record_agent_step(store_, step, run, std::nullopt, std::nullopt, {}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_run_step WHERE id='step-1' AND "
                  "state='done' AND finished_at=120"),
            1);

  // Another tool under the same step id leaves the stored step as it was.
  AgentRunStepRow other = step;
  other.tool_id = "people.brief";
  other.state = AgentStepState::failed;
  ASSERT_TRUE(record_agent_step(store_, other, run, std::nullopt, std::nullopt, {}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_run_step WHERE id='step-1' AND "
                  "state='done' AND "
                  "tool_id='people.search'"),
            1);

  // Records that do not belong together are refused before the store.
  AgentRunStepRow foreign = base_step();
  foreign.run_id = "run-9";
  EXPECT_EQ(record_agent_step(store_, foreign, run, std::nullopt, std::nullopt, {}).error().kind,
            StoreErrorKind::invalid_selection);
  AgentMessage elsewhere = card;
  elsewhere.thread_id = "th-2";
  EXPECT_EQ(record_agent_step(store_, step, run, elsewhere, std::nullopt, {}).error().kind,
            StoreErrorKind::invalid_selection);
}

TEST_F(AskAgentStore, RunWritesRollBackOnStaleInputsOrAWithdrawnRun) {
  started_run();
  AgentRun changed = base_run();
  changed.state = "paused_ask";

  RunInputsCheck stale = [](Connection&) -> StoreStatus { return fail(StoreErrorKind::ai_execution_stale); };
  auto refused = save_agent_run(store_, changed, stale, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::ai_execution_stale);

  // Withdrawn between the statements and COMMIT: the upsert is undone.
  int asked = 0;
  auto withdrawn = save_agent_run(store_, changed, std::nullopt, [&] { return ++asked < 2; });
  ASSERT_FALSE(withdrawn);
  EXPECT_EQ(withdrawn.error().kind, StoreErrorKind::invalid_selection);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_run WHERE state='running'"), 1);

  RunInputsCheck fresh = [](Connection&) -> StoreStatus { return {}; };
  ASSERT_TRUE(save_agent_run(store_, changed, fresh, [] { return true; }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_run WHERE state='paused_ask'"), 1);

  AgentRun invalid = changed;
  invalid.max_steps = 0;
  EXPECT_EQ(save_agent_run(store_, invalid, std::nullopt, {}).error().kind, StoreErrorKind::invalid_selection);
}

TEST_F(AskAgentStore, DeadlineWriteGivesBusyWhileTheWriterIsHeld) {
  started_run();
  AgentRun changed = base_run();
  changed.state = "paused_ask";
  auto held = store_.writer_lock().lock();
  ASSERT_TRUE(held);
  bool asked = false;
  const auto start = std::chrono::steady_clock::now();
  auto result = save_agent_run(store_, changed, std::nullopt, [&] { return asked = true; });
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, StoreErrorKind::busy);
  EXPECT_FALSE(asked) << "no statement may run without the writer";
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  EXPECT_LT(waited, std::chrono::seconds(5));
  auto queued = queue_owner_message(store_, owner_message("queued"), "run-1", 1);
  ASSERT_FALSE(queued);
  EXPECT_EQ(queued.error().kind, StoreErrorKind::busy);
  held->release();
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_run WHERE state='running'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_message"), 1);
}

TEST_F(AskAgentStore, QueuedMessagesAreTrimmedToTheNewest) {
  started_run();
  AgentMessage queued = owner_message("queued");
  queued.run_id = "run-1";
  for (int i = 0; i < 3; ++i) {
    queued.created_at = 200 + i;
    auto removed = queue_owner_message(store_, queued, std::nullopt, 0);
    ASSERT_TRUE(removed) << removed.error().describe();
    EXPECT_EQ(*removed, 0u);
  }
  queued.created_at = 300;
  auto removed = queue_owner_message(store_, queued, "run-1", 2);
  ASSERT_TRUE(removed) << removed.error().describe();
  EXPECT_EQ(*removed, 2u);
  auto conn = store_.connection();
  ASSERT_TRUE(conn);
  auto kept = (*conn)->query_text(
      "SELECT group_concat(created_at) FROM (SELECT "
      "created_at FROM agent_message WHERE kind='queued' "
      "ORDER BY ordinal)");
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, "202,300");
  AgentMessage question = owner_message();
  EXPECT_EQ(queue_owner_message(store_, question, "run-1", 2).error().kind, StoreErrorKind::invalid_selection);
}

TEST_F(AskAgentStore, RebuildRunStartsOnlyForTheMatchingKey) {
  AgentMessage trigger;
  trigger.thread_id = "th-1";
  trigger.role = "system";
  trigger.kind = "event";
  trigger.body_json = R"({"rebuildKey":"goal:7"})";
  trigger.created_at = 100;
  struct Case {
    const char* name;
    std::string key;
    void (*change)(AgentMessage&);
  };
  const Case none[] = {
      {"other key", "goal:8", [](AgentMessage&) {}},
      {"key not identifier", "goal 7", [](AgentMessage&) {}},
      {"owner message", "goal:7",
       [](AgentMessage& m) {
         m.role = "owner";
         m.kind = "question";
       }},
      {"names a run", "goal:7", [](AgentMessage& m) { m.run_id = "run-1"; }},
      {"other thread", "goal:7", [](AgentMessage& m) { m.thread_id = "th-2"; }},
      {"key as number", "7", [](AgentMessage& m) { m.body_json = R"({"rebuildKey":7})"; }},
  };
  for (const auto& c : none) {
    AgentMessage m = trigger;
    c.change(m);
    auto r = start_rebuild_run(store_, m, base_run(), c.key);
    ASSERT_TRUE(r) << c.name;
    EXPECT_FALSE(r->has_value()) << c.name;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_message"), 0);

  auto first = start_rebuild_run(store_, trigger, base_run(), "goal:7");
  ASSERT_TRUE(first && first->has_value()) << (first ? "none" : first.error().describe());
  AgentRun done = **first;
  done.state = "done";
  done.finished_at = 300;
  ASSERT_TRUE(save_agent_run(store_, done, std::nullopt, {}));
  // The finished run of the same key is reused rather than a second started.
  AgentRun another = base_run();
  another.id = "run-2";
  another.trigger_message_id = "msg-2";
  auto reused = start_rebuild_run(store_, trigger, another, "goal:7");
  ASSERT_TRUE(reused && reused->has_value());
  EXPECT_EQ((*reused)->id, "run-1");
  EXPECT_EQ(count("SELECT COUNT(*) FROM agent_run"), 1);
}

TEST_F(AskAgentStore, PermissionLookupMatchesTheActionExactly) {
  auto conn = store_.connection();
  ASSERT_TRUE(conn);
  auto seeded = (*conn)->exec(
      "DELETE FROM agent_permission_rule;"
      "INSERT INTO agent_thread_grant(thread_id,action,granted_at) "
      "VALUES('th-1','step.accept',1);"
      "INSERT INTO agent_permission_rule(action,rule,updated_at) "
      "VALUES('step.accept','always_thread',1);");
  ASSERT_TRUE(seeded) << seeded.error().describe();
  auto decide = [](std::optional<AgentPermissionRule> rule, bool granted) { return std::pair{rule, granted}; };
  struct Case {
    std::string thread;
    AgentAction action;
    std::optional<AgentPermissionRule> rule;
    bool granted;
  };
  const Case cases[] = {
      {"th-1", AgentAction::step_accept, AgentPermissionRule::always_thread, true},
      {"th-1", AgentAction::step_defer, std::nullopt, false},
      {"th-2", AgentAction::step_accept, AgentPermissionRule::always_thread, false},
  };
  for (const auto& c : cases) {
    auto r = resolve_agent_permission(**conn, {c.thread, c.action}, decide);
    ASSERT_TRUE(r) << r.error().describe();
    EXPECT_EQ(r->first, c.rule) << agent_action_text(c.action);
    EXPECT_EQ(r->second, c.granted) << c.thread << " " << agent_action_text(c.action);
  }
}

}  // namespace
}  // namespace velk::graph
