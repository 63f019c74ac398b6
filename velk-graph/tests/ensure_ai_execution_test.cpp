#include "velk-graph/src/storage/migration/ensure_ai_execution.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/migration/ensure_task_routes.h"
#include "velk-graph/src/storage/migration/schema_checks.h"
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

// The fixture database with foreign keys on, as the open-time chain runs.
Connection open_with_foreign_keys() {
  Connection db = test::open_through_search_map();
  EXPECT_TRUE(db.exec("PRAGMA foreign_keys=ON").has_value());
  return db;
}

// The fixture after the chain member that precedes the execution member: its
// indexes name the attribution columns of the rebuilt ledger.
Connection open_with_attributed_ledger() {
  Connection db = open_with_foreign_keys();
  auto rebuilt = schema::ensure_hosted_analysis_tables(db);
  EXPECT_TRUE(rebuilt.has_value());
  return db;
}

constexpr const char* kLedgerColumns =
    "id,task_id,task_kind,model_id,input_class,outcome,estimated_input_tokens,estimated_output_tokens,"
    "actual_input_tokens,actual_output_tokens,estimated_cost_microusd,actual_cost_microusd,zdr_enforced,"
    "data_collection_denied,started_at,completed_at";

TEST(EnsureHostedAnalysis, LedgerWithoutOriginIsRebuiltOnceKeepingItsRows) {
  Connection db = open_with_foreign_keys();
  ASSERT_TRUE(db.exec("INSERT INTO ai_task_run VALUES"
                      "('r1','t1','t2','m','person','succeeded',10,20,11,21,300,310,1,1,1000,1005),"
                      "('r2','t2','goal','m','person','reserved',5,6,NULL,NULL,7,NULL,0,0,2000,NULL)")
                  .has_value());
  const std::string before = query_rows(db, std::string("SELECT ") + kLedgerColumns + " FROM ai_task_run ORDER BY id");

  auto rebuilt = schema::ensure_hosted_analysis_tables(db);
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().describe();
  EXPECT_TRUE(*rebuilt);

  EXPECT_EQ(query_rows(db, std::string("SELECT ") + kLedgerColumns + " FROM ai_task_run ORDER BY id"), before);
  EXPECT_EQ(query_rows(db, "SELECT id,origin,observed_model_id,hosted_item_id,hosted_run_id,pipeline_task,http_status,"
                           "error_code FROM ai_task_run ORDER BY id"),
            "r1|interactive|<null>|<null>|<null>|<null>|<null>|<null>;"
            "r2|interactive|<null>|<null>|<null>|<null>|<null>|<null>;");
  EXPECT_EQ(query_rows(db, "SELECT name,sql FROM sqlite_master WHERE tbl_name='ai_task_run' ORDER BY name"),
            "ai_task_run|CREATE TABLE \"ai_task_run\" (\n  id TEXT PRIMARY KEY,\n  task_id TEXT NOT NULL,\n"
            "  task_kind TEXT NOT NULL,\n  model_id TEXT NOT NULL,\n  input_class TEXT NOT NULL,\n"
            "  outcome TEXT NOT NULL CHECK(outcome IN ('reserved','succeeded','failed','cancelled','expired')),\n"
            "  estimated_input_tokens INTEGER NOT NULL CHECK(estimated_input_tokens >= 0),\n"
            "  estimated_output_tokens INTEGER NOT NULL CHECK(estimated_output_tokens >= 0),\n"
            "  actual_input_tokens INTEGER CHECK(actual_input_tokens >= 0),\n"
            "  actual_output_tokens INTEGER CHECK(actual_output_tokens >= 0),\n"
            "  estimated_cost_microusd INTEGER NOT NULL CHECK(estimated_cost_microusd >= 0),\n"
            "  actual_cost_microusd INTEGER CHECK(actual_cost_microusd >= 0),\n"
            "  zdr_enforced INTEGER NOT NULL CHECK(zdr_enforced IN (0,1)),\n"
            "  data_collection_denied INTEGER NOT NULL CHECK(data_collection_denied IN (0,1)),\n"
            "  started_at INTEGER NOT NULL,\n  completed_at INTEGER,\n"
            "  observed_model_id TEXT CHECK(observed_model_id IS NULL OR length(observed_model_id) BETWEEN 1 AND 128),\n"
            "  origin TEXT NOT NULL DEFAULT 'interactive' CHECK(origin IN ( 'interactive','hosted_queue',"
            "'background_refresh','auxiliary','probe')),\n"
            "  hosted_item_id INTEGER REFERENCES hosted_analysis_item(id) ON DELETE SET NULL,\n"
            "  hosted_run_id INTEGER REFERENCES hosted_analysis_run(id) ON DELETE SET NULL,\n"
            "  pipeline_task TEXT CHECK(pipeline_task IS NULL OR pipeline_task IN ( 'cno','exp','rel','role','ask',"
            "'cite','plan','batch_cer')),\n"
            "  http_status INTEGER CHECK(http_status IS NULL OR http_status BETWEEN 100 AND 599),\n"
            "  error_code TEXT CHECK(error_code IS NULL OR length(error_code) BETWEEN 1 AND 64)\n);"
            "ai_task_run_budget_time|CREATE INDEX ai_task_run_budget_time ON ai_task_run(started_at, outcome);"
            "ai_task_run_hosted_item|CREATE INDEX ai_task_run_hosted_item ON ai_task_run(hosted_item_id);"
            "ai_task_run_hosted_run|CREATE INDEX ai_task_run_hosted_run ON ai_task_run(hosted_run_id, completed_at);"
            "sqlite_autoindex_ai_task_run_1|<null>;");
  EXPECT_EQ(query_rows(db, "SELECT COUNT(*) FROM sqlite_master WHERE name='ai_task_run_attributed'"), "0;");

  const std::string schema = schema_objects(db);
  const std::string rows = all_rows(db);
  auto again = schema::ensure_hosted_analysis_tables(db);
  ASSERT_TRUE(again.has_value()) << again.error().describe();
  EXPECT_FALSE(*again);
  EXPECT_EQ(schema_objects(db), schema);
  EXPECT_EQ(all_rows(db), rows);
}

TEST(EnsureHostedAnalysis, QueueConstraints) {
  Connection db = open_with_foreign_keys();
  ASSERT_TRUE(schema::ensure_hosted_analysis_tables(db).has_value());
  EXPECT_EQ(query_rows(db, "SELECT * FROM hosted_analysis_control"), "default|0|1|0|0;");
  ASSERT_TRUE(db.exec("INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES (1,'p1','contact',0,0),"
                      "(2,'p2','contact',0,0)")
                  .has_value());
  const std::string run = "INSERT INTO hosted_analysis_run(id,origin,pipeline_version,cap_microusd,"
                          "estimate_ceiling_microusd,total_items,state,pause_reason,created_at,updated_at,finished_at) "
                          "VALUES ";
  const std::string item = "INSERT INTO hosted_analysis_item(id,run_id,person_id,ordinal,state,attempts,lease_owner,"
                           "lease_until,created_at,updated_at) VALUES ";
  run_cases(db, {
      {"first open run", run + "(1,'person','v1',10,0,1,'active',NULL,0,0,NULL)"},
      {"second active run", run + "(2,'person','v1',10,0,1,'active',NULL,0,0,NULL)", "one_open_hosted_run"},
      {"second paused run", run + "(2,'person','v1',10,0,1,'paused','owner',0,0,NULL)", "one_open_hosted_run"},
      {"finished run beside the open one", run + "(3,'person','v1',10,0,1,'finished',NULL,0,0,9)"},
      {"finished run without finished_at", run + "(4,'person','v1',10,0,1,'finished',NULL,0,0,NULL)",
       "CHECK constraint failed"},
      {"stopped run without finished_at", run + "(4,'person','v1',10,0,1,'stopped',NULL,0,0,NULL)",
       "CHECK constraint failed"},
      {"open run with finished_at", run + "(4,'person','v1',10,0,1,'stopped',NULL,0,0,9)"},
      {"paused run without a reason", "UPDATE hosted_analysis_run SET state='paused' WHERE id=1",
       "CHECK constraint failed"},
      {"active run with a reason", "UPDATE hosted_analysis_run SET pause_reason='owner' WHERE id=1",
       "CHECK constraint failed"},
      {"paused run with a known reason",
       "UPDATE hosted_analysis_run SET state='paused',pause_reason='credits_exhausted' WHERE id=1"},
      {"unknown pause reason", "UPDATE hosted_analysis_run SET pause_reason='tired' WHERE id=1",
       "CHECK constraint failed"},
      {"summary that is not an object", "UPDATE hosted_analysis_run SET filter_summary_json='[]' WHERE id=3",
       "CHECK constraint failed"},
      {"zero cap", run + "(5,'person','v1',0,0,1,'finished',NULL,0,0,9)", "CHECK constraint failed"},
      {"queued item", item + "(1,1,1,0,'queued',0,NULL,NULL,0,0)"},
      {"second item for the same person", item + "(2,1,1,1,'queued',0,NULL,NULL,0,0)", "UNIQUE constraint failed"},
      {"leased item without lease", item + "(2,1,2,1,'leased',0,NULL,NULL,0,0)", "CHECK constraint failed"},
      {"leased item with lease", item + "(2,1,2,1,'leased',0,'worker',50,0,0)"},
      {"fourth attempt", "UPDATE hosted_analysis_item SET attempts=4 WHERE id=1", "CHECK constraint failed"},
      {"item of a missing person", item + "(3,1,9,2,'queued',0,NULL,NULL,0,0)", "FOREIGN KEY constraint failed"},
      {"second control row", "INSERT INTO hosted_analysis_control(id,updated_at) VALUES('other',0)",
       "CHECK constraint failed"},
      {"concurrency three", "UPDATE hosted_analysis_control SET concurrency=3", "CHECK constraint failed"},
  });
  // Deleting a run takes its items; a task run attributed to them keeps its
  // row with the attribution cleared.
  ASSERT_TRUE(db.exec("INSERT INTO ai_task_run(id,task_id,task_kind,model_id,input_class,outcome,"
                      "estimated_input_tokens,estimated_output_tokens,estimated_cost_microusd,zdr_enforced,"
                      "data_collection_denied,started_at,origin,hosted_item_id,hosted_run_id,pipeline_task) "
                      "VALUES('r1','t','t2','m','person','succeeded',1,1,1,1,1,0,'hosted_queue',1,1,'cno')")
                  .has_value());
  ASSERT_TRUE(db.exec("DELETE FROM hosted_analysis_run WHERE id=1").has_value());
  EXPECT_EQ(query_rows(db, "SELECT COUNT(*) FROM hosted_analysis_item"), "0;");
  EXPECT_EQ(query_rows(db, "SELECT origin,hosted_item_id,hosted_run_id FROM ai_task_run"), "hosted_queue|<null>|<null>;");
}

TEST(EnsureAiExecution, TaskBudgetRowsFollowTheTablesCheckList) {
  Connection db = open_with_attributed_ledger();
  ASSERT_TRUE(schema::ensure_ai_execution_schema(db).has_value());
  EXPECT_EQ(query_rows(db, "SELECT group_concat(task_kind) FROM (SELECT task_kind FROM "
                           "ai_execution_task_budget_policy ORDER BY rowid)"),
            "t2,t3,t5,t7,goal,zez_cno,zez_exp,zez_rel,zez_role,zez_ask,agent_turn,zez_mail,zez_cite,zez_plan;");
  EXPECT_EQ(query_rows(db, "SELECT DISTINCT monthly_hard_microusd,updated_at FROM ai_execution_task_budget_policy"),
            "0|0;");

  // An owner's budget survives; once the list admits the circle kinds they
  // get their rows too.
  ASSERT_TRUE(db.exec("UPDATE ai_execution_task_budget_policy SET monthly_hard_microusd=500,updated_at=7 "
                      "WHERE task_kind='t2'")
                  .has_value());
  std::string widened(schema::kTaskBudgetKindList);
  widened += ",'circle_interpret','circle_assess','circle_draft'";
  ASSERT_TRUE(rebuild_task_budget_policy(db, widened).has_value());
  ASSERT_TRUE(schema::ensure_ai_execution_schema(db).has_value());
  EXPECT_EQ(query_rows(db, "SELECT COUNT(*) FROM ai_execution_task_budget_policy"), "17;");
  EXPECT_EQ(query_rows(db, "SELECT task_kind FROM ai_execution_task_budget_policy WHERE rowid>14 ORDER BY rowid"),
            "circle_interpret;circle_assess;circle_draft;");
  EXPECT_EQ(query_rows(db, "SELECT monthly_hard_microusd,updated_at FROM ai_execution_task_budget_policy "
                           "WHERE task_kind='t2'"),
            "500|7;");
}

TEST(EnsureAiExecution, BudgetTableWithoutTheLastPipelineKindIsRebuilt) {
  Connection db = open_with_attributed_ledger();
  ASSERT_TRUE(db.exec("CREATE TABLE ai_execution_task_budget_policy(task_kind TEXT PRIMARY KEY CHECK(task_kind "
                      "IN('t2','t3','t5','t7','goal')),monthly_hard_microusd INTEGER NOT NULL DEFAULT 0,"
                      "updated_at INTEGER NOT NULL);"
                      "INSERT INTO ai_execution_task_budget_policy VALUES('goal',900,3);")
                  .has_value());
  ASSERT_TRUE(schema::ensure_ai_execution_schema(db).has_value());
  auto text = task_budget_policy_sql(db);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("'zez_plan'"), std::string::npos);
  EXPECT_EQ(query_rows(db, "SELECT rowid,task_kind,monthly_hard_microusd,updated_at FROM "
                           "ai_execution_task_budget_policy WHERE task_kind='goal'"),
            "1|goal|900|3;");
  EXPECT_EQ(query_rows(db, "SELECT COUNT(*) FROM ai_execution_task_budget_policy"), "14;");
}

TEST(EnsureAiExecution, ExecutionColumnsAndBindingRules) {
  Connection db = open_with_attributed_ledger();
  ASSERT_TRUE(schema::ensure_ai_execution_schema(db).has_value());
  ASSERT_TRUE(db.exec("INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES (1,'p1','contact',0,0);"
                      "INSERT INTO ai_execution_preview(id,revision,preview_json,upper_microusd,created_at,expires_at) "
                      "VALUES('pv1',1,'{}',10,0,100);"
                      "INSERT INTO ai_execution_approval VALUES('ap1','pv1','active',10,10,0,100);"
                      "INSERT INTO ai_execution_stage(id,preview_id,stage_json) VALUES('st1','pv1','{}');"
                      "INSERT INTO profile_snapshot(id,person_id,version,model_id,task_id,task_version,state,is_current,"
                      "created_at,execution_run_id,execution_payload_digest) "
                      "VALUES('s1',1,1,'m','t','1','complete',1,0,'ap1',printf('%064d',0));")
                  .has_value());
  const std::string run = "INSERT INTO ai_task_run(id,task_id,task_kind,model_id,input_class,outcome,"
                          "estimated_input_tokens,estimated_output_tokens,estimated_cost_microusd,zdr_enforced,"
                          "data_collection_denied,started_at,actual_cost_microusd,"
                          "execution_actual_cost_microusd_decimal) VALUES ";
  run_cases(db, {
      {"2^63 as decimal text", run + "('d1','t','t2','m','c','succeeded',1,1,1,1,1,0,NULL,'9223372036854775808')"},
      {"decimal beside an integer cost", run + "('d2','t','t2','m','c','succeeded',1,1,1,1,1,0,5,'9223372036854775808')",
       "CHECK constraint failed"},
      {"leading zero", run + "('d2','t','t2','m','c','succeeded',1,1,1,1,1,0,NULL,'09223372036854775808')",
       "CHECK constraint failed"},
      {"fits an integer", run + "('d2','t','t2','m','c','succeeded',1,1,1,1,1,0,NULL,'9223372036854775807')",
       "CHECK constraint failed"},
      {"2^128 - 1", run + "('d2','t','t2','m','c','succeeded',1,1,1,1,1,0,NULL,"
                          "'340282366920938463463374607431768211455')"},
      {"2^128", run + "('d3','t','t2','m','c','succeeded',1,1,1,1,1,0,NULL,'340282366920938463463374607431768211456')",
       "CHECK constraint failed"},
      {"not digits", run + "('d3','t','t2','m','c','succeeded',1,1,1,1,1,0,NULL,'92233720368547758x8')",
       "CHECK constraint failed"},
      {"expired outcome", run + "('d3','t','t2','m','c','expired',1,1,1,1,1,0,NULL,NULL)"},
      {"unknown send state", "UPDATE ai_task_run SET send_state='maybe' WHERE id='d1'", "CHECK constraint failed"},
      {"attempt of a stage",
       "UPDATE ai_task_run SET execution_run_id='ap1',execution_stage_id='st1',attempt_ordinal=1 WHERE id='d1'"},
      {"same stage attempt twice",
       "UPDATE ai_task_run SET execution_stage_id='st1',attempt_ordinal=1 WHERE id='d3'", "UNIQUE constraint failed"},
      {"attempt of a missing stage", "UPDATE ai_task_run SET execution_stage_id='nope' WHERE id='d3'",
       "FOREIGN KEY constraint failed"},
      {"receipt twice", "UPDATE ai_task_run SET receipt_id='rc' WHERE id IN ('d1','d3')", "UNIQUE constraint failed"},
      {"binding changed", "UPDATE profile_snapshot SET execution_run_id=NULL WHERE id='s1'",
       "profile execution binding is immutable"},
      {"digest changed", "UPDATE profile_snapshot SET execution_payload_digest=printf('%064d',1) WHERE id='s1'",
       "profile execution binding is immutable"},
      {"currency of a bound snapshot", "UPDATE profile_snapshot SET is_current=0 WHERE id='s1'"},
      {"upper-case digest",
       "INSERT INTO profile_snapshot(id,person_id,version,model_id,task_id,task_version,state,is_current,created_at,"
       "execution_payload_digest) VALUES('s2',1,2,'m','t','1','complete',0,0,'A'||printf('%063d',0))",
       "CHECK constraint failed"},
      {"second approval of a preview", "INSERT INTO ai_execution_approval VALUES('ap2','pv1','active',1,1,0,100)",
       "UNIQUE constraint failed"},
      {"execution expiry before the preview's", "UPDATE ai_execution_preview SET execution_expires_at=99",
       "CHECK constraint failed"},
      {"execution expiry after the preview's", "UPDATE ai_execution_preview SET execution_expires_at=100"},
      {"stage state", "UPDATE ai_execution_stage SET stage_state='sleeping'", "CHECK constraint failed"},
      {"parallel execution mode", "UPDATE ai_budget_policy SET execution_mode='parallel'"},
      {"three in flight", "UPDATE ai_budget_policy SET execution_max_in_flight=3", "CHECK constraint failed"},
      {"grants that are not JSON", "UPDATE ai_budget_policy SET hosted_source_grants_json='['",
       "CHECK constraint failed"},
  });
}

TEST(EnsureAiExecution, DefaultRowsAndRoutesFillOnlyWhatIsMissing) {
  Connection db = open_with_attributed_ledger();
  const std::string limits = "SELECT id,daily_soft_microusd,daily_hard_microusd,monthly_soft_microusd,"
                             "monthly_hard_microusd,updated_at FROM ai_budget_policy";
  const std::string budget = query_rows(db, limits);
  ASSERT_FALSE(budget.empty());
  ASSERT_TRUE(db.exec("INSERT INTO ai_task_policy VALUES('draft','m','c',1,1,1,1,1),('t3','m','c',1,1,1,1,1);"
                      "INSERT INTO settings_task_route VALUES('draft','local','m',1,0),('t2','openrouter','owner/pick',1,9);"
                      "DELETE FROM workspace_agent_state;")
                  .has_value());
  ASSERT_TRUE(schema::ensure_ai_execution_schema(db).has_value());

  // The budget row made at creation keeps its limits (the new columns only add
  // their defaults).
  EXPECT_EQ(query_rows(db, limits), budget);
  EXPECT_EQ(query_rows(db, "SELECT length(epoch),epoch NOT GLOB '*[^0-9a-f]*',policy_revision,data_revision,updated_at "
                           "FROM workspace_agent_state"),
            "32|1|0|0|0;");
  EXPECT_EQ(query_rows(db, "SELECT task_kind,enabled FROM ai_task_policy ORDER BY task_kind"), "draft|0;t3|1;");
  EXPECT_EQ(query_rows(db, "SELECT task_kind,engine,model_id,editable,updated_at FROM settings_task_route "
                           "WHERE task_kind IN ('draft','reranking','t2','t5','t7','goal') ORDER BY task_kind"),
            "goal|local|gemma-4-12b-it-qat-q4_0|1|0;"
            "reranking|local|BAAI/bge-reranker-v2-m3|0|0;"
            "t2|openrouter|owner/pick|1|9;"
            "t5|local|gemma-4-12b-it-qat-q4_0|1|0;"
            "t7|local|gemma-4-12b-it-qat-q4_0|1|0;");

  // A missing budget row comes back with zero limits.
  ASSERT_TRUE(db.exec("DELETE FROM ai_budget_policy").has_value());
  ASSERT_TRUE(schema::ensure_ai_execution_schema(db).has_value());
  EXPECT_EQ(query_rows(db, "SELECT id,daily_soft_microusd,daily_hard_microusd,monthly_soft_microusd,"
                           "monthly_hard_microusd,updated_at,execution_mode,execution_max_in_flight,"
                           "hosted_source_grants_json FROM ai_budget_policy"),
            "default|0|0|0|0|0|sequential|2|[];");
}

TEST(EnsureAiExecution, SecondRunChangesNothing) {
  Connection db = open_with_foreign_keys();
  ASSERT_TRUE(schema::ensure_hosted_analysis_tables(db).has_value());
  ASSERT_TRUE(schema::ensure_ai_execution_schema(db).has_value());
  const std::string schema = schema_objects(db);
  const std::string rows = all_rows(db);
  auto rebuilt = schema::ensure_hosted_analysis_tables(db);
  ASSERT_TRUE(rebuilt.has_value());
  EXPECT_FALSE(*rebuilt);
  ASSERT_TRUE(schema::ensure_ai_execution_schema(db).has_value());
  EXPECT_EQ(schema_objects(db), schema);
  EXPECT_EQ(all_rows(db), rows);
}

// The call projection table as the schema defines it, for this test only
// (its own creation step lives elsewhere).
constexpr const char* kTelegramCallTable = R"SQL(CREATE TABLE telegram_call (
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  external_id TEXT NOT NULL,
  chat_id INTEGER NOT NULL REFERENCES chat(id) ON DELETE CASCADE,
  message_id INTEGER PRIMARY KEY REFERENCES message(id) ON DELETE CASCADE,
  revision_id INTEGER NOT NULL REFERENCES message_revision(id) ON DELETE CASCADE,
  peer_identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  occurred_at INTEGER,
  duration_seconds INTEGER CHECK(duration_seconds BETWEEN 0 AND 2147483647),
  discard_reason TEXT CHECK(length(CAST(discard_reason AS BLOB)) <= 64),
  direction TEXT NOT NULL CHECK(direction IN ('incoming','outgoing')),
  state TEXT NOT NULL CHECK(state IN ('completed','missed','not_connected','other')),
  medium TEXT NOT NULL CHECK(medium IN ('telegram_audio','telegram_video')),
  UNIQUE (account_id,external_id)
);)SQL";

TEST(RebuildTelegramCalls, RefillsFromServiceMessagesHonouringTheMetadataFlag) {
  Connection db = test::open_through_search_map();
  ASSERT_TRUE(db.exec(kTelegramCallTable).has_value());
  // Message 1 records a 30-second call; message 2 is a call without any
  // metadata; message 3 is no call. Row 99 is stale.
  ASSERT_TRUE(db.exec(R"SQL(
INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES (1,'telegram','acc','me',0);
INSERT INTO source_identity(id,public_id,account_id,external_id) VALUES (1,'i1',1,'peer');
INSERT INTO chat(id,public_id,account_id,external_id,kind,container_kind,direct_peer_identity_id)
  VALUES (1,'c1',1,'chat1','personal_chat','dm',1);
INSERT INTO message(id,account_id,chat_id,external_id,message_type,author_identity_id,occurred_at,current_revision_id)
  VALUES (1,1,1,'m1','service',1,100,11),(2,1,1,'m2','service',1,200,12),(3,1,1,'m3','service',1,300,13);
INSERT INTO message_revision(id,message_id,revision_no,content_hash,artifact_id,is_current,payload_metadata_json,evidence_status)
  VALUES (11,1,1,'h1','a',1,'{"action":"phone_call","duration_seconds":30}','complete'),
         (12,2,1,'h2','a',1,'{"action":"phone_call"}','complete'),
         (13,3,1,'h3','a',1,'{"action":"pin_message","duration_seconds":5}','complete');
INSERT INTO telegram_call(account_id,external_id,chat_id,message_id,revision_id,peer_identity_id,direction,state,medium)
  VALUES (1,'stale',1,99,99,1,'incoming','other','telegram_audio');
)SQL")
                  .has_value());
  const std::string calls =
      "SELECT message_id,external_id,occurred_at,duration_seconds,direction,state,medium FROM telegram_call "
      "ORDER BY message_id";

  auto required = schema::rebuild_telegram_calls(db, true);
  ASSERT_TRUE(required.has_value()) << required.error().describe();
  EXPECT_EQ(query_rows(db, calls), "1|5:chat1m1|100|30|incoming|completed|telegram_audio;");

  auto any = schema::rebuild_telegram_calls(db, false);
  ASSERT_TRUE(any.has_value()) << any.error().describe();
  EXPECT_EQ(query_rows(db, calls),
            "1|5:chat1m1|100|30|incoming|completed|telegram_audio;"
            "2|5:chat1m2|200|<null>|incoming|other|telegram_audio;");
}

}  // namespace
}  // namespace velk::graph
