#include "velk-graph/src/storage/migration/creation_batches_owner_mesh.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/migration/creation_batches_intelligence.h"
#include "velk-graph/src/storage/migration/creation_batches_sources.h"
#include "velk-graph/src/storage/migration/default_models.h"
#include "velk-graph/tests/support/base_schema_cases.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph {
namespace {

// Tables that a later creation step builds in full; the foreign-key indexes
// only need the columns they name.
constexpr const char* kLaterGmailTables = R"SQL(
CREATE TABLE IF NOT EXISTS intelligence_gmail_analysis_unit (id TEXT PRIMARY KEY, actor_identity_id INTEGER, revision_id INTEGER);
CREATE TABLE IF NOT EXISTS intelligence_gmail_claim (id TEXT PRIMARY KEY, unit_id TEXT);
CREATE TABLE IF NOT EXISTS intelligence_gmail_semantic_proof_v2 (id INTEGER PRIMARY KEY, attempt_id TEXT);
)SQL";

// Persons 1 and 3 are active contacts, 2 was merged into 1. Chunk k1 of the
// current revision of message 1 is attributed to person 1; chunk k2 to nobody.
constexpr const char* kSeed = R"SQL(
INSERT INTO source_account(id, external_id, owner_label, created_at) VALUES (1, 'acct', 'Owner', 0);
INSERT INTO person(id, public_id, kind, created_at, updated_at) VALUES (1, 'p1', 'contact', 0, 0), (3, 'p3', 'contact', 0, 0);
INSERT INTO person(id, public_id, kind, status, merged_into, created_at, updated_at) VALUES (2, 'p2', 'contact', 'merged', 1, 0, 0);
INSERT INTO source_identity(id, public_id, account_id, external_id, person_id) VALUES (1, 'i1', 1, 'x1', 1);
INSERT INTO artifact_blob(id, byte_size, state, created_at) VALUES ('a1', 0, 'ready', 0);
INSERT INTO chat(id, public_id, account_id, external_id, kind) VALUES (1, 'c1', 1, 'chat1', 'private');
INSERT INTO message(id, account_id, chat_id, external_id, message_type) VALUES (1, 1, 1, 'm1', 'text');
INSERT INTO message_revision(id, message_id, revision_no, content_hash, artifact_id, is_current, evidence_status)
  VALUES (1, 1, 1, 'h1', 'a1', 1, 'complete');
INSERT INTO evidence_embedding_chunk(id, revision_id, ordinal, content_hash, chunk_text, created_at)
  VALUES ('k1', 1, 0, 'h', 'hello', 0), ('k2', 1, 1, 'h', 'there', 0);
INSERT INTO embedding_model_manifest(id, model_id, revision, dimension, max_tokens, query_prefix, passage_prefix,
  artifacts_hash, contract_hash, created_at) VALUES ('m1', 'e5', 'r1', 4, 512, 'query: ', 'passage: ', 'a', 'c', 0);
INSERT INTO embedding_generation(id, manifest_id, backend, state, created_at) VALUES ('g1', 'm1', 'cpu', 'active', 0);
INSERT INTO person_evidence_chunk(chunk_id, person_id) VALUES ('k1', 1);
INSERT INTO relationship_brief(id, person_id, model, prompt_version, input_sha256, brief_json, created_at)
  VALUES (1, 1, 'm', 'v1', hex(randomblob(32)), '{}', 0);
INSERT INTO message_affect_analysis(brief_id, schema_version, input_lines) VALUES (1, 1, 1);
)SQL";

// The data revision agents read, and the revision of the mesh search profiles.
constexpr const char* kRevisions =
    "SELECT a.data_revision, m.revision FROM workspace_agent_state a, mesh_search_profile_state m";
constexpr const char* kDirty = "SELECT person_id FROM person_message_profile_dirty ORDER BY person_id";

// Written within the last ten minutes (the machine may be slow).
#define STAMPED_NOW "abs(updated_at - CAST(strftime('%s','now') AS INTEGER)) < 600"
#define FACT "INSERT INTO person_fact(person_id, facet, kind, value, normalized, origin, extractor, extraction_id, " \
             "status, fact_key, created_at) VALUES "
#define TYPED_FACT(person) FACT "(" person ", 'role', 'title', 'CTO', 'cto', 'typed', 'vcard@1', NULL, 'confirmed', " \
                                "hex(randomblob(32)), 0);"
#define FEATURE(person) "INSERT INTO person_profile_feature(person_id, tier, card_version) VALUES (" person ", 'inner', 1);"
#define PROFILE(person) "INSERT INTO person_profile(person_id, card_version, built_at, source_change_seq, facts_sha256) " \
                        "VALUES (" person ", 1, 0, 0, hex(randomblob(32)));"
#define INTENT(id, message, state) "INSERT INTO mesh_reply_intent(account_id, device_id, workspace_generation, " \
    "intent_id, ticket_id, draft_revision, message_id, reply_origin, field_mask, approved_at, state) " \
    "VALUES ('a', 'd', 'w', '" id "', 't1', 1, '" message "', 'manual', '', 0, '" state "');"
#define VECTOR(chunk) "INSERT INTO embedding_vector(generation_id, chunk_id, dimension, vector_hash, vector_blob, " \
                      "created_at) VALUES ('g1', '" chunk "', 4, 'h', x'00000000', 0);"
#define CONTEXT(message_revision, gmail_revision) "INSERT INTO message_affect_context(brief_id, ref_id, " \
    "message_revision_id, gmail_revision_id, subject_identity_id, author_identity_id, account_id, source_digest, " \
    "side, window_index, window_json, truncated) VALUES (1, 'r1', " message_revision ", " gmail_revision \
    ", 1, 1, 1, hex(randomblob(32)), 'contact', 0, '[]', 0);"

class OwnerMeshCreationBatches : public test::BaseSchemaDatabase {
 protected:
  const char* seed() const override { return ""; }

  // The base text, then the batches these tables sit beside, then ours, all
  // with foreign keys off as schema creation runs them; foreign keys on after.
  void SetUp() override {
    BaseSchemaDatabase::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(db.exec("PRAGMA foreign_keys=OFF"));
    expect_ok(schema::run_source_creation_batches(db));
    expect_ok(schema::run_intelligence_batches_first(db));
    expect_ok(schema::run_intelligence_batches_second(db));
    expect_ok(db.exec(kLaterGmailTables));
    if (HasFatalFailure()) return;
    counts_before = row_counts();
    expect_ok(schema::run_owner_and_agent_state_batches(db));
    expect_ok(schema::run_mesh_message_and_key_batch(db));
    expect_ok(schema::run_mesh_projection_and_message_profile_batches(db));
    expect_ok(schema::run_mesh_search_profile_batch(db));
    expect_ok(schema::run_default_settings_rows(db));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(db.exec("PRAGMA foreign_keys=ON"));
  }

  static void expect_ok(const StoreStatus& status) {
    ASSERT_TRUE(status.has_value()) << status.error().describe();
  }

  // Rows per table, for every ordinary table.
  std::map<std::string, std::int64_t> row_counts() {
    std::map<std::string, std::int64_t> counts;
    auto tables = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
    EXPECT_TRUE(tables.has_value());
    if (!tables) return counts;
    while (tables->step().value_or(false)) {
      const std::string name = tables->column_text_or_empty(0);
      counts[name] = db.query_int64("SELECT COUNT(*) FROM " + quote_identifier(name)).value_or(-1);
    }
    return counts;
  }

  std::map<std::string, std::int64_t> counts_before;
};

TEST_F(OwnerMeshCreationBatches, FreshDatabaseHoldsExactlyTheDefaultRows) {
  std::map<std::string, std::int64_t> added;
  for (const auto& [table, count] : row_counts()) {
    const auto before = counts_before.contains(table) ? counts_before[table] : 0;
    if (count != before) added[table] = count - before;
  }
  const std::map<std::string, std::int64_t> expected = {
      {"agent_access_consent", 1},      {"agent_access_policy", 1},       {"ai_budget_policy", 1},
      {"identity_resolution_state", 1}, {"mesh_search_profile_state", 1}, {"settings_task_route", 6},
      {"source_change_state", 1},       {"workspace_agent_state", 1},     {"workspace_preferences", 1}};
  EXPECT_EQ(added, expected);

  struct Expected {
    const char* what;
    const char* query;
    std::string rows;
  };
  const Expected rows[] = {
      {"budget policy stamped now",
       "SELECT id, daily_soft_microusd, daily_hard_microusd, monthly_soft_microusd, monthly_hard_microusd, "
       STAMPED_NOW " FROM ai_budget_policy",
       "default|2000000|5000000|20000000|50000000|1;"},
      {"workspace preferences: 256 cores, the rest at the column defaults",
       "SELECT id, max_cpu_cores, max_parallel_tasks, language FROM workspace_preferences", "default|256|2|system;"},
      {"six local task routes stamped now",
       "SELECT task_kind, engine, model_id, editable, " STAMPED_NOW " FROM settings_task_route ORDER BY task_kind",
       "citation_verification|local|on_device|0|1;contact_classification|local|on_device|0|1;"
       "embeddings|local|" + std::string(schema::kLocalEmbeddingModel) + "|0|1;"
       "goal_routing|local|on_device|0|1;plan_synthesis|local|on_device|0|1;"
       "relationship_classification|local|on_device|0|1;"},
      {"agent access policy",
       "SELECT id, enabled, share_metrics, share_topics, share_paths, share_message_content, updated_at "
       "FROM agent_access_policy",
       "default|0|1|0|1|0|0;"},
      {"agent access consent", "SELECT * FROM agent_access_consent", "default|2|0|0|0|0|0|0|0;"},
      {"agent state", "SELECT id, policy_revision, data_revision, updated_at FROM workspace_agent_state",
       "default|0|0|0;"},
      {"identity resolution state", "SELECT id, revision FROM identity_resolution_state", "default|0;"},
      {"source change state", "SELECT id, seq FROM source_change_state", "default|0;"},
      {"mesh search profile state", "SELECT * FROM mesh_search_profile_state", "default|0;"},
  };
  for (const auto& e : rows) EXPECT_EQ(this->rows(e.query), e.rows) << e.what;
  // The agent epoch is random per workspace, not a constant.
  EXPECT_EQ(this->rows("SELECT length(epoch) = 32 AND epoch NOT GLOB '*[^0-9a-f]*' FROM workspace_agent_state"), "1;");
}

TEST_F(OwnerMeshCreationBatches, ConstraintsAndTriggers) {
  auto seeded = db.exec(kSeed);
  ASSERT_TRUE(seeded.has_value()) << seeded.error().describe();
  ASSERT_EQ(rows(kRevisions), "0|0;");
  ASSERT_EQ(rows(kDirty), "");

  const test::SchemaCase cases[] = {
      // Person facts move the agents' data revision on every change, and the
      // mesh search revision only for active contacts and watched columns.
      {"fact inserted for an active contact", TYPED_FACT("1"), nullptr, kRevisions, "1|1;"},
      {"fact inserted and deleted", TYPED_FACT("1") "DELETE FROM person_fact", nullptr, kRevisions, "2|2;"},
      {"fact inserted for a merged person", TYPED_FACT("2"), nullptr, kRevisions, "1|0;"},
      {"fact status changed", TYPED_FACT("1") "UPDATE person_fact SET status = 'rejected'", nullptr, kRevisions,
       "2|2;"},
      {"fact confidence changed: not a search column", TYPED_FACT("1") "UPDATE person_fact SET confidence = 0.5",
       nullptr, kRevisions, "2|1;"},
      {"fact moved from a merged person to an active contact", TYPED_FACT("2") "UPDATE person_fact SET person_id = 1",
       nullptr, kRevisions, "2|1;"},
      // The cascade runs after the person row is gone, so only the agents'
      // revision moves for the removed fact.
      {"facts removed by a person's cascade", TYPED_FACT("3") "DELETE FROM person WHERE id = 3", nullptr, kRevisions,
       "2|1;"},
      {"same fact key twice",
       FACT "(1, 'role', 'title', 'CTO', 'cto', 'typed', 'vcard@1', NULL, 'confirmed', printf('%064d', 7), 0);"
       FACT "(1, 'role', 'title', 'CEO', 'ceo', 'typed', 'vcard@1', NULL, 'confirmed', printf('%064d', 7), 0);",
       "UNIQUE constraint failed: person_fact.person_id, person_fact.fact_key", kRevisions, "1|1;"},
      {"fact of a missing person", TYPED_FACT("9"), "FOREIGN KEY constraint failed", kRevisions, "0|0;"},
      // A model fact names its extraction run; only legacy profile facts may not.
      {"model fact without its extraction",
       FACT "(1, 'role', 'title', 'CTO', 'cto', 'llm', 'facts@2', NULL, 'inferred', hex(randomblob(32)), 0)",
       "CHECK constraint failed", kRevisions, "0|0;"},
      {"legacy model fact without an extraction",
       FACT "(1, 'role', 'title', 'CTO', 'cto', 'llm', 'legacy_profile@1', NULL, 'inferred', hex(randomblob(32)), 0)",
       nullptr, kRevisions, "1|1;"},
      {"model fact with its extraction",
       "INSERT INTO llm_fact_extraction(id, person_id_at_run, member_identity_ids_json, model, prompt_version, "
       "input_sha256, output_json, created_at) VALUES ('x1', 1, '[1]', 'm', 'v1', hex(randomblob(32)), '{}', 0);"
       FACT "(1, 'role', 'title', 'CTO', 'cto', 'llm', 'facts@2', 'x1', 'inferred', hex(randomblob(32)), 0)",
       nullptr, kRevisions, "1|1;"},
      {"typed fact naming an extraction",
       "INSERT INTO llm_fact_extraction(id, person_id_at_run, member_identity_ids_json, model, prompt_version, "
       "input_sha256, output_json, created_at) VALUES ('x1', 1, '[1]', 'm', 'v1', hex(randomblob(32)), '{}', 0);"
       FACT "(1, 'role', 'title', 'CTO', 'cto', 'typed', 'vcard@1', 'x1', 'confirmed', hex(randomblob(32)), 0)",
       "CHECK constraint failed", kRevisions, "0|0;"},

      // Profile features only move the mesh search revision.
      {"feature tier changed for an active contact", FEATURE("1") "UPDATE person_profile_feature SET tier = 'outer'",
       nullptr, kRevisions, "0|2;"},
      {"feature tier changed for a merged person", FEATURE("2") "UPDATE person_profile_feature SET tier = 'outer'",
       nullptr, kRevisions, "0|0;"},
      {"feature rewritten with equal values", FEATURE("1") "UPDATE person_profile_feature SET tier = tier",
       nullptr, kRevisions, "0|1;"},
      {"feature deleted", FEATURE("1") "DELETE FROM person_profile_feature", nullptr, kRevisions, "0|2;"},
      // Profiles: the owner's own text is not searched.
      {"profile inserted, owner text changed", PROFILE("1") "UPDATE person_profile SET text_owner = 'met at a fair'",
       nullptr, kRevisions, "2|1;"},
      {"profile summary changed, then deleted",
       PROFILE("1") "UPDATE person_profile SET summary = 'x'; DELETE FROM person_profile", nullptr, kRevisions,
       "3|3;"},
      {"profile of a merged person", PROFILE("2") "DELETE FROM person_profile", nullptr, kRevisions, "2|0;"},
      // Other tables the agents' data revision watches.
      {"relationship context inserted, updated, deleted",
       "INSERT INTO relationship_context VALUES (1, 'work', 0.5, 'deterministic', 1, 0);"
       "UPDATE relationship_context SET confidence = 0.7; DELETE FROM relationship_context",
       nullptr, kRevisions, "3|0;"},
      {"derived layer inserted, updated, deleted",
       "INSERT INTO derived_layer_state(layer, version, rows_written, rebuilt_at) VALUES ('profile', 1, 0, 0);"
       "UPDATE derived_layer_state SET version = 2; DELETE FROM derived_layer_state",
       nullptr, kRevisions, "3|0;"},

      // One-row state tables.
      {"second agent state row",
       "INSERT INTO workspace_agent_state VALUES ('other', hex(randomblob(16)), 0, 0, 0)",
       "CHECK constraint failed: id = 'default'", "SELECT COUNT(*) FROM workspace_agent_state", "1;"},
      {"short agent epoch", "UPDATE workspace_agent_state SET epoch = 'abc'", "CHECK constraint failed", nullptr,
       nullptr},
      {"second consent row", "INSERT INTO agent_access_consent VALUES ('other', 2, 0, 0, 0, 0, 0, 0, 0)",
       "CHECK constraint failed: id = 'default'", nullptr, nullptr},
      {"consent flag out of range", "UPDATE agent_access_consent SET share_mail = 2",
       "CHECK constraint failed: share_mail IN (0, 1)", nullptr, nullptr},
      {"fractional mesh search revision", "UPDATE mesh_search_profile_state SET revision = 1.5",
       "CHECK constraint failed", kRevisions, "0|0;"},
      {"negative mesh search revision", "UPDATE mesh_search_profile_state SET revision = -1",
       "CHECK constraint failed", kRevisions, "0|0;"},
      {"second mesh search state row", "INSERT INTO mesh_search_profile_state VALUES ('other', 0)",
       "CHECK constraint failed: id='default'", nullptr, nullptr},
      {"second owner card", "INSERT INTO owner_card(id, updated_at) VALUES ('other', 0)",
       "CHECK constraint failed: id = 'default'", nullptr, nullptr},

      // Mesh replies: one intent per ticket that is not cancelled.
      {"two active intents for one ticket", INTENT("i1", "m1", "approved") INTENT("i2", "m2", "approved"),
       "UNIQUE constraint failed", "SELECT COUNT(*) FROM mesh_reply_intent", "1;"},
      {"cancelled intent beside an active one", INTENT("i1", "m1", "cancelled") INTENT("i2", "m2", "approved"),
       nullptr, "SELECT COUNT(*) FROM mesh_reply_intent", "2;"},
      {"request with an unknown lifetime",
       "INSERT INTO mesh_request(account_id, device_id, workspace_generation, local_request_id, question, "
       "draft_revision, state, created_at, updated_at, ttl_days, wire_question_id) "
       "VALUES ('a', 'd', 'w', 'r1', 'who?', 1, 'draft', 0, 0, 5, '00000000-0000-0000-0000-000000000000')",
       "CHECK constraint failed: ttl_days IN (3,7)", nullptr, nullptr},
      {"request lifetime defaults to a week",
       "INSERT INTO mesh_request(account_id, device_id, workspace_generation, local_request_id, question, "
       "draft_revision, state, created_at, updated_at, wire_question_id) "
       "VALUES ('a', 'd', 'w', 'r1', 'who?', 1, 'draft', 0, 0, '00000000-0000-0000-0000-000000000000')",
       nullptr, "SELECT ttl_days, recipients_json FROM mesh_request", "7|[];"},

      // The message-profile dirty queue.
      {"vector of an attributed chunk", VECTOR("k1"), nullptr, kDirty, "1;"},
      {"vector of an unattributed chunk", VECTOR("k2"), nullptr, kDirty, ""},
      {"chunk attributed anew while its vector exists",
       VECTOR("k1") "DELETE FROM person_message_profile_dirty;"
                    "INSERT OR REPLACE INTO person_evidence_chunk(chunk_id, person_id) VALUES ('k1', 3)",
       nullptr, kDirty, "1;3;"},
      {"chunk attributed before it has a vector",
       "INSERT INTO person_evidence_chunk(chunk_id, person_id) VALUES ('k2', 3)", nullptr, kDirty, ""},
      {"chunk attribution changed", "UPDATE person_evidence_chunk SET person_id = 3", nullptr, kDirty, "1;3;"},
      {"chunk attribution removed", "DELETE FROM person_evidence_chunk", nullptr, kDirty, "1;"},
      {"message deleted", "UPDATE message SET deleted_observed_at = 5", nullptr, kDirty, "1;"},
      {"message deletion recorded again",
       "UPDATE message SET deleted_observed_at = 5; DELETE FROM person_message_profile_dirty;"
       "UPDATE message SET deleted_observed_at = 5",
       nullptr, kDirty, ""},
      {"revision evidence invalidated", "UPDATE message_revision SET evidence_status = 'rebuild_required'", nullptr,
       kDirty, "1;"},
      {"revision rewritten with equal values", "UPDATE message_revision SET is_current = 1", nullptr, kDirty, ""},
      {"message profile vectors shorter than the centroids need",
       "INSERT INTO person_message_profile VALUES ('g1', 1, 'c', 4, 1, 1, x'000000', x'0000', 0)",
       "CHECK constraint failed: length(vectors_int8) = dimension * centroids", nullptr, nullptr},

      // Affect contexts point at exactly one message or mail revision.
      {"affect context on a message revision", CONTEXT("1", "NULL"), nullptr,
       "SELECT COUNT(*) FROM message_affect_context", "1;"},
      {"affect context on neither", CONTEXT("NULL", "NULL"), "CHECK constraint failed", nullptr, nullptr},
      {"affect context on both", CONTEXT("1", "1"), "CHECK constraint failed", nullptr, nullptr},
  };
  run_cases(cases);
}

}  // namespace
}  // namespace velk::graph
