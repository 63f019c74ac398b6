// Constraints and triggers of the late creation batches: the backup import
// store, deleted owner accounts, and the contact projection's counters and
// generation counter.
#include "velk-graph/src/storage/migration/creation_batches_backup.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/migration/base_schema.h"
#include "velk-graph/src/storage/migration/creation_batches_sources.h"
#include "velk-graph/src/storage/migration/schema_probes.h"
#include "velk-graph/tests/support/base_schema_cases.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph {
namespace {

// Parents that later schema pieces own, reduced to the columns these batches
// reference.
constexpr const char* kStandIns = R"SQL(
CREATE TABLE IF NOT EXISTS backup_import_provenance (id TEXT NOT NULL PRIMARY KEY);
CREATE TABLE IF NOT EXISTS address_book_card (
  id INTEGER PRIMARY KEY,
  identity_id INTEGER NOT NULL,
  is_company INTEGER NOT NULL DEFAULT 0
);
)SQL";

StoreStatus build_schema(Connection& db) {
  if (auto s = db.exec("PRAGMA foreign_keys=OFF"); !s) return s;
  if (auto s = schema::run_base_schema(db); !s) return s;
  if (auto s = schema::run_source_creation_batches(db); !s) return s;
  if (auto s = db.exec(kStandIns); !s) return s;
  if (auto s = schema::run_backup_import_batches(db); !s) return s;
  if (auto s = schema::run_deleted_owner_account_batch(db); !s) return s;
  if (auto s = schema::run_contact_projection_count_batches(db); !s) return s;
  if (auto s = schema::run_contact_projection_generation_batch(db); !s) return s;
  return db.exec("PRAGMA foreign_keys=ON");
}

class CreationBatchesBackup : public test::BaseSchemaDatabase {
 protected:
  const char* seed() const override {
    return R"SQL(
INSERT INTO person(id, public_id, kind, created_at, updated_at) VALUES
  (1, 'p1', 'contact', 0, 0), (2, 'p2', 'contact', 0, 0), (3, 'p3', 'contact', 0, 0);
INSERT INTO backup_import_provenance(id) VALUES ('prov');
INSERT INTO backup_payload_content(sha256, byte_length, chunk_count) VALUES (printf('%064d', 0), 3, 1);
INSERT INTO backup_payload_content_chunk(sha256, ordinal, data) VALUES (printf('%064d', 0), 0, x'010203');
INSERT INTO backup_archived_analysis_row(id, source_workspace_id, source_table, source_row_key, codec_version,
  original_row_sha256, original_row_bytes, original_row_chunks, recorded_at_utc_ms)
  VALUES (1, 'ws', 'intelligence_gmail_verifier_job_pin', 'k1', 1, printf('%064d', 0), 10, 1, 0);
)SQL";
  }

  void SetUp() override {
    auto opened = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(opened.has_value()) << opened.error().describe();
    db = std::move(*opened);
    auto built = build_schema(db);
    ASSERT_TRUE(built.has_value()) << built.error().describe();
    ASSERT_EQ(db.query_int64("PRAGMA foreign_keys").value_or(0), 1);
    auto seeded = db.exec(seed());
    ASSERT_TRUE(seeded.has_value()) << seeded.error().describe();
  }
};

// Statement texts built at compile time: a projection row of a person with the
// given tier and service flag; a history row; a lineage row.
#define PROJECTION(person, tier, service)                                                                         \
  "INSERT INTO contact_projection(person_id, public_id, external_id, label, tier, direct_count, group_count,"    \
  " shared_group_count, owner_active_group_count, contactability, strength, is_service) VALUES (" person ", 'p'" \
  " || " person ", 'x', 'Ann', '" tier "', 0, 0, 0, 0, 0, 0.5, " service ");"

constexpr const char* kCounts = "SELECT tier, is_service, row_count FROM contact_projection_count ORDER BY 1, 2";
constexpr const char* kGeneration = "SELECT id, generation FROM contact_projection_generation";

#define HISTORY(provenance, table, key, refs)                                                                  \
  "INSERT INTO backup_import_history(provenance_id, source_table, source_key, source_row_json,"                \
  " remapped_references_json, reference_codec_version, recorded_at_ms) VALUES ('" provenance "', '" table "', '" \
  key "', '{}', '" refs "', 1, 0);"

#define LINEAGE(carrier, workspace)                                                                             \
  "INSERT INTO backup_import_lineage(carrier_provenance_id, source_workspace_id, source_workspace_namespace,"   \
  " source_carrier_provenance_id, source_provenance_id, source_table, source_key, codec_version,"               \
  " original_row_json, source_metadata_json, remapped_references_json, recorded_at_ms) VALUES (" carrier ", " \
  workspace ", 'ns', 'c', 'p', 'backup_import_history', 'k', 1, '{}', '{}', '[]', 0);"

TEST_F(CreationBatchesBackup, ConstraintsAndTriggers) {
  const test::SchemaCase cases[] = {
      // Counters per (tier, is_service).
      {"two rows with the same tier and flag share one counter",
       PROJECTION("1", "direct", "0") PROJECTION("2", "direct", "0"), nullptr, kCounts, "direct|0|2;"},
      {"a tier change moves one count",
       PROJECTION("1", "direct", "0") PROJECTION("2", "direct", "0")
       "UPDATE contact_projection SET tier = 'observed' WHERE person_id = 2;",
       nullptr, kCounts, "direct|0|1;observed|0|1;"},
      {"a service flag change moves one count",
       PROJECTION("1", "direct", "0") "UPDATE contact_projection SET is_service = 1;", nullptr, kCounts,
       "direct|0|0;direct|1|1;"},
      {"an update that keeps tier and flag leaves the counts",
       PROJECTION("1", "direct", "0") "UPDATE contact_projection SET tier = 'direct', strength = 0.9;", nullptr,
       kCounts, "direct|0|1;"},
      {"a delete subtracts one",
       PROJECTION("1", "group_interacted", "1") PROJECTION("2", "group_interacted", "1")
       "DELETE FROM contact_projection WHERE person_id = 1;",
       nullptr, kCounts, "group_interacted|1|1;"},
      {"a cascaded delete of the person is counted too",
       PROJECTION("1", "direct", "0") "DELETE FROM person WHERE id = 1;", nullptr, kCounts, "direct|0|0;"},
      {"the service flag is 0 or 1", PROJECTION("1", "direct", "2"), "CHECK constraint failed"},
      {"a counter never goes below zero",
       "INSERT INTO contact_projection_count(tier, is_service, row_count) VALUES ('direct', 0, -1)",
       "CHECK constraint failed"},

      // Generation counter.
      {"the first change creates generation 1", PROJECTION("1", "direct", "0"), nullptr, kGeneration, "1|1;"},
      {"every insert, update and delete raises the generation",
       PROJECTION("1", "direct", "0") PROJECTION("2", "observed", "0")
       "UPDATE contact_projection SET label = 'Bo' WHERE person_id = 1;"
       "UPDATE contact_projection SET label = label;"
       "DELETE FROM contact_projection WHERE person_id = 2;",
       nullptr, kGeneration, "1|6;"},
      {"the generation row is the only row",
       "INSERT INTO contact_projection_generation(id, generation) VALUES (2, 1)", "CHECK constraint failed"},
      {"the generation is an integer",
       "INSERT INTO contact_projection_generation(id, generation) VALUES (1, 1.5)", "CHECK constraint failed"},

      // Deleted owner accounts hold lower-case hex digests of 64 characters.
      {"a lower-case hex digest is kept",
       "INSERT INTO deleted_owner_account(digest) VALUES (hex(zeroblob(27)) || 'abcdef0189')", nullptr,
       "SELECT length(digest) FROM deleted_owner_account", "64;"},
      {"a 63-character digest is refused",
       "INSERT INTO deleted_owner_account(digest) VALUES (substr(printf('%064d', 0), 2))", "CHECK constraint failed"},
      {"a 65-character digest is refused", "INSERT INTO deleted_owner_account(digest) VALUES (printf('%065d', 0))",
       "CHECK constraint failed"},
      {"an upper-case hex digit is refused",
       "INSERT INTO deleted_owner_account(digest) VALUES (printf('%063d', 0) || 'A')", "CHECK constraint failed"},
      {"a non-hex letter is refused", "INSERT INTO deleted_owner_account(digest) VALUES (printf('%063d', 0) || 'g')",
       "CHECK constraint failed"},

      // Archived analysis rows are immutable.
      {"updating an archived analysis row aborts", "UPDATE backup_archived_analysis_row SET recorded_at_utc_ms = 1",
       "immutable archived analysis row", "SELECT recorded_at_utc_ms FROM backup_archived_analysis_row", "0;"},
      {"deleting an archived analysis row aborts", "DELETE FROM backup_archived_analysis_row",
       "immutable archived analysis row", "SELECT count(*) FROM backup_archived_analysis_row", "1;"},
      {"an archived row of another table is refused",
       "INSERT INTO backup_archived_analysis_row(source_workspace_id, source_table, source_row_key, codec_version,"
       " original_row_sha256, original_row_bytes, original_row_chunks, recorded_at_utc_ms)"
       " VALUES ('ws', 'message', 'k2', 1, printf('%064d', 0), 10, 1, 0)",
       "CHECK constraint failed"},

      // Import history.
      {"a history row of a known provenance is kept", HISTORY("prov", "person", "1", "[]"), nullptr,
       "SELECT source_table, source_key FROM backup_import_history", "person|1;"},
      {"a history row needs its provenance", HISTORY("nope", "person", "1", "[]"), "FOREIGN KEY constraint failed"},
      {"one history row per source row",
       HISTORY("prov", "cannot_link", "1", "[]") HISTORY("prov", "cannot_link", "1", "[]"),
       "UNIQUE constraint failed"},
      {"history of a table outside the list is refused", HISTORY("prov", "message", "1", "[]"),
       "CHECK constraint failed"},
      {"remapped references are a JSON array", HISTORY("prov", "person", "1", "{}"), "CHECK constraint failed"},
      {"deleting a provenance removes its history and lineage",
       HISTORY("prov", "person", "1", "[]") LINEAGE("'prov'", "NULL") "DELETE FROM backup_import_provenance;",
       nullptr, "SELECT (SELECT count(*) FROM backup_import_history), (SELECT count(*) FROM backup_import_lineage)",
       "0|0;"},

      // Import lineage.
      {"a lineage row without a source workspace id is kept", LINEAGE("'prov'", "NULL"), nullptr,
       "SELECT count(*) FROM backup_import_lineage", "1;"},
      {"an empty source workspace id is refused", LINEAGE("'prov'", "''"), "CHECK constraint failed"},
      {"a carrier provenance id over 128 bytes is refused", LINEAGE("printf('%0129d', 0)", "NULL"),
       "CHECK constraint failed"},

      // Payload contents.
      {"a content digest is lower-case hex",
       "INSERT INTO backup_payload_content(sha256, byte_length, chunk_count) VALUES (printf('%063d', 0) || 'F', 1, 1)",
       "CHECK constraint failed"},
      {"an empty content is refused",
       "INSERT INTO backup_payload_content(sha256, byte_length, chunk_count) VALUES (printf('%064d', 1), 0, 1)",
       "CHECK constraint failed"},
      {"a chunk needs its content",
       "INSERT INTO backup_payload_content_chunk(sha256, ordinal, data) VALUES (printf('%064d', 1), 0, x'01')",
       "FOREIGN KEY constraint failed"},
      {"chunk ordinals end at 399",
       "INSERT INTO backup_payload_content_chunk(sha256, ordinal, data) VALUES (printf('%064d', 0), 400, x'01')",
       "CHECK constraint failed"},
      {"deleting a content removes its chunks", "DELETE FROM backup_payload_content", nullptr,
       "SELECT count(*) FROM backup_payload_content_chunk", "0;"},
      {"a staged chunk is not empty",
       "INSERT INTO backup_payload_chunk_stage(writer_id, ordinal, data) VALUES ('w', 0, x'')",
       "CHECK constraint failed"},
  };
  run_cases(cases);
}

// The counters start from the rows already present, and the projection table
// of the earlier batch gets its service flag here when it lacks one.
TEST(CreationBatchesBackupCounts, FillFromPresentRowsAndAddTheServiceFlagOnce) {
  struct Case {
    const char* what;
    bool flag_already_present;
  };
  for (auto c : {Case{"flag added here", false}, Case{"flag already present", true}}) {
    SCOPED_TRACE(c.what);
    auto opened = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(opened.has_value());
    Connection db = std::move(*opened);
    ASSERT_TRUE(db.exec("PRAGMA foreign_keys=OFF"));
    ASSERT_TRUE(schema::run_base_schema(db));
    ASSERT_TRUE(schema::run_source_creation_batches(db));
    ASSERT_TRUE(db.exec(kStandIns));
    if (c.flag_already_present) {
      ASSERT_TRUE(db.exec(schema::kContactProjectionServiceColumn));
    }
    ASSERT_EQ(table_has_column(db, "contact_projection", "is_service"), c.flag_already_present);
    ASSERT_TRUE(db.exec(
        "INSERT INTO contact_projection(person_id, public_id, external_id, label, tier, direct_count, group_count,"
        " shared_group_count, owner_active_group_count, contactability, strength) VALUES"
        " (1, 'p1', 'x', 'A', 'direct', 0, 0, 0, 0, 0, 0), (2, 'p2', 'x', 'B', 'direct', 0, 0, 0, 0, 0, 0),"
        " (3, 'p3', 'x', 'C', 'observed', 0, 0, 0, 0, 0, 0)"));
    auto done = schema::run_contact_projection_count_batches(db);
    ASSERT_TRUE(done.has_value()) << done.error().describe();
    EXPECT_EQ(test::query_rows(db, kCounts), "direct|0|2;observed|0|1;");
    auto columns = table_columns(db, "contact_projection");
    ASSERT_TRUE(columns.has_value());
    auto is_flag = [](const ColumnInfo& column) { return column.name == "is_service"; };
    EXPECT_EQ(std::count_if(columns->begin(), columns->end(), is_flag), 1);
  }
}

}  // namespace
}  // namespace velk::graph
