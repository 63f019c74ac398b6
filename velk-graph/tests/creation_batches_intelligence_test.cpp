#include "velk-graph/src/storage/migration/creation_batches_intelligence.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ostream>
#include <string>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/migration/base_schema.h"
#include "velk-graph/src/storage/migration/creation_batches_sources.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph {
namespace {

// A small world built on the batches: two people talking in one chat, one
// analysis run whose confirmed claim, open loop, memory episode, observed edge
// and hypotheses all rest on one unit source (message 10, artifact a1), plus
// one decision and one review. printf('%064d',n) makes a 64-character key.
constexpr const char* kSeed = R"SQL(
INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES (1,'p1','owner',0,0),(2,'p2','contact',0,0),
  (3,'p3','contact',0,0);
INSERT INTO source_account(id,external_id,owner_label,created_at) VALUES (1,'acc','me',0);
INSERT INTO source_identity(id,public_id,account_id,external_id,person_id) VALUES (1,'i1',1,'u1',1),(2,'i2',1,'u2',2);
INSERT INTO artifact_blob(id,byte_size,state,created_at) VALUES ('a1',0,'ready',0);
INSERT INTO chat(id,public_id,account_id,external_id,kind) VALUES (1,'c1',1,'chat','personal');
INSERT INTO message(id,account_id,chat_id,external_id,message_type,author_identity_id) VALUES (10,1,1,'m10',
  'text',2),(11,1,1,'m11','text',1);
INSERT INTO message_revision(id,message_id,revision_no,content_hash,artifact_id,is_current) VALUES (100,10,1,
  'h10','a1',1),(110,11,1,'h11','a1',1);
UPDATE message SET current_revision_id=id*10 WHERE id IN (10,11);
INSERT INTO message_artifact_observation(message_id,artifact_id) VALUES (10,'a1');
INSERT INTO project(id,name,created_at,updated_at) VALUES ('pr1','Project',0,0);
INSERT INTO goal_version(id,logical_id,project_id,version,goal_json,created_at) VALUES ('g1','goal','pr1',1,'{}',0);
INSERT INTO intelligence_context_version VALUES
  ('cv-owner','owner','owner',1,NULL,NULL,'owner','owner:workspace','{}',printf('%064d',0),0),
  ('cv-system','owner','system',1,NULL,NULL,'system','system:local','{}',printf('%064d',0),0),
  ('cv-offer','offer','offer',1,'pr1',NULL,'owner','owner:workspace','{}',printf('%064d',0),0);
INSERT INTO intelligence_owner_assertion VALUES ('oa1','cv-owner','owner:workspace','role','{}','"founder"',0);
INSERT INTO intelligence_analysis_run(id,task,input_sha256,source_seq,identity_revision,context_seq,model_manifest_hash,
  prompt_version,schema_version,runtime_version,state,created_at) VALUES ('r1','t',printf('%064d',0),0,0,0,'m',
  'p','s','rt','published',0);
INSERT INTO intelligence_analysis_unit VALUES ('u10','telegram_message',10,100,1,printf('%064d',0),0,0,NULL,
  'processed',0);
INSERT INTO intelligence_unit_source VALUES (1,'u10',1,'a1','obs',100,2,2,0,5,printf('%064d',0),printf('%064d',0),0);
INSERT INTO intelligence_claim(id,run_id,unit_id,subject_person_id,predicate,value_json,author,status,
  semantic_verdict,created_at) VALUES
  ('cl1','r1','u10',2,'works_at','"x"','model','candidate','supported',0),
  ('cl2','r1','u10',2,'lives_in','"y"','model','candidate','unchecked',0),
  ('cl3','r1','u10',2,'likes','"z"','model','candidate','supported',0);
INSERT INTO intelligence_claim_evidence(id,claim_id,source_id,owner_assertion_id,role) VALUES
  (1,'cl1',1,NULL,'supports'),(2,'cl3',NULL,'oa1','refutes'),(3,'cl2',1,NULL,'supports');
UPDATE intelligence_claim SET status='confirmed' WHERE id='cl1';
INSERT INTO intelligence_open_loop VALUES ('l1','r1','promise',2,NULL,'open','{}',NULL,0,0);
INSERT INTO intelligence_open_loop_evidence VALUES ('l1',1);
INSERT INTO intelligence_memory_episode VALUES (printf('%064d',1),'r1',printf('%064d',1),NULL,NULL,'candidate',0);
INSERT INTO intelligence_memory_episode_source VALUES (printf('%064d',1),1);
INSERT INTO intelligence_observed_edge VALUES (printf('%064d',2),1,10,11,100,2,1,2,1,'reply',0,0,0,0,'current');
INSERT INTO intelligence_observed_edge_source VALUES (printf('%064d',2),1);
INSERT INTO intelligence_opportunity_hypothesis VALUES
  (printf('%064d',3),'r1',printf('%064d',3),2,3,printf('%064d',2),NULL,'possible_intro','"c"','"v"','model',
  'candidate',0),
  (printf('%064d',4),'r1',printf('%064d',4),2,3,NULL,'cl1','shared_topic','"c"','"v"','model','candidate',0);
INSERT INTO strategy_contact_decision_event VALUES
  ('d1',1,'p2','cv-offer','g1','goal',0,'["i2"]','refusal','negative_reply_outcome','out1',NULL,'owner:workspace',0);
INSERT INTO intelligence_claim_review_event VALUES ('rv1','cl1','confirm','owner:workspace',printf('%064d',0),
  'p2',0,0,0,0);
CREATE TEMP TABLE before AS SELECT
  (SELECT seq FROM intelligence_context_state) AS seq,
  (SELECT count(*) FROM intelligence_claim) AS claims;
)SQL";

// What revocation touches, in one row: claim cl1, loop, episode, edge, the
// edge's hypothesis, the claim's hypothesis.
constexpr const char* kDerivedStates =
    "SELECT (SELECT status FROM intelligence_claim WHERE id='cl1'), (SELECT state FROM intelligence_open_loop),"
    " (SELECT state FROM intelligence_memory_episode), (SELECT state FROM intelligence_observed_edge),"
    " (SELECT state FROM intelligence_opportunity_hypothesis WHERE source_edge_id IS NOT NULL),"
    " (SELECT state FROM intelligence_opportunity_hypothesis WHERE claim_id IS NOT NULL)";

// Change of the context counter since the seed.
constexpr const char* kSeqDelta = "SELECT (SELECT seq FROM intelligence_context_state) - (SELECT seq FROM before)";

struct Case {
  const char* name;
  const char* sql;
  const char* error;     // empty: must succeed; else text the failure must contain
  const char* check;     // empty: nothing to check
  const char* expected;  // rows of `check` as query_rows prints them
};

const Case kCases[] = {
    // Singleton rows.
    {"singleton rows are seeded once", "", "",
     "SELECT (SELECT count(*) FROM intelligence_context_state), (SELECT count(*) FROM "
     "intelligence_job_scheduler_state),"
     " (SELECT count(*) FROM intelligence_analysis_dirty_backfill)",
     "1|1|1;"},
    {"context state keeps one row", "INSERT INTO intelligence_context_state VALUES ('other',0)",
     "CHECK constraint failed", "", ""},

    // Context versions.
    {"context version update refused", "UPDATE intelligence_context_version SET created_at=1 WHERE id='cv-owner'",
     "immutable intelligence context", "SELECT created_at FROM intelligence_context_version WHERE id='cv-owner'", "0;"},
    {"context version delete refused", "DELETE FROM intelligence_context_version WHERE id='cv-system'",
     "immutable intelligence context", "SELECT count(*) FROM intelligence_context_version", "3;"},
    {"planning progress goal version leaves seq",
     "INSERT INTO intelligence_context_version VALUES ('cv-g','goal','goal',1,'pr1','g1','system','system:local',"
     "'{\"schema_version\":\"planning-progress.v1\"}',printf('%064d',0),0)",
     "",
     "SELECT (SELECT seq FROM intelligence_context_state) - (SELECT seq FROM before),"
     " (SELECT version FROM intelligence_analysis_dirty WHERE kind='context' AND entity_key='cv-g')",
     "0|1;"},
    {"other goal version raises seq",
     "INSERT INTO intelligence_context_version VALUES ('cv-g','goal','goal',1,'pr1','g1','system','system:local',"
     "'{\"schema_version\":\"goal.v2\"}',printf('%064d',0),0)",
     "", kSeqDelta, "1;"},
    {"goal version without schema raises seq",
     "INSERT INTO intelligence_context_version VALUES ('cv-g','goal','goal',1,'pr1','g1','system','system:local',"
     "'{}',printf('%064d',0),0)",
     "", kSeqDelta, "1;"},
    {"planning progress payload on owner version raises seq",
     "INSERT INTO intelligence_context_version VALUES ('cv-o2','owner','owner',2,NULL,NULL,'owner','owner:workspace',"
     "'{\"schema_version\":\"planning-progress.v1\"}',printf('%064d',0),0)",
     "", kSeqDelta, "1;"},
    {"goal version needs goal reference",
     "INSERT INTO intelligence_context_version VALUES ('cv-g','goal','goal',1,'pr1',NULL,'owner','owner:workspace',"
     "'{}',printf('%064d',0),0)",
     "CHECK constraint failed", kSeqDelta, "0;"},
    {"author and author id must agree",
     "INSERT INTO intelligence_context_version VALUES ('cv-x','owner','x',1,NULL,NULL,'owner','system:local',"
     "'{}',printf('%064d',0),0)",
     "CHECK constraint failed", "", ""},

    // Owner assertions.
    {"owner assertion on system version refused",
     "INSERT INTO intelligence_owner_assertion VALUES ('oa2','cv-system','owner:workspace','k','{}','1',0)",
     "owner assertion author mismatch", kSeqDelta, "0;"},
    {"owner assertion raises seq and requeues its context",
     "CREATE TEMP TABLE v AS SELECT version FROM intelligence_analysis_dirty WHERE kind='context' AND "
     "entity_key='cv-owner';"
     "INSERT INTO intelligence_owner_assertion VALUES ('oa2','cv-owner','owner:workspace','k','{}','1',0)",
     "",
     "SELECT (SELECT seq FROM intelligence_context_state) - (SELECT seq FROM before),"
     " (SELECT version FROM intelligence_analysis_dirty WHERE kind='context' AND entity_key='cv-owner') - (SELECT "
     "version FROM v)",
     "1|1;"},
    {"owner assertion update refused", "UPDATE intelligence_owner_assertion SET value_json='2'",
     "immutable owner assertion", "SELECT value_json FROM intelligence_owner_assertion", "\"founder\";"},
    {"owner assertion delete refused", "DELETE FROM intelligence_owner_assertion", "immutable owner assertion", "", ""},

    // Claim status rules.
    {"claim cannot be inserted confirmed",
     "INSERT INTO intelligence_claim(id,run_id,predicate,value_json,author,status,semantic_verdict,created_at)"
     " VALUES ('cl9','r1','p','1','rule','confirmed','supported',0)",
     "confirmed claim requires semantic support and evidence",
     "SELECT (SELECT count(*) FROM intelligence_claim) - (SELECT claims FROM before)", "0;"},
    {"confirming without semantic support refused", "UPDATE intelligence_claim SET status='confirmed' WHERE id='cl2'",
     "confirmed claim requires semantic support and evidence", "SELECT status FROM intelligence_claim WHERE id='cl2'",
     "candidate;"},
    {"confirming with refuting evidence only refused",
     "UPDATE intelligence_claim SET status='confirmed' WHERE id='cl3'",
     "confirmed claim requires semantic support and evidence", "", ""},
    {"confirming with supporting owner assertion",
     "UPDATE intelligence_claim_evidence SET role='supports' WHERE id=2;"
     "UPDATE intelligence_claim SET status='confirmed' WHERE id='cl3'",
     "", "SELECT status FROM intelligence_claim WHERE id='cl3'", "confirmed;"},
    {"confirmed claim keeps a supported verdict",
     "UPDATE intelligence_claim SET semantic_verdict='unchecked' WHERE id='cl1'", "CHECK constraint failed", "", ""},
    {"evidence needs exactly one basis",
     "INSERT INTO intelligence_claim_evidence(claim_id,source_id,owner_assertion_id,role) VALUES "
     "('cl2',1,'oa1','context')",
     "CHECK constraint failed", "", ""},
    {"deleting supporting evidence makes the claim stale", "DELETE FROM intelligence_claim_evidence WHERE id=1", "",
     kDerivedStates, "stale|open|candidate|current|candidate|stale;"},
    {"changing supporting evidence makes the claim stale",
     "UPDATE intelligence_claim_evidence SET role='context' WHERE id=1", "",
     "SELECT status FROM intelligence_claim WHERE id='cl1'", "stale;"},
    {"evidence of an unconfirmed claim changes nothing", "DELETE FROM intelligence_claim_evidence WHERE id=3", "",
     "SELECT status FROM intelligence_claim WHERE id='cl2'", "candidate;"},
    {"rejected claim stales its hypothesis", "UPDATE intelligence_claim SET status='rejected' WHERE id='cl1'", "",
     kDerivedStates, "rejected|open|candidate|current|candidate|stale;"},

    // Revocation.
    {"identity moving to another person revokes", "UPDATE source_identity SET person_id=3 WHERE id=2", "",
     kDerivedStates, "stale|stale|stale|stale|stale|stale;"},
    {"identity of the edge target revokes only the edge", "UPDATE source_identity SET person_id=3 WHERE id=1", "",
     kDerivedStates, "confirmed|open|candidate|stale|stale|candidate;"},
    {"identity keeping its person revokes nothing", "UPDATE source_identity SET person_id=2, label='x' WHERE id=2", "",
     kDerivedStates, "confirmed|open|candidate|current|candidate|candidate;"},
    {"new current revision revokes", "UPDATE message SET current_revision_id=999 WHERE id=10", "", kDerivedStates,
     "stale|stale|stale|stale|stale|stale;"},
    {"change of the target message revokes the edge", "UPDATE message SET deleted_observed_at=5 WHERE id=11", "",
     kDerivedStates, "confirmed|open|candidate|stale|stale|candidate;"},
    {"observation delete revokes", "DELETE FROM message_artifact_observation WHERE message_id=10", "", kDerivedStates,
     "stale|stale|stale|stale|stale|stale;"},
    {"unit source delete revokes", "DELETE FROM intelligence_unit_source WHERE id=1", "", kDerivedStates,
     "stale|stale|stale|stale|stale|stale;"},

    // Dirty queue.
    {"second change of a message updates its queue row",
     "UPDATE intelligence_analysis_dirty SET cursor_id=7, changed_at=0 WHERE kind='message' AND entity_key='10';"
     "CREATE TEMP TABLE v AS SELECT version FROM intelligence_analysis_dirty WHERE kind='message' AND entity_key='10';"
     "INSERT INTO message_revision(id,message_id,revision_no,content_hash,artifact_id,is_current)"
     " VALUES (101,10,2,'h10b','a1',0)",
     "",
     "SELECT count(*), version - (SELECT version FROM v), cursor_id, changed_at > 0 FROM intelligence_analysis_dirty"
     " WHERE kind='message' AND entity_key='10'",
     "1|1|0|1;"},
    {"message change outside the watched columns leaves the queue",
     "CREATE TEMP TABLE v AS SELECT version FROM intelligence_analysis_dirty WHERE kind='message' AND entity_key='10';"
     "UPDATE message SET occurred_at=5, current_revision_id=100 WHERE id=10",
     "",
     "SELECT version - (SELECT version FROM v) FROM intelligence_analysis_dirty WHERE kind='message' AND "
     "entity_key='10'",
     "0;"},
    {"deleted message is queued",
     "CREATE TEMP TABLE v AS SELECT version FROM intelligence_analysis_dirty WHERE kind='message' AND entity_key='11';"
     "DELETE FROM message WHERE id=11",
     "",
     "SELECT version - (SELECT version FROM v) FROM intelligence_analysis_dirty WHERE kind='message' AND "
     "entity_key='11'",
     "1;"},
    {"identity move is queued", "UPDATE source_identity SET person_id=3 WHERE id=2", "",
     "SELECT version, cursor_id FROM intelligence_analysis_dirty WHERE kind='identity' AND entity_key='2'", "1|0;"},
    {"new project raises seq and is queued",
     "INSERT INTO project(id,name,created_at,updated_at) VALUES ('pr2','B',0,0)", "",
     "SELECT (SELECT seq FROM intelligence_context_state) - (SELECT seq FROM before),"
     " (SELECT version FROM intelligence_analysis_dirty WHERE kind='project' AND entity_key='pr2')",
     "1|1;"},
    {"project content change raises seq and requeues",
     "UPDATE intelligence_analysis_dirty SET cursor_id=3 WHERE kind='project' AND entity_key='pr1';"
     "UPDATE project SET links_json='[\"x\"]' WHERE id='pr1'",
     "",
     "SELECT (SELECT seq FROM intelligence_context_state) - (SELECT seq FROM before), version, cursor_id"
     " FROM intelligence_analysis_dirty WHERE kind='project' AND entity_key='pr1'",
     "1|2|0;"},
    {"project timestamp change is ignored", "UPDATE project SET updated_at=9, name='Project' WHERE id='pr1'", "",
     kSeqDelta, "0;"},
    {"new goal version raises seq and is queued",
     "INSERT INTO goal_version(id,logical_id,project_id,version,goal_json,created_at) VALUES "
     "('g2','goal','pr1',2,'{}',0)",
     "",
     "SELECT (SELECT seq FROM intelligence_context_state) - (SELECT seq FROM before),"
     " (SELECT version FROM intelligence_analysis_dirty WHERE kind='goal' AND entity_key='g2')",
     "1|1;"},

    // Jobs: a lease exactly while running.
    {"running job needs a lease",
     "INSERT INTO intelligence_analysis_job(id,idempotency_key,task,canonical_input_id,input_hash,source_seq,"
     "identity_revision,context_seq,schema_version,prompt_version,model_manifest,owner_version,project_version,"
     "offer_version,goal_version,level,lane,stratum,state,enqueued_at,not_before,needs_model,estimated_cost,"
     "goal_contribution,novelty,open_obligations,stale_repair,updated_at) VALUES "
     "(printf('%064d',5),'k','t','i','h',0,0,"
     "0,1,'p','m',0,0,0,0,'l0','foreground','common','running',0,0,0,0,0,0,0,0,0)",
     "CHECK constraint failed", "", ""},
    {"pending job may not hold a lease",
     "INSERT INTO intelligence_analysis_job(id,idempotency_key,task,canonical_input_id,input_hash,source_seq,"
     "identity_revision,context_seq,schema_version,prompt_version,model_manifest,owner_version,project_version,"
     "offer_version,goal_version,level,lane,stratum,state,enqueued_at,not_before,needs_model,estimated_cost,"
     "goal_contribution,novelty,open_obligations,stale_repair,lease_owner,lease_expires_at,updated_at) VALUES"
     " (printf('%064d',5),'k','t','i','h',0,0,0,1,'p','m',0,0,0,0,'l0','foreground','common','pending',0,0,0,0,0,0,0,"
     "0,'w',9,0)",
     "CHECK constraint failed", "", ""},

    // Append-only decisions and reviews.
    {"decision update refused", "UPDATE strategy_contact_decision_event SET created_at=1",
     "strategy_contact_decision_event is immutable", "", ""},
    {"decision delete refused", "DELETE FROM strategy_contact_decision_event",
     "strategy_contact_decision_event is immutable", "SELECT count(*) FROM strategy_contact_decision_event", "1;"},
    {"negative reply outcome decided once",
     "INSERT INTO strategy_contact_decision_event VALUES ('d2',2,'p2','cv-offer','g1','goal',0,'[\"i2\"]','refusal',"
     "'negative_reply_outcome','out1',NULL,'owner:workspace',0)",
     "UNIQUE constraint failed", "", ""},
    {"override names its refusal",
     "INSERT INTO strategy_contact_decision_event VALUES ('d2',2,'p2','cv-offer','g1','goal',0,'[\"i2\"]','override',"
     "'owner_override',NULL,NULL,'owner:workspace',0)",
     "CHECK constraint failed", "", ""},
    {"override of a refusal accepted",
     "INSERT INTO strategy_contact_decision_event VALUES ('d2',2,'p2','cv-offer','g1','goal',0,'[\"i2\"]','override',"
     "'owner_override',NULL,'d1','owner:workspace',0)",
     "", "SELECT count(*) FROM strategy_contact_decision_event", "2;"},
    {"review update refused", "UPDATE intelligence_claim_review_event SET decision='reject'", "immutable claim review",
     "", ""},
    {"review delete refused", "DELETE FROM intelligence_claim_review_event", "immutable claim review", "", ""},
    {"one review per claim",
     "INSERT INTO intelligence_claim_review_event VALUES ('rv2','cl1','reject','owner:workspace',printf('%064d',0),"
     "'p2',0,0,0,0)",
     "UNIQUE constraint failed", "", ""},
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CreationBatchesIntelligence : public ::testing::TestWithParam<Case> {};

TEST_P(CreationBatchesIntelligence, ConstraintsAndTriggers) {
  const Case& c = GetParam();
  auto opened = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(opened.has_value());
  Connection db = std::move(*opened);
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys=OFF").has_value());
  auto built = schema::run_base_schema(db);
  if (built) built = schema::run_source_creation_batches(db);
  if (built) built = schema::run_intelligence_batches_first(db);
  if (built) built = schema::run_intelligence_batches_second(db);
  ASSERT_TRUE(built.has_value()) << built.error().describe();
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys=ON").has_value());
  auto seeded = db.exec(kSeed);
  ASSERT_TRUE(seeded.has_value()) << seeded.error().describe();

  auto done = db.exec(c.sql);
  if (std::string(c.error).empty()) {
    EXPECT_TRUE(done.has_value()) << done.error().describe();
  } else {
    ASSERT_FALSE(done.has_value());
    EXPECT_NE(done.error().describe().find(c.error), std::string::npos) << done.error().describe();
  }
  if (!std::string(c.check).empty()) {
    EXPECT_EQ(test::query_rows(db, c.check), c.expected) << c.check;
  }
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  for (const char* p = info.param.name; *p; ++p) name += (*p == ' ') ? '_' : *p;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, CreationBatchesIntelligence, ::testing::ValuesIn(kCases), case_name);

}  // namespace
}  // namespace velk::graph
