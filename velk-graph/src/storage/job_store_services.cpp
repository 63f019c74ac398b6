#include "velk-graph/src/storage/job_store_services.h"

#include "velk-graph/src/storage/recovery_backup.h"

namespace velk::graph {
namespace {

constexpr std::string_view kUsageSavepoint = "SAVEPOINT backup_payload_usage_rebuild;";
constexpr std::string_view kUsageRelease = "RELEASE backup_payload_usage_rebuild;";
constexpr std::string_view kUsageRollback = "ROLLBACK TO backup_payload_usage_rebuild;";

// Byte lengths are of the stored text's encoding, hence the casts to BLOB.
constexpr std::string_view kUsageRecount = R"SQL(DELETE FROM backup_import_payload_digest;
DELETE FROM backup_import_payload_usage;
INSERT INTO backup_import_payload_digest(provenance_id, sha256, byte_length)
  SELECT DISTINCT provenance_id, sha256, byte_length FROM backup_import_payload_chunk_ref;
INSERT INTO backup_import_payload_usage(provenance_id, inline_bytes, chunk_bytes)
  SELECT provenance.id,
    COALESCE((SELECT SUM(length(CAST(payload.remapped_references_json AS BLOB))
        + CASE WHEN EXISTS(SELECT 1 FROM backup_import_payload_chunk_ref AS chunk
                           WHERE chunk.provenance_id = payload.provenance_id
                             AND chunk.source_table = payload.source_table
                             AND chunk.source_key = payload.source_key)
               THEN 0 ELSE length(CAST(payload.original_row_json AS BLOB)) END)
      FROM backup_import_payload AS payload WHERE payload.provenance_id = provenance.id), 0),
    COALESCE((SELECT SUM(digest.byte_length) FROM backup_import_payload_digest AS digest
      WHERE digest.provenance_id = provenance.id), 0)
  FROM backup_import_provenance AS provenance;
)SQL";

constexpr std::string_view kForeignKeyViolations = "SELECT COUNT(*) FROM pragma_foreign_key_check";

}  // namespace

StoreStatus rebuild_backup_payload_usage(Connection& connection) {
  if (auto s = connection.exec(kUsageSavepoint); !s) return s;
  if (auto recounted = connection.exec(kUsageRecount); !recounted) {
    // The recount's failure is the one worth reporting; the savepoint is
    // released either way so that it does not outlive this call.
    (void)connection.exec(kUsageRollback);
    (void)connection.exec(kUsageRelease);
    return recounted;
  }
  return connection.exec(kUsageRelease);
}

StoreStatus check_quick_and_foreign_keys(Connection& connection) {
  if (auto checked = quick_check(connection); !checked) return checked;
  auto violations = connection.query_int64(kForeignKeyViolations);
  if (!violations) return fail(violations.error());
  if (*violations != 0) {
    return fail(StoreError::with_detail(StoreErrorKind::schema_error, "ForeignKeyViolations",
                                        "the database holds foreign-key violations"));
  }
  return {};
}

StoreResult<std::optional<std::string>> approval_preview_id(Connection& connection, std::string_view approval_id) {
  auto stmt = connection.cached("SELECT preview_id FROM ai_execution_approval WHERE id=?1");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(approval_id); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>();
  return stmt->column_text(0);
}

}  // namespace velk::graph
