#include "velk-graph/src/storage/migration/backup_touch_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "velk-graph/src/storage/job_store_services.h"
#include "velk-graph/src/storage/migration/backup_history_codec.h"
#include "velk-graph/tests/support/base_schema_cases.h"
#include "velk-graph/tests/support/creation_through_touch_steps.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph {
namespace {

using test::query_rows;
using test::SchemaCase;

std::string schema_objects(Connection& db) {
  return query_rows(db, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY 1, 2");
}

// ---- the build ----

TEST(BackupTouchSteps, BuildLeavesAConsistentDatabase) {
  Connection db = test::open_through_backup_and_touch_steps();
  auto checked = check_quick_and_foreign_keys(db);
  EXPECT_TRUE(checked.has_value()) << checked.error().describe();
  EXPECT_EQ(query_rows(db, "SELECT name FROM pragma_table_info('embedding_generation_job') WHERE name='priority'"),
            "priority;");
  EXPECT_EQ(query_rows(db, "SELECT type FROM pragma_table_info('agent_thread') WHERE name='subject_person_id'"),
            "TEXT;");
  // The payload table was made from the base text, and nothing of a rebuild is left.
  EXPECT_EQ(query_rows(db, "SELECT count(*) FROM sqlite_master WHERE name LIKE '%\\_upgrade' ESCAPE '\\'"), "0;");
  auto stored = db.query_text("SELECT sql FROM sqlite_master WHERE name='backup_import_payload'");
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  for (std::string_view name : schema::kBackupPayloadBaseAllowlist) {
    EXPECT_NE((*stored)->find("'" + std::string(name) + "'"), std::string::npos) << name;
  }
  EXPECT_EQ(query_rows(db, "SELECT count(*) FROM backup_import_payload_usage"), "0;");
  EXPECT_EQ(db.query_int64("PRAGMA legacy_alter_table").value_or(-1), 0);
}

TEST(BackupTouchSteps, ExistingPriorityColumnIsNotAddedAgain) {
  Connection db = test::open_before_backup_and_touch_steps();
  ASSERT_TRUE(db.exec(schema::kEmbeddingJobPriorityColumn));
  auto steps = schema::run_backup_and_touch_steps(db);
  ASSERT_TRUE(steps.has_value()) << steps.error().describe();
  EXPECT_EQ(query_rows(db, "SELECT count(*) FROM pragma_table_info('embedding_generation_job') WHERE name='priority'"),
            "1;");
}

TEST(BackupTouchSteps, BaseAllowlistNamesTheTablesOfTheBaseText) {
  std::vector<std::string> listed;
  for (std::string_view name : schema::kBackupPayloadBaseAllowlist) {
    EXPECT_NE(schema::kBackupImportPayloadBaseText.find("'" + std::string(name) + "'"), std::string_view::npos)
        << name;
    listed.emplace_back(name);
  }
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(std::adjacent_find(listed.begin(), listed.end()), listed.end());
  // And the text names no table beyond them.
  const std::string_view text = schema::kBackupImportPayloadBaseText;
  const auto list = text.substr(text.find("source_table IN ("));
  EXPECT_EQ(static_cast<std::size_t>(std::count(list.begin(), list.begin() + list.find("))"), '\'')),
            2 * listed.size());
}

// ---- the workspace's backup identity ----

TEST(BackupWorkspaceIdentity, IsMadeOnceAndKept) {
  Connection db = test::open_memory_database();
  ASSERT_TRUE(schema::create_backup_workspace_identity(db));
  const auto first = db.query_text("SELECT workspace_id FROM backup_workspace_identity WHERE id='default'");
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_TRUE(std::regex_match(**first,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << **first;

  const std::string schema_before = schema_objects(db);
  ASSERT_TRUE(schema::create_backup_identity_tables(db));
  EXPECT_EQ(query_rows(db, "SELECT id, workspace_id FROM backup_workspace_identity"), "default|" + **first + ";");
  EXPECT_EQ(schema_objects(db), schema_before);

  // An identity from elsewhere (a restored copy) is kept whatever its form.
  ASSERT_TRUE(db.exec("UPDATE backup_workspace_identity SET workspace_id='restored-id'"));
  ASSERT_TRUE(schema::create_backup_identity_tables(db));
  EXPECT_EQ(query_rows(db, "SELECT id, workspace_id FROM backup_workspace_identity"), "default|restored-id;");
}

// ---- constraints and triggers ----

class BackupTouchTables : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = new Connection(test::open_through_backup_and_touch_steps());
    ASSERT_TRUE(db_->exec("PRAGMA foreign_keys=ON"));
    auto seeded = db_->exec(R"SQL(
      INSERT INTO source_account(id, platform, external_id, owner_label, created_at) VALUES (1, 'manual', 'm', 'me', 0);
      INSERT INTO source_identity(id, public_id, account_id, external_id) VALUES (1, 'si1', 1, 'e1'), (2, 'si2', 1, 'e2');
      INSERT INTO person(id, public_id, kind, created_at, updated_at) VALUES (1, 'pp1', 'contact', 0, 0);
      INSERT INTO backup_import_provenance(id, archive_id, archive_sha256, source_app_version, source_schema_version, snapshot_created_at_ms, source_platform, source_architecture, source_os_version, source_accounts_json, imported_at_ms, operation_mode)
        VALUES ('p1', 'a1', printf('%064d', 0), '1', 272, 1, 'linux', 'x86_64', '12', '[]', 2, 'add_data_merge');
      INSERT INTO backup_payload_content(sha256, byte_length, chunk_count) VALUES (printf('%064d', 1), 100, 1);
      INSERT INTO backup_import_lineage(id, carrier_provenance_id, source_workspace_namespace, source_carrier_provenance_id, source_provenance_id, source_table, source_key, codec_version, original_row_json, source_metadata_json, remapped_references_json, recorded_at_ms)
        VALUES (1, 'p1', 'ns', 'c', 'p', 'backup_import_payload', 'k', 1, '{}', '{}', '[]', 0),
               (2, 'p1', 'ns', 'c', 'p', 'backup_import_payload', 'k2', 1, '{}', '{}', '[]', 0);
      INSERT INTO backup_import_lineage_chunk_ref(lineage_id, row_encoding, sha256, byte_length, chunk_count)
        VALUES (1, 'typed_row_json_v1', printf('%064d', 1), 100, 1);
      INSERT INTO backup_import_payload(id, provenance_id, source_table, source_key, codec_version, payload_state, original_row_json, remapped_references_json, recorded_at_ms)
        VALUES (1, 'p1', 'person_fact', 'k1', 1, 'historical_stale', '{}', '[]', 0);
      INSERT INTO person_touch_event(id, person_public_id, anchor_identity_public_id, identifier_id, medium, author_id, occurred_at, created_at)
        VALUES ('t1', 'pp1', 'si1', 1, 'telegram', 'owner:workspace', 1, 1);
      INSERT INTO owner_fact_decision_history(id, public_id, card_identity_id, slot_key, source_fact_ids, decision, value, seq, decided_at)
        VALUES (1, 'h1', 1, 'role/cto', '[1]', 'hidden', NULL, 1, 0), (2, 'h2', 2, 'role/cto', '[1]', 'corrected', 'CTO', 1, 0);
    )SQL");
    ASSERT_TRUE(seeded.has_value()) << seeded.error().describe();
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }

  void run_cases(std::span<const SchemaCase> cases) {
    Connection& db = *db_;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_TRUE(db.exec("SAVEPOINT schema_case"));
      auto done = db.exec(c.sql);
      if (c.error == nullptr) {
        EXPECT_TRUE(done.has_value()) << c.sql << "\n  -> " << done.error().describe();
      } else if (done.has_value()) {
        ADD_FAILURE() << c.sql << "\n  succeeded; expected an error containing: " << c.error;
      } else {
        const std::string message = done.error().source ? done.error().source->message : "";
        EXPECT_NE(message.find(c.error), std::string::npos) << c.sql << "\n  error: " << message;
      }
      if (c.check != nullptr) {
        EXPECT_EQ(query_rows(db, c.check), c.rows) << c.check;
      }
      ASSERT_TRUE(db.exec("ROLLBACK TO schema_case; RELEASE schema_case"));
    }
  }

  static Connection* db_;
};

Connection* BackupTouchTables::db_ = nullptr;

constexpr const char* kCheck = "CHECK constraint failed";

TEST_F(BackupTouchTables, BackupImportRows) {
  const SchemaCase cases[] = {
      {"entity map: neither target", "INSERT INTO backup_import_entity_map VALUES ('p1','person','k',NULL,NULL,'kept_local')"},
      {"entity map: both targets", "INSERT INTO backup_import_entity_map VALUES ('p1','person','k','person','9','imported')"},
      {"entity map: table without key",
       "INSERT INTO backup_import_entity_map VALUES ('p1','person','k','person',NULL,'imported')", kCheck},
      {"entity map: key without table",
       "INSERT INTO backup_import_entity_map VALUES ('p1','person','k',NULL,'9','imported')", kCheck},
      {"a second workspace identity", "INSERT INTO backup_workspace_identity VALUES ('other', 'x')", kCheck},
      {"lineage chunk ref: 400 chunks of 419430400 bytes",
       "INSERT INTO backup_import_lineage_chunk_ref VALUES (2, 'typed_row_json_v1', printf('%064d', 1), 419430400, 400)"},
      {"lineage chunk ref: 401 chunks",
       "INSERT INTO backup_import_lineage_chunk_ref VALUES (2, 'typed_row_json_v1', printf('%064d', 1), 100, 401)", kCheck},
      {"lineage chunk ref: too many bytes",
       "INSERT INTO backup_import_lineage_chunk_ref VALUES (2, 'typed_row_json_v1', printf('%064d', 1), 419430401, 1)",
       kCheck},
      {"lineage chunk ref: other encoding",
       "INSERT INTO backup_import_lineage_chunk_ref VALUES (2, 'row_json', printf('%064d', 1), 100, 1)", kCheck},
      {"lineage chunk ref: unknown content",
       "INSERT INTO backup_import_lineage_chunk_ref VALUES (2, 'typed_row_json_v1', printf('%064d', 7), 100, 1)",
       "FOREIGN KEY constraint failed"},
      {"lineage chunk ref: no update", "UPDATE backup_import_lineage_chunk_ref SET chunk_count=2",
       "immutable lineage chunk reference"},
      {"lineage chunk ref: no delete", "DELETE FROM backup_import_lineage_chunk_ref",
       "immutable lineage chunk reference"},
      {"payload chunk ref of a payload row",
       "INSERT INTO backup_import_payload_chunk_ref VALUES ('p1','person_fact','k1','typed_row_json_v1',printf('%064d', 1),100,1)"},
      {"payload chunk ref: 401 chunks",
       "INSERT INTO backup_import_payload_chunk_ref VALUES ('p1','person_fact','k1','typed_row_json_v1',printf('%064d', 1),100,401)",
       kCheck},
      {"payload chunk ref: other encoding",
       "INSERT INTO backup_import_payload_chunk_ref VALUES ('p1','person_fact','k1','json',printf('%064d', 1),100,1)",
       kCheck},
      {"payload chunk ref without its payload row",
       "INSERT INTO backup_import_payload_chunk_ref VALUES ('p1','person_fact','k9','typed_row_json_v1',printf('%064d', 1),100,1)",
       "FOREIGN KEY constraint failed"},
      {"payload chunk refs go with their payload row",
       "INSERT INTO backup_import_payload_chunk_ref VALUES ('p1','person_fact','k1','typed_row_json_v1',printf('%064d', 1),100,1);"
       "DELETE FROM backup_import_payload WHERE id=1",
       nullptr, "SELECT count(*) FROM backup_import_payload_chunk_ref", "0;"},
      {"payload of a listed table",
       "INSERT INTO backup_import_payload(provenance_id, source_table, source_key, codec_version, payload_state, original_row_json, remapped_references_json, recorded_at_ms)"
       " VALUES ('p1','owner_verdict_event','k',1,'historical_stale','{}','[]',0)"},
      {"payload of an unlisted table",
       "INSERT INTO backup_import_payload(provenance_id, source_table, source_key, codec_version, payload_state, original_row_json, remapped_references_json, recorded_at_ms)"
       " VALUES ('p1','person','k',1,'historical_stale','{}','[]',0)",
       kCheck},
      {"payload references must be an array",
       "INSERT INTO backup_import_payload(provenance_id, source_table, source_key, codec_version, payload_state, original_row_json, remapped_references_json, recorded_at_ms)"
       " VALUES ('p1','project','k',1,'historical_stale','{}','{}',0)",
       kCheck},
      {"usage above 2^32 bytes", "INSERT INTO backup_import_payload_usage VALUES ('p1', 4294967297, 0)", kCheck},
      {"usage and digests go with their provenance",
       "INSERT INTO backup_import_provenance(id, archive_id, archive_sha256, source_app_version, source_schema_version, snapshot_created_at_ms, source_platform, source_architecture, source_os_version, source_accounts_json, imported_at_ms, operation_mode)"
       " VALUES ('p2', 'a2', printf('%064d', 0), '1', 272, 1, 'linux', 'x86_64', '12', '[]', 2, 'exact_restore');"
       "INSERT INTO backup_import_payload_usage VALUES ('p2', 1, 0);"
       "INSERT INTO backup_import_payload_digest VALUES ('p2', printf('%064d', 1), 100);"
       "DELETE FROM backup_import_provenance WHERE id='p2'",
       nullptr,
       "SELECT (SELECT count(*) FROM backup_import_payload_usage), (SELECT count(*) FROM backup_import_payload_digest)",
       "0|0;"},
      {"digest of unknown content", "INSERT INTO backup_import_payload_digest VALUES ('p1', printf('%064d', 7), 100)",
       "FOREIGN KEY constraint failed"},
  };
  run_cases(cases);
}

TEST_F(BackupTouchTables, TouchEventsReadinessAndTimings) {
  const SchemaCase cases[] = {
      {"touch event over iMessage",
       "INSERT INTO person_touch_event VALUES ('t2','pp1','si1',1,'imessage',NULL,'owner:workspace',1,1)"},
      {"touch event over an unknown medium",
       "INSERT INTO person_touch_event VALUES ('t2','pp1','si1',1,'sms',NULL,'owner:workspace',1,1)", kCheck},
      {"touch event by someone else",
       "INSERT INTO person_touch_event VALUES ('t2','pp1','si1',1,'email',NULL,'agent',1,1)", kCheck},
      {"touch event: no update", "UPDATE person_touch_event SET occurred_at=2", "person_touch_event is immutable"},
      {"touch event: no delete", "DELETE FROM person_touch_event", "person_touch_event is immutable"},
      {"readiness waves 1 and 4", "INSERT INTO readiness_wave(wave, size) VALUES (1, 0), (4, 3)"},
      {"readiness wave 0", "INSERT INTO readiness_wave(wave, size) VALUES (0, 0)", kCheck},
      {"readiness wave 5", "INSERT INTO readiness_wave(wave, size) VALUES (5, 0)", kCheck},
      {"person readiness in wave 4",
       "INSERT INTO person_readiness(person_id, wave, plan_rank) VALUES (1, 4, 1)", nullptr,
       "SELECT wave_started, deterministic, vectors, units_missing, llm_pending FROM person_readiness", "0|0|0|0|0;"},
      {"person readiness in wave 5", "INSERT INTO person_readiness(person_id, wave, plan_rank) VALUES (1, 5, 1)",
       kCheck},
      {"person readiness of an unknown person",
       "INSERT INTO person_readiness(person_id, wave, plan_rank) VALUES (9, 1, 1)", "FOREIGN KEY constraint failed"},
      {"readiness state row 'default'",
       "INSERT INTO readiness_state(id, version, first_source_done_at, planned_source_id, planned_at, plan_revision)"
       " VALUES ('default', 1, 0, 0, 0, 1)"},
      {"readiness state of another id",
       "INSERT INTO readiness_state(id, version, first_source_done_at, planned_source_id, planned_at, plan_revision)"
       " VALUES ('second', 1, 0, 0, 0, 1)",
       kCheck},
      {"readiness state in wave 5",
       "INSERT INTO readiness_state(id, version, first_source_done_at, planned_source_id, current_wave, planned_at, plan_revision)"
       " VALUES ('default', 1, 0, 0, 5, 0, 1)",
       kCheck},
      {"work stage timing", "INSERT INTO work_stage_timing VALUES ('import','parse',1,1,1,0,0)"},
      {"work stage timing without samples", "INSERT INTO work_stage_timing VALUES ('import','parse',1,1,0,0,0)",
       kCheck},
      {"work stage timing: one row per kind and stage",
       "INSERT INTO work_stage_timing VALUES ('import','parse',1,1,1,0,0);"
       "INSERT INTO work_stage_timing VALUES ('import','parse',2,2,2,0,0)",
       "UNIQUE constraint failed"},
  };
  run_cases(cases);
}

TEST_F(BackupTouchTables, OwnerFactDecisions) {
  const SchemaCase cases[] = {
      {"hidden without value", "INSERT INTO owner_fact_decision VALUES (1,'role/cto','[1,2]','hidden',NULL,1,0)"},
      {"corrected with value", "INSERT INTO owner_fact_decision VALUES (1,'interest/sailing','[1]','corrected','Sailing',1,0)"},
      {"hidden with a value", "INSERT INTO owner_fact_decision VALUES (1,'role/cto','[1]','hidden','x',1,0)", kCheck},
      {"corrected without value", "INSERT INTO owner_fact_decision VALUES (1,'role/cto','[1]','corrected',NULL,1,0)",
       kCheck},
      {"corrected with 201 characters",
       "INSERT INTO owner_fact_decision VALUES (1,'role/cto','[1]','corrected',printf('%201d',1),1,0)", kCheck},
      {"undone is only history", "INSERT INTO owner_fact_decision VALUES (1,'role/cto','[1]','undone',NULL,1,0)",
       kCheck},
      {"unknown slot prefix", "INSERT INTO owner_fact_decision VALUES (1,'hobby/x','[1]','hidden',NULL,1,0)", kCheck},
      {"slot key without a name", "INSERT INTO owner_fact_decision VALUES (1,'role/','[1]','hidden',NULL,1,0)", kCheck},
      {"slot key without a slash", "INSERT INTO owner_fact_decision VALUES (1,'role','[1]','hidden',NULL,1,0)", kCheck},
      {"no source facts", "INSERT INTO owner_fact_decision VALUES (1,'role/cto','[]','hidden',NULL,1,0)", kCheck},
      {"32 source facts",
       "INSERT INTO owner_fact_decision VALUES (1,'role/cto',(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<32) SELECT json_group_array(i) FROM n),'hidden',NULL,1,0)"},
      {"33 source facts",
       "INSERT INTO owner_fact_decision VALUES (1,'role/cto',(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<33) SELECT json_group_array(i) FROM n),'hidden',NULL,1,0)",
       kCheck},
      {"one decision per card and slot",
       "INSERT INTO owner_fact_decision VALUES (1,'role/cto','[1]','hidden',NULL,1,0);"
       "INSERT INTO owner_fact_decision VALUES (1,'role/cto','[1]','hidden',NULL,2,0)",
       "UNIQUE constraint failed"},
      {"history keeps undone", "INSERT INTO owner_fact_decision_history VALUES (3,'h3',1,'role/cto','[1]','undone',NULL,2,0)"},
      {"history: no update", "UPDATE owner_fact_decision_history SET seq=5",
       "owner_fact_decision_history is immutable"},
      {"history: no delete while the card exists", "DELETE FROM owner_fact_decision_history WHERE id=1",
       "owner_fact_decision_history is immutable"},
      {"history and decisions go with their card identity",
       "INSERT INTO owner_fact_decision VALUES (1,'role/cto','[1]','hidden',NULL,1,0);"
       "DELETE FROM source_identity WHERE id=1",
       nullptr,
       "SELECT (SELECT group_concat(public_id) FROM owner_fact_decision_history), (SELECT count(*) FROM owner_fact_decision)",
       "h2|0;"},
  };
  run_cases(cases);
}

// ---- the payload allowlist ----

constexpr std::string_view kGoalTables[] = {"goal_sequence", "goal_step", "goal_event", "goal_member_decision"};

std::vector<std::string_view> base_allowlist_and(std::span<const std::string_view> more) {
  std::vector<std::string_view> names(schema::kBackupPayloadBaseAllowlist.begin(),
                                      schema::kBackupPayloadBaseAllowlist.end());
  names.insert(names.end(), more.begin(), more.end());
  return names;
}

class PayloadAllowlist : public ::testing::Test {
 protected:
  void SetUp() override {
    db = test::open_through_backup_and_touch_steps();
    auto seeded = db.exec(R"SQL(
      INSERT INTO backup_import_provenance(id, archive_id, archive_sha256, source_app_version, source_schema_version, snapshot_created_at_ms, source_platform, source_architecture, source_os_version, source_accounts_json, imported_at_ms, operation_mode)
        VALUES ('p1', 'a1', printf('%064d', 0), '1', 272, 1, 'linux', 'x86_64', '12', '[]', 2, 'add_data_merge');
      INSERT INTO backup_payload_content(sha256, byte_length, chunk_count) VALUES (printf('%064d', 1), 100, 1);
      INSERT INTO backup_import_payload(id, provenance_id, source_table, source_key, codec_version, payload_state, original_row_json, remapped_references_json, recorded_at_ms)
        VALUES (5, 'p1', 'person_fact', 'k1', 1, 'historical_stale', '{"a":1}', '[]', 10),
               (9, 'p1', 'owner_verdict_event', 'k2', 1, 'historical_stale', '{}', '["r"]', 11);
      INSERT INTO backup_import_payload_chunk_ref VALUES ('p1','owner_verdict_event','k2','typed_row_json_v1',printf('%064d', 1),100,1);
    )SQL");
    ASSERT_TRUE(seeded.has_value()) << seeded.error().describe();
  }

  std::string payload_rows() {
    return query_rows(db, "SELECT * FROM backup_import_payload ORDER BY id") + "/" +
           query_rows(db, "SELECT * FROM backup_import_payload_chunk_ref ORDER BY 1, 2, 3");
  }

  Connection db;
};

TEST_F(PayloadAllowlist, NamesAlreadyAcceptedChangeNothing) {
  const std::string schema_before = schema_objects(db);
  const std::string rows_before = payload_rows();
  const std::vector<std::string_view> subset = {"person_fact", "owner_verdict_event"};
  for (std::span<const std::string_view> allowlist :
       {std::span<const std::string_view>(schema::kBackupPayloadBaseAllowlist), std::span<const std::string_view>(subset)}) {
    auto ensured = schema::ensure_backup_payload_allowlist(db, schema::kBackupImportPayloadBaseText, allowlist);
    ASSERT_TRUE(ensured.has_value()) << ensured.error().describe();
    EXPECT_EQ(schema_objects(db), schema_before);
    EXPECT_EQ(payload_rows(), rows_before);
  }
}

TEST_F(PayloadAllowlist, AnotherNameRebuildsTheTableKeepingRowsAndChunkReferences) {
  const std::string rows_before = payload_rows();
  const std::string other_objects =
      "SELECT type, name, sql FROM sqlite_master WHERE tbl_name NOT IN ('backup_import_payload', "
      "'backup_import_payload_chunk_ref') ORDER BY 1, 2";
  const std::string others_before = query_rows(db, other_objects);
  const auto allowlist = base_allowlist_and(kGoalTables);
  const std::string create_text = schema::backup_payload_create_text();

  auto ensured = schema::ensure_backup_payload_allowlist(db, create_text, allowlist);
  ASSERT_TRUE(ensured.has_value()) << ensured.error().describe();
  EXPECT_TRUE(db.autocommit());
  EXPECT_EQ(payload_rows(), rows_before);
  EXPECT_EQ(query_rows(db, other_objects), others_before);
  EXPECT_EQ(query_rows(db, "SELECT type, name FROM sqlite_master WHERE tbl_name IN ('backup_import_payload', "
                           "'backup_import_payload_chunk_ref') AND sql IS NOT NULL ORDER BY 2"),
            "table|backup_import_payload;table|backup_import_payload_chunk_ref;"
            "index|backup_import_payload_chunk_ref_digest;index|backup_import_payload_page;");
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys=ON"));
  EXPECT_EQ(query_rows(db, "SELECT count(*) FROM pragma_foreign_key_check"), "0;");
  EXPECT_TRUE(db.exec(
      "INSERT INTO backup_import_payload(provenance_id, source_table, source_key, codec_version, payload_state, "
      "original_row_json, remapped_references_json, recorded_at_ms) VALUES ('p1','goal_member_decision','k',1,"
      "'historical_stale','{}','[]',0)"));
  // Chunk references still follow their payload rows.
  ASSERT_TRUE(db.exec("DELETE FROM backup_import_payload WHERE id=9"));
  EXPECT_EQ(query_rows(db, "SELECT count(*) FROM backup_import_payload_chunk_ref"), "0;");
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys=OFF"));

  // The longer list is now in place: a second run changes nothing.
  const std::string schema_after = schema_objects(db);
  auto again = schema::ensure_backup_payload_allowlist(db, create_text, allowlist);
  ASSERT_TRUE(again.has_value()) << again.error().describe();
  EXPECT_EQ(schema_objects(db), schema_after);
}

TEST_F(PayloadAllowlist, RebuildWithoutChunkReferenceTableCreatesIt) {
  ASSERT_TRUE(db.exec("DROP TABLE backup_import_payload_chunk_ref"));
  const std::string payload_before = query_rows(db, "SELECT * FROM backup_import_payload ORDER BY id");
  auto ensured =
      schema::ensure_backup_payload_allowlist(db, schema::backup_payload_create_text(), base_allowlist_and(kGoalTables));
  ASSERT_TRUE(ensured.has_value()) << ensured.error().describe();
  EXPECT_EQ(query_rows(db, "SELECT * FROM backup_import_payload ORDER BY id"), payload_before);
  EXPECT_EQ(query_rows(db, "SELECT count(*) FROM backup_import_payload_chunk_ref"), "0;");
  EXPECT_EQ(query_rows(db, "SELECT count(*) FROM sqlite_master WHERE name='backup_import_payload_chunk_ref_digest'"),
            "1;");
}

TEST_F(PayloadAllowlist, FailuresLeaveTheTablesAsTheyWere) {
  const std::string base(schema::backup_payload_create_text());
  auto without = [&](std::string_view fragment, std::string_view replacement) {
    std::string text = base;
    text.replace(text.find(fragment), fragment.size(), replacement);
    return text;
  };
  struct Case {
    const char* what;
    std::string create_text;
  };
  const Case cases[] = {
      {"no paging index", without("CREATE INDEX IF NOT EXISTS backup_import_payload_page", "CREATE INDEX IF NOT EXISTS page")},
      {"no table header", without("CREATE TABLE IF NOT EXISTS backup_import_payload (", "CREATE TABLE IF NOT EXISTS payload (")},
      // A list that drops a table whose rows are stored: the copy fails.
      {"stored rows outside the new list", without("'person_fact',", "")},
  };
  const std::string schema_before = schema_objects(db);
  const std::string rows_before = payload_rows();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto ensured = schema::ensure_backup_payload_allowlist(db, c.create_text, base_allowlist_and(kGoalTables));
    ASSERT_FALSE(ensured.has_value());
    EXPECT_EQ(ensured.error().kind, StoreErrorKind::database_error);
    EXPECT_EQ(schema_objects(db), schema_before);
    EXPECT_EQ(payload_rows(), rows_before);
    EXPECT_TRUE(db.autocommit());
  }
}

}  // namespace
}  // namespace velk::graph
