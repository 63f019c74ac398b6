#include "velk-graph/src/storage/migration/gmail_claim_steps.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <span>
#include <string>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/tests/support/base_schema_cases.h"
#include "velk-graph/tests/support/creation_through_search_map.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph {
namespace {

using test::error_message;
using test::query_rows;
using test::schema_objects;

// One mail claim with every kind of row that hangs off it, one correction
// chain of two events (claim 'c1'), and what the registry refers to.
// printf('%064d',n) makes a 64-character key.
constexpr const char* kSeed = R"SQL(
INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES (1,'p1','owner',0,0),(2,'p2','contact',0,0);
INSERT INTO source_account(id,external_id,owner_label,created_at) VALUES (1,'acc','me',0);
INSERT INTO source_identity(id,public_id,account_id,external_id,person_id) VALUES (1,'i1',1,'u1',1),(2,'i2',1,'u2',2);
INSERT INTO gmail_import_run(id,account_id,source_key,source_size,parser_version,classifier_version,state,prefix_digest,created_at)
  VALUES ('run1',1,printf('%064d',0),10,1,1,'running',printf('%064d',0),0);
INSERT INTO gmail_mail(id,account_id,stable_key,body_digest,created_at) VALUES (1,1,printf('%064d',1),printf('%064d',1),0);
INSERT INTO gmail_mail_revision(id,mail_id,raw_digest,body_text,headers_json,labels_json,review_reasons_json,attachment_parts,classifier_version,recorded_at)
  VALUES (1,1,printf('%064d',1),'body','[]','[]','[]',0,1,0);
INSERT INTO intelligence_gmail_analysis_unit VALUES (printf('%064d',10),1,1,1,'run1',2,'{}',printf('%064d',0),1,0,0,0,0);
INSERT INTO intelligence_gmail_claim VALUES
  (printf('%064d',20),printf('%064d',10),'p2','works_at','{}','positive',0,5,printf('%064d',0),0,0,0,'review_only',0);
INSERT INTO intelligence_gmail_claim_review_event VALUES (printf('%064d',70),printf('%064d',20),'reject','owner:workspace',printf('%064d',0),0);
INSERT INTO intelligence_gmail_claim_verification_attempt VALUES
  (printf('%064d',30),printf('%064d',20),printf('%064d',0),printf('%064d',0),'{}',0,0,0,0);
INSERT INTO intelligence_gmail_window_attempt_v2 VALUES
  (printf('%064d',31),printf('%064d',20),printf('%064d',0),printf('%064d',0),printf('%064d',0),printf('%064d',0),0,100,10,20,'{}',0,0,0,0);
INSERT INTO intelligence_analysis_job(id,idempotency_key,task,canonical_input_id,input_hash,source_seq,identity_revision,context_seq,
  schema_version,prompt_version,model_manifest,owner_version,project_version,offer_version,goal_version,level,lane,stratum,state,
  enqueued_at,not_before,needs_model,estimated_cost,goal_contribution,novelty,open_obligations,stale_repair,updated_at)
  SELECT printf('%064d',n),'k'||n,'verify','in','h',0,0,0,1,'p','m',0,0,0,0,'l0','background','common','pending',0,0,0,0,0,0,0,0,0
  FROM (SELECT 40 AS n UNION ALL SELECT 41 UNION ALL SELECT 42);
INSERT INTO intelligence_gmail_verifier_job_pin VALUES (printf('%064d',40),printf('%064d',30),'{}',printf('%064d',0),0);
INSERT INTO intelligence_gmail_window_verifier_pin_v2 VALUES (printf('%064d',41),printf('%064d',31),'{}',printf('%064d',0),0);
INSERT INTO intelligence_gmail_semantic_proof_v2 VALUES (printf('%064d',50),printf('%064d',42),printf('%064d',30),printf('%064d',20),
  'plan','g1','reg',1,printf('%064d',0),printf('%064d',0),printf('%064d',0),printf('%064d',0),printf('%064d',0),printf('%064d',0),
  printf('%064d',0),printf('%064d',0),printf('%064d',0),printf('%064d',0),1,'run1',1,1,printf('%064d',0),printf('%064d',0),
  printf('%064d',0),printf('%064d',0),10,20,printf('%064d',0),0,0,0,0);
INSERT INTO intelligence_gmail_claim_confirmation_v1 VALUES
  (printf('%064d',60),printf('%064d',20),printf('%064d',50),printf('%064d',0),'owner:workspace',0,0,0,'recipient_need',printf('%064d',0),0);
INSERT INTO project(id,name,created_at,updated_at) VALUES ('pr1','Project',0,0);
INSERT INTO goal_version(id,logical_id,project_id,version,goal_json,created_at) VALUES ('g1','goal','pr1',1,'{}',0);
INSERT INTO intelligence_context_version VALUES
  ('cv-owner','owner','owner',1,NULL,NULL,'owner','owner:workspace','{}',printf('%064d',0),0),
  ('cv-project','project','project',1,'pr1',NULL,'owner','owner:workspace','{}',printf('%064d',0),0),
  ('cv-offer','offer','offer',1,'pr1',NULL,'owner','owner:workspace','{}',printf('%064d',0),0);
INSERT INTO intelligence_gmail_proposition_registry VALUES (printf('%064d',80),'g1','pr1','cv-owner','cv-project','cv-offer',1,
  printf('%064d',0),'{}',printf('%064d',0),'owner:workspace',0,0,0,0);
INSERT INTO intelligence_claim_correction_event VALUES
  ('e1','c1',1,NULL,'owner:workspace','p2','works_at',printf('%064d',0),'{}',printf('%064d',0),'{}',printf('%064d',0),'[]',0,0,0,0),
  ('e2','c1',2,'e1','owner:workspace','p2','works_at',printf('%064d',0),'{}',printf('%064d',0),'{}',printf('%064d',0),'[]',0,0,0,0);
)SQL";

// A correction event of claim `claim` with `sequence` and `previous` (SQL text).
std::string correction(const std::string& id, const std::string& claim, int sequence, const std::string& previous,
                       const std::string& author = "'owner:workspace'", const std::string& locators = "'[]'") {
  return "INSERT INTO intelligence_claim_correction_event VALUES ('" + id + "','" + claim + "'," +
         std::to_string(sequence) + "," + previous + "," + author +
         ",'p2','works_at',printf('%064d',0),'{}',printf('%064d',0),'{}',printf('%064d',0)," + locators + ",0,0,0,0)";
}

struct Case {
  std::string what;
  std::string sql;
  // nullptr: succeeds; else text the engine error must contain.
  const char* error = nullptr;
  std::string check = {};
  std::string rows = {};
};

class GmailClaimTables : public ::testing::Test {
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

TEST_F(GmailClaimTables, ConstraintsAndGuards) {
  const std::string claim = "printf('%064d',20)";
  const std::string claim_children =
      "(SELECT COUNT(*) FROM intelligence_gmail_claim_verification_attempt),"
      "(SELECT COUNT(*) FROM intelligence_gmail_window_attempt_v2),"
      "(SELECT COUNT(*) FROM intelligence_gmail_verifier_job_pin),"
      "(SELECT COUNT(*) FROM intelligence_gmail_window_verifier_pin_v2),"
      "(SELECT COUNT(*) FROM intelligence_gmail_semantic_proof_v2),"
      "(SELECT COUNT(*) FROM intelligence_gmail_claim_confirmation_v1)";
  const Case cases[] = {
      // The correction chain of a claim is linear and immutable.
      {"the first correction of another claim", correction("x1", "c2", 1, "NULL")},
      {"a second sequence-1 correction of the same claim", correction("x1", "c1", 1, "NULL"),
       "invalid claim correction chain"},
      {"sequence 3 naming its predecessor", correction("x3", "c1", 3, "'e2'")},
      {"sequence 3 naming the sequence-1 event", correction("x3", "c1", 3, "'e1'"), "invalid claim correction chain"},
      {"sequence 2 of a claim whose named predecessor belongs to another claim", correction("x2", "c2", 2, "'e1'"),
       "invalid claim correction chain"},
      {"sequence 4 over a gap", correction("x4", "c1", 4, "'e2'"), "invalid claim correction chain"},
      {"a later event without a previous event", correction("x3", "c1", 3, "NULL"),
       "invalid claim correction chain"},
      {"a first event naming a previous event", correction("x1", "c2", 1, "'e1'"), "CHECK constraint failed"},
      {"an author other than the owner", correction("x1", "c2", 1, "NULL", "'agent'"), "CHECK constraint failed"},
      {"source locators that are not an array", correction("x1", "c2", 1, "NULL", "'owner:workspace'", "'{}'"),
       "CHECK constraint failed"},
      {"a correction changed", "UPDATE intelligence_claim_correction_event SET created_at=1 WHERE id='e2'",
       "immutable claim correction"},
      {"a correction deleted", "DELETE FROM intelligence_claim_correction_event WHERE id='e2'",
       "immutable claim correction"},

      // Reviews.
      {"a review changed", "UPDATE intelligence_gmail_claim_review_event SET created_at=1",
       "immutable gmail claim review"},
      {"a review deleted", "DELETE FROM intelligence_gmail_claim_review_event", "immutable gmail claim review"},
      {"a second review of the same claim",
       "INSERT INTO intelligence_gmail_claim_review_event VALUES (printf('%064d',71)," + claim +
           ",'reject','owner:workspace',printf('%064d',0),0)",
       "UNIQUE constraint failed"},
      {"a review that is not a rejection",
       "INSERT INTO intelligence_gmail_claim_review_event VALUES (printf('%064d',71),'other','confirm',"
       "'owner:workspace',printf('%064d',0),0)",
       "CHECK constraint failed"},

      // Claims.
      {"a claim of another status",
       "UPDATE intelligence_gmail_claim SET status='confirmed'", "CHECK constraint failed"},
      {"a claim whose support ends where it starts",
       "UPDATE intelligence_gmail_claim SET support_byte_end=support_byte_start", "CHECK constraint failed"},
      {"a claim of a missing unit", "UPDATE intelligence_gmail_claim SET unit_id=printf('%064d',11)",
       "FOREIGN KEY constraint failed"},

      // Attempts, pins, proofs, confirmations: immutable while their claim lives.
      {"a verification attempt changed", "UPDATE intelligence_gmail_claim_verification_attempt SET created_at=1",
       "immutable gmail verification attempt"},
      {"a verification attempt deleted", "DELETE FROM intelligence_gmail_claim_verification_attempt",
       "immutable gmail verification attempt"},
      {"a window attempt changed", "UPDATE intelligence_gmail_window_attempt_v2 SET created_at=1",
       "immutable gmail window attempt"},
      {"a window attempt deleted", "DELETE FROM intelligence_gmail_window_attempt_v2",
       "immutable gmail window attempt"},
      {"a window wider than 2000 bytes",
       "INSERT INTO intelligence_gmail_window_attempt_v2 VALUES (printf('%064d',32)," + claim +
           ",printf('%064d',0),printf('%064d',0),printf('%064d',0),printf('%064d',0),0,2001,10,20,'{}',0,0,0,0)",
       "CHECK constraint failed"},
      {"a window of exactly 2000 bytes",
       "INSERT INTO intelligence_gmail_window_attempt_v2 VALUES (printf('%064d',32)," + claim +
           ",printf('%064d',0),printf('%064d',0),printf('%064d',0),printf('%064d',0),0,2000,10,20,'{}',0,0,0,0)"},
      {"support that ends past its window",
       "INSERT INTO intelligence_gmail_window_attempt_v2 VALUES (printf('%064d',32)," + claim +
           ",printf('%064d',0),printf('%064d',0),printf('%064d',0),printf('%064d',0),0,100,10,101,'{}',0,0,0,0)",
       "CHECK constraint failed"},
      {"support that starts before its window",
       "INSERT INTO intelligence_gmail_window_attempt_v2 VALUES (printf('%064d',32)," + claim +
           ",printf('%064d',0),printf('%064d',0),printf('%064d',0),printf('%064d',0),50,100,10,60,'{}',0,0,0,0)",
       "CHECK constraint failed"},
      {"a verifier job pin changed", "UPDATE intelligence_gmail_verifier_job_pin SET created_at=1",
       "immutable gmail verifier job pin"},
      {"a verifier job pin deleted", "DELETE FROM intelligence_gmail_verifier_job_pin", nullptr,
       "SELECT COUNT(*) FROM intelligence_gmail_verifier_job_pin", "0;"},
      {"a window pin changed", "UPDATE intelligence_gmail_window_verifier_pin_v2 SET created_at=1",
       "immutable gmail window pin"},
      {"a window pin deleted", "DELETE FROM intelligence_gmail_window_verifier_pin_v2"},
      {"a semantic proof changed", "UPDATE intelligence_gmail_semantic_proof_v2 SET created_at=1",
       "immutable gmail semantic proof"},
      {"a semantic proof deleted", "DELETE FROM intelligence_gmail_semantic_proof_v2",
       "immutable gmail semantic proof"},
      {"a confirmation changed", "UPDATE intelligence_gmail_claim_confirmation_v1 SET created_at=1",
       "immutable gmail claim confirmation"},
      {"a confirmation deleted", "DELETE FROM intelligence_gmail_claim_confirmation_v1",
       "immutable gmail claim confirmation"},
      {"a confirmation of an unknown facet",
       "INSERT INTO intelligence_gmail_claim_confirmation_v1 VALUES (printf('%064d',61),'c9',printf('%064d',51),"
       "printf('%064d',0),'owner:workspace',0,0,0,'hobby',NULL,0)",
       "CHECK constraint failed"},
      {"a confirmation with a short facet digest",
       "INSERT INTO intelligence_gmail_claim_confirmation_v1 VALUES (printf('%064d',61),'c9',printf('%064d',51),"
       "printf('%064d',0),'owner:workspace',0,0,0,'recipient_need','abc',0)",
       "CHECK constraint failed"},
      {"deleting the claim removes everything that hangs off it",
       "DELETE FROM intelligence_gmail_claim WHERE id=" + claim, nullptr, "SELECT " + claim_children,
       "0|0|0|0|0|0;"},
      {"deleting the unit removes the claim and its rows",
       "DELETE FROM intelligence_gmail_analysis_unit", nullptr,
       "SELECT (SELECT COUNT(*) FROM intelligence_gmail_claim)," + claim_children, "0|0|0|0|0|0|0;"},

      // The registry: immutable, one row per goal version and version, and
      // each insert advances the context sequence by one.
      {"a registry row advances the context sequence",
       "CREATE TEMP TABLE seq_before AS SELECT seq FROM intelligence_context_state WHERE id='default';"
       "INSERT INTO intelligence_gmail_proposition_registry VALUES (printf('%064d',81),'g1','pr1','cv-owner',"
       "'cv-project','cv-offer',2,printf('%064d',0),'{}',printf('%064d',0),'owner:workspace',0,0,0,0)",
       nullptr, "SELECT s.seq - b.seq FROM intelligence_context_state s, seq_before b WHERE s.id='default'", "1;"},
      {"a second registry row of the same version",
       "INSERT INTO intelligence_gmail_proposition_registry VALUES (printf('%064d',81),'g1','pr1','cv-owner',"
       "'cv-project','cv-offer',1,printf('%064d',0),'{}',printf('%064d',0),'owner:workspace',0,0,0,0)",
       "UNIQUE constraint failed"},
      {"a registry row of an unknown goal version",
       "INSERT INTO intelligence_gmail_proposition_registry VALUES (printf('%064d',81),'g9','pr1','cv-owner',"
       "'cv-project','cv-offer',1,printf('%064d',0),'{}',printf('%064d',0),'owner:workspace',0,0,0,0)",
       "FOREIGN KEY constraint failed"},
      {"a registry row changed", "UPDATE intelligence_gmail_proposition_registry SET created_at=1",
       "immutable gmail proposition registry"},
      {"a registry row deleted", "DELETE FROM intelligence_gmail_proposition_registry",
       "immutable gmail proposition registry"},
  };
  run_cases(cases);
}

// A watched row change: `prepare` runs first (unmeasured), then `change`.
struct RevisionCase {
  const char* what;
  const char* prepare;
  const char* change;
};

constexpr const char* kWatchedRows = R"SQL(
INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES (3,'p3','contact',0,0);
INSERT INTO chat(id,public_id,account_id,external_id,kind) VALUES (1,'c1',1,'chat','personal');
INSERT INTO artifact_blob(id,byte_size,state,created_at) VALUES ('a1',0,'ready',0);
INSERT INTO message(id,account_id,chat_id,external_id,message_type) VALUES (10,1,1,'m10','text');
INSERT INTO message_revision(id,message_id,revision_no,content_hash,artifact_id,is_current) VALUES (100,10,1,'h',  'a1',1);
INSERT INTO profile_snapshot(id,person_id,version,model_id,task_id,task_version,state,is_current,created_at) VALUES
  ('s1',2,1,'m','t','v','complete',1,0),('s0',3,1,'m','t','v','complete',0,0);
INSERT INTO profile_observation(id,snapshot_id,person_id,facet,value,value_fingerprint,confidence,status,model_id,task_id,task_version,created_at)
  VALUES ('o1','s1',2,'topic','x','f',0.5,'observed','m','t','v',0),('o2','s1',2,'need','y','f',0.5,'observed','m','t','v',0);
INSERT INTO profile_observation_evidence VALUES ('o1',100,'a1','chat','m10',1);
INSERT INTO person_fact(id,person_id,facet,kind,value,normalized,origin,extractor,status,fact_key,created_at)
  VALUES (1,2,'role','title','cto','cto','typed','typed@1','confirmed',printf('%064d',1),0);
INSERT INTO person_fact_evidence(fact_id,ordinal,locator_kind,locator) VALUES (1,0,'owner','x');
INSERT INTO person_profile_feature(person_id,tier,card_version) VALUES (2,'close',1);
INSERT INTO person_profile_dirty VALUES (2,0);
INSERT INTO person_dirty_layer VALUES (2,'tier');
INSERT INTO project(id,name,created_at,updated_at) VALUES ('pr2','Spare',0,0);
INSERT INTO goal_version(id,logical_id,project_id,version,goal_json,created_at) VALUES ('g2','goal2','pr1',1,'{}',0);
INSERT INTO relationship_context_override(id,identity_id,context,created_at) VALUES (1,2,'work',0);
INSERT INTO strategy_contact_decision_event VALUES
  ('d1',1,'p2','cv-offer','g1','goal',0,'["i2"]','refusal','owner_decision',NULL,NULL,'owner:workspace',0);
INSERT INTO embedding_model_manifest(id,model_id,revision,dimension,max_tokens,query_prefix,passage_prefix,artifacts_hash,contract_hash,created_at)
  VALUES ('mf','model','r',4,8,'q','p','h','c',0);
INSERT INTO embedding_generation(id,manifest_id,backend,state,created_at) VALUES ('eg1','mf','cpu','active',0);
)SQL";

TEST_F(GmailClaimTables, EveryWatchedRowChangeRaisesTheDataRevisionByOne) {
  ASSERT_TRUE(db.exec(kWatchedRows));
  // The build already ran the step twice (and once more inside the person
  // facts step); one more run must not add a second trigger per event.
  ASSERT_TRUE(schema::ensure_agent_data_revision_triggers(db));
  EXPECT_EQ(query_rows(db,
                       "SELECT COUNT(*) FROM sqlite_master WHERE type='trigger' AND name LIKE 'agent_data_revision_%' "
                       "AND tbl_name IN ('profile_snapshot','profile_observation','profile_observation_evidence',"
                       "'person_fact_evidence','person_profile_feature','person_profile_dirty','person_dirty_layer',"
                       "'project','goal_version','relationship_context_override','strategy_contact_decision_event',"
                       "'embedding_generation')"),
            "36;");
  EXPECT_EQ(query_rows(db, "SELECT sql FROM sqlite_master WHERE name='agent_data_revision_project_DELETE'"),
            "CREATE TRIGGER agent_data_revision_project_DELETE AFTER DELETE ON project\nBEGIN\n  UPDATE "
            "workspace_agent_state SET data_revision = data_revision + 1 WHERE id = 'default';\nEND;");

  // Immutable tables refuse updates and deletes; their guards are dropped
  // inside the case so that the revision trigger itself is exercised.
  const RevisionCase cases[] = {
      {"profile_snapshot insert", "",
       "INSERT INTO profile_snapshot(id,person_id,version,model_id,task_id,task_version,state,is_current,created_at) "
       "VALUES ('s9',3,2,'m','t','v','complete',0,0)"},
      {"profile_snapshot update", "", "UPDATE profile_snapshot SET is_current=0 WHERE id='s1'"},
      {"profile_snapshot delete", "", "DELETE FROM profile_snapshot WHERE id='s0'"},
      {"profile_observation insert", "",
       "INSERT INTO profile_observation(id,snapshot_id,person_id,facet,value,value_fingerprint,confidence,status,"
       "model_id,task_id,task_version,created_at) VALUES ('o9','s1',2,'offer','z','f',0.5,'observed','m','t','v',0)"},
      {"profile_observation update", "", "UPDATE profile_observation SET stale_at=5 WHERE id='o1'"},
      {"profile_observation delete", "", "DELETE FROM profile_observation WHERE id='o2'"},
      {"profile_observation_evidence insert", "",
       "INSERT INTO profile_observation_evidence VALUES ('o2',100,'a1','chat','m10',1)"},
      {"profile_observation_evidence update", "", "UPDATE profile_observation_evidence SET revision_no=2"},
      {"profile_observation_evidence delete", "", "DELETE FROM profile_observation_evidence"},
      {"person_fact_evidence insert", "",
       "INSERT INTO person_fact_evidence(fact_id,ordinal,locator_kind,locator) VALUES (1,1,'owner','y')"},
      {"person_fact_evidence update", "", "UPDATE person_fact_evidence SET locator='z'"},
      {"person_fact_evidence delete", "", "DELETE FROM person_fact_evidence"},
      {"person_profile_feature insert", "",
       "INSERT INTO person_profile_feature(person_id,tier,card_version) VALUES (3,'far',1)"},
      {"person_profile_feature update", "", "UPDATE person_profile_feature SET tier='far' WHERE person_id=2"},
      {"person_profile_feature delete", "", "DELETE FROM person_profile_feature WHERE person_id=2"},
      {"person_profile_dirty insert", "", "INSERT INTO person_profile_dirty VALUES (3,0)"},
      {"person_profile_dirty update", "", "UPDATE person_profile_dirty SET marked_at=9"},
      {"person_profile_dirty delete", "", "DELETE FROM person_profile_dirty"},
      {"person_dirty_layer insert", "", "INSERT INTO person_dirty_layer VALUES (3,'group')"},
      {"person_dirty_layer update", "", "UPDATE person_dirty_layer SET layer='topics'"},
      {"person_dirty_layer delete", "", "DELETE FROM person_dirty_layer"},
      {"project insert", "", "INSERT INTO project(id,name,created_at,updated_at) VALUES ('pr9','New',0,0)"},
      {"project update", "", "UPDATE project SET name='Renamed' WHERE id='pr2'"},
      {"project delete", "", "DELETE FROM project WHERE id='pr2'"},
      {"goal_version insert", "",
       "INSERT INTO goal_version(id,logical_id,project_id,version,goal_json,created_at) "
       "VALUES ('g9','goal9','pr1',1,'{}',0)"},
      {"goal_version update", "DROP TRIGGER immutable_goal_version_update",
       "UPDATE goal_version SET goal_json='[]' WHERE id='g2'"},
      {"goal_version delete", "DROP TRIGGER immutable_goal_version_delete", "DELETE FROM goal_version WHERE id='g2'"},
      {"relationship_context_override insert", "",
       "INSERT INTO relationship_context_override(id,identity_id,context,created_at) VALUES (2,1,'family',0)"},
      {"relationship_context_override update", "", "UPDATE relationship_context_override SET superseded_at=5"},
      {"relationship_context_override delete", "", "DELETE FROM relationship_context_override"},
      {"strategy_contact_decision_event insert", "",
       "INSERT INTO strategy_contact_decision_event VALUES ('d2',2,'p2','cv-offer','g1','goal',0,'[\"i2\"]',"
       "'override','owner_override',NULL,'d1','owner:workspace',0)"},
      {"strategy_contact_decision_event update", "DROP TRIGGER immutable_strategy_contact_decision_update",
       "UPDATE strategy_contact_decision_event SET created_at=5"},
      {"strategy_contact_decision_event delete", "DROP TRIGGER immutable_strategy_contact_decision_delete",
       "DELETE FROM strategy_contact_decision_event"},
      {"embedding_generation insert", "",
       "INSERT INTO embedding_generation(id,manifest_id,backend,state,created_at) VALUES ('eg2','mf','cpu','building',0)"},
      {"embedding_generation update", "", "UPDATE embedding_generation SET state='superseded'"},
      {"embedding_generation delete", "", "DELETE FROM embedding_generation"},
  };
  constexpr const char* kRevision = "SELECT data_revision FROM workspace_agent_state WHERE id='default'";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(db.exec("SAVEPOINT revision_case"));
    ASSERT_TRUE(db.exec(c.prepare));
    const auto before = db.query_int64(kRevision);
    ASSERT_TRUE(before.has_value());
    auto changed = db.exec(c.change);
    EXPECT_TRUE(changed.has_value()) << c.change << "\n  -> " << error_message(changed);
    EXPECT_EQ(db.changes(), 1) << c.change;
    EXPECT_EQ(db.query_int64(kRevision).value_or(-1) - *before, 1);
    ASSERT_TRUE(db.exec("ROLLBACK TO revision_case; RELEASE revision_case"));
  }
}

using Step = StoreStatus (*)(Connection&);

// Each step on a database that already has everything it makes runs its
// probes and changes nothing: schema objects and rows stay as they are.
TEST(GmailClaimSteps, SecondRunChangesNothing) {
  Connection db = test::open_through_search_map();
  ASSERT_TRUE(db);
  const std::pair<const char*, Step> steps[] = {
      {"create_gmail_claim_tables", &schema::create_gmail_claim_tables},
      {"ensure_agent_data_revision_triggers", &schema::ensure_agent_data_revision_triggers},
      {"ensure_reply_intent_answer_column", &schema::ensure_reply_intent_answer_column},
  };
  const std::string before = schema_objects(db);
  const auto revision = query_rows(db, "SELECT data_revision FROM workspace_agent_state");
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    auto ran = step(db);
    EXPECT_TRUE(ran.has_value()) << ran.error().describe();
    EXPECT_EQ(schema_objects(db), before);
  }
  EXPECT_EQ(query_rows(db, "SELECT data_revision FROM workspace_agent_state"), revision);
}

// Each table is guarded on its own: a file that lacks some of them gets
// exactly those, with the same texts a fresh build has.
TEST(GmailClaimSteps, MissingTablesAreCreatedAlone) {
  Connection db = test::open_through_search_map();
  ASSERT_TRUE(db);
  const std::string complete = schema_objects(db);
  ASSERT_TRUE(db.exec("DROP TABLE intelligence_gmail_window_verifier_pin_v2;"
                      "DROP TABLE intelligence_gmail_window_attempt_v2;"
                      "DROP TABLE intelligence_claim_correction_event;"));
  ASSERT_NE(schema_objects(db), complete);
  ASSERT_TRUE(schema::create_gmail_claim_tables(db));
  EXPECT_EQ(schema_objects(db), complete);
}

// A confirmation table of an older file, without the facet columns, gets
// both columns and their index and keeps its rows.
TEST(GmailClaimSteps, ConfirmationTableWithoutFacetColumnsIsWidened) {
  Connection db = test::open_through_search_map();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db.exec(R"SQL(
DROP TABLE intelligence_gmail_claim_confirmation_v1;
CREATE TABLE intelligence_gmail_claim_confirmation_v1 (
  id TEXT PRIMARY KEY CHECK(length(id)=64),
  claim_id TEXT NOT NULL UNIQUE REFERENCES intelligence_gmail_claim(id) ON DELETE CASCADE,
  proof_id TEXT NOT NULL UNIQUE REFERENCES intelligence_gmail_semantic_proof_v2(id) ON DELETE CASCADE,
  review_token TEXT NOT NULL CHECK(length(review_token)=64),
  author_id TEXT NOT NULL CHECK(author_id='owner:workspace'),
  source_seq INTEGER NOT NULL CHECK(source_seq>=0),
  identity_revision INTEGER NOT NULL CHECK(identity_revision>=0),
  context_seq INTEGER NOT NULL CHECK(context_seq>=0),
  created_at INTEGER NOT NULL
);
INSERT INTO intelligence_gmail_claim_confirmation_v1 VALUES
  (printf('%064d',1),'c1','p1',printf('%064d',0),'owner:workspace',1,2,3,4);
)SQL"));
  ASSERT_TRUE(schema::create_gmail_claim_tables(db));

  EXPECT_EQ(query_rows(db, "SELECT name FROM pragma_table_info('intelligence_gmail_claim_confirmation_v1') "
                           "WHERE name LIKE 'facet%' ORDER BY cid"),
            "facet_predicate;facet_value_sha256;");
  EXPECT_EQ(query_rows(db, "SELECT sql FROM sqlite_master WHERE name='intelligence_gmail_confirmation_facet_v1'"),
            "CREATE INDEX intelligence_gmail_confirmation_facet_v1 ON "
            "intelligence_gmail_claim_confirmation_v1(facet_predicate,facet_value_sha256,claim_id);");
  EXPECT_EQ(query_rows(db, "SELECT claim_id,proof_id,source_seq,identity_revision,context_seq,created_at,"
                           "facet_predicate,facet_value_sha256 FROM intelligence_gmail_claim_confirmation_v1"),
            "c1|p1|1|2|3|4|<null>|<null>;");
  // The new columns carry their checks.
  auto refused = db.exec("UPDATE intelligence_gmail_claim_confirmation_v1 SET facet_predicate='hobby'");
  EXPECT_NE(error_message(refused).find("CHECK constraint failed"), std::string::npos);
  // The older table keeps the rest of its definition: guards it lacked are
  // not added by the column step.
  EXPECT_EQ(query_rows(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='trigger' AND "
                           "tbl_name='intelligence_gmail_claim_confirmation_v1'"),
            "0;");

  const std::string before = schema_objects(db);
  ASSERT_TRUE(schema::create_gmail_claim_tables(db));
  EXPECT_EQ(schema_objects(db), before);
}

TEST(GmailClaimSteps, ReplyIntentAnswerColumnIsAddedOnlyWhereMissing) {
  auto opened = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(opened.has_value());
  Connection db = std::move(*opened);

  // No table: nothing to do, nothing created.
  ASSERT_TRUE(schema::ensure_reply_intent_answer_column(db));
  EXPECT_EQ(query_rows(db, "SELECT COUNT(*) FROM sqlite_master"), "0;");

  ASSERT_TRUE(db.exec("CREATE TABLE mesh_reply_intent (intent_id TEXT PRIMARY KEY, state TEXT NOT NULL);"
                      "INSERT INTO mesh_reply_intent VALUES ('i1','approved');"));
  ASSERT_TRUE(schema::ensure_reply_intent_answer_column(db));
  EXPECT_EQ(query_rows(db, "SELECT name,type FROM pragma_table_info('mesh_reply_intent') ORDER BY cid"),
            "intent_id|TEXT;state|TEXT;approved_answer_json|TEXT;");
  EXPECT_EQ(query_rows(db, "SELECT * FROM mesh_reply_intent"), "i1|approved|<null>;");

  const std::string before = schema_objects(db);
  ASSERT_TRUE(schema::ensure_reply_intent_answer_column(db));
  EXPECT_EQ(schema_objects(db), before);
}

}  // namespace
}  // namespace velk::graph
