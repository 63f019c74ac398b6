#include "velk-graph/src/storage/migration/mail_work_steps.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/tests/support/creation_through_search_map.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph {
namespace {

using test::error_message;
using test::query_rows;
using test::schema_objects;

using Step = StoreStatus (*)(Connection&);

// Everything these steps read or change besides the schema itself.
std::string state_of(Connection& db) {
  std::string state = schema_objects(db);
  state += query_rows(db, "SELECT rowid,* FROM settings_task_route ORDER BY rowid");
  const bool has_rules = test::query_rows(db, "SELECT 1 FROM sqlite_master WHERE name='owner_structure_rule'") == "1;";
  if (has_rules) state += query_rows(db, "SELECT * FROM owner_structure_rule ORDER BY id");
  return state;
}

std::string stored_sql(Connection& db, const std::string& name) {
  return query_rows(db, "SELECT sql FROM sqlite_master WHERE name='" + name + "'");
}

std::string without_statement_end(std::string_view text) {
  std::string out(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == ';')) out.pop_back();
  return out;
}

// The outcome of one SQL text: "ok", or the engine message of its failure.
std::string outcome(Connection& db, const std::string& sql) {
  auto ran = db.exec(sql);
  return ran ? "ok" : error_message(ran);
}

void expect_outcome(Connection& db, const std::string& sql, const std::string& expected) {
  const std::string got = outcome(db, sql);
  if (expected == "ok") {
    EXPECT_EQ(got, "ok") << sql;
  } else {
    EXPECT_NE(got.find(expected), std::string::npos) << sql << "\n  got: " << got;
  }
}

TEST(MailWorkSteps, PieceLeavesTheFinishedTablesAndRoutes) {
  Connection db = test::open_through_search_map();
  ASSERT_TRUE(db);
  auto built = schema::run_mail_work_steps(db);
  ASSERT_TRUE(built) << built.error().describe();

  for (const char* table : {"mail_thread",       "mail_thread_member",  "mail_message_understanding",
                            "mail_topic",        "mail_topic_member",   "mail_topic_proposal",
                            "mail_case",         "mail_case_event",     "mail_stage_question",
                            "mail_funnel_step",  "mail_task",           "mail_work_counts",
                            "apple_mail_cursor", "mail_cold_candidate", "owner_structure_rule",
                            "mail_mailbox",      "mail_topic_access",   "mail_handoff",
                            "mcp_read_log",      "apple_mail_missing",  "apple_mail_account_binding",
                            "source_import_job", "settings_task_route"}) {
    EXPECT_EQ(query_rows(db, std::string("SELECT type FROM sqlite_master WHERE name='") + table + "'"), "table;")
        << table;
  }
  // The cloud tables of mail analysis and the copies of the rebuilds are gone.
  EXPECT_EQ(query_rows(db,
                       "SELECT name FROM sqlite_master WHERE name IN ('mail_cloud_consent','mail_cloud_spend',"
                       "'owner_structure_rule_rebuilt','settings_task_route_227')"),
            "");
  EXPECT_EQ(stored_sql(db, "settings_task_route"), without_statement_end(schema::kHostedTaskRouteTable) + ";");
  const std::string rules = stored_sql(db, "owner_structure_rule");
  EXPECT_NE(rules.find("length(value) <= 15656"), std::string::npos);
  EXPECT_EQ(rules.find("4096"), std::string::npos);
  EXPECT_EQ(query_rows(db,
                       "SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='owner_structure_rule' "
                       "ORDER BY name"),
            "owner_structure_rule_by_scope;owner_structure_rule_by_topic;owner_structure_rule_open;");
  EXPECT_EQ(query_rows(db, "SELECT type FROM pragma_table_info('mesh_received_answer') WHERE name='helpful_at'"),
            "INTEGER;");
  EXPECT_EQ(query_rows(db, "SELECT COUNT(*) FROM pragma_foreign_key_check"), "0;");
}

// Later steps widen the hosted task-kind list by replacing its end.
TEST(MailWorkSteps, HostedTaskKindListEndOccursOnce) {
  const std::string text(schema::kHostedTaskRouteTable);
  const std::string anchor = "'context_extract','context_verify','context_resolve')";
  const auto first = text.find(anchor);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find(anchor, first + 1), std::string::npos);
}

TEST(MailWorkSteps, EachStepRunTwice) {
  struct Case {
    const char* name;
    Step step;
    const char* second_run;  // "" = succeeds and changes nothing, else the error it must contain
  };
  const Case cases[] = {
      {"create_mail_work_tables", &schema::create_mail_work_tables, ""},
      {"create_apple_mail_tables", &schema::create_apple_mail_tables, ""},
      {"rebuild_owner_structure_rule", &schema::rebuild_owner_structure_rule, ""},
      // Unguarded by design: the build adds the column exactly once.
      {"add_received_answer_helpful_at", &schema::add_received_answer_helpful_at, "duplicate column name: helpful_at"},
      {"switch_hosted_task_routes", &schema::switch_hosted_task_routes, ""},
      {"create_source_import_job", &schema::create_source_import_job, ""},
      // The cloud tables are dropped once; a second drop finds nothing.
      {"retire_openrouter_routes", &schema::retire_openrouter_routes, "no such table: mail_cloud_consent"},
  };

  Connection db = test::open_through_search_map();
  ASSERT_TRUE(db);
  ASSERT_TRUE(
      db.exec("INSERT INTO settings_task_route(task_kind,engine,model_id,editable,updated_at) VALUES "
              "('agent','velk_cloud','old',1,5),('mail_thread','openrouter','vendor/model',1,7)"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto first = c.step(db);
    ASSERT_TRUE(first) << first.error().describe();
    if (std::string(c.name) == "create_mail_work_tables") {
      ASSERT_TRUE(
          db.exec("INSERT INTO owner_structure_rule(id,kind,scope_key,value,created_at) "
                  "VALUES (4,'thread_topic','t:1','{\"topic\":1}',10)"));
    }
    const std::string before = state_of(db);
    auto second = c.step(db);
    if (std::string(c.second_run).empty()) {
      ASSERT_TRUE(second) << second.error().describe();
      EXPECT_EQ(state_of(db), before);
    } else {
      ASSERT_FALSE(second);
      EXPECT_EQ(second.error().kind, StoreErrorKind::database_error);
      EXPECT_NE(error_message(second).find(c.second_run), std::string::npos) << error_message(second);
    }
  }
}

struct RouteRow {
  const char* task_kind;
  const char* engine;
  const char* model_id;
  int updated_at;
};

std::string route_of(Connection& db, const std::string& kind) {
  return query_rows(db, "SELECT engine,model_id,updated_at FROM settings_task_route WHERE task_kind='" + kind + "'");
}

std::string expected_route(const RouteRow& r) {
  return std::string(r.engine) + "|" + r.model_id + "|" + std::to_string(r.updated_at) + ";";
}

TEST(MailWorkSteps, HostedRoutesGetTheirModelNamesAndOpenRouterRoutesTurnLocal) {
  const std::string kDefaultRoutes =
      "SELECT rowid,* FROM settings_task_route WHERE task_kind IN ('embeddings','contact_classification',"
      "'relationship_classification','goal_routing','citation_verification','plan_synthesis') ORDER BY task_kind";
  constexpr const char* kGemma = "gemma-4-12b-it-qat-q4_0";
  struct Scenario {
    const char* name;
    std::vector<RouteRow> seeded;
    std::vector<RouteRow> expected;
  };
  const std::vector<Scenario> scenarios = {
      {"hosted agent",
       {{"agent", "velk_cloud", "old", 5},
        {"t2", "velk_cloud", "hosted-t2", 6},
        {"mail_thread", "openrouter", "vendor/model", 77},
        {"goal", "openrouter", "vendor/model", 78},
        {"t5", "openrouter", "vendor/model", 79},
        {"zez_ask", "claude_code", "sonnet", 9}},
       {{"agent", "velk_cloud", "velk:agent_turn", 5},
        {"t2", "velk_cloud", "velk:t2", 6},
        {"mail_thread", "local", "on_device", 77},
        {"goal", "local", kGemma, 0},
        {"t5", "local", kGemma, 0},
        {"zez_ask", "claude_code", "sonnet", 9},
        // Inserted as a local default, then given the engine and model of "agent".
        {"agent_turn", "velk_cloud", "velk:agent_turn", 0},
        {"mail_understanding", "local", "on_device", 0},
        {"context_extract", "local", kGemma, 0}}},
      {"retired agent",
       {{"agent", "openrouter", "vendor/model", 50}, {"agent_turn", "openrouter", "vendor/other", 51}},
       // "agent_turn" first follows "agent" (time 0), then retires like any
       // kind other than the five defaults: on-device model, time kept.
       {{"agent", "local", kGemma, 0}, {"agent_turn", "local", "on_device", 0}}},
      {"retired agent_turn only",
       {{"agent_turn", "openrouter", "vendor/other", 51}},
       {{"agent_turn", "local", "on_device", 51}}},
  };

  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    Connection db = test::open_through_search_map();
    ASSERT_TRUE(db);
    for (const auto& r : s.seeded) {
      ASSERT_TRUE(
          db.execute("INSERT INTO settings_task_route(task_kind,engine,model_id,editable,updated_at) "
                     "VALUES(?1,?2,?3,1,?4)",
                     r.task_kind, r.engine, r.model_id, r.updated_at));
    }
    const std::string rowids_before = query_rows(db, "SELECT rowid,task_kind FROM settings_task_route ORDER BY rowid");
    const std::string defaults_before = query_rows(db, kDefaultRoutes);
    ASSERT_NE(defaults_before, "");

    auto built = schema::run_mail_work_steps(db);
    ASSERT_TRUE(built) << built.error().describe();

    for (const auto& r : s.expected) EXPECT_EQ(route_of(db, r.task_kind), expected_route(r)) << r.task_kind;
    // Rows keep their row ids; inserted defaults come after them.
    const std::string rowids_after = query_rows(db, "SELECT rowid,task_kind FROM settings_task_route ORDER BY rowid");
    EXPECT_EQ(rowids_after.substr(0, rowids_before.size()), rowids_before);
    // The default routes written before are left as they were.
    EXPECT_EQ(query_rows(db, kDefaultRoutes), defaults_before);
    EXPECT_EQ(query_rows(db, "SELECT COUNT(*) FROM settings_task_route WHERE engine='openrouter'"), "0;");
  }
}

TEST(MailWorkSteps, SwitchRefusesAHostedRouteOutsideTheHostedKinds) {
  Connection db = test::open_through_search_map();
  ASSERT_TRUE(db);
  ASSERT_TRUE(
      db.exec("INSERT INTO settings_task_route(task_kind,engine,model_id,editable,updated_at) "
              "VALUES ('query_parse','velk_cloud','velk:query_parse',0,1)"));
  const Step before_switch[] = {&schema::create_mail_work_tables, &schema::create_apple_mail_tables,
                                &schema::rebuild_owner_structure_rule, &schema::add_received_answer_helpful_at};
  for (auto step : before_switch) ASSERT_TRUE(step(db));
  auto switched = schema::switch_hosted_task_routes(db);
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error().kind, StoreErrorKind::database_error);
  EXPECT_NE(error_message(switched).find("CHECK constraint failed"), std::string::npos) << error_message(switched);
}

TEST(MailWorkSteps, OwnerStructureRuleRebuildKeepsEveryRuleAndWidensTheValue) {
  // {"k":"<n zeros>"} is n + 8 characters long.
  auto rule_of_length = [](int id, int length) {
    return "INSERT INTO owner_structure_rule(id,kind,scope_key,value,created_at) VALUES (" + std::to_string(id) +
           ",'topic_name','scope:" + std::to_string(id) + "',json_object('k',substr(hex(zeroblob(8000)),1," +
           std::to_string(length - 8) + ")),1)";
  };

  Connection db = test::open_through_search_map();
  ASSERT_TRUE(db);
  ASSERT_TRUE(schema::create_mail_work_tables(db));
  ASSERT_TRUE(db.exec(
      "INSERT INTO owner_structure_rule(id,kind,scope_key,value,topic_key,thread_keys,created_at,revoked_at) VALUES "
      "(2,'thread_topic','thread:a','{\"topic\":\"x\"}',NULL,NULL,10,NULL),"
      "(5,'topic_merge','topic:b','{\"into\":1}',printf('%064d',5),'[\"k1\",\"k2\"]',20,25),"
      "(9,'promise_due','promise:c','{}',NULL,NULL,30,NULL)"));
  expect_outcome(db, rule_of_length(40, 4097), "CHECK constraint failed");
  const std::string rows_before = query_rows(db, "SELECT * FROM owner_structure_rule ORDER BY id");
  const std::string indexes_before =
      query_rows(db,
                 "SELECT name,sql FROM sqlite_master WHERE type='index' AND tbl_name='owner_structure_rule' "
                 "ORDER BY name");

  ASSERT_TRUE(schema::rebuild_owner_structure_rule(db));

  EXPECT_EQ(query_rows(db, "SELECT * FROM owner_structure_rule ORDER BY id"), rows_before);
  EXPECT_EQ(query_rows(db,
                       "SELECT name,sql FROM sqlite_master WHERE type='index' AND "
                       "tbl_name='owner_structure_rule' ORDER BY name"),
            indexes_before);
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys=ON"));
  struct Case {
    std::string sql;
    const char* expected;
  };
  const Case cases[] = {
      {rule_of_length(41, 5000), "ok"},
      {rule_of_length(42, 15656), "ok"},
      {rule_of_length(43, 15657), "CHECK constraint failed"},
      // The open-rule index came back: one open rule per scope and kind.
      {"INSERT INTO owner_structure_rule(kind,scope_key,value,created_at) VALUES ('thread_topic','thread:a','{}',40)",
       "UNIQUE constraint failed"},
      {"INSERT INTO owner_structure_rule(kind,scope_key,value,created_at) VALUES ('topic_merge','topic:b','{}',40)",
       "ok"},
  };
  for (const auto& c : cases) expect_outcome(db, c.sql, c.expected);
}

TEST(MailWorkSteps, ConstraintsOfTheFinishedTables) {
  Connection db = test::open_through_search_map();
  ASSERT_TRUE(db);
  ASSERT_TRUE(schema::run_mail_work_steps(db));
  // A mail revision to point at (its own parents do not matter here).
  ASSERT_TRUE(db.exec(
      "INSERT INTO gmail_mail_revision(id,mail_id,raw_digest,body_text,headers_json,labels_json,review_reasons_json,"
      "attachment_parts,classifier_version,recorded_at) VALUES (1,1,printf('%064d',1),'body','[]','[]','[]',0,1,0)"));
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys=ON"));

  int next_model = 0;
  // One understanding row of revision 1 with the given optional columns.
  auto understanding = [&](const std::string& columns, const std::string& values) {
    std::string sql =
        "INSERT INTO mail_message_understanding(mail_revision_id,prompt_version,model_record,act,act_quote_start,"
        "act_quote_end,act_quote_sha256,created_at" +
        (columns.empty() ? "" : "," + columns) + ") VALUES (1,'p1','model-" + std::to_string(++next_model) +
        "','request',0,4,printf('%064d',1),0" + (values.empty() ? "" : "," + values) + ")";
    return sql;
  };
  const std::string digest = "printf('%064d',2)";
  const std::string needs = "needs_text,needs_quote_start,needs_quote_end,needs_quote_sha256";
  const std::string due = "due_phrase,due_quote_start,due_quote_end,due_quote_sha256";
  const std::string later = "later_phrase,later_quote_start,later_quote_end,later_quote_sha256";
  const std::string handoff =
      "INSERT INTO mail_handoff(topic_key,case_key,thread_keys,instruction,created_at) VALUES (printf('%064d',7),";
  const std::string hosted = "INSERT INTO settings_task_route(task_kind,engine,model_id,editable,updated_at) VALUES ";

  struct Case {
    std::string sql;
    const char* expected;
  };
  const Case cases[] = {
      // Optional quoted fields: wholly present (end after start) or wholly absent.
      {understanding("", ""), "ok"},
      {understanding(needs, "'send the deck',5,9," + digest), "ok"},
      {understanding("needs_text", "'send the deck'"), "CHECK constraint failed"},
      {understanding("needs_text,needs_quote_start,needs_quote_end", "'send the deck',5,9"), "CHECK constraint failed"},
      {understanding(needs, "'send the deck',5,5," + digest), "CHECK constraint failed"},
      {understanding(due, "'by Friday',10,19," + digest), "ok"},
      {understanding(due + ",due_date,due_precision", "'by Friday',10,19," + digest + ",'2030-01-04','day'"), "ok"},
      {understanding("due_quote_start,due_quote_end,due_quote_sha256", "10,19," + digest), "CHECK constraint failed"},
      // A due date needs a precision and a due phrase.
      {understanding(due + ",due_date", "'by Friday',10,19," + digest + ",'2030-01-04'"), "CHECK constraint failed"},
      {understanding("due_date,due_precision", "'2030-01-04','day'"), "CHECK constraint failed"},
      {understanding(later + ",later_date", "'next month',20,30," + digest + ",'2030-02-01'"), "ok"},
      {understanding(later, "'next month',30,20," + digest), "CHECK constraint failed"},
      {understanding("later_date", "'2030-02-01'"), "CHECK constraint failed"},
      // Hand-offs: one per topic, case (absent counts as empty text) and creation time.
      {handoff + "NULL,'[]','draft a reply',100)", "ok"},
      {handoff + "NULL,'[]','another instruction',100)", "UNIQUE constraint failed"},
      {handoff + "NULL,'[]','draft a reply',101)", "ok"},
      {handoff + "'case-1','[]','draft a reply',100)", "ok"},
      {handoff + "'case-1','[]','again',100)", "UNIQUE constraint failed"},
      // Hosted routes: one of the hosted kinds, under that kind's model name.
      {hosted + "('t7','velk_cloud','velk:t7',1,0)", "ok"},
      {hosted + "('t5','velk_cloud','velk:t7',1,0)", "CHECK constraint failed"},
      {hosted + "('query_parse','velk_cloud','velk:query_parse',0,0)", "CHECK constraint failed"},
      {hosted + "('query_parse','codex','gpt',0,0)", "ok"},
      {hosted + "('t3','cloudy','m',1,0)", "CHECK constraint failed"},
  };
  for (const auto& c : cases) expect_outcome(db, c.sql, c.expected);
}

}  // namespace
}  // namespace velk::graph
