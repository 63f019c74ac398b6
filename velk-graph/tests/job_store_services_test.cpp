#include "velk-graph/src/storage/job_store_services.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "velk-graph/src/storage/migration/backup_history_codec.h"
#include "velk-graph/src/storage/migration/backup_touch_steps.h"
#include "velk-graph/src/storage/migration/creation_batches_backup.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph {
namespace {

using test::query_rows;

Connection open_memory() {
  auto opened = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(opened.has_value());
  return std::move(*opened);
}

// The backup tables the recount reads and writes, with two provenances, one
// of which has no payload.
Connection open_payload_store() {
  Connection db = open_memory();
  for (std::string_view batch :
       {schema::kBackupIdentityTablesBatch, schema::kBackupPayloadContentBatch, schema::kBackupImportPayloadBaseText,
        schema::kBackupPayloadChunkRefBatch, schema::kBackupPayloadUsageBatch}) {
    auto ran = db.exec(batch);
    EXPECT_TRUE(ran.has_value()) << ran.error().describe();
  }
  EXPECT_TRUE(db.exec(R"SQL(
    INSERT INTO backup_import_provenance(id, archive_id, archive_sha256, source_app_version, source_schema_version, snapshot_created_at_ms, source_platform, source_architecture, source_os_version, source_accounts_json, imported_at_ms, operation_mode)
      VALUES ('p1', 'a1', printf('%064d', 0), '1', 272, 1, 'linux', 'x86_64', '12', '[]', 2, 'add_data_merge'),
             ('p2', 'a2', printf('%064d', 0), '1', 272, 1, 'linux', 'x86_64', '12', '[]', 2, 'add_data_merge');
    INSERT INTO backup_payload_content(sha256, byte_length, chunk_count)
      VALUES (printf('%064d', 1), 100, 1), (printf('%064d', 2), 50, 1);
  )SQL"));
  EXPECT_TRUE(db.exec("PRAGMA foreign_keys=ON"));
  return db;
}

constexpr const char* kUsage = "SELECT provenance_id, inline_bytes, chunk_bytes FROM backup_import_payload_usage ORDER BY 1";
constexpr const char* kDigests =
    "SELECT provenance_id, substr(sha256, 64), byte_length FROM backup_import_payload_digest ORDER BY 1, 2";

TEST(BackupPayloadUsage, CountsInlineBytesAndDistinctChunkDigests) {
  Connection db = open_payload_store();
  ASSERT_TRUE(db.exec(R"SQL(
    INSERT INTO backup_import_payload(id, provenance_id, source_table, source_key, codec_version, payload_state, original_row_json, remapped_references_json, recorded_at_ms) VALUES
      (1, 'p1', 'person_fact', 'k1', 1, 'historical_stale', '{"a":"é"}', '[]', 0),
      (2, 'p1', 'person_fact', 'k2', 1, 'historical_stale', '{"big":1}', '["x"]', 0),
      (3, 'p1', 'project', 'k1', 1, 'historical_stale', '{}', '[]', 0);
    INSERT INTO backup_import_payload_chunk_ref(provenance_id, source_table, source_key, row_encoding, sha256, byte_length, chunk_count) VALUES
      ('p1', 'person_fact', 'k2', 'typed_row_json_v1', printf('%064d', 1), 100, 1),
      ('p1', 'project', 'k1', 'typed_row_json_v1', printf('%064d', 1), 100, 1);
    INSERT INTO backup_import_payload_usage(provenance_id, inline_bytes, chunk_bytes) VALUES ('p1', 7, 7);
    INSERT INTO backup_import_payload_digest(provenance_id, sha256, byte_length) VALUES ('p2', printf('%064d', 2), 50);
  )SQL"));

  auto rebuilt = rebuild_backup_payload_usage(db);
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().describe();
  // p1: row 1 is inline (10 bytes of original row, "é" being two, plus 2 of
  // references); rows 2 and 3 are chunked (only their references, 5 + 2);
  // the shared digest counts once. p2 has nothing.
  EXPECT_EQ(query_rows(db, kUsage), "p1|19|100;p2|0|0;");
  EXPECT_EQ(query_rows(db, kDigests), "p1|1|100;");
  EXPECT_TRUE(db.autocommit());
}

TEST(BackupPayloadUsage, AFailedRecountLeavesTheStoredCountsAsTheyWere) {
  Connection db = open_payload_store();
  // Two references to one digest that disagree on its length: the digest
  // rows cannot be written.
  ASSERT_TRUE(db.exec(R"SQL(
    INSERT INTO backup_import_payload(id, provenance_id, source_table, source_key, codec_version, payload_state, original_row_json, remapped_references_json, recorded_at_ms) VALUES
      (1, 'p1', 'person_fact', 'k1', 1, 'historical_stale', '{}', '[]', 0),
      (2, 'p1', 'person_fact', 'k2', 1, 'historical_stale', '{}', '[]', 0);
    INSERT INTO backup_import_payload_chunk_ref(provenance_id, source_table, source_key, row_encoding, sha256, byte_length, chunk_count) VALUES
      ('p1', 'person_fact', 'k1', 'typed_row_json_v1', printf('%064d', 2), 50, 1),
      ('p1', 'person_fact', 'k2', 'typed_row_json_v1', printf('%064d', 2), 60, 1);
    INSERT INTO backup_import_payload_usage(provenance_id, inline_bytes, chunk_bytes) VALUES ('p1', 7, 7);
  )SQL"));
  const std::string usage_before = query_rows(db, kUsage);

  for (bool in_transaction : {false, true}) {
    SCOPED_TRACE(in_transaction ? "inside the caller's transaction" : "on its own");
    if (in_transaction) {
      ASSERT_TRUE(db.exec("BEGIN IMMEDIATE"));
    }
    auto rebuilt = rebuild_backup_payload_usage(db);
    ASSERT_FALSE(rebuilt.has_value());
    EXPECT_EQ(rebuilt.error().kind, StoreErrorKind::database_error);
    EXPECT_EQ(query_rows(db, kUsage), usage_before);
    EXPECT_EQ(query_rows(db, kDigests), "");
    // The savepoint is gone; the caller's transaction is still open.
    EXPECT_EQ(db.autocommit(), !in_transaction);
    if (in_transaction) {
      ASSERT_TRUE(db.exec("COMMIT"));
    }
  }
}

TEST(QuickAndForeignKeyCheck, RefusesForeignKeyViolations) {
  Connection db = open_payload_store();
  auto clean = check_quick_and_foreign_keys(db);
  EXPECT_TRUE(clean.has_value()) << clean.error().describe();

  ASSERT_TRUE(db.exec("PRAGMA foreign_keys=OFF"));
  ASSERT_TRUE(db.exec("INSERT INTO backup_import_entity_map(provenance_id, source_table, source_key, outcome) "
                      "VALUES ('missing', 't', 'k', 'imported')"));
  auto dangling = check_quick_and_foreign_keys(db);
  ASSERT_FALSE(dangling.has_value());
  EXPECT_EQ(dangling.error().kind, StoreErrorKind::schema_error);
}

TEST(ApprovalPreviewId, FindsThePreviewOfAnApproval) {
  Connection db = open_memory();
  ASSERT_TRUE(db.exec("CREATE TABLE ai_execution_approval(id TEXT PRIMARY KEY, preview_id TEXT NOT NULL);"
                      "INSERT INTO ai_execution_approval VALUES ('run-1', 'preview-1'), ('x'' OR ''1''=''1', 'p');"));
  EXPECT_EQ(approval_preview_id(db, "run-1").value(), std::optional<std::string>("preview-1"));
  EXPECT_EQ(approval_preview_id(db, "run-2").value(), std::nullopt);
  EXPECT_EQ(approval_preview_id(db, "x' OR '1'='1").value(), std::optional<std::string>("p"));
}

}  // namespace
}  // namespace velk::graph
