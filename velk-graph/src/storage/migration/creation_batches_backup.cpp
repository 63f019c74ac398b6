// Late creation batches. Schema text is a file format: later steps find and
// replace fragments of these CREATE texts, so change them only together with
// a migration.
#include "velk-graph/src/storage/migration/creation_batches_backup.h"

#include <array>

#include "velk-graph/src/storage/migration/schema_probes.h"

namespace velk::graph::schema {

const std::string_view kBackupImportHistoryBatch = R"SQL(CREATE TABLE IF NOT EXISTS backup_import_history (
  id INTEGER PRIMARY KEY,
  provenance_id TEXT NOT NULL REFERENCES backup_import_provenance(id) ON DELETE CASCADE,
  source_table TEXT NOT NULL CHECK(source_table IN ( 'person','person_identity_link','merge_event','merge_candidate','cannot_link', 'person_redirect','person_owner_choice','account_observation_override', 'relationship_context_override' )),
  source_key TEXT NOT NULL CHECK(length(source_key) BETWEEN 1 AND 256),
  source_row_json TEXT NOT NULL CHECK(json_valid(source_row_json) AND length(CAST(source_row_json AS BLOB)) <= 131072),
  remapped_references_json TEXT NOT NULL CHECK(json_valid(remapped_references_json) AND json_type(remapped_references_json) = 'array' AND length(CAST(remapped_references_json AS BLOB)) <= 65536),
  reference_codec_version INTEGER NOT NULL CHECK(reference_codec_version = 1),
  recorded_at_ms INTEGER NOT NULL CHECK(recorded_at_ms >= 0),
  UNIQUE (provenance_id, source_table, source_key)
);
CREATE INDEX IF NOT EXISTS backup_import_history_page ON backup_import_history(provenance_id, id);
)SQL";

const std::string_view kBackupImportLineageBatch = R"SQL(CREATE TABLE IF NOT EXISTS backup_import_lineage (
  id INTEGER PRIMARY KEY,
  carrier_provenance_id TEXT NOT NULL CHECK(length(CAST(carrier_provenance_id AS BLOB)) BETWEEN 1 AND 128) REFERENCES backup_import_provenance(id) ON DELETE CASCADE,
  source_workspace_id TEXT CHECK(source_workspace_id IS NULL OR length(CAST(source_workspace_id AS BLOB)) BETWEEN 1 AND 256),
  source_workspace_namespace TEXT NOT NULL CHECK(length(CAST(source_workspace_namespace AS BLOB)) BETWEEN 1 AND 261),
  source_carrier_provenance_id TEXT NOT NULL CHECK(length(CAST(source_carrier_provenance_id AS BLOB)) BETWEEN 1 AND 256),
  source_provenance_id TEXT NOT NULL CHECK(length(CAST(source_provenance_id AS BLOB)) BETWEEN 1 AND 256),
  source_table TEXT NOT NULL CHECK(source_table IN ( 'backup_import_provenance','backup_import_entity_map', 'backup_import_history','backup_import_payload' )),
  source_key TEXT NOT NULL CHECK(length(CAST(source_key AS BLOB)) BETWEEN 1 AND 256),
  codec_version INTEGER NOT NULL CHECK(codec_version = 1),
  original_row_json TEXT NOT NULL CHECK(json_valid(original_row_json) AND length(CAST(original_row_json AS BLOB)) <= 16777216),
  source_metadata_json TEXT NOT NULL CHECK(json_valid(source_metadata_json) AND length(CAST(source_metadata_json AS BLOB)) <= 524288),
  remapped_references_json TEXT NOT NULL CHECK(json_valid(remapped_references_json) AND json_type(remapped_references_json) = 'array' AND length(CAST(remapped_references_json AS BLOB)) <= 65536),
  recorded_at_ms INTEGER NOT NULL CHECK(recorded_at_ms >= 0),
  UNIQUE (carrier_provenance_id, source_workspace_namespace, source_carrier_provenance_id, source_provenance_id, source_table, source_key)
);
CREATE INDEX IF NOT EXISTS backup_import_lineage_page ON backup_import_lineage(carrier_provenance_id, id);
)SQL";

const std::string_view kBackupPayloadContentBatch = R"SQL(CREATE TABLE IF NOT EXISTS backup_payload_content (
  sha256 TEXT PRIMARY KEY CHECK(length(sha256)=64 AND sha256 NOT GLOB '*[^0-9a-f]*'),
  byte_length INTEGER NOT NULL CHECK(byte_length BETWEEN 1 AND 419430400),
  chunk_count INTEGER NOT NULL CHECK(chunk_count BETWEEN 1 AND 400)
);
CREATE TABLE IF NOT EXISTS backup_payload_content_chunk (
  sha256 TEXT NOT NULL REFERENCES backup_payload_content(sha256) ON DELETE CASCADE,
  ordinal INTEGER NOT NULL CHECK(ordinal BETWEEN 0 AND 399),
  data BLOB NOT NULL CHECK(length(data) BETWEEN 1 AND 1048576),
  PRIMARY KEY (sha256, ordinal)
);
CREATE TABLE IF NOT EXISTS backup_payload_chunk_stage (
  writer_id TEXT NOT NULL,
  ordinal INTEGER NOT NULL CHECK(ordinal BETWEEN 0 AND 399),
  data BLOB NOT NULL CHECK(length(data) BETWEEN 1 AND 1048576),
  PRIMARY KEY (writer_id, ordinal)
);
)SQL";

const std::string_view kBackupArchivedAnalysisRowBatch = R"SQL(CREATE TABLE IF NOT EXISTS backup_archived_analysis_row (
  id INTEGER PRIMARY KEY,
  source_workspace_id TEXT NOT NULL CHECK(length(source_workspace_id) BETWEEN 1 AND 64),
  source_table TEXT NOT NULL CHECK(source_table IN ( 'intelligence_gmail_semantic_proof_v2', 'intelligence_gmail_claim_confirmation_v1', 'intelligence_gmail_claim_verification_attempt', 'intelligence_gmail_window_attempt_v2', 'intelligence_gmail_verifier_job_pin', 'intelligence_gmail_window_verifier_pin_v2' )),
  source_row_key TEXT NOT NULL CHECK(length(CAST(source_row_key AS BLOB)) BETWEEN 1 AND 256),
  codec_version INTEGER NOT NULL CHECK(codec_version = 1),
  original_row_sha256 TEXT NOT NULL CHECK(length(original_row_sha256) = 64),
  original_row_bytes INTEGER NOT NULL CHECK(original_row_bytes BETWEEN 1 AND 67108864),
  original_row_chunks INTEGER NOT NULL CHECK(original_row_chunks BETWEEN 1 AND 64),
  recorded_at_utc_ms INTEGER NOT NULL CHECK(recorded_at_utc_ms >= 0),
  UNIQUE (source_workspace_id, source_table, source_row_key, original_row_sha256)
);
CREATE INDEX IF NOT EXISTS backup_archived_analysis_page ON backup_archived_analysis_row(source_workspace_id, source_table, source_row_key, original_row_sha256);
CREATE TRIGGER backup_archived_analysis_immutable_update BEFORE UPDATE ON backup_archived_analysis_row
BEGIN
  SELECT RAISE(ABORT, 'immutable archived analysis row');
END;
CREATE TRIGGER backup_archived_analysis_immutable_delete BEFORE DELETE ON backup_archived_analysis_row
BEGIN
  SELECT RAISE(ABORT, 'immutable archived analysis row');
END;
)SQL";

const std::string_view kDeletedOwnerAccountBatch = R"SQL(CREATE TABLE IF NOT EXISTS deleted_owner_account (
  digest TEXT NOT NULL PRIMARY KEY CHECK(length(digest) = 64 AND digest NOT GLOB '*[^0-9a-f]*')
) WITHOUT ROWID;
)SQL";

const std::string_view kContactProjectionCountBatch = R"SQL(CREATE TABLE contact_projection_count (
  tier TEXT NOT NULL,
  is_service INTEGER NOT NULL,
  row_count INTEGER NOT NULL CHECK(row_count >= 0),
  PRIMARY KEY (tier, is_service)
);
CREATE TRIGGER contact_projection_count_insert AFTER INSERT ON contact_projection
BEGIN
  INSERT INTO contact_projection_count(tier, is_service, row_count) VALUES(NEW.tier, NEW.is_service, 1) ON CONFLICT(tier, is_service) DO UPDATE SET row_count = row_count + 1;
END;
CREATE TRIGGER contact_projection_count_delete AFTER DELETE ON contact_projection
BEGIN
  UPDATE contact_projection_count SET row_count = row_count - 1 WHERE tier = OLD.tier AND is_service = OLD.is_service;
END;
CREATE TRIGGER contact_projection_count_update AFTER UPDATE OF tier, is_service ON contact_projection WHEN NEW.tier IS NOT OLD.tier OR NEW.is_service IS NOT OLD.is_service
BEGIN
  UPDATE contact_projection_count SET row_count = row_count - 1 WHERE tier = OLD.tier AND is_service = OLD.is_service;
  INSERT INTO contact_projection_count(tier, is_service, row_count) VALUES(NEW.tier, NEW.is_service, 1) ON CONFLICT(tier, is_service) DO UPDATE SET row_count = row_count + 1;
END;
INSERT INTO contact_projection_count(tier, is_service, row_count) SELECT tier, is_service, COUNT(*) FROM contact_projection GROUP BY tier, is_service;
)SQL";

const std::string_view kAddressBookCardCompanyIndexBatch = R"SQL(CREATE INDEX address_book_card_company ON address_book_card(is_company, identity_id) WHERE is_company = 1;
)SQL";

const std::string_view kContactProjectionGenerationBatch = R"SQL(CREATE TABLE contact_projection_generation (
  id INTEGER PRIMARY KEY CHECK(id = 1),
  generation INTEGER NOT NULL CHECK(typeof(generation) = 'integer')
);
CREATE TRIGGER contact_projection_generation_insert AFTER INSERT ON contact_projection
BEGIN
  INSERT INTO contact_projection_generation(id, generation) VALUES(1, 1) ON CONFLICT(id) DO UPDATE SET generation = generation + 1;
END;
CREATE TRIGGER contact_projection_generation_delete AFTER DELETE ON contact_projection
BEGIN
  INSERT INTO contact_projection_generation(id, generation) VALUES(1, 1) ON CONFLICT(id) DO UPDATE SET generation = generation + 1;
END;
CREATE TRIGGER contact_projection_generation_update AFTER UPDATE ON contact_projection
BEGIN
  INSERT INTO contact_projection_generation(id, generation) VALUES(1, 1) ON CONFLICT(id) DO UPDATE SET generation = generation + 1;
END;
)SQL";

const std::string_view kContactProjectionServiceColumn =
    "ALTER TABLE contact_projection ADD COLUMN is_service INTEGER NOT NULL DEFAULT 0 CHECK(is_service IN (0,1))";

namespace {

template <std::size_t N>
StoreStatus run_in_order(Connection& connection, const std::array<std::string_view, N>& batches) {
  for (auto text : batches) {
    if (auto s = connection.exec(text); !s) return s;
  }
  return {};
}

}  // namespace

StoreStatus run_backup_import_batches(Connection& connection) {
  return run_in_order(connection, std::array{kBackupImportHistoryBatch, kBackupImportLineageBatch,
                                             kBackupPayloadContentBatch, kBackupArchivedAnalysisRowBatch});
}

StoreStatus run_deleted_owner_account_batch(Connection& connection) {
  return connection.exec(kDeletedOwnerAccountBatch);
}

StoreStatus run_contact_projection_count_batches(Connection& connection) {
  // The projection table of the earlier batch has no service flag; without
  // it the count triggers and their initial fill cannot run.
  auto has_flag = table_has_column(connection, "contact_projection", "is_service");
  if (!has_flag) return fail(has_flag.error());
  if (!*has_flag) {
    if (auto s = connection.exec(kContactProjectionServiceColumn); !s) return s;
  }
  return run_in_order(connection, std::array{kContactProjectionCountBatch, kAddressBookCardCompanyIndexBatch});
}

StoreStatus run_contact_projection_generation_batch(Connection& connection) {
  return connection.exec(kContactProjectionGenerationBatch);
}

}  // namespace velk::graph::schema
