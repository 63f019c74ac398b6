#include "velk-graph/src/storage/migration/backup_touch_steps.h"

#include <optional>
#include <string>

#include "velk-graph/src/storage/job_store_services.h"
#include "velk-graph/src/storage/migration/backup_history_codec.h"
#include "velk-graph/src/storage/migration/inner_chain.h"
#include "velk-graph/src/storage/migration/schema_probes.h"
#include "velk-graph/src/storage/uuid_v7.h"

namespace velk::graph::schema {
namespace {

constexpr std::string_view kWorkspaceIdentityRead =
    "SELECT workspace_id FROM backup_workspace_identity WHERE id='default'";

constexpr std::string_view kPayloadDefinition =
    "SELECT sql FROM sqlite_master WHERE type='table' AND name='backup_import_payload'";

// Anchors in the create text: where its index part begins, and the table
// header the rebuild renames.
constexpr std::string_view kPayloadIndexMarker = "CREATE INDEX IF NOT EXISTS backup_import_payload_page";
constexpr std::string_view kPayloadTableHeader = "CREATE TABLE IF NOT EXISTS backup_import_payload (";
constexpr std::string_view kPayloadUpgradeHeader = "CREATE TABLE backup_import_payload_upgrade (";

constexpr std::string_view kAllowlistSavepoint = "SAVEPOINT backup_payload_allowlist_upgrade;";
constexpr std::string_view kAllowlistRelease = "RELEASE backup_payload_allowlist_upgrade;";
constexpr std::string_view kAllowlistRollback = "ROLLBACK TO backup_payload_allowlist_upgrade;";

// Chunk references reference payload rows: they are held aside while the
// payload table is replaced, then put back.
constexpr std::string_view kChunkRefSetAside = R"SQL(CREATE TABLE main.backup_import_payload_chunk_ref_upgrade (
  provenance_id TEXT NOT NULL,
  source_table TEXT NOT NULL,
  source_key TEXT NOT NULL,
  row_encoding TEXT NOT NULL,
  sha256 TEXT NOT NULL,
  byte_length INTEGER NOT NULL,
  chunk_count INTEGER NOT NULL,
  PRIMARY KEY (provenance_id, source_table, source_key)
);
INSERT INTO main.backup_import_payload_chunk_ref_upgrade(provenance_id, source_table, source_key, row_encoding, sha256, byte_length, chunk_count)
  SELECT provenance_id, source_table, source_key, row_encoding, sha256, byte_length, chunk_count FROM backup_import_payload_chunk_ref;
DROP TABLE backup_import_payload_chunk_ref;
)SQL";

constexpr std::string_view kChunkRefPutBack = R"SQL(INSERT INTO backup_import_payload_chunk_ref(provenance_id, source_table, source_key, row_encoding, sha256, byte_length, chunk_count)
  SELECT provenance_id, source_table, source_key, row_encoding, sha256, byte_length, chunk_count FROM main.backup_import_payload_chunk_ref_upgrade;
DROP TABLE main.backup_import_payload_chunk_ref_upgrade;
)SQL";

constexpr std::string_view kPayloadRowCopy = R"SQL(INSERT INTO backup_import_payload_upgrade(id, provenance_id, source_table, source_key, codec_version, payload_state, original_row_json, remapped_references_json, recorded_at_ms)
  SELECT id, provenance_id, source_table, source_key, codec_version, payload_state, original_row_json, remapped_references_json, recorded_at_ms FROM backup_import_payload;
DROP TABLE backup_import_payload;
ALTER TABLE backup_import_payload_upgrade RENAME TO backup_import_payload;
)SQL";

StoreError create_text_fault(std::string_view what) {
  return StoreError::with_detail(StoreErrorKind::database_error, "BackupPayloadCreateTextMalformed",
                                 "the payload create text lacks " + std::string(what));
}

// The stored CREATE text of the payload table, or nothing when it is absent.
// The statement is finished before this returns, so the table may be dropped.
StoreResult<std::optional<std::string>> payload_definition(Connection& connection) {
  auto stmt = connection.cached(kPayloadDefinition);
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(stmt->column_text_or_empty(0));
}

bool names_every_table(std::string_view stored, std::span<const std::string_view> allowlist) {
  for (std::string_view name : allowlist) {
    const std::string quoted = "'" + std::string(name) + "'";
    if (stored.find(quoted) == std::string_view::npos) return false;
  }
  return true;
}

StoreStatus run_create_text(Connection& connection, std::string_view create_text) {
  if (auto s = connection.exec(create_text); !s) return s;
  return connection.exec(kBackupPayloadChunkRefBatch);
}

StoreStatus upgrade_payload_table(Connection& connection, std::string_view table_part, std::string_view index_part) {
  auto had_chunk_refs = table_exists(connection, "backup_import_payload_chunk_ref");
  if (!had_chunk_refs) return fail(had_chunk_refs.error());
  if (*had_chunk_refs) {
    if (auto s = connection.exec(kChunkRefSetAside); !s) return s;
  }
  if (auto s = connection.exec(table_part); !s) return s;
  if (auto s = connection.exec(kPayloadRowCopy); !s) return s;
  if (auto s = connection.exec(index_part); !s) return s;
  if (auto s = connection.exec(kBackupPayloadChunkRefBatch); !s) return s;
  if (*had_chunk_refs) return connection.exec(kChunkRefPutBack);
  return {};
}

// Replaces every occurrence of `from` in `text` by `to`; the count replaced.
int replace_all(std::string& text, std::string_view from, std::string_view to) {
  int count = 0;
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
    ++count;
  }
  return count;
}

}  // namespace

StoreStatus create_backup_identity_tables(Connection& connection) {
  if (auto s = connection.exec(kBackupIdentityTablesBatch); !s) return s;
  auto stmt = connection.cached(kWorkspaceIdentityRead);
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (*row) return {};
  auto workspace_id = new_uuid_v7();
  if (!workspace_id) return fail(workspace_id.error());
  return connection.execute(kBackupWorkspaceIdentityInsert, *workspace_id);
}

StoreStatus create_backup_lineage_chunk_refs(Connection& connection) {
  if (auto s = connection.exec(kBackupLineageChunkRefBatch); !s) return s;
  return connection.exec(kBackupLineageChunkRefIndexBatch);
}

StoreStatus ensure_backup_payload_allowlist(Connection& connection, std::string_view create_text,
                                            std::span<const std::string_view> allowlist) {
  auto stored = payload_definition(connection);
  if (!stored) return fail(stored.error());
  if (!*stored || names_every_table(**stored, allowlist)) return run_create_text(connection, create_text);

  const auto index_at = create_text.find(kPayloadIndexMarker);
  if (index_at == std::string_view::npos) return fail(create_text_fault("the paging index"));
  std::string table_part(create_text.substr(0, index_at));
  const std::string_view index_part = create_text.substr(index_at);
  if (replace_all(table_part, kPayloadTableHeader, kPayloadUpgradeHeader) == 0) {
    return fail(create_text_fault("the table header"));
  }

  if (auto s = connection.exec(kAllowlistSavepoint); !s) return s;
  if (auto upgraded = upgrade_payload_table(connection, table_part, index_part); !upgraded) {
    // The upgrade's failure is the one worth reporting; the savepoint is
    // released either way so that it does not outlive this call.
    (void)connection.exec(kAllowlistRollback);
    (void)connection.exec(kAllowlistRelease);
    return upgraded;
  }
  return connection.exec(kAllowlistRelease);
}

StoreStatus create_backup_payload_usage_tables(Connection& connection) {
  if (auto s = connection.exec(kBackupPayloadUsageBatch); !s) return s;
  if (auto s = connection.exec(kBackupPayloadUsageIndexBatch); !s) return s;
  return rebuild_backup_payload_usage(connection);
}

StoreStatus create_touch_event_tables(Connection& connection) {
  if (auto s = connection.exec(kTouchEventBatch); !s) return s;
  auto has_priority = table_has_column(connection, "embedding_generation_job", "priority");
  if (!has_priority) return fail(has_priority.error());
  if (!*has_priority) {
    if (auto s = connection.exec(kEmbeddingJobPriorityColumn); !s) return s;
  }
  if (auto s = connection.exec(kEmbeddingJobPriorityIndexBatch); !s) return s;
  return run_inner_chain(connection);
}

StoreStatus create_readiness_tables(Connection& connection) {
  if (auto s = connection.exec(kJobInputIndexBatch); !s) return s;
  return connection.exec(kReadinessTablesBatch);
}

StoreStatus create_owner_fact_decision_tables(Connection& connection) {
  if (auto s = connection.exec(kOwnerFactDecisionBatch); !s) return s;
  return connection.exec(kAgentThreadSubjectPersonColumn);
}

StoreStatus create_work_stage_timing(Connection& connection) { return connection.exec(kWorkStageTimingBatch); }

StoreStatus run_backup_and_touch_steps(Connection& connection) {
  if (auto s = create_backup_lineage_chunk_refs(connection); !s) return s;
  if (auto s = ensure_backup_payload_allowlist(connection, kBackupImportPayloadBaseText, kBackupPayloadBaseAllowlist);
      !s) {
    return s;
  }
  if (auto s = create_backup_payload_usage_tables(connection); !s) return s;
  if (auto s = create_touch_event_tables(connection); !s) return s;
  if (auto s = create_readiness_tables(connection); !s) return s;
  if (auto s = create_owner_fact_decision_tables(connection); !s) return s;
  return create_work_stage_timing(connection);
}

}  // namespace velk::graph::schema
