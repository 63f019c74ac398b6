#include "velk-graph/src/storage/migration/context_memory_tables.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/migration/base_schema.h"
#include "velk-graph/src/storage/migration/creation_batches_intelligence.h"
#include "velk-graph/src/storage/migration/creation_batches_sources.h"
#include "velk-graph/src/storage/migration/schema_runner.h"
#include "velk-graph/tests/support/base_schema_cases.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph {
namespace {

using test::SchemaCase;

// printf('%036d',n) makes a 36-character object or decision id,
// printf('%064d',n) a 64-character hash or job id.
constexpr const char* kSeed = R"SQL(
INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES (1,'p1','owner',0,0);
INSERT INTO embedding_model_manifest(id,model_id,revision,dimension,max_tokens,query_prefix,passage_prefix,
  artifacts_hash,contract_hash,created_at) VALUES ('m1','e5','r',4,512,'q','p','a','c',0);
INSERT INTO embedding_generation(id,manifest_id,backend,state,created_at) VALUES ('g1','m1','local','active',0);
INSERT INTO intelligence_analysis_run(id,task,input_sha256,source_seq,identity_revision,context_seq,
  model_manifest_hash,prompt_version,schema_version,runtime_version,state,created_at) VALUES
  ('r1','context_extract',printf('%064d',0),0,0,0,'m','p','s','rt','published',0),
  ('r2','other_task',printf('%064d',0),0,0,0,'m','p','s','rt','published',0);
INSERT INTO intelligence_claim(id,run_id,predicate,value_json,author,status,semantic_verdict,created_at) VALUES
  ('c1','r1','context.discussion','{}','model','candidate','supported',0),
  ('c2','r2','context.discussion','{}','model','candidate','supported',0);
INSERT INTO context_memory_observation(claim_id,logical_id,verification_run_id,kind,act) VALUES
  ('c1',printf('%064d',1),'r1','discussion','statement'),
  ('c2',printf('%064d',2),'r2','discussion','statement');
INSERT INTO context_memory_search_fts(rowid,claim_id,search_text)
  SELECT rowid,claim_id,'text' FROM context_memory_observation;
INSERT INTO context_memory_object(id,kind,anchor_hash,created_at) VALUES
  (printf('%036d',1),'concept',printf('%064d',1),0),(printf('%036d',2),'project',printf('%064d',2),0),
  (printf('%036d',3),'event',printf('%064d',3),0);
)SQL";

// A job row for the bookkeeping tables: only its id matters here.
#define JOB(n)                                                                                                  \
  "INSERT INTO intelligence_analysis_job(id,idempotency_key,task,canonical_input_id,input_hash,source_seq,"    \
  "identity_revision,context_seq,schema_version,prompt_version,model_manifest,owner_version,project_version,"   \
  "offer_version,goal_version,level,lane,stratum,state,enqueued_at,not_before,needs_model,estimated_cost,"      \
  "goal_contribution,novelty,open_obligations,stale_repair,updated_at) VALUES (printf('%064d'," #n "),'k" #n  \
  "','t','c','h',0,0,0,1,'p','m',0,0,0,0,'l0','background','common','pending',0,0,0,0,0,0,0,0,0);"

#define VECTOR(object, bytes)                                                                                   \
  "INSERT INTO context_memory_definition_vector(generation_id,object_id,text_sha256,vector) VALUES "            \
  "('g1',printf('%036d'," #object "),printf('%064d',0),zeroblob(" #bytes "));"

#define DECISION(n, target, sequence)                                                                           \
  "INSERT INTO context_memory_decision(id,target_id,sequence,operation,payload_json,previous_revision,"          \
  "created_at) VALUES (printf('%036d'," #n "),'" target "'," #sequence ",'hide','{}','',0);"

#define SCAN(id, eligible, processed, pending, unavailable)                                                     \
  "INSERT INTO context_memory_source_scan(id,snapshot,profile_hash,cursor_id,mail_phase,chat_upper,mail_upper,"  \
  "eligible,processed,pending,unavailable,complete,updated_at) VALUES ('" id "',printf('%064d',0),"             \
  "printf('%064d',0),0,0,0,0," #eligible "," #processed "," #pending "," #unavailable ",0,0);"

#define RELATION(from, to, kind)                                                                                \
  "INSERT INTO context_memory_relation(from_id,to_id,kind,run_id,evidence_json) VALUES (printf('%036d'," #from  \
  "),printf('%036d'," #to "),'" kind "','r1','[]');"

constexpr const char* kVectorState =
    "SELECT definition_vector_revision,definition_vector_count FROM context_memory_projection_state";
constexpr const char* kWriteSeqs = "SELECT write_seq FROM context_memory_definition_vector ORDER BY object_id";
constexpr const char* kOwnerRevision = "SELECT revision,owner_revision FROM context_memory_projection_state";
constexpr const char* kDirty = "SELECT kind,entity_key,version,cursor_id FROM intelligence_analysis_dirty "
                               "WHERE kind='context_object'";
constexpr const char* kFts = "SELECT claim_id FROM context_memory_search_fts ORDER BY rowid";

const SchemaCase kCases[] = {
    // Definition vectors: byte length and write_seq guards.
    {"a 4-byte vector is stored", VECTOR(1, 4)},
    {"the largest vector is stored", VECTOR(1, 16384)},
    {"an empty vector is refused", VECTOR(1, 0), "CHECK constraint failed"},
    {"a vector above 16384 bytes is refused", VECTOR(1, 16388), "CHECK constraint failed"},
    {"a vector not a multiple of 4 bytes is refused", VECTOR(1, 6), "CHECK constraint failed"},
    {"write_seq must be an integer",
     "INSERT INTO context_memory_definition_vector VALUES ('g1',printf('%036d',1),printf('%064d',0),zeroblob(4),1.5)",
     "CHECK constraint failed"},
    {"a vector for an unknown object is refused",
     "INSERT INTO context_memory_definition_vector(generation_id,object_id,text_sha256,vector) VALUES "
     "('g1','missing',printf('%064d',0),zeroblob(4))",
     "FOREIGN KEY constraint failed"},

    // Definition vector counters and write sequence.
    {"inserts create the state row, count, and stamp write_seq", VECTOR(1, 4) VECTOR(2, 4), nullptr, kWriteSeqs,
     "1;2;"},
    {"the first insert creates the state row", VECTOR(1, 4), nullptr, kVectorState, "1|1;"},
    {"an update of the vector raises the revision and restamps",
     VECTOR(1, 4) VECTOR(2, 4) "UPDATE context_memory_definition_vector SET vector=zeroblob(8) "
                               "WHERE object_id=printf('%036d',1);",
     nullptr, kWriteSeqs, "3;2;"},
    {"an update of other columns leaves the counters alone",
     VECTOR(1, 4) "UPDATE context_memory_definition_vector SET write_seq=7;", nullptr, kVectorState, "1|1;"},
    {"deleting the last vector leaves the count at 0",
     VECTOR(1, 4) "DELETE FROM context_memory_definition_vector;", nullptr, kVectorState, "2|0;"},
    {"a delete with the count already at 0 keeps it at 0",
     VECTOR(1, 4) "UPDATE context_memory_projection_state SET definition_vector_count=0;"
                  "DELETE FROM context_memory_definition_vector;",
     nullptr, kVectorState, "2|0;"},

    // The source scan: one row, balanced counts.
    {"the scan row 'default' with balanced counts is stored", SCAN("default", 6, 1, 2, 3)},
    {"a scan row with another id is refused", SCAN("other", 0, 0, 0, 0), "CHECK constraint failed"},
    {"unbalanced scan counts are refused", SCAN("default", 5, 1, 2, 3), "CHECK constraint failed"},

    // One active derivation per target.
    {"two inactive derivations of one target are stored",
     "INSERT INTO context_memory_derivation VALUES ('r1',printf('%064d',9),0,'a',0),('r2',printf('%064d',9),0,'b',0)"},
    {"a second active derivation of one target is refused",
     "INSERT INTO context_memory_derivation VALUES ('r1',printf('%064d',9),0,'a',1),('r2',printf('%064d',9),0,'b',1)",
     "UNIQUE constraint failed"},
    {"a second active split derivation of one target is refused",
     JOB(1) JOB(2) "INSERT INTO context_memory_split_derivation VALUES (printf('%064d',1),printf('%064d',9),1,0,1),"
                   "(printf('%064d',2),printf('%064d',9),2,0,1);",
     "UNIQUE constraint failed"},
    {"a split edge from a job to itself is refused",
     JOB(1) "INSERT INTO context_memory_split_derivation VALUES (printf('%064d',1),printf('%064d',9),1,0,1);"
            "INSERT INTO context_memory_split_edge VALUES (printf('%064d',1),printf('%064d',1));",
     "CHECK constraint failed"},

    // Relations between objects.
    {"an equivalent and a broader relation from one object are stored",
     RELATION(1, 2, "equivalent") RELATION(1, 2, "broader")},
    {"a second equivalent relation from one object is refused",
     RELATION(1, 2, "equivalent") RELATION(1, 3, "equivalent"),
     "UNIQUE constraint failed"},
    {"a relation from an object to itself is refused", RELATION(1, 1, "related"), "CHECK constraint failed"},

    // The decision log is append-only and raises the owner revision.
    {"decisions raise owner_revision, creating the state row", DECISION(1, "t", 1) DECISION(2, "t", 2), nullptr,
     kOwnerRevision, "0|2;"},
    {"a second decision with the same target sequence is refused", DECISION(1, "t", 1) DECISION(2, "t", 1),
     "UNIQUE constraint failed"},
    {"a decision cannot be changed", DECISION(1, "t", 1) "UPDATE context_memory_decision SET archived=1;",
     "immutable context decision"},
    {"a decision cannot be deleted", DECISION(1, "t", 1) "DELETE FROM context_memory_decision;",
     "immutable context decision"},

    // Labels mark their object dirty.
    {"a new label queues its object",
     "INSERT INTO context_memory_label(object_id,run_id,name,definition,normalized_name) VALUES "
     "(printf('%036d',1),'r1','n','d','n')",
     nullptr, kDirty, "context_object|000000000000000000000000000000000001|1|0;"},
    {"a new label of an object already queued raises its version and resets the cursor",
     "INSERT INTO intelligence_analysis_dirty(kind,entity_key,cursor_id,changed_at) VALUES "
     "('context_object',printf('%036d',1),5,0);"
     "INSERT INTO context_memory_label(object_id,run_id,name,definition,normalized_name) VALUES "
     "(printf('%036d',1),'r1','n','d','n')",
     nullptr, kDirty, "context_object|000000000000000000000000000000000001|2|0;"},
    {"a changed label raises the queued version and resets the cursor",
     "INSERT INTO context_memory_label(object_id,run_id,name,definition,normalized_name) VALUES "
     "(printf('%036d',1),'r1','n','d','n');"
     "UPDATE intelligence_analysis_dirty SET cursor_id=5;"
     "UPDATE context_memory_label SET name='m',revision=2;",
     nullptr, kDirty, "context_object|000000000000000000000000000000000001|2|0;"},

    // Full-text rows follow observations and published runs.
    {"deleting an observation deletes its full-text row",
     "DELETE FROM context_memory_observation WHERE claim_id='c1'", nullptr, kFts, "c2;"},
    {"a context run leaving 'published' drops its observations' full-text rows",
     "UPDATE intelligence_analysis_run SET state='stale' WHERE id='r1'", nullptr, kFts, "c2;"},
    {"another task's run leaving 'published' keeps its rows",
     "UPDATE intelligence_analysis_run SET state='stale' WHERE id='r2'", nullptr, kFts, "c1;c2;"},
    {"a run staying published keeps its rows",
     "UPDATE intelligence_analysis_run SET state='published' WHERE id='r1'", nullptr, kFts, "c1;c2;"},

    // Commitment aliases never point at themselves.
    {"an alias of a key to itself is refused",
     "INSERT INTO context_memory_commitment_alias VALUES (printf('%064d',1),printf('%064d',1),printf('%064d',2),0)",
     "CHECK constraint failed"},
};

StoreStatus build_schema_with_step(Connection& db) {
  if (auto s = db.exec("PRAGMA foreign_keys=OFF"); !s) return s;
  if (auto s = schema::run_base_schema(db); !s) return s;
  if (auto s = schema::run_source_creation_batches(db); !s) return s;
  if (auto s = schema::run_intelligence_batches_first(db); !s) return s;
  if (auto s = schema::create_context_memory_tables(db); !s) return s;
  return db.exec("PRAGMA foreign_keys=ON");
}

class ContextMemoryTables : public test::BaseSchemaDatabase {
 protected:
  const char* seed() const override { return kSeed; }

  // The schema as creation builds it up to and including this step.
  void SetUp() override {
    auto opened = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(opened.has_value()) << opened.error().describe();
    db = std::move(*opened);
    auto built = build_schema_with_step(db);
    ASSERT_TRUE(built.has_value()) << built.error().describe();
    ASSERT_EQ(db.query_int64("PRAGMA foreign_keys").value_or(0), 1);
    auto seeded = db.exec(seed());
    ASSERT_TRUE(seeded.has_value()) << seeded.error().describe();
  }

  std::string schema_text() { return rows("SELECT type,name,sql FROM sqlite_master ORDER BY 1,2"); }
};

TEST_F(ContextMemoryTables, ConstraintsAndTriggers) { run_cases(kCases); }

TEST_F(ContextMemoryTables, RunningTheStepAgainChangesNothing) {
  const std::string before = schema_text();
  ASSERT_TRUE(schema::create_context_memory_tables(db));
  EXPECT_EQ(schema_text(), before);
  // The seeded rows survive too.
  EXPECT_EQ(rows(kFts), "c1;c2;");
}

TEST_F(ContextMemoryTables, StoredTextsKeepTheirCanonicalForm) {
  // The claim-run index carries exactly the text the runner compares with.
  auto stored = db.query_text("SELECT sql FROM sqlite_master WHERE name='intelligence_claim_run'");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->value_or(""), kClaimRunIndexSql);
  EXPECT_TRUE(claim_run_index_state(db).value_or(false));
  // Creating "if absent" leaves no trace in the stored texts.
  EXPECT_EQ(rows("SELECT count(*) FROM sqlite_master WHERE sql LIKE '%IF NOT EXISTS%'"), "0;");
  // 34 plain tables and the full-text table (its shadow tables aside); of the
  // owner-revision triggers only the decision log's, as the commitment
  // decisions do not exist yet.
  EXPECT_EQ(rows("SELECT count(*) FROM sqlite_master WHERE type='table' AND name LIKE 'context_memory_%' "
                 "AND name NOT LIKE 'context_memory_search_fts_%'"),
            "35;");
  EXPECT_EQ(rows("SELECT name FROM sqlite_master WHERE type='trigger' AND name LIKE 'context_memory_owner_revision_%'"),
            "context_memory_owner_revision_context_memory_decision_INSERT;");
}

TEST_F(ContextMemoryTables, AForeignObjectNamedLikeTheClaimRunIndexIsRefused) {
  ASSERT_TRUE(db.exec("DROP INDEX intelligence_claim_run;"
                      "CREATE INDEX intelligence_claim_run ON intelligence_claim(id,run_id)"));
  auto again = schema::create_context_memory_tables(db);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, StoreErrorKind::schema_error);
}

TEST_F(ContextMemoryTables, OwnerRevisionTriggersFollowTablesCreatedLater) {
  // The commitment decisions arrive with a later step; until then their
  // triggers are skipped without error.
  ASSERT_TRUE(db.exec("CREATE TABLE commitment_owner_decision (id INTEGER PRIMARY KEY, decision TEXT)"));
  ASSERT_TRUE(schema::ensure_owner_revision_triggers(db));
  const std::string once = schema_text();
  ASSERT_TRUE(schema::ensure_owner_revision_triggers(db));
  EXPECT_EQ(schema_text(), once);
  EXPECT_EQ(rows("SELECT name,tbl_name FROM sqlite_master WHERE type='trigger' "
                 "AND name LIKE 'context_memory_owner_revision_%' ORDER BY name"),
            "context_memory_owner_revision_commitment_owner_decision_DELETE|commitment_owner_decision;"
            "context_memory_owner_revision_commitment_owner_decision_INSERT|commitment_owner_decision;"
            "context_memory_owner_revision_commitment_owner_decision_UPDATE|commitment_owner_decision;"
            "context_memory_owner_revision_context_memory_decision_INSERT|context_memory_decision;");

  // Every event on the new table counts, and an existing state row keeps its
  // other counters.
  ASSERT_TRUE(db.exec("INSERT INTO context_memory_projection_state(id,revision) VALUES ('default',4)"));
  ASSERT_TRUE(db.exec("INSERT INTO commitment_owner_decision VALUES (1,'a');"
                      "UPDATE commitment_owner_decision SET decision='b';"
                      "DELETE FROM commitment_owner_decision;"));
  EXPECT_EQ(rows(kOwnerRevision), "4|3;");
}

}  // namespace
}  // namespace velk::graph
