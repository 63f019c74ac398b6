#include "velk-graph/src/storage/migration/ensure_task_routes.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/migration/ensure_ai_execution.h"
#include "velk-graph/src/storage/migration/schema_runner.h"
#include "velk-graph/tests/support/creation_through_search_map.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph {
namespace {

using test::error_message;
using test::query_rows;
using test::schema_objects;
using test::all_rows;
using Case = test::StatementCase;
constexpr auto run_cases = &test::run_statement_cases;

// The circle policy table as the schema defines it; its own creation step
// lives elsewhere.
constexpr const char* kCirclePolicyTable = R"SQL(CREATE TABLE circle_v2_model_task_policy (
  task_kind TEXT PRIMARY KEY CHECK(task_kind IN('circle_interpret','circle_assess','circle_draft')),
  enabled INTEGER NOT NULL DEFAULT 0 CHECK(enabled IN(0,1)),
  account_id TEXT,
  allow_cloud_packs INTEGER NOT NULL DEFAULT 0 CHECK(allow_cloud_packs IN(0,1)),
  source_codes_json TEXT NOT NULL DEFAULT '[]' CHECK(json_valid(source_codes_json) AND json_type(source_codes_json)='array' AND length(source_codes_json)<=256),
  processing_backend TEXT CHECK(processing_backend IS NULL OR processing_backend IN('local','harness','velk_cloud')),
  revision INTEGER NOT NULL DEFAULT 0 CHECK(revision>=0),
  CHECK(enabled=0 OR (account_id IS NOT NULL AND processing_backend IS NOT NULL))
);)SQL";

// The fixture with the circle policy table, foreign keys on as at open.
Connection open_fixture() {
  Connection db = test::open_through_search_map();
  EXPECT_TRUE(db.exec(kCirclePolicyTable).has_value());
  EXPECT_TRUE(db.exec("PRAGMA foreign_keys=ON").has_value());
  return db;
}

// The open-time chain members built here, in chain order; the two that
// report a change come back in `changed`.
void run_chain(Connection& db, std::vector<bool>& changed) {
  changed.clear();
  auto hosted = schema::ensure_hosted_analysis_tables(db);
  ASSERT_TRUE(hosted.has_value()) << hosted.error().describe();
  changed.push_back(*hosted);
  ASSERT_TRUE(schema::ensure_ai_execution_schema(db).has_value());
  ASSERT_TRUE(schema::ensure_local_task_routes(db).has_value());
  ASSERT_TRUE(schema::ensure_context_v2_task_routes(db).has_value());
  ASSERT_TRUE(schema::ensure_circle_task_routes(db).has_value());
  auto harness = schema::ensure_harness_provider_tables(db);
  ASSERT_TRUE(harness.has_value()) << harness.error().describe();
  changed.push_back(*harness);
  ASSERT_TRUE(schema::ensure_agent_threads(db).has_value());
  ASSERT_TRUE(schema::align_agent_turn_route(db, 0).has_value());
}

constexpr const char* kCreationRoutes =
    "('embeddings','contact_classification','relationship_classification','goal_routing','citation_verification',"
    "'plan_synthesis')";

TEST(EnsureTaskRoutes, AfterTheChainEveryTaskKindHasItsDefaultRoute) {
  Connection db = open_fixture();
  std::vector<bool> changed;
  run_chain(db, changed);
  ASSERT_EQ(changed.size(), 2u);

  const std::string gemma = "gemma-4-12b-it-qat-q4_0";
  const std::string reranker = "BAAI/bge-reranker-v2-m3";
  struct Route {
    std::string kind, engine, model;
    int editable;
  };
  std::vector<Route> expected;
  for (const char* kind : {"t2_light", "t2_owner", "circle_stage_b", "mail_thread", "mail_understanding",
                           "mail_topic_label", "mail_reply_draft", "zez_cno", "zez_exp", "zez_rel", "zez_role",
                           "zez_ask", "zez_cite", "zez_plan", "zez_mail", "circle_interpret", "circle_assess",
                           "circle_draft"}) {
    expected.push_back({kind, "local", "on_device", 1});
  }
  for (const char* kind : {"context_extract_v2", "context_verify_v2", "context_resolve_v2", "mail_thread_v2",
                           "query_parse"}) {
    expected.push_back({kind, "local", "on_device", 0});
  }
  // "agent_turn" starts on the device and then follows "agent".
  for (const char* kind : {"context_extract", "context_verify", "context_resolve", "agent", "agent_turn", "t2", "t5",
                           "t7", "goal"}) {
    expected.push_back({kind, "local", gemma, 1});
  }
  expected.push_back({"reranking", "local", reranker, 0});
  std::sort(expected.begin(), expected.end(), [](const Route& a, const Route& b) { return a.kind < b.kind; });
  std::string want;
  for (const auto& r : expected) want += r.kind + "|" + r.engine + "|" + r.model + "|" + std::to_string(r.editable) + "|0;";
  EXPECT_EQ(query_rows(db, std::string("SELECT task_kind,engine,model_id,editable,updated_at FROM settings_task_route "
                                       "WHERE task_kind NOT IN ") +
                               kCreationRoutes + " ORDER BY task_kind"),
            want);

  EXPECT_EQ(query_rows(db, "SELECT * FROM circle_v2_model_task_policy ORDER BY task_kind"),
            "circle_assess|0|<null>|0|[]|<null>|0;circle_draft|0|<null>|0|[]|<null>|0;"
            "circle_interpret|0|<null>|0|[]|<null>|0;");
  EXPECT_EQ(query_rows(db, "SELECT * FROM agent_permission_rule ORDER BY action"),
            "goal.revise|ask|0;outcome.suggest|owner_only|0;step.accept|ask|0;step.defer|ask|0;step.reject|ask|0;");
  EXPECT_EQ(query_rows(db, "SELECT * FROM agent_settings"), "1|1|0|1|12|180|0;");
  EXPECT_EQ(query_rows(db, "SELECT COUNT(*) FROM ai_execution_task_budget_policy"), "14;");
  EXPECT_EQ(query_rows(db, "SELECT id,updated_at FROM hosted_analysis_control"), "default|0;");
  EXPECT_TRUE(foreign_key_check(db).has_value());
}

TEST(EnsureTaskRoutes, SecondChainRunChangesNothingAndKeepsOwnerChoices) {
  Connection db = open_fixture();
  // Routes and rules the owner chose before and between runs.
  ASSERT_TRUE(db.exec("INSERT INTO settings_task_route VALUES('t2_owner','openrouter','vendor/model-x',1,42),"
                      "('circle_draft','local','tiny',0,43)")
                  .has_value());
  std::vector<bool> changed;
  run_chain(db, changed);
  EXPECT_EQ(changed, (std::vector<bool>{true, false}));
  ASSERT_TRUE(db.exec("UPDATE agent_permission_rule SET rule='always',updated_at=9 WHERE action='goal.revise';"
                      "UPDATE agent_settings SET max_steps=20,updated_at=9;"
                      "UPDATE circle_v2_model_task_policy SET revision=4 WHERE task_kind='circle_assess';")
                  .has_value());

  const std::string schema = schema_objects(db);
  const std::string rows = all_rows(db);
  run_chain(db, changed);
  EXPECT_EQ(changed, (std::vector<bool>{false, false}));
  EXPECT_EQ(schema_objects(db), schema);
  EXPECT_EQ(all_rows(db), rows);
  EXPECT_EQ(query_rows(db, "SELECT task_kind,engine,model_id,editable,updated_at FROM settings_task_route "
                           "WHERE task_kind IN ('t2_owner','circle_draft') ORDER BY task_kind"),
            "circle_draft|local|tiny|0|43;t2_owner|openrouter|vendor/model-x|1|42;");
  EXPECT_EQ(query_rows(db, "SELECT rule FROM agent_permission_rule WHERE action='goal.revise'"), "always;");
}

TEST(EnsureTaskRoutes, RouteTableWithoutHarnessEnginesIsRebuiltKeepingRowIds) {
  Connection db = open_fixture();
  ASSERT_TRUE(schema::ensure_hosted_analysis_tables(db).has_value());
  const std::string route_table = "SELECT sql FROM sqlite_master WHERE name='settings_task_route'";

  // A table that already names both harness engines is left alone.
  const std::string current = query_rows(db, route_table);
  auto untouched = schema::ensure_harness_provider_tables(db);
  ASSERT_TRUE(untouched.has_value()) << untouched.error().describe();
  EXPECT_FALSE(*untouched);
  EXPECT_EQ(query_rows(db, route_table), current);

  ASSERT_TRUE(db.exec("DROP TABLE settings_task_route;"
                      "CREATE TABLE settings_task_route (\n  task_kind TEXT PRIMARY KEY,\n"
                      "  engine TEXT NOT NULL CHECK(engine IN ('local','openrouter','claude_code')),\n"
                      "  model_id TEXT NOT NULL,\n  editable INTEGER NOT NULL CHECK(editable IN (0,1)),\n"
                      "  updated_at INTEGER NOT NULL\n);"
                      "INSERT INTO settings_task_route(rowid,task_kind,engine,model_id,editable,updated_at) VALUES"
                      "(7,'t2_owner','openrouter','vendor/model-x',1,42),(3,'embeddings','local','e5',0,1);")
                  .has_value());
  const std::string routes = "SELECT rowid,* FROM settings_task_route ORDER BY rowid";
  const std::string before = query_rows(db, routes);

  auto rebuilt = schema::ensure_harness_provider_tables(db);
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().describe();
  EXPECT_TRUE(*rebuilt);
  EXPECT_EQ(query_rows(db, routes), before);
  const std::string text = query_rows(db, route_table);
  EXPECT_NE(text.find("'local','openrouter','claude_code','codex'"), std::string::npos) << text;
  EXPECT_TRUE(db.exec("INSERT INTO settings_task_route VALUES('x','codex','m',1,0)").has_value());

  auto again = schema::ensure_harness_provider_tables(db);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(*again);
}

TEST(EnsureTaskRoutes, AgentTurnFollowsTheAgentRoute) {
  struct AlignCase {
    std::string what;
    std::string routes;  // rows of (task_kind,engine,model_id,editable,updated_at)
    std::string after;   // agent and agent_turn rows after aligning at time 77
  };
  const std::vector<AlignCase> cases = {
      {"no agent route", "('agent_turn','local','on_device',1,5)", "agent_turn|local|on_device|1|5;"},
      {"agent on another engine", "('agent','openrouter','vendor/x',1,3),('agent_turn','local','on_device',0,5)",
       "agent|openrouter|vendor/x|1|3;agent_turn|openrouter|vendor/x|0|77;"},
      {"agent on another local model", "('agent','local','big',1,3),('agent_turn','local','on_device',1,5)",
       "agent|local|big|1|3;agent_turn|local|big|1|77;"},
      {"already aligned", "('agent','codex','c1',1,3),('agent_turn','codex','c1',1,5)",
       "agent|codex|c1|1|3;agent_turn|codex|c1|1|5;"},
      {"no agent_turn route", "('agent','openrouter','vendor/x',1,3)", "agent|openrouter|vendor/x|1|3;"},
  };
  Connection db = open_fixture();
  for (const auto& c : cases) {
    ASSERT_TRUE(db.exec("DELETE FROM settings_task_route WHERE task_kind IN ('agent','agent_turn');"
                        "INSERT INTO settings_task_route VALUES" +
                        c.routes)
                    .has_value())
        << c.what;
    const std::string others = query_rows(db, "SELECT * FROM settings_task_route WHERE task_kind NOT IN "
                                              "('agent','agent_turn') ORDER BY task_kind");
    ASSERT_TRUE(schema::align_agent_turn_route(db, 77).has_value()) << c.what;
    EXPECT_EQ(query_rows(db, "SELECT * FROM settings_task_route WHERE task_kind IN ('agent','agent_turn') "
                             "ORDER BY task_kind"),
              c.after)
        << c.what;
    EXPECT_EQ(query_rows(db, "SELECT * FROM settings_task_route WHERE task_kind NOT IN ('agent','agent_turn') "
                             "ORDER BY task_kind"),
              others)
        << c.what;
  }
}

TEST(EnsureTaskRoutes, HarnessSpanCacheAndAgentStoreConstraints) {
  Connection db = open_fixture();
  std::vector<bool> changed;
  run_chain(db, changed);
  ASSERT_TRUE(db.exec("INSERT INTO source_account(id,external_id,owner_label,created_at) VALUES (1,'acc','me',0);"
                      "INSERT INTO chat(id,public_id,account_id,external_id,kind) VALUES (1,'c1',1,'chat1','personal_chat');"
                      "INSERT INTO message(id,account_id,chat_id,external_id,message_type) VALUES (1,1,1,'m1','text');"
                      "INSERT INTO project(id,name,created_at,updated_at) VALUES ('pr1','Project',0,0);")
                  .has_value());
  const std::string span = "INSERT INTO ner_span_cache VALUES (";
  const std::string provider = "INSERT INTO harness_provider_state(provider,model,updated_at,drift_reason) VALUES ";
  const std::string thread = "INSERT INTO agent_thread(id,project_id,goal_logical_id,title,created_at,updated_at) "
                             "VALUES ";
  run_cases(db, {
      {"span row with input and spans", span + "printf('%064d',1),1,'h',0,randomblob(32),x'00')"},
      {"input without spans", span + "printf('%064d',1),1,'h',1,randomblob(32),NULL)", "CHECK constraint failed"},
      {"spans without input", span + "printf('%064d',1),1,'h',1,NULL,x'00')", "CHECK constraint failed"},
      {"neither input nor spans", span + "printf('%064d',1),1,'h',1,NULL,NULL)"},
      {"31-byte input", span + "printf('%064d',2),1,'h',0,randomblob(31),x'00')", "CHECK constraint failed"},
      {"short fingerprint", span + "printf('%063d',2),1,'h',0,NULL,NULL)", "CHECK constraint failed"},
      {"third form", span + "printf('%064d',2),1,'h',2,NULL,NULL)", "CHECK constraint failed"},
      {"same key twice", span + "printf('%064d',1),1,'h',0,NULL,NULL)", "UNIQUE constraint failed"},
      {"span of a missing message", span + "printf('%064d',3),9,'h',0,NULL,NULL)", "FOREIGN KEY constraint failed"},
      {"first provider row", provider + "('claude_code','m',0,NULL)"},
      {"same provider again", provider + "('claude_code','m2',0,NULL)", "UNIQUE constraint failed"},
      {"unknown provider", provider + "('gemini','m',0,NULL)", "CHECK constraint failed"},
      {"known drift reason", provider + "('codex','m',0,'rejected_rate_high')"},
      {"unknown drift reason", "UPDATE harness_provider_state SET drift_reason='slow'", "CHECK constraint failed"},
      {"reserve above half", "UPDATE harness_provider_state SET reserve_pct=51", "CHECK constraint failed"},
      {"unknown billing basis",
       "INSERT INTO ai_task_run(id,task_id,task_kind,model_id,input_class,outcome,estimated_input_tokens,"
       "estimated_output_tokens,estimated_cost_microusd,zdr_enforced,data_collection_denied,started_at,billing_basis) "
       "VALUES('r1','t','t2','m','c','succeeded',1,1,1,1,1,0,'free')",
       "CHECK constraint failed"},
      {"thread of a project", thread + "('th1','pr1','g1','Thread',0,0)"},
      {"thread of a missing project", thread + "('th2','nope',NULL,'Thread',0,0)", "FOREIGN KEY constraint failed"},
      {"second thread of a goal", thread + "('th2','pr1','g1','Thread',0,0)", "UNIQUE constraint failed"},
      {"empty title", thread + "('th2','pr1',NULL,'',0,0)", "CHECK constraint failed"},
      {"second settings row", "INSERT INTO agent_settings(id,updated_at) VALUES (2,0)", "CHECK constraint failed"},
      {"unknown permission action", "INSERT INTO agent_permission_rule VALUES ('goal.delete','ask',0)",
       "CHECK constraint failed"},
  });
}

TEST(EnsureTaskRoutes, HarnessColumnsAreAddedToOlderTables) {
  Connection db = open_fixture();
  ASSERT_TRUE(schema::ensure_hosted_analysis_tables(db).has_value());
  ASSERT_TRUE(db.exec("INSERT INTO ai_task_run(id,task_id,task_kind,model_id,input_class,outcome,"
                      "estimated_input_tokens,estimated_output_tokens,estimated_cost_microusd,zdr_enforced,"
                      "data_collection_denied,started_at) VALUES('r1','t','t2','m','c','succeeded',1,1,1,1,1,0);"
                      "CREATE TABLE harness_provider_state (\n  provider TEXT PRIMARY KEY CHECK(provider IN "
                      "('claude_code','codex')),\n  model TEXT NOT NULL,\n  updated_at INTEGER NOT NULL\n);"
                      "INSERT INTO harness_provider_state VALUES ('codex','m',5);")
                  .has_value());
  auto rebuilt = schema::ensure_harness_provider_tables(db);
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().describe();
  EXPECT_FALSE(*rebuilt);

  EXPECT_EQ(query_rows(db, "SELECT * FROM harness_provider_state"), "codex|m|5|<null>|0;");
  EXPECT_EQ(query_rows(db, "SELECT sql FROM sqlite_master WHERE name='harness_provider_state'"),
            "CREATE TABLE harness_provider_state (\n  provider TEXT PRIMARY KEY CHECK(provider IN "
            "('claude_code','codex')),\n  model TEXT NOT NULL,\n  updated_at INTEGER NOT NULL\n, "
            "drift_reason TEXT CHECK(drift_reason IS NULL\n    OR drift_reason IN "
            "('json_invalid_rate_high','rejected_rate_high')), drift_baseline_run_id INTEGER NOT NULL DEFAULT 0 "
            "CHECK(drift_baseline_run_id >= 0));");
  EXPECT_EQ(query_rows(db, "SELECT group_concat(name) FROM (SELECT name FROM pragma_table_info('ai_task_run') "
                           "WHERE cid>=23 ORDER BY cid)"),
            "billing_basis,list_cost_microusd,list_cost_state,harness_cli_version,harness_provider;");
  EXPECT_EQ(query_rows(db, "SELECT billing_basis,list_cost_microusd,list_cost_state,harness_cli_version,"
                           "harness_provider FROM ai_task_run"),
            "metered|<null>|<null>|<null>|<null>;");
  EXPECT_EQ(query_rows(db, "SELECT sql FROM sqlite_master WHERE name='ai_task_run_subscription_time'"),
            "CREATE INDEX ai_task_run_subscription_time ON ai_task_run(started_at) WHERE billing_basis = "
            "'subscription';");
}

}  // namespace
}  // namespace velk::graph
