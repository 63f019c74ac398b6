#include "velk-graph/src/storage/migration/task_queue_steps.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <span>
#include <string>
#include <utility>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/migration/schema_probes.h"
#include "velk-graph/tests/support/base_schema_cases.h"
#include "velk-graph/tests/support/creation_through_search_map.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph {
namespace {

using test::error_message;
using test::query_rows;
using test::schema_objects;

// Two contacts with a merge candidate, an account with one identity, a
// current observation of the identity's bio, and one message revision whose
// full-text row is mapped.
constexpr const char* kSeed = R"SQL(
INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES (1,'p1','owner',0,0),(2,'p2','contact',0,0),(3,'p3','contact',0,0);
INSERT INTO merge_candidate(id,person_a,person_b,rule_id,review_rank,reasons_json,state,resolver_version,created_at)
  VALUES (1,2,3,'r',0.5,'[]','pending',1,0);
INSERT INTO source_account(id,external_id,owner_label,created_at) VALUES (1,'acc','me',0);
INSERT INTO source_identity(id,public_id,account_id,external_id,person_id) VALUES (2,'i2',1,'u2',2);
INSERT INTO llm_task(id,kind,person_id,priority_class,model_key,prompt_version,created_at,updated_at) VALUES (1,'t2',2,1,'m','v1',0,0);
INSERT INTO llm_task_run(id,task_id,kind,model_key,prompt_version,pack_tokens,wall_ms,json_valid,accepted_count,rejected_count,
  rejected_reasons_json,outcome,created_at) VALUES (1,1,'t2','m','v1',10,5,1,1,0,'[]','done',0);
INSERT INTO account_observation(id,account_id,subject,field,scope,event,value,as_of,provenance,recorded_at)
  VALUES (1,1,'u2','bio','','observed','hello',10,'live',10);
INSERT INTO chat(id,public_id,account_id,external_id,kind) VALUES (1,'c1',1,'chat','personal');
INSERT INTO artifact_blob(id,byte_size,state,created_at) VALUES ('a1',0,'ready',0);
INSERT INTO message(id,account_id,chat_id,external_id,message_type) VALUES (10,1,1,'m10','text'),(11,1,1,'m11','text');
INSERT INTO message_revision(id,message_id,revision_no,content_hash,artifact_id,is_current) VALUES (100,10,1,'h','a1',1),(110,11,1,'h','a1',1);
INSERT INTO message_search_fts(rowid,revision_id,search_text) VALUES (7,100,'hello'),(8,110,'world');
INSERT INTO message_search_fts_map VALUES (100,7),(110,8);
)SQL";

struct Case {
  std::string what;
  std::string sql;
  const char* error = nullptr;  // nullptr: succeeds; else text the engine error must contain
  std::string check = {};
  std::string rows = {};
};

std::string task(const std::string& kind, const std::string& person, const std::string& candidate,
                 const std::string& tail = "") {
  return "INSERT INTO llm_task(kind,person_id,merge_candidate_id,priority_class,model_key,prompt_version,created_at,"
         "updated_at" +
         std::string(tail.empty() ? "" : ",state,lease_owner,lease_until,attempts") + ") VALUES ('" + kind + "'," +
         person + "," + candidate + ",1,'m','v2',0,0" + (tail.empty() ? "" : "," + tail) + ")";
}

std::string observation(int id, const std::string& field, const std::string& event, const std::string& value,
                        int as_of) {
  return "INSERT INTO account_observation(id,account_id,subject,field,scope,event,value,as_of,provenance,recorded_at) "
         "VALUES (" +
         std::to_string(id) + ",1,'u2','" + field + "','','" + event + "'," + value + "," + std::to_string(as_of) +
         ",'live',0)";
}

class TaskQueueTables : public ::testing::Test {
 protected:
  void SetUp() override {
    db = test::open_through_search_map();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db.exec("PRAGMA foreign_keys=ON"));
    auto seeded = db.exec(kSeed);
    ASSERT_TRUE(seeded.has_value()) << seeded.error().describe();
  }

  void run_cases(std::span<const Case> cases) { test::run_savepoint_cases(db, cases); }


  Connection db;
};

TEST_F(TaskQueueTables, TaskQueueConstraints) {
  constexpr const char* kCheck = "CHECK constraint failed";
  const Case cases[] = {
      {"a person task", task("t2", "3", "NULL"), nullptr,
       "SELECT state,attempts,priority_score,not_before,lease_generation FROM llm_task WHERE person_id=3",
       "queued|0|0|0|0;"},
      {"a merge task", task("t7", "NULL", "1")},
      {"a merge task for a person", task("t7", "3", "NULL"), kCheck},
      {"a person task naming a merge candidate", task("t3", "NULL", "1"), kCheck},
      {"a task naming both", task("t7", "2", "1"), kCheck},
      {"a task naming neither", task("t5", "NULL", "NULL"), kCheck},
      {"an unknown kind", task("t4", "3", "NULL"), kCheck},
      {"a leased task with owner and end", task("t2", "3", "NULL", "'leased','w1',100,1")},
      {"a leased task without an end", task("t2", "3", "NULL", "'leased','w1',NULL,1"), kCheck},
      {"a leased task without an owner", task("t2", "3", "NULL", "'leased',NULL,100,1"), kCheck},
      {"a queued task holding a lease", task("t2", "3", "NULL", "'queued','w1',100,1"), kCheck},
      {"three attempts", task("t2", "3", "NULL", "'failed',NULL,NULL,3")},
      {"a fourth attempt", task("t2", "3", "NULL", "'failed',NULL,NULL,4"), kCheck},
      {"the same task twice", task("t2", "2", "NULL") + ";" + task("t2", "2", "NULL"), "UNIQUE constraint failed"},
      {"the same merge task twice", task("t7", "NULL", "1") + ";" + task("t7", "NULL", "1"),
       "UNIQUE constraint failed"},
      {"a priority class out of range",
       "UPDATE llm_task SET priority_class=6 WHERE id=1", kCheck},
      {"a task of an unknown person", task("t2", "99", "NULL"), "FOREIGN KEY constraint failed"},
      {"deleting the person removes its tasks and keeps their runs",
       "DELETE FROM merge_candidate; DELETE FROM source_identity; DELETE FROM person WHERE id=2", nullptr,
       "SELECT (SELECT COUNT(*) FROM llm_task), (SELECT COUNT(*) FROM llm_task_run WHERE task_id IS NULL)", "0|1;"},
      {"a run of an unknown outcome", "UPDATE llm_task_run SET outcome='maybe'", kCheck},
      {"a run with reasons that are not JSON", "UPDATE llm_task_run SET rejected_reasons_json='['", kCheck},
      {"a run with a negative rate", "UPDATE llm_task_run SET generation_tokens_per_second=-1", kCheck},

      // Queue control: one row, on by default, switches are flags.
      {"the queue control row", "SELECT 1", nullptr,
       "SELECT id,owner_paused,drift_reason,drift_baseline_run_id,updated_at,facts_enabled,briefs_enabled,"
       "merges_enabled FROM llm_queue_control",
       "default|0|<null>|0|0|1|1|1;"},
      {"a second control row", "INSERT INTO llm_queue_control(id,updated_at) VALUES ('other',0)", kCheck},
      {"an unknown drift reason", "UPDATE llm_queue_control SET drift_reason='slow'", kCheck},
      {"a switch that is not a flag", "UPDATE llm_queue_control SET merges_enabled=2", kCheck},
      {"the battery switch is off by default", "SELECT 1", nullptr,
       "SELECT llm_allow_battery FROM workspace_preferences", "0;"},
      {"a battery switch that is not a flag", "UPDATE workspace_preferences SET llm_allow_battery=2", kCheck},
      {"an opt-out of an unknown person", "INSERT INTO llm_person_exclusion VALUES (99,0)",
       "FOREIGN KEY constraint failed"},
      {"an opt-out goes with its person",
       "INSERT INTO llm_person_exclusion VALUES (3,0); DELETE FROM merge_candidate; DELETE FROM person WHERE id=3",
       nullptr, "SELECT COUNT(*) FROM llm_person_exclusion", "0;"},

      // Person facts under the relaxed origin rule.
      {"a legacy profile fact without an extraction id",
       "INSERT INTO person_fact(person_id,facet,kind,value,normalized,origin,extractor,status,fact_key,created_at) "
       "VALUES (2,'interest','topic','x','x','llm','legacy_profile@1','inferred',printf('%064d',1),0)"},
      {"a model fact of another extractor without an extraction id",
       "INSERT INTO person_fact(person_id,facet,kind,value,normalized,origin,extractor,status,fact_key,created_at) "
       "VALUES (2,'interest','topic','x','x','llm','facts@2','inferred',printf('%064d',1),0)",
       kCheck},
      {"a typed fact with an extraction id",
       "INSERT INTO person_fact(person_id,facet,kind,value,normalized,origin,extractor,extraction_id,status,fact_key,"
       "created_at) VALUES (2,'interest','topic','x','x','typed','legacy_profile@1','x1','inferred',printf('%064d',1),0)",
       kCheck},
  };
  run_cases(cases);
}

TEST_F(TaskQueueTables, ObservationAndSearchMapTriggers) {
  constexpr const char* kCurrent = "SELECT field,value,as_of FROM account_observation_current ORDER BY field";
  const Case cases[] = {
      {"the seeded observation is current", "SELECT 1", nullptr, kCurrent, "bio|hello|10;"},
      {"a later confirmation raises as_of", observation(2, "bio", "confirmed", "NULL", 20), nullptr, kCurrent,
       "bio|hello|20;"},
      {"an older confirmation keeps as_of", observation(2, "bio", "confirmed", "NULL", 5), nullptr, kCurrent,
       "bio|hello|10;"},
      {"a withdrawal removes the current value", observation(2, "bio", "withdrawn", "NULL", 20), nullptr, kCurrent,
       ""},
      {"a new observation replaces the value", observation(2, "bio", "observed", "'bye'", 30), nullptr, kCurrent,
       "bio|bye|30;"},
      {"an observation of another field adds a key", observation(2, "lang_code", "observed", "'en'", 1), nullptr,
       kCurrent, "bio|hello|10;lang_code|en|1;"},
      {"a confirmation of a key without a value adds nothing", observation(2, "phone", "confirmed", "NULL", 40),
       nullptr, kCurrent, "bio|hello|10;"},
      {"an unknown field", observation(2, "shoe_size", "observed", "'42'", 1), "CHECK constraint failed"},
      {"an observation without a value", observation(2, "bio", "observed", "NULL", 1), "CHECK constraint failed"},
      {"a withdrawal with a value", observation(2, "bio", "withdrawn", "'x'", 1), "CHECK constraint failed"},
      {"an observation changed", "UPDATE account_observation SET value='x'", "account_observation is append-only"},
      {"an override changed",
       "INSERT INTO account_observation_override(id,account_id,subject,field,action,value,set_at) "
       "VALUES (1,1,'u2','bio','set','x',0); UPDATE account_observation_override SET set_at=1",
       "account_observation_override is append-only"},
      {"a cleared override with a value",
       "INSERT INTO account_observation_override(id,account_id,subject,field,action,value,set_at) "
       "VALUES (1,1,'u2','bio','cleared','x',0)",
       "CHECK constraint failed"},

      // The search map cleans up full-text rows of deleted revisions.
      {"deleting a revision removes its full-text row and its map entry",
       "DELETE FROM message_revision WHERE id=100", nullptr,
       "SELECT rowid,revision_id FROM message_search_fts UNION ALL SELECT revision_id,fts_rowid FROM "
       "message_search_fts_map",
       "8|110;110|8;"},
      {"a map entry whose full-text row is gone",
       "DELETE FROM message_search_fts WHERE rowid=7; DELETE FROM message_revision WHERE id=100",
       "message_search_fts_map_invalid"},
      {"a map entry pointing at another revision's row",
       "DELETE FROM message_search_fts_map; INSERT INTO message_search_fts_map VALUES (100,8);"
       "DELETE FROM message_revision WHERE id=100",
       "message_search_fts_map_invalid"},
      {"a revision without a map entry", "DELETE FROM message_search_fts_map WHERE revision_id=100;"
       "DELETE FROM message_revision WHERE id=100",
       nullptr, "SELECT COUNT(*) FROM message_search_fts", "2;"},
      {"one full-text row mapped twice", "INSERT INTO message_search_fts_map VALUES (999,7)",
       "UNIQUE constraint failed"},
  };
  run_cases(cases);
}

using Step = StoreStatus (*)(Connection&);

// Each step on a database that already has everything it makes changes
// nothing: not the schema, and no row of what it would fill or mark.
TEST(TaskQueueSteps, SecondRunChangesNothing) {
  Connection db = test::open_through_search_map();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db.exec(kSeed));
  ASSERT_TRUE(db.exec("DELETE FROM account_observation_current; DELETE FROM message_search_fts_map WHERE "
                      "revision_id=110; DELETE FROM message_search_fts WHERE rowid=8"));
  const std::pair<const char*, Step> steps[] = {
      {"create_llm_task_tables", &schema::create_llm_task_tables},
      {"relax_person_fact_origin_check", &schema::relax_person_fact_origin_check},
      {"widen_account_observation_fields", &schema::widen_account_observation_fields},
      {"create_message_search_map", &schema::create_message_search_map},
  };
  const std::string objects = schema_objects(db);
  const std::string rows_query =
      "SELECT (SELECT COUNT(*) FROM account_observation_current),(SELECT COUNT(*) FROM person_profile_dirty),"
      "(SELECT COUNT(*) FROM message_search_fts_map),(SELECT COUNT(*) FROM llm_queue_control),"
      "(SELECT data_revision FROM workspace_agent_state)";
  const std::string rows = query_rows(db, rows_query);
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    auto ran = step(db);
    EXPECT_TRUE(ran.has_value()) << ran.error().describe();
    EXPECT_EQ(schema_objects(db), objects);
    EXPECT_EQ(query_rows(db, rows_query), rows);
  }
}

// An older file: the queue control table without its switches and the
// preferences without the battery switch. The step adds them with the texts
// a fresh build has, and the existing rows take the defaults.
TEST(TaskQueueSteps, MissingSwitchColumnsAreAdded) {
  Connection db = test::open_through_search_map();
  ASSERT_TRUE(db);
  const std::string fresh = schema_objects(db);
  ASSERT_TRUE(db.exec("ALTER TABLE llm_queue_control DROP COLUMN facts_enabled;"
                      "ALTER TABLE llm_queue_control DROP COLUMN briefs_enabled;"
                      "ALTER TABLE llm_queue_control DROP COLUMN merges_enabled;"
                      "ALTER TABLE workspace_preferences DROP COLUMN llm_allow_battery;"
                      "UPDATE llm_queue_control SET owner_paused=1;"));
  ASSERT_NE(schema_objects(db), fresh);
  ASSERT_TRUE(schema::create_llm_task_tables(db));
  EXPECT_EQ(schema_objects(db), fresh);
  EXPECT_EQ(query_rows(db, "SELECT owner_paused,facts_enabled,briefs_enabled,merges_enabled FROM llm_queue_control"),
            "1|1|1|1;");
  EXPECT_EQ(query_rows(db, "SELECT llm_allow_battery FROM workspace_preferences"), "0;");
}

// `person_fact` of an older file still carries the strict origin rule.
class PersonFactRelaxation : public ::testing::Test {
 protected:
  void SetUp() override {
    db = test::open_through_search_map();
    ASSERT_TRUE(db);
    // Put the table back to the strict rule, rows and dependents kept.
    auto strict = rebuild_table_definition(db, "person_fact", schema::kPersonFactRelaxedOriginCheck,
                                           schema::kPersonFactOriginCheck);
    ASSERT_TRUE(strict.has_value()) << strict.error().describe();
    ASSERT_TRUE(db.exec(R"SQL(
INSERT INTO person(id,public_id,kind,status,merged_into,created_at,updated_at) VALUES
  (2,'p2','contact','active',NULL,0,0),(3,'p3','contact','merged',2,0,0),(4,'p4','contact','active',NULL,0,0);
INSERT INTO person_fact(id,person_id,facet,kind,value,normalized,origin,extractor,status,fact_key,created_at) VALUES
  (1,2,'role','title','cto','cto','typed','typed@1','confirmed',printf('%064d',1),0),
  (2,4,'interest','topic','go','go','owner','owner@1','confirmed',printf('%064d',2),0);
INSERT INTO person_fact_evidence(fact_id,ordinal,locator_kind,locator) VALUES (1,0,'owner','x');
)SQL"));
  }

  std::string person_fact_text() {
    return query_rows(db, "SELECT sql FROM sqlite_master WHERE type='table' AND name='person_fact'");
  }
  std::string person_fact_dependents() {
    return query_rows(db, "SELECT type,name,sql FROM sqlite_master WHERE tbl_name='person_fact' AND type IN "
                          "('index','trigger') ORDER BY type,name");
  }

  Connection db;
};

TEST_F(PersonFactRelaxation, RebuildKeepsRowsIndexesAndTriggers) {
  ASSERT_NE(person_fact_text().find(schema::kPersonFactOriginCheck), std::string::npos);
  const std::string dependents = person_fact_dependents();
  const std::string rows = query_rows(db, "SELECT * FROM person_fact ORDER BY id");
  const std::string evidence = query_rows(db, "SELECT * FROM person_fact_evidence");
  ASSERT_NE(dependents, "");

  auto relaxed = schema::relax_person_fact_origin_check(db);
  ASSERT_TRUE(relaxed.has_value()) << relaxed.error().describe();

  const std::string text = person_fact_text();
  EXPECT_NE(text.find(schema::kPersonFactRelaxedOriginCheck), std::string::npos) << text;
  EXPECT_EQ(text.find(schema::kPersonFactOriginCheck), std::string::npos) << text;
  EXPECT_EQ(query_rows(db, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'person_fact_mcp%'"), "0;");
  EXPECT_EQ(person_fact_dependents(), dependents);
  EXPECT_EQ(query_rows(db, "SELECT * FROM person_fact ORDER BY id"), rows);
  EXPECT_EQ(query_rows(db, "SELECT * FROM person_fact_evidence"), evidence);
  EXPECT_EQ(query_rows(db, "SELECT COUNT(*) FROM pragma_foreign_key_check"), "0;");

  // The new rule admits legacy profile facts; a second run leaves the table alone.
  ASSERT_TRUE(db.exec("INSERT INTO person_fact(person_id,facet,kind,value,normalized,origin,extractor,status,fact_key,"
                      "created_at) VALUES (4,'need','topic','x','x','llm','legacy_profile@1','inferred',"
                      "printf('%064d',3),0)"));
  const std::string objects = schema_objects(db);
  ASSERT_TRUE(schema::relax_person_fact_origin_check(db));
  EXPECT_EQ(schema_objects(db), objects);
}

TEST_F(PersonFactRelaxation, RefusedWithForeignKeysOnOrAnUnknownRule) {
  const std::string objects = schema_objects(db);
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys=ON"));
  auto refused = schema::relax_person_fact_origin_check(db);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, StoreErrorKind::database_error);
  EXPECT_EQ(schema_objects(db), objects);

  ASSERT_TRUE(db.exec("PRAGMA foreign_keys=OFF"));
  ASSERT_TRUE(rebuild_table_definition(db, "person_fact", schema::kPersonFactOriginCheck, "CHECK(origin <> '')"));
  const std::string other = schema_objects(db);
  auto unknown = schema::relax_person_fact_origin_check(db);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind, StoreErrorKind::database_error);
  EXPECT_EQ(schema_objects(db), other);
}

// The legacy import runs for every active person with a current snapshot,
// whether or not the table had to be rebuilt, and for no one else.
TEST_F(PersonFactRelaxation, LegacyImportRunsForActivePersonsWithACurrentSnapshot) {
  ASSERT_TRUE(schema::relax_person_fact_origin_check(db));
  ASSERT_TRUE(db.exec(R"SQL(
INSERT INTO profile_snapshot(id,person_id,version,model_id,task_id,task_version,state,is_current,created_at) VALUES
  ('s2',2,1,'m','t','v','complete',1,0),('s3',3,1,'m','t','v','complete',1,0),('s4',4,1,'m','t','v','complete',0,0);
INSERT INTO person_fact(id,person_id,facet,kind,value,normalized,origin,extractor,status,fact_key,created_at) VALUES
  (12,2,'interest','topic','a','a','llm','legacy_profile@1','inferred',printf('%064d',12),0),
  (13,3,'interest','topic','b','b','llm','legacy_profile@1','inferred',printf('%064d',13),0),
  (14,4,'interest','topic','c','c','llm','legacy_profile@1','inferred',printf('%064d',14),0);
)SQL"));
  auto ran = schema::relax_person_fact_origin_check(db);
  ASSERT_TRUE(ran.has_value()) << ran.error().describe();
  // Person 2's current snapshot holds no observation, so its legacy facts are
  // replaced by none; the merged person 3 and person 4 without a current
  // snapshot keep theirs, and facts of other origins stay.
  EXPECT_EQ(query_rows(db, "SELECT id FROM person_fact ORDER BY id"), "1;2;13;14;");

  // An import that fails stops the step with its error.
  ASSERT_TRUE(db.exec("INSERT INTO profile_observation(id,snapshot_id,person_id,facet,value,value_fingerprint,"
                      "confidence,status,model_id,task_id,task_version,created_at) "
                      "VALUES ('o1','s2',2,'topic','x','f',0.5,'observed','m','t','v',0)"));
  auto stopped = schema::relax_person_fact_origin_check(db);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, StoreErrorKind::internal_error);
}

TEST_F(PersonFactRelaxation, AddsLeaseGenerationAndTopicIndexWhereMissing) {
  ASSERT_TRUE(db.exec("ALTER TABLE llm_task DROP COLUMN lease_generation;"
                      "INSERT INTO llm_task(id,kind,person_id,priority_class,model_key,prompt_version,created_at,"
                      "updated_at) VALUES (1,'t2',2,1,'m','v',0,0);"
                      "CREATE TABLE contact_topic (person_id INTEGER, label TEXT, algorithm_version INTEGER);"));
  ASSERT_TRUE(schema::relax_person_fact_origin_check(db));
  EXPECT_EQ(query_rows(db, "SELECT lease_generation FROM llm_task"), "0;");
  EXPECT_FALSE(db.exec("UPDATE llm_task SET lease_generation=-1").has_value());
  EXPECT_EQ(query_rows(db, "SELECT sql FROM sqlite_master WHERE name='contact_topic_by_label_version'"),
            "CREATE INDEX contact_topic_by_label_version ON contact_topic(label, algorithm_version, person_id);");
}

// An older file whose observation tables lack the newest field and which has
// no current-value table yet.
TEST(TaskQueueSteps, AccountObservationsAreWidenedAndCurrentValuesFilled) {
  Connection db = test::open_through_search_map();
  ASSERT_TRUE(db);
  constexpr std::string_view kWide = "'phone_country','lang_code' )";
  constexpr std::string_view kNarrow = "'phone_country' )";
  ASSERT_TRUE(db.exec("DROP TRIGGER account_observation_current_follow; DROP TABLE account_observation_current"));
  ASSERT_TRUE(rebuild_table_definition(db, "account_observation", kWide, kNarrow));
  {
    auto narrowed = rebuild_table_definition(db, "account_observation_override", kWide, kNarrow);
    ASSERT_TRUE(narrowed.has_value()) << narrowed.error().describe();
  }
  ASSERT_TRUE(db.exec(R"SQL(
INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES (2,'p2','contact',0,0),(3,'p3','contact',0,0),(4,'p4','contact',0,0);
INSERT INTO source_account(id,external_id,owner_label,created_at) VALUES (1,'acc','me',0);
INSERT INTO source_identity(id,public_id,account_id,external_id,person_id) VALUES (2,'i2',1,'u2',2),(3,'i3',1,'u3',3),(4,'i4',1,'u4',4);
INSERT INTO person_profile(person_id,card_version,built_at,source_change_seq,facts_sha256) VALUES
  (2,1,0,0,printf('%064d',0)),(3,1,0,0,printf('%064d',0));
INSERT INTO account_observation(id,account_id,subject,field,scope,event,value,as_of,provenance,recorded_at) VALUES
  (3,1,'u2','bio','','observed','v1',10,'live',0),
  (5,1,'u2','bio','','confirmed',NULL,20,'live',0),
  (8,1,'u2','username','','observed','old',10,'live',0),
  (9,1,'u2','username','','withdrawn',NULL,11,'live',0),
  (11,1,'u2','phone','','observed','x',50,'live',0),
  (12,1,'u2','phone','','withdrawn',NULL,51,'live',0),
  (13,1,'u2','phone','','observed','y',30,'live',0),
  (14,1,'u2','phone','','confirmed',NULL,25,'live',0),
  (20,1,'u3','display_name','','observed','Ann',5,'live',0),
  (21,1,'u4','bio','','observed','hi',5,'live',0),
  (22,1,'u2','bio','work','observed','v2',7,'live',0);
INSERT INTO account_observation_override(id,account_id,subject,field,scope,action,value,set_at) VALUES
  (4,1,'u2','bio','','set','mine',0),(6,1,'u2','bio','','cleared',NULL,1);
)SQL"));
  const std::string observations = query_rows(db, "SELECT * FROM account_observation ORDER BY id");
  const std::string overrides = query_rows(db, "SELECT * FROM account_observation_override ORDER BY id");

  auto widened = schema::widen_account_observation_fields(db);
  ASSERT_TRUE(widened.has_value()) << widened.error().describe();

  for (const char* table : {"account_observation", "account_observation_override"}) {
    SCOPED_TRACE(table);
    EXPECT_NE(query_rows(db, std::string("SELECT sql FROM sqlite_master WHERE name='") + table + "'")
                  .find("'phone_country','lang_code'))"),
              std::string::npos);
  }
  EXPECT_EQ(query_rows(db, "SELECT * FROM account_observation ORDER BY id"), observations);
  EXPECT_EQ(query_rows(db, "SELECT * FROM account_observation_override ORDER BY id"), overrides);
  EXPECT_EQ(query_rows(db, "SELECT name FROM sqlite_master WHERE tbl_name IN ('account_observation',"
                           "'account_observation_override') AND sql IS NOT NULL AND type<>'table' ORDER BY name"),
            "account_observation_by_key;account_observation_current_follow;account_observation_override_by_key;"
            "immutable_account_observation_override_update;immutable_account_observation_update;");

  // The latest observed-or-withdrawn event decides; later events of the key
  // raise as_of, earlier ones do not. Withdrawn keys have no current value.
  EXPECT_EQ(query_rows(db, "SELECT subject,field,scope,value,as_of FROM account_observation_current "
                           "ORDER BY subject,field,scope"),
            "u2|bio||v1|20;u2|bio|work|v2|7;u2|phone||y|30;u3|display_name||Ann|5;u4|bio||hi|5;");
  // Profiles fed by a current bio (and the like) are marked; a display name
  // does not feed one, and a person without a profile is not marked.
  EXPECT_EQ(query_rows(db, "SELECT person_id FROM person_profile_dirty ORDER BY person_id"), "2;");

  // The field list now admits the newest field, and the trigger follows.
  ASSERT_TRUE(db.exec("INSERT INTO account_observation(id,account_id,subject,field,scope,event,value,as_of,"
                      "provenance,recorded_at) VALUES (30,1,'u3','lang_code','','observed','en',40,'live',0)"));
  EXPECT_EQ(query_rows(db, "SELECT value,as_of FROM account_observation_current WHERE field='lang_code'"), "en|40;");

  // An existing current table is not filled again.
  ASSERT_TRUE(db.exec("DELETE FROM account_observation_current WHERE subject='u4'; DELETE FROM person_profile_dirty"));
  const std::string objects = schema_objects(db);
  ASSERT_TRUE(schema::widen_account_observation_fields(db));
  EXPECT_EQ(schema_objects(db), objects);
  EXPECT_EQ(query_rows(db, "SELECT COUNT(*) FROM account_observation_current WHERE subject='u4'"), "0;");
  EXPECT_EQ(query_rows(db, "SELECT COUNT(*) FROM person_profile_dirty"), "0;");
}

TEST(TaskQueueSteps, SearchMapIsFilledOnceAndMustCoverTheFullTextTable) {
  Connection db = test::open_through_search_map();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db.exec("DROP TABLE message_search_fts_map;"
                      "INSERT INTO message_search_fts(rowid,revision_id,search_text) VALUES (7,100,'a'),(9,110,'b');"));
  ASSERT_TRUE(schema::create_message_search_map(db));
  EXPECT_EQ(query_rows(db, "SELECT revision_id,fts_rowid FROM message_search_fts_map ORDER BY revision_id"),
            "100|7;110|9;");

  // An existing map is not refilled: a full-text row it misses fails the step.
  ASSERT_TRUE(db.exec("INSERT INTO message_search_fts(rowid,revision_id,search_text) VALUES (12,120,'c')"));
  auto short_map = schema::create_message_search_map(db);
  ASSERT_FALSE(short_map.has_value());
  EXPECT_EQ(short_map.error().kind, StoreErrorKind::schema_error);
  EXPECT_EQ(query_rows(db, "SELECT COUNT(*) FROM message_search_fts_map"), "2;");
}

}  // namespace
}  // namespace velk::graph
