#pragma once
// Services of the job store that the store core calls: the recount of what
// imported backup payloads occupy, the integrity check of a snapshot, and the
// job store's own work on an upgrade from version 251 and on releasing an
// execution approval, reached through an interface that the job store
// implements.
#include <optional>
#include <string>
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

// Recomputes `backup_import_payload_digest` (the distinct digests of each
// provenance's chunked payload rows) and `backup_import_payload_usage` (per
// provenance: the inline bytes of its payload rows, the remapped references
// always and the original row only when it has no chunk reference, and the
// bytes of its distinct chunk digests; 0 when none) inside the savepoint
// backup_payload_usage_rebuild. On failure the savepoint is rolled back and
// released, and the failure returned ("busy" for extended code 517, else
// "database_error"). Runs inside the caller's transaction.
StoreStatus rebuild_backup_payload_usage(Connection& connection);

// "PRAGMA quick_check" must answer the single row "ok" and the foreign-key
// check must find nothing; otherwise "schema_error". Engine failures are
// "busy" or "database_error".
StoreStatus check_quick_and_foreign_keys(Connection& connection);

// The preview an execution approval was granted for, or nothing when no
// approval has that id.
StoreResult<std::optional<std::string>> approval_preview_id(Connection& connection, std::string_view approval_id);

// The job store's part of two store operations. Both run inside the caller's
// transaction and never begin, commit or roll back; an error makes the caller
// roll back.
class JobStoreTransitions {
 public:
  virtual ~JobStoreTransitions() = default;

  // The upgrade-only step from version 251 to 252: rewrites what the retired
  // execution routes left unfinished (agent run steps, task runs, approvals),
  // resets task routes to the local engine, clears agent-thread engine
  // overrides, then applies the schema change of version 252.
  virtual StoreStatus upgrade_step_251(Connection& connection) = 0;

  // Processes the stored work of the preview behind approval `approval_id`
  // (found with `approval_preview_id`) when the approval is cancelled.
  virtual StoreStatus release_approval_preview(Connection& connection, std::string_view approval_id) = 0;
};

}  // namespace velk::graph
