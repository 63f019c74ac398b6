#include "velk-graph/src/storage/migration/creation_batches_sources.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/migration/base_schema.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph {
namespace {

// Parent rows the cases hang off, written with foreign keys on. Digests are
// random 64-character texts, so two of them never collide.
constexpr const char* kSeed = R"SQL(
INSERT INTO source_account(id, external_id, owner_label, created_at) VALUES (1, 'acct', 'Owner', 0);
INSERT INTO person(id, public_id, kind, created_at, updated_at) VALUES (1, 'p1', 'contact', 0, 0);
INSERT INTO source_identity(id, public_id, account_id, external_id, person_id) VALUES (1, 'i1', 1, 'x1', 1);
INSERT INTO artifact_blob(id, byte_size, state, created_at) VALUES ('a1', 0, 'ready', 0);
INSERT INTO chat(id, public_id, account_id, external_id, kind) VALUES (1, 'c1', 1, 'chat1', 'private');
INSERT INTO source_change_state(id, seq) VALUES ('default', 0);
INSERT INTO identity_resolution_state(id, revision) VALUES ('default', 0);
INSERT INTO identity_attribute_observation(id, identity_id, field, value, provenance, recorded_at, observation_key)
  VALUES (1, 1, 'display_name', 'Ann', 'live', 0, 'k1');
INSERT INTO source_artifact_file(artifact_id, file_name, file_kind) VALUES ('a1', 'connections.csv', 'csv');
INSERT INTO source_artifact_row(id, artifact_id, account_id, file_name, row_number, fields_json, semantic_kind)
  VALUES (1, 'a1', 1, 'connections.csv', 1, '{}', 'connection');
INSERT INTO gmail_import_run(id, account_id, source_key, source_size, parser_version, classifier_version, state,
  prefix_digest, created_at) VALUES ('r1', 1, hex(randomblob(32)), 100, 1, 1, 'running', hex(randomblob(32)), 0);
INSERT INTO gmail_mail(id, account_id, stable_key, body_digest, created_at)
  VALUES (1, 1, hex(randomblob(32)), hex(randomblob(32)), 0);
INSERT INTO gmail_mail_revision(id, mail_id, raw_digest, subject, body_text, headers_json, labels_json,
  review_reasons_json, attachment_parts, classifier_version, recorded_at)
  VALUES (7, 1, hex(randomblob(32)), 'Quarterly report', 'numbers attached', '[]', '[]', '[]', 0, 1, 0);
INSERT INTO vcard_book(account_id, label, created_at) VALUES (1, 'Phone', 0);
INSERT INTO vcard_import_run(id, account_id, selection_key, source_digest, source_bytes, files, cards, quarantined,
  new_contacts, new_revisions, created_at)
  VALUES ('v1', 1, hex(randomblob(32)), hex(randomblob(32)), 10, 1, 1, 0, 1, 1, 0);
INSERT INTO vcard_contact(id, account_id, stable_key, identity_id, created_at) VALUES (1, 1, hex(randomblob(32)), 1, 0);
INSERT INTO vcard_contact_revision(id, contact_id, raw_digest, properties_json, recorded_at)
  VALUES (1, 1, hex(randomblob(32)), '[]', 0);
INSERT INTO whatsapp_call(account_id, external_id, state, content_hash) VALUES (1, 'call1', 'missed', hex(randomblob(32)));
INSERT INTO whatsapp_call_artifact_observation(account_id, external_id, artifact_id) VALUES (1, 'call1', 'a1');
)SQL";

constexpr const char* kRevision = "SELECT revision FROM contact_projection_revision";
constexpr const char* kQuarterly =
    "SELECT rowid FROM gmail_mail_search_fts WHERE gmail_mail_search_fts MATCH 'quarterly' ORDER BY rowid";

constexpr const char* kObservation =
    "INSERT INTO gmail_import_observation(run_id, ordinal, kind, envelope_offset, end_offset, mail_id, revision_id, "
    "reason_json) VALUES ('r1', 1, ";
constexpr const char* kCardObservation =
    "INSERT INTO vcard_card_observation(run_id, member_name, ordinal, start_offset, end_offset, kind, contact_id, "
    "revision_id, groups_json) VALUES ('v1', 'all.vcf', 1, 0, 10, ";
constexpr const char* kGap =
    "INSERT INTO live_export_gap(account_id, chat_external_id, gap_after, gap_before, next_before, state, peer_kind, "
    "peer_id, chat_kind, updated_at) VALUES (1, 'chat1', ";

struct Case {
  const char* name;
  std::string sql;
  const char* error;  // text the engine error must contain; nullptr: must succeed
  const char* check;  // query read afterwards (also after a refusal)
  const char* rows;   // its rows, as test::query_rows shows them
};

class SourceCreationBatches : public ::testing::Test {
 protected:
  // A new in-memory workspace: base text and these batches built with foreign
  // keys off, as the schema runner does, then foreign keys on for the case.
  void open_fresh() {
    auto opened = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(opened.has_value());
    db = std::move(*opened);
    ASSERT_TRUE(db.exec("PRAGMA foreign_keys=OFF"));
    auto base = schema::run_base_schema(db);
    ASSERT_TRUE(base) << base.error().describe();
    auto batches = schema::run_source_creation_batches(db);
    ASSERT_TRUE(batches) << batches.error().describe();
    ASSERT_TRUE(db.exec("PRAGMA foreign_keys=ON"));
  }

  Connection db;
};

TEST_F(SourceCreationBatches, ConstraintsAndTriggers) {
  const std::string obs = kObservation;
  const std::string card = kCardObservation;
  const std::string gap = kGap;
  const Case cases[] = {
      // The projection revision: one 'default' row at 0, raised by each change its triggers watch.
      {"fresh revision row", "", nullptr, "SELECT id, revision FROM contact_projection_revision", "default|0;"},
      {"second revision row", "INSERT INTO contact_projection_revision VALUES ('other', 0)",
       "CHECK constraint failed: id = 'default'", kRevision, "0;"},
      {"duplicate revision row", "INSERT INTO contact_projection_revision VALUES ('default', 0)",
       "UNIQUE constraint failed", kRevision, "0;"},
      // A seq change also raises the identity revision (a base trigger), which
      // raises the projection revision a second time.
      {"source seq change", "UPDATE source_change_state SET seq = seq + 1", nullptr,
       "SELECT p.revision, i.revision FROM contact_projection_revision p, identity_resolution_state i", "2|1;"},
      {"source seq unchanged", "UPDATE source_change_state SET seq = seq, covered_seq = 1", nullptr, kRevision, "0;"},
      {"identity revision change", "UPDATE identity_resolution_state SET revision = 5", nullptr, kRevision, "1;"},
      {"identity revision unchanged", "UPDATE identity_resolution_state SET revision = 0", nullptr, kRevision, "0;"},
      {"derived layer insert, update, delete",
       "INSERT INTO derived_layer_state(layer, version, rows_written, rebuilt_at) VALUES ('interaction_edge', 1, 0, 0);"
       "UPDATE derived_layer_state SET version = 2;"
       "DELETE FROM derived_layer_state",
       nullptr, kRevision, "3;"},
      {"other derived layer",
       "INSERT INTO derived_layer_state(layer, version, rows_written, rebuilt_at) VALUES ('profile', 1, 0, 0);"
       "UPDATE derived_layer_state SET version = 2;"
       "DELETE FROM derived_layer_state",
       nullptr, kRevision, "0;"},
      {"owner display name",
       "INSERT INTO identity_attribute_observation(identity_id, field, value, provenance, recorded_at, observation_key) "
       "VALUES (1, 'display_name', 'Annie', 'owner', 0, 'k2')",
       nullptr, kRevision, "1;"},
      {"owner name of another field",
       "INSERT INTO identity_attribute_observation(identity_id, field, value, provenance, recorded_at, observation_key) "
       "VALUES (1, 'job_title', 'Chef', 'owner', 0, 'k2')",
       nullptr, kRevision, "0;"},
      {"display name choice insert, move away, delete",
       "INSERT INTO person_owner_choice(person_id, field, attribute_observation_id, created_at) "
       "VALUES (1, 'display_name', 1, 0);"
       "UPDATE person_owner_choice SET field = 'organization';"
       "DELETE FROM person_owner_choice",
       nullptr, kRevision, "2;"},

      // Gmail full text follows revisions: same rowid on insert, gone on delete (also by cascade).
      {"revision insert indexed",
       "INSERT INTO gmail_mail_revision(id, mail_id, raw_digest, subject, body_text, headers_json, labels_json, "
       "review_reasons_json, attachment_parts, classifier_version, recorded_at) "
       "VALUES (8, 1, hex(randomblob(32)), 'Second quarterly', 'more', '[]', '[]', '[]', 0, 1, 0)",
       nullptr, kQuarterly, "7;8;"},
      {"revision delete unindexed", "DELETE FROM gmail_mail_revision WHERE id = 7", nullptr, kQuarterly, ""},
      {"mail delete cascades to the index", "DELETE FROM gmail_mail WHERE id = 1", nullptr,
       "SELECT count(*) FROM gmail_mail_search_fts WHERE gmail_mail_search_fts MATCH 'numbers'", "0;"},
      {"revision headers not an array",
       "INSERT INTO gmail_mail_revision(mail_id, raw_digest, body_text, headers_json, labels_json, review_reasons_json, "
       "attachment_parts, classifier_version, recorded_at) VALUES (1, hex(randomblob(32)), '', '{}', '[]', '[]', 0, 1, 0)",
       "CHECK constraint failed: json_valid(headers_json)", kQuarterly, "7;"},

      // Gmail import observations and runs.
      {"mail observation without mail", obs + "'mail', 0, 10, NULL, 7, '[]')",
       "CHECK constraint failed: kind != 'mail'", "SELECT count(*) FROM gmail_import_observation", "0;"},
      {"mail observation without revision", obs + "'mail', 0, 10, 1, NULL, '[]')",
       "CHECK constraint failed: kind != 'mail'", "SELECT count(*) FROM gmail_import_observation", "0;"},
      {"mail observation complete", obs + "'mail', 0, 10, 1, 7, '[]')", nullptr,
       "SELECT count(*) FROM gmail_import_observation", "1;"},
      {"quarantined observation with mail", obs + "'quarantined', 0, 10, 1, NULL, '[]')",
       "CHECK constraint failed: kind != 'quarantined'", "SELECT count(*) FROM gmail_import_observation", "0;"},
      {"quarantined observation without mail", obs + "'quarantined', 0, 10, NULL, NULL, '[\"bad_header\"]')", nullptr,
       "SELECT count(*) FROM gmail_import_observation", "1;"},
      {"observation ends before it starts", obs + "'skipped', 10, 10, NULL, NULL, '[]')",
       "CHECK constraint failed: end_offset > envelope_offset", "SELECT count(*) FROM gmail_import_observation", "0;"},
      {"run complete without completed_at", "UPDATE gmail_import_run SET state = 'complete'",
       "CHECK constraint failed: (state = 'complete') = (completed_at IS NOT NULL)", "SELECT state FROM gmail_import_run",
       "running;"},
      {"run running with completed_at", "UPDATE gmail_import_run SET completed_at = 5",
       "CHECK constraint failed: (state = 'complete')", "SELECT state FROM gmail_import_run", "running;"},
      {"run completes", "UPDATE gmail_import_run SET state = 'complete', completed_at = 5", nullptr,
       "SELECT state, completed_at FROM gmail_import_run", "complete|5;"},
      {"run reads past its source", "UPDATE gmail_import_run SET next_offset = 101",
       "CHECK constraint failed: next_offset <= source_size", "SELECT next_offset FROM gmail_import_run", "0;"},

      // Source artifact rows hang off their file.
      {"row without its file",
       "INSERT INTO source_artifact_row(artifact_id, account_id, file_name, row_number, fields_json, semantic_kind) "
       "VALUES ('a1', 1, 'missing.csv', 1, '{}', 'connection')",
       "FOREIGN KEY constraint failed", "SELECT count(*) FROM source_artifact_row", "1;"},
      {"row fields not an object",
       "INSERT INTO source_artifact_row(artifact_id, account_id, file_name, row_number, fields_json, semantic_kind) "
       "VALUES ('a1', 1, 'connections.csv', 2, '[]', 'connection')",
       "CHECK constraint failed: json_valid(fields_json)", "SELECT count(*) FROM source_artifact_row", "1;"},
      {"file delete removes rows", "DELETE FROM source_artifact_file", nullptr, "SELECT count(*) FROM source_artifact_row",
       "0;"},
      {"artifact delete removes files, rows and call observations", "DELETE FROM artifact_blob", nullptr,
       "SELECT (SELECT count(*) FROM source_artifact_file) + (SELECT count(*) FROM source_artifact_row) + "
       "(SELECT count(*) FROM whatsapp_call_artifact_observation)",
       "0;"},

      // vCard card observations: a card has both contact and revision, a quarantined card neither.
      {"card without revision", card + "'card', 1, NULL, '[]')", "CHECK constraint failed: (kind='card')",
       "SELECT count(*) FROM vcard_card_observation", "0;"},
      {"quarantined card with contact and revision", card + "'quarantined', 1, 1, '[]')",
       "CHECK constraint failed: (kind='card')", "SELECT count(*) FROM vcard_card_observation", "0;"},
      {"card", card + "'card', 1, 1, '[\"Friends\"]')", nullptr, "SELECT count(*) FROM vcard_card_observation", "1;"},
      {"quarantined card", card + "'quarantined', NULL, NULL, '[]')", nullptr,
       "SELECT count(*) FROM vcard_card_observation", "1;"},

      // Workspace security and WhatsApp defaults.
      {"security defaults", "INSERT INTO workspace_security(id, enhanced_lock_enabled) VALUES ('default', 0)", nullptr,
       "SELECT auto_lock_minutes FROM workspace_security", "15;"},
      {"security odd lock time",
       "INSERT INTO workspace_security(id, enhanced_lock_enabled, auto_lock_minutes) VALUES ('default', 0, 10)",
       "CHECK constraint failed: auto_lock_minutes IN (5, 15, 30)", "SELECT count(*) FROM workspace_security", "0;"},
      {"call delete removes its artifact observations", "DELETE FROM whatsapp_call WHERE external_id = 'call1'", nullptr,
       "SELECT count(*) FROM whatsapp_call_artifact_observation", "0;"},
      {"call kinds default to unknown", "", nullptr, "SELECT call_kind, direction FROM whatsapp_call",
       "unknown|unknown;"},

      // Archive ranges and live export gaps.
      {"range upside down",
       "INSERT INTO archive_chat_range(chat_id, artifact_id, min_message_id, max_message_id) VALUES (1, 'a1', 5, 4)",
       "CHECK constraint failed: min_message_id <= max_message_id", "SELECT count(*) FROM archive_chat_range", "0;"},
      {"gap with peer", gap + "10, 20, 20, 'open', 'user', 42, 'private', 0)", nullptr,
       "SELECT pages_read, run_pages FROM live_export_gap", "0|0;"},
      {"gap without peer", gap + "10, 20, 15, 'open', NULL, NULL, NULL, 0)", nullptr,
       "SELECT count(*) FROM live_export_gap", "1;"},
      {"empty gap", gap + "10, 10, 10, 'open', NULL, NULL, NULL, 0)", "CHECK constraint failed: gap_after < gap_before",
       "SELECT count(*) FROM live_export_gap", "0;"},
      {"gap cursor at its lower end", gap + "10, 20, 10, 'open', NULL, NULL, NULL, 0)",
       "CHECK constraint failed: next_before > gap_after", "SELECT count(*) FROM live_export_gap", "0;"},
      {"gap peer kind without peer id", gap + "10, 20, 20, 'open', 'user', NULL, 'private', 0)",
       "CHECK constraint failed: (peer_kind IS NULL) = (peer_id IS NULL)", "SELECT count(*) FROM live_export_gap", "0;"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_fresh();
    if (HasFatalFailure()) return;
    auto seeded = db.exec(kSeed);
    ASSERT_TRUE(seeded) << seeded.error().describe();
    auto done = db.exec(c.sql);
    if (c.error == nullptr) {
      EXPECT_TRUE(done) << done.error().describe();
    } else if (done) {
      ADD_FAILURE() << "accepted; expected: " << c.error;
    } else {
      EXPECT_NE(done.error().describe().find(c.error), std::string::npos) << done.error().describe();
    }
    EXPECT_EQ(test::query_rows(db, c.check), c.rows);
  }
}

}  // namespace
}  // namespace velk::graph
