#include "velk-graph/src/storage/migration/circle_steps.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/migration/agent_proposal_steps.h"
#include "velk-graph/src/storage/migration/backup_history_codec.h"
#include "velk-graph/src/storage/migration/ensure_ai_execution.h"
#include "velk-graph/src/storage/migration/inner_chain_mesh_agent.h"
#include "velk-graph/src/storage/migration/inner_chain_owner_identity.h"
#include "velk-graph/src/storage/migration/mail_work_steps.h"
#include "velk-graph/src/storage/migration/schema_checks.h"
#include "velk-graph/src/storage/migration/step_helpers.h"
#include "velk-graph/tests/support/creation_through_search_map.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph {
namespace {

using test::error_message;
using test::query_rows;
using test::schema_objects;

std::int64_t int_of(Connection& db, const std::string& sql) {
  auto value = db.query_int64(sql);
  EXPECT_TRUE(value.has_value()) << sql;
  return value.value_or(-1);
}

void must(const StoreStatus& status, const std::string& what) {
  ASSERT_TRUE(status.has_value()) << what << ": " << status.error().describe();
}

// The tables the circle steps read or rebuild, as creation holds them when
// the steps run: the schema up to the message search map, the owner state
// and circle invite tables, the identity resolution switches, the task
// budget table with the fourteen earlier kinds, the hosted task route table
// and the agent proposal tables. Foreign keys are off.
Connection open_before_circle_steps() {
  Connection db = test::open_through_search_map();
  if (!db) return db;
  must(schema::create_owner_annotation_tables(db), "owner annotation tables");
  must(db.exec(schema::kCircleInviteTables), "circle invite tables");
  must(db.exec(schema::kIdentityResolutionPolicyBatch), "identity resolution policy");
  must(db.exec(task_budget_policy_table_sql(schema::kTaskBudgetKindList)), "task budget table");
  must(schema::replace_task_route_table(db, schema::kHostedTaskRouteTable), "hosted task routes");
  must(db.exec(schema::kAgentProposalTables), "agent proposal tables");
  return db;
}

struct VersionStep {
  std::int64_t version;
  StoreStatus (*run)(Connection&);
};
constexpr VersionStep kVersionSteps[] = {
    {232, &schema::step_to_232},
    {233, &schema::step_to_233},
    {234, &schema::step_to_234},
    {235, &schema::step_to_235},
};

// Runs the steps a build at `target` runs, in order.
StoreStatus run_steps_up_to(Connection& db, std::int64_t target) {
  for (const auto& step : kVersionSteps) {
    if (step.version > target) continue;
    if (auto ran = step.run(db); !ran) return ran;
  }
  return {};
}

Connection open_after_circle_steps() {
  Connection db = open_before_circle_steps();
  if (!db) return db;
  must(run_steps_up_to(db, 235), "circle steps");
  return db;
}

// Named objects (automatic indexes left out) whose name begins with "circle".
std::int64_t circle_objects(Connection& db, const char* type) {
  return int_of(db, std::string("SELECT COUNT(*) FROM sqlite_master WHERE type='") + type +
                        "' AND name LIKE 'circle%'");
}

// ---- version gating and object counts ----

// Each target builds exactly the objects of the steps it reaches: a missing
// or misplaced statement shows up as a wrong count at one version.
TEST(CircleStepsGating, EachTargetBuildsTheObjectsOfTheStepsItReaches) {
  struct Expected {
    std::int64_t target;
    // Objects added, by type (full-text shadow tables count as tables).
    std::int64_t tables;
    std::int64_t indexes;
    std::int64_t triggers;
    std::int64_t lexical_triggers;
    bool circle_proposals;
    bool circle_routes_and_budgets;
    bool r11_column;
  };
  const Expected cases[] = {
      {231, 0, 0, 0, 0, false, false, false},
      {232, 15, 14, 2, 0, true, false, false},
      {233, 23, 15, 14, 9, true, false, false},
      {234, 27, 34, 14, 9, true, true, false},
      {235, 27, 34, 14, 9, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Connection db = open_before_circle_steps();
    ASSERT_TRUE(db);
    // Circle invite and hint tables of earlier steps are there already.
    const std::int64_t tables = circle_objects(db, "table");
    const std::int64_t indexes = circle_objects(db, "index");
    const std::int64_t triggers = circle_objects(db, "trigger");
    must(run_steps_up_to(db, c.target), "steps");
    EXPECT_EQ(circle_objects(db, "table") - tables, c.tables);
    EXPECT_EQ(circle_objects(db, "index") - indexes, c.indexes);
    EXPECT_EQ(circle_objects(db, "trigger") - triggers, c.triggers);
    EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='trigger' AND name LIKE 'circle\\_lexical\\_%' "
                         "ESCAPE '\\'"),
              c.lexical_triggers);
    EXPECT_EQ(int_of(db, "SELECT instr(sql,'''circle.request''')>0 FROM sqlite_master WHERE name='agent_proposal'"),
              c.circle_proposals ? 1 : 0);
    EXPECT_EQ(int_of(db, "SELECT instr(sql,'''circle_draft''')>0 FROM sqlite_master WHERE name='settings_task_route'"),
              c.circle_routes_and_budgets ? 1 : 0);
    EXPECT_EQ(int_of(db, "SELECT instr(sql,'''circle_draft''')>0 FROM sqlite_master "
                         "WHERE name='ai_execution_task_budget_policy'"),
              c.circle_routes_and_budgets ? 1 : 0);
    EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM settings_task_route WHERE task_kind LIKE 'circle\\_%' ESCAPE '\\'"),
              c.circle_routes_and_budgets ? 3 : 0);
    EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM pragma_table_info('identity_resolution_policy') "
                         "WHERE name='r11_enabled'"),
              c.r11_column ? 1 : 0);
    // The temporary copies of the proposal rebuild are gone.
    EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM sqlite_temp_master"), 0);
  }
}

TEST(CircleStepsGating, OnlyTheR11StepMayRunTwice) {
  Connection db = open_after_circle_steps();
  ASSERT_TRUE(db);
  const std::string before = schema_objects(db);
  const std::string rows = query_rows(db, "SELECT * FROM identity_resolution_policy");
  ASSERT_TRUE(schema::step_to_235(db));
  EXPECT_EQ(schema_objects(db), before);
  EXPECT_EQ(query_rows(db, "SELECT * FROM identity_resolution_policy"), rows);

  for (auto step : {&schema::step_to_232, &schema::step_to_233, &schema::step_to_234}) {
    auto again = step(db);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, StoreErrorKind::database_error);
  }
}

// ---- step 232: proposal tables under the circle text ----

TEST(CircleStepsProposals, RebuildKeepsRowsTriggersAndIndexesAndWidensEveryAnchor) {
  Connection db = open_before_circle_steps();
  ASSERT_TRUE(db);
  must(db.exec("INSERT INTO agent_proposal(id,revision,client_label,client_key,kind,payload_json,evidence_json,status,"
               "level_at_ingest,created_at,ingested_at,decided_at,decided_by,target_kind,target_key,applied_at) "
               "VALUES('p1',2,'cli','k1','goal.create','{\"a\":1}','[]','applied','confirm',5,5,6,'owner','goal','g1',7);"
               "INSERT INTO agent_proposal_event(id,proposal_id,revision,status,actor,at) "
               "VALUES(4,'p1',1,'pending','ingest',5),(9,'p1',2,'applied','owner',7);"
               "INSERT INTO agent_write_policy VALUES('work.request','auto',3);"),
       "rows");
  const char* dumps[] = {"SELECT * FROM agent_proposal", "SELECT * FROM agent_proposal_event ORDER BY id",
                         "SELECT * FROM agent_write_policy"};
  std::string before;
  for (auto d : dumps) before += query_rows(db, d);

  must(schema::step_to_232(db), "step 232");

  std::string after;
  for (auto d : dumps) after += query_rows(db, d);
  EXPECT_EQ(after, before);
  EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name LIKE 'agent\\_proposal\\_%' "
                       "ESCAPE '\\'"),
            5);
  EXPECT_EQ(error_message(db.exec("DELETE FROM agent_proposal_event")), "agent_proposal_event is immutable");

  // Every anchor of the stored texts was replaced: both kind lists, the one
  // target list and both payload limits.
  const std::string stored = query_rows(db, "SELECT sql FROM sqlite_master WHERE type='table' AND name IN "
                                            "('agent_proposal','agent_write_policy') ORDER BY name");
  auto count = [&](std::string_view needle) {
    std::size_t n = 0;
    for (auto at = stored.find(needle); at != std::string::npos; at = stored.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("'work.request','circle.request','circle.clarify','circle.cancel')"), 2u);
  EXPECT_EQ(count("'mail_topic','work','circle_task')"), 1u);
  EXPECT_EQ(count("THEN 32768 ELSE 16384 END"), 2u);
  EXPECT_EQ(count("length(payload_json) <= 16384"), 0u);
  EXPECT_EQ(count("length(final_payload_json) <= 16384"), 0u);
}

// ---- step 233: the lexical index and its marking triggers ----

TEST(CircleStepsLexical, TriggerFamilyCoversEveryTableAndEvent) {
  Connection db = open_after_circle_steps();
  ASSERT_TRUE(db);
  std::string expected;
  for (auto table : schema::kCircleLexicalTables) {
    for (auto event : schema::kCircleLexicalEvents) {
      expected += "circle_lexical_" + std::string(table) + "_" + std::string(event) + "|" + std::string(table) + ";";
    }
  }
  // ORDER BY the generation order: rowid of sqlite_master.
  EXPECT_EQ(query_rows(db, "SELECT name,tbl_name FROM sqlite_master WHERE type='trigger' "
                           "AND name LIKE 'circle\\_lexical\\_%' ESCAPE '\\' ORDER BY rowid"),
            expected);
}

struct LexicalTable {
  const char* table;
  const char* insert;  // for person ?P (written as the literal P)
  const char* update;
  const char* remove;
};

std::string for_person(const char* sql, int person) {
  std::string text(sql);
  for (auto at = text.find("?P"); at != std::string::npos; at = text.find("?P")) {
    text.replace(at, 2, std::to_string(person));
  }
  return text;
}

const LexicalTable kLexicalTables[] = {
    {"person_fact",
     "INSERT INTO person_fact(id,person_id,facet,kind,value,normalized,origin,extractor,status,fact_key,created_at) "
     "VALUES(?P00,?P,'interest','k','v','v','typed','t','confirmed',printf('%064d',?P00),0)",
     "UPDATE person_fact SET value='w' WHERE id=?P00", "DELETE FROM person_fact WHERE id=?P00"},
    {"person_profile",
     "INSERT INTO person_profile(person_id,card_version,built_at,source_change_seq,facts_sha256) "
     "VALUES(?P,1,0,0,printf('%064d',0))",
     "UPDATE person_profile SET summary='s' WHERE person_id=?P", "DELETE FROM person_profile WHERE person_id=?P"},
    {"person_owner_state",
     "INSERT INTO person_owner_state(person_id,spheres_mask,hidden,rated_mask,note_count,caution_count,revision) "
     "VALUES(?P,0,0,0,0,0,1)",
     "UPDATE person_owner_state SET note_count=note_count+1 WHERE person_id=?P",
     "DELETE FROM person_owner_state WHERE person_id=?P"},
};

class CircleStepsLexicalMarks : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = open_after_circle_steps();
    ASSERT_TRUE(db_);
    must(db_.exec("INSERT INTO person(id,public_id,kind,status,merged_into,created_at,updated_at) VALUES"
                  "(1,'p1','contact','active',NULL,0,0),(2,'p2','contact','active',NULL,0,0),"
                  "(3,'p3','contact','merged',1,0,0);"
                  "PRAGMA foreign_keys=ON;"),
         "persons");
  }
  std::string dirty() { return query_rows(db_, "SELECT person_id FROM circle_fact_lexical_dirty ORDER BY 1"); }
  void run(const std::string& sql) { ASSERT_TRUE(db_.exec(sql)) << sql << ": " << error_message(db_.exec(sql)); }
  void enable(int enabled) {
    run("INSERT INTO circle_fact_lexical_state(id,enabled,version) VALUES('default'," + std::to_string(enabled) +
        ",1) ON CONFLICT(id) DO UPDATE SET enabled=excluded.enabled");
  }

  Connection db_;
};

TEST_F(CircleStepsLexicalMarks, NothingIsMarkedWhileTheIndexIsAbsentOrDisabled) {
  for (const auto& t : kLexicalTables) {
    SCOPED_TRACE(t.table);
    run(for_person(t.insert, 1));
    run(for_person(t.update, 1));
    enable(0);
    run(for_person(t.update, 1));
    run(for_person(t.remove, 1));
    EXPECT_EQ(dirty(), "");
    run("DELETE FROM circle_fact_lexical_state");
  }
}

TEST_F(CircleStepsLexicalMarks, EveryEventMarksAnActivePersonOnceAndNeverAMergedOne) {
  enable(1);
  for (const auto& t : kLexicalTables) {
    SCOPED_TRACE(t.table);
    for (const char* sql : {t.insert, t.update, t.remove}) {
      run("DELETE FROM circle_fact_lexical_dirty");
      run(for_person(sql, 1));
      EXPECT_EQ(dirty(), "1;") << sql;
    }
    // A second change adds no row.
    run(for_person(t.insert, 2));
    run(for_person(t.update, 2));
    EXPECT_EQ(dirty(), "1;2;");
    run("DELETE FROM circle_fact_lexical_dirty");
    run(for_person(t.insert, 3));
    run(for_person(t.update, 3));
    run(for_person(t.remove, 3));
    EXPECT_EQ(dirty(), "");
  }
}

TEST_F(CircleStepsLexicalMarks, UpdateMarksTheNewPersonAndDeleteTheOldOne) {
  run(for_person(kLexicalTables[0].insert, 1));
  enable(1);
  run("UPDATE person_fact SET person_id=2 WHERE id=100");
  EXPECT_EQ(dirty(), "2;");
  run("DELETE FROM circle_fact_lexical_dirty");
  run("DELETE FROM person_fact WHERE id=100");
  EXPECT_EQ(dirty(), "2;");
}

TEST_F(CircleStepsLexicalMarks, FullTextTableFollowsTheLexicalRows) {
  run(for_person(kLexicalTables[0].insert, 1));
  run("INSERT INTO circle_fact_lexical(fact_id,person_id,fact_key,text_sha256,card_version,text) "
      "VALUES(100,1,printf('%064d',1),printf('%064d',2),1,'Sailing in Tallinn')");
  auto matches = [&](const char* term) {
    return query_rows(db_, std::string("SELECT rowid FROM circle_fact_lexical_fts WHERE circle_fact_lexical_fts "
                                       "MATCH '") +
                               term + "'");
  };
  EXPECT_EQ(matches("tallinn"), "100;");
  run("UPDATE circle_fact_lexical SET text='Rowing in Riga' WHERE fact_id=100");
  EXPECT_EQ(matches("tallinn"), "");
  EXPECT_EQ(matches("riga"), "100;");
  // Deleting the fact cascades to its lexical row, which leaves the index.
  run("DELETE FROM person_fact WHERE id=100");
  EXPECT_EQ(int_of(db_, "SELECT COUNT(*) FROM circle_fact_lexical"), 0);
  EXPECT_EQ(matches("riga"), "");
  EXPECT_EQ(error_message(db_.exec("INSERT INTO circle_fact_lexical_fts(circle_fact_lexical_fts) "
                                   "VALUES('integrity-check')")),
            "");
}

// ---- step 232 and 234 triggers ----

TEST(CircleStepsHistory, AppliedMessagesAndNewOperationsAreRecordedOnce) {
  Connection db = open_after_circle_steps();
  ASSERT_TRUE(db);
  must(db.exec("PRAGMA foreign_keys=ON;"
               "INSERT INTO circle_v2_conversation(scope,conversation_id,task_id,descriptor) VALUES('s','c','t','{}');"
               "INSERT INTO circle_v2_message(scope,conversation_id,message_id,sequence,digest,plaintext,authority) "
               "VALUES('s','c','m1',1,printf('%.43c','d'),'hello','peer'),"
               "('s','c','m2',2,printf('%.43c','e'),'later','owner');"),
       "messages");
  EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM circle_v2_exchange"), 0);
  must(db.exec("UPDATE circle_v2_message SET applied=1 WHERE message_id='m1';"
               "UPDATE circle_v2_message SET applied=0 WHERE message_id='m1';"
               "UPDATE circle_v2_message SET applied=1 WHERE message_id='m1';"),
       "apply");
  EXPECT_EQ(query_rows(db, "SELECT scope,conversation_id,message_id,sequence,plaintext,authority FROM "
                           "circle_v2_exchange"),
            "s|c|m1|1|hello|peer;");

  const std::string op =
      "INSERT INTO circle_v2_operation(scope,operation_id,digest,actor,is_root,authority,grant_revision,epoch,state,"
      "created_at) VALUES('s','o1',printf('%.64c','h'),'in_app',0,'auto',1,0,'queued',42)";
  must(db.exec(op), "operation");
  must(db.exec("DELETE FROM circle_v2_operation"), "delete operation");
  must(db.exec(op), "operation again");
  EXPECT_EQ(query_rows(db, "SELECT * FROM circle_v2_operation_history"),
            "s|o1|" + std::string(64, 'h') + "|in_app|42|0;");
}

// ---- step 234: routes, budgets and policies ----

TEST(CircleStepsRoutes, RouteAndBudgetRebuildsKeepRowsAndAddMissingDefaultsOnly) {
  Connection db = open_before_circle_steps();
  ASSERT_TRUE(db);
  must(run_steps_up_to(db, 233), "steps to 233");
  // A route the owner changed, and budget rows set before the kinds were
  // widened in this file (the table already admits the circle kinds).
  must(db.exec("INSERT INTO settings_task_route(task_kind,engine,model_id,editable,updated_at) "
               "VALUES('circle_assess','codex','gpt',1,77),('t2','velk_cloud','velk:t2',1,5)"),
       "routes");
  must(rebuild_task_budget_policy(db, schema::kCircleTaskBudgetKindList), "widened budget table");
  must(db.exec("INSERT INTO ai_execution_task_budget_policy VALUES('t2',100,1),('circle_assess',700,5)"), "budgets");
  const std::string routes_before = query_rows(db, "SELECT rowid,* FROM settings_task_route ORDER BY rowid");

  must(schema::step_to_234(db), "step 234");

  EXPECT_EQ(query_rows(db, "SELECT rowid,* FROM settings_task_route WHERE rowid<=(SELECT MAX(rowid) FROM "
                           "settings_task_route WHERE task_kind='t2') ORDER BY rowid"),
            routes_before);
  EXPECT_EQ(query_rows(db, "SELECT task_kind,engine,model_id,editable,updated_at FROM settings_task_route "
                           "WHERE task_kind LIKE 'circle\\_%' ESCAPE '\\' ORDER BY 1"),
            "circle_assess|codex|gpt|1|77;circle_draft|local|on_device|1|0;circle_interpret|local|on_device|1|0;");
  EXPECT_EQ(query_rows(db, "SELECT * FROM ai_execution_task_budget_policy ORDER BY task_kind"),
            "circle_assess|700|5;circle_draft|0|0;circle_interpret|0|0;t2|100|1;");
  EXPECT_EQ(query_rows(db, "SELECT * FROM circle_v2_model_task_policy ORDER BY task_kind"),
            "circle_assess|0|<null>|0|[]|<null>|0;circle_draft|0|<null>|0|[]|<null>|0;"
            "circle_interpret|0|<null>|0|[]|<null>|0;");
  // The stored text is the widened definition (query_rows ends it with ";").
  const std::string widened = schema::circle_task_route_table_text();
  EXPECT_EQ(query_rows(db, "SELECT sql FROM sqlite_master WHERE name='settings_task_route'") + "\n", widened);
}

TEST(CircleStepsRoutes, WidenedTextReplacesTheOneAnchor) {
  const std::string text = schema::circle_task_route_table_text();
  EXPECT_EQ(text.find(schema::kHostedKindListEnd), std::string::npos);
  const auto at = text.find(schema::kHostedKindListEndWithCircle);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(text.find(schema::kHostedKindListEndWithCircle, at + 1), std::string::npos);
  EXPECT_EQ(std::string(schema::kCircleTaskBudgetKindList),
            std::string(schema::kTaskBudgetKindList) + ",'circle_interpret','circle_assess','circle_draft'");
}

TEST(CircleStepsRoutes, HostedRouteOutsideTheWidenedListFailsTheStep) {
  Connection db = open_before_circle_steps();
  ASSERT_TRUE(db);
  must(run_steps_up_to(db, 233), "steps to 233");
  must(schema::replace_task_route_table(db, "CREATE TABLE settings_task_route (task_kind TEXT PRIMARY KEY, engine "
                                            "TEXT NOT NULL, model_id TEXT NOT NULL, editable INTEGER NOT NULL, "
                                            "updated_at INTEGER NOT NULL)"),
       "unchecked route table");
  must(db.exec("INSERT INTO settings_task_route VALUES('query_parse','velk_cloud','velk:query_parse',1,0)"), "route");
  auto failed = schema::step_to_234(db);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, StoreErrorKind::database_error);
  EXPECT_NE(error_message(failed).find("CHECK constraint failed"), std::string::npos) << error_message(failed);
}

// ---- constraints of the circle tables ----

std::string task_side(const std::string& task, const std::string& side, const std::string& actor,
                      const std::string& state, const std::string& extra_columns = "",
                      const std::string& extra_values = "") {
  return "INSERT INTO circle_v2_task_side(account_id,task_id,side,binding_json,binding_digest,native_scope,"
         "origin_actor,intake_digest,intake_at,state,updated_at" +
         extra_columns + ") VALUES('a','" + task + "','" + side + "','{}',printf('%.64c','b'),'n','" + actor +
         "',printf('%.64c','i'),0,'" + state + "',0" + extra_values + ")";
}

std::string model_call(const std::string& id, const std::string& task, int ordinal) {
  return "INSERT INTO circle_v2_model_call(preparation_id,account_id,task_id,side,preparation_ordinal,"
         "participant_digest,operation,processing_backend,policy_revision,payload_digest,profile_digest,source_fence,"
         "privacy_fence,authority_fence,draft_revision,request_revision,lifecycle_epoch,state,created_at) VALUES('" +
         id + "','a','" + task + "','initiator'," + std::to_string(ordinal) +
         ",printf('%.64c','p'),'draft','local',0,printf('%.64c','p'),printf('%.64c','p'),printf('%.64c','p'),"
         "printf('%.64c','p'),printf('%.64c','p'),1,0,0,'counting',0)";
}

std::string candidate(const std::string& id, const std::string& state) {
  return "INSERT INTO circle_v2_owner_candidate_decision VALUES('" + id +
         "','a','n','t','c',1,'person-1','approve_anonymous_offer','r',printf('%.64c','m'),printf('%.64c','e'),"
         "printf('%.64c','b'),0,'" + state + "')";
}

std::string proposal(const std::string& id, const std::string& kind, int payload_bytes) {
  return "INSERT INTO agent_proposal(id,revision,client_label,client_key,kind,payload_json,evidence_json,status,"
         "level_at_ingest,created_at,ingested_at) VALUES('" + id + "',1,'cli','" + id + "','" + kind +
         "',printf('{\"t\":\"%s\"}',printf('%." + std::to_string(payload_bytes - 8) +
         "c','x')),'[]','pending','confirm',0,0)";
}

// `n` two-byte characters: the limits count bytes, not characters.
std::string wide_text(int n) { return "replace(printf('%." + std::to_string(n) + "c','x'),'x','é')"; }

struct ConstraintCase {
  std::string sql;
  const char* error;  // empty: accepted
};

TEST(CircleStepsConstraints, TablesAcceptAndRefuseAtTheirLimits) {
  Connection db = open_after_circle_steps();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys=ON"));
  const char* kCheck = "CHECK constraint failed";
  const char* kUnique = "UNIQUE constraint failed";
  const char* kForeignKey = "FOREIGN KEY constraint failed";
  const std::string digest43 = "printf('%.43c','d')";
  auto message = [&](const std::string& id, const std::string& conversation, int sequence, const std::string& digest,
                     const std::string& plaintext, const std::string& authority) {
    return "INSERT INTO circle_v2_message(scope,conversation_id,message_id,sequence,digest,plaintext,authority) "
           "VALUES('s','" + conversation + "','" + id + "'," + std::to_string(sequence) + "," + digest + "," +
           plaintext + ",'" + authority + "')";
  };
  // In order: later cases rely on rows that earlier ones inserted.
  const ConstraintCase cases[] = {
      // conversations and messages
      {"INSERT INTO circle_v2_conversation(scope,conversation_id,task_id,descriptor) VALUES('s','c1','t1','{}')", ""},
      {"INSERT INTO circle_v2_conversation(scope,conversation_id,task_id,descriptor,local_failure) "
       "VALUES('s','c2','t1','{}','timeout')",
       kCheck},
      {"INSERT INTO circle_v2_conversation(scope,conversation_id,task_id,descriptor) VALUES('s','c3','t1'," +
           wide_text(2049) + ")",
       kCheck},
      {message("m1", "c1", 12, digest43, "'hi'", "peer"), ""},
      {message("m2", "c1", 13, digest43, "'hi'", "peer"), kCheck},
      {message("m3", "c1", 1, "printf('%.42c','d')", "'hi'", "peer"), kCheck},
      {message("m4", "c1", 2, digest43, "'hi'", "agent"), kCheck},
      {message("m5", "c1", 12, digest43, "'hi'", "owner"), kUnique},
      {message("m6", "c9", 1, digest43, "'hi'", "peer"), kForeignKey},
      {message("m7", "c1", 3, digest43, "printf('%.32768c','x')", "auto"), ""},
      {message("m8", "c1", 4, digest43, wide_text(16385), "auto"), kCheck},
      // approvals, handles, inbox, network intents, terminals
      {"INSERT INTO circle_v2_approval VALUES('s','m1','c1'," + digest43 + ",'hi','owner',0,0)", ""},
      {"INSERT INTO circle_v2_approval VALUES('s','m2','c1'," + digest43 + ",'hi','peer',0,0)", kCheck},
      {"INSERT INTO circle_v2_handle VALUES('s','in_app','h1','task','t1')", ""},
      {"INSERT INTO circle_v2_handle VALUES('s','in_app','h2','task','t1')", kUnique},
      {"INSERT INTO circle_v2_handle VALUES('s','owner','h3','task','t2')", kCheck},
      {"INSERT INTO circle_v2_inbox(scope,message_id,conversation_id,digest,rejection) VALUES('s','i1','c1'," +
           digest43 + ",'other')",
       kCheck},
      {"INSERT INTO circle_v2_inbox(scope,message_id,conversation_id,digest,bundle_version) VALUES('s','i2','c1'," +
           digest43 + ",0)",
       kCheck},
      {"INSERT INTO circle_v2_network_intent VALUES('s','n1','o1','d','{}','sent',NULL)", kCheck},
      {"INSERT INTO circle_v2_network_intent VALUES('s','n2','o1','d',printf('%.65537c','x'),'queued',NULL)", kCheck},
      {"INSERT INTO circle_v2_terminal(scope,conversation_id,revision,state,event_id,at) "
       "VALUES('s','c1',1,'closed','e1',0)",
       ""},
      {"INSERT INTO circle_v2_terminal(scope,conversation_id,revision,state,event_id,at) "
       "VALUES('s','c2',1,'closed','e1',0)",
       kUnique},
      {"INSERT INTO circle_v2_terminal(scope,conversation_id,revision,state,event_id,at) "
       "VALUES('s','c3',1,'open','e3',0)",
       kCheck},
      // grants, checkpoints, coverage
      {"INSERT INTO circle_v2_grant VALUES('s','in_app',1,printf('%.16384c','g'))", ""},
      {"INSERT INTO circle_v2_grant VALUES('s','external_mcp',1,printf('%.16385c','g'))", kCheck},
      {"INSERT INTO circle_v2_checkpoint VALUES('s','c1','f',printf('%.262145c','k'))", kCheck},
      {"INSERT INTO circle_v2_coverage(scope,connection_id,epoch,sequence,v2,withdrawn) VALUES('s','x',0,0,1,0)",
       kCheck},
      // task sides
      {task_side("t1", "initiator", "owner", "draft"), ""},
      {task_side("t2", "initiator", "owner", "ready"), kUnique},
      {task_side("t3", "initiator", "owner", "active"), ""},
      {task_side("t4", "recipient", "in_app", "draft", ",draft_ref", ",'r1'"), kCheck},
      {task_side("t5", "initiator", "peer", "active"), kCheck},
      {task_side("t6", "recipient", "peer", "active", ",conflict_json", ",'{not json'"), kCheck},
      {task_side("t7", "recipient", "peer", "active"), ""},
      // model calls
      {model_call("pc1", "t1", 4), ""},
      {model_call("pc2", "t1", 5), kCheck},
      {model_call("pc3", "t9", 1), kForeignKey},
      {"DELETE FROM circle_v2_task_side WHERE task_id='t1'", kForeignKey},
      // owner candidate decisions
      {candidate("d1", "active"), ""},
      {candidate("d2", "active"), kUnique},
      {candidate("d3", "revoked"), ""},
      // model task policy
      {"UPDATE circle_v2_model_task_policy SET enabled=1 WHERE task_kind='circle_draft'", kCheck},
      {"UPDATE circle_v2_model_task_policy SET enabled=1,account_id='a' WHERE task_kind='circle_draft'", kCheck},
      {"UPDATE circle_v2_model_task_policy SET enabled=1,processing_backend='local' WHERE task_kind='circle_draft'",
       kCheck},
      {"UPDATE circle_v2_model_task_policy SET enabled=1,account_id='a',processing_backend='harness' "
       "WHERE task_kind='circle_draft'",
       ""},
      {"UPDATE circle_v2_model_task_policy SET source_codes_json='{}' WHERE task_kind='circle_draft'", kCheck},
      {"INSERT INTO circle_v2_model_task_policy(task_kind) VALUES('circle_other')", kCheck},
      // hosted circle routes
      {"UPDATE settings_task_route SET engine='velk_cloud',model_id='velk:circle_draft' WHERE task_kind='circle_draft'",
       ""},
      {"UPDATE settings_task_route SET engine='velk_cloud',model_id='velk:circle_assess' "
       "WHERE task_kind='circle_interpret'",
       kCheck},
      {"INSERT INTO settings_task_route VALUES('mail_thread_v2','velk_cloud','velk:mail_thread_v2',1,0)", kCheck},
      // proposals: circle payloads up to 32768 bytes, others 16384
      {proposal("c1", "circle.request", 20000), ""},
      {proposal("g1", "goal.create", 20000), kCheck},
      {proposal("c2", "circle.clarify", 32769), kCheck},
      {"UPDATE agent_proposal SET target_kind='circle_task',target_key='t1' WHERE id='c1'", ""},
      {"INSERT INTO agent_write_policy VALUES('circle.cancel','confirm',0)", ""},
      // lexical state and rows, the resolution switch
      {"INSERT INTO circle_fact_lexical_state(id,enabled,version) VALUES('other',0,1)", kCheck},
      {"INSERT INTO circle_fact_lexical_state(id,enabled,version) VALUES('default',0,0)", kCheck},
      {"UPDATE identity_resolution_policy SET r11_enabled=2", kCheck},
  };
  for (const auto& c : cases) {
    const std::string got = error_message(db.exec(c.sql));
    if (*c.error == '\0') {
      EXPECT_EQ(got, "") << c.sql;
    } else {
      EXPECT_NE(got.find(c.error), std::string::npos) << c.sql << " -> '" << got << "'";
    }
  }
  EXPECT_EQ(query_rows(db, "SELECT r10_enabled,r11_enabled FROM identity_resolution_policy"), "1|1;");
}

}  // namespace
}  // namespace velk::graph
