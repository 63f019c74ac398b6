#pragma once
// Looks at, and small repairs of, particular tables of the workspace schema,
// shared by schema creation and the open-time ensure chain; and the check that
// a workspace file's schema is exactly the one a reference database built in
// memory at the same version holds. Everything runs on the caller's
// connection inside the caller's transaction: nothing here begins, commits or
// rolls back.
#include <string>
#include <string_view>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/migration/schema_probes.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

// ---- probes (a missing row or an engine failure is an error) ----

StoreResult<bool> profile_snapshot_has_column(Connection& connection, std::string_view column);
StoreResult<bool> llm_task_has_column(Connection& connection, std::string_view column);
StoreResult<bool> execution_stage_has_column(Connection& connection, std::string_view column);
StoreResult<bool> task_run_has_column(Connection& connection, std::string_view column);
StoreResult<bool> preview_has_execution_expiry(Connection& connection);
// True when the CREATE text of `settings_task_route` names both coding
// assistant engines ('claude_code' and 'codex', quotes included). A missing
// table is "database_error".
StoreResult<bool> task_route_engines_current(Connection& connection);
// The stored CREATE text of `ai_execution_task_budget_policy`. A missing table
// is "database_error".
StoreResult<std::string> task_budget_policy_sql(Connection& connection);

// ---- changers ----

// The partial index over the mesh questions that still wait for an analysis.
inline constexpr std::string_view kMeshIncomingAnalysisPendingIndexSql =
    "CREATE INDEX IF NOT EXISTS mesh_incoming_analysis_pending ON "
    "mesh_incoming(account_id,device_id,workspace_generation,reply_expires_at,ticket_id) "
    "WHERE request_json IS NOT NULL AND state IN ('pending','awaiting_consent','manual_editing','consented',"
    "'searching','search_failed','search_approved','preview_ready') "
    "AND (analysis_state IS NULL OR analysis_state IN ('stale','analyzing'));";

// Creates the index above when `mesh_incoming` has its analysis columns.
StoreStatus ensure_mesh_incoming_analysis_index(Connection& connection);
// Adds the missing redaction columns of `ai_budget_policy`, stopping at the
// first failure.
StoreStatus ensure_budget_redaction_columns(Connection& connection);
// Adds the missing digest columns of the three AI result tables, stopping at
// the first failure.
StoreStatus ensure_execution_digest_columns(Connection& connection);

// Recreates `settings_task_route` with a new engine CHECK list, keeping rows
// and row ids. `engine_list` is written into the CREATE text verbatim (quoted
// values joined by commas, e.g. "'local','openrouter'"): it must be one of
// the schema code's constants, never outside input.
StoreStatus rebuild_settings_task_route(Connection& connection, std::string_view engine_list);

// The CREATE TABLE IF NOT EXISTS text of `ai_execution_task_budget_policy`
// with the given task-kind list (spliced verbatim, like `engine_list` above).
std::string task_budget_policy_table_sql(std::string_view task_kind_list);
// Recreates `ai_execution_task_budget_policy` with a new task-kind CHECK list,
// keeping rows and row ids. `task_kind_list` is spliced verbatim: a schema
// code constant only.
StoreStatus rebuild_task_budget_policy(Connection& connection, std::string_view task_kind_list);

// What a revision's call metadata must hold for the call to be projected
// once metadata is required (a duration, a discard reason or a video flag).
// The revision is the alias `r`.
inline constexpr std::string_view kTelegramCallCoverageCondition =
    "(json_type(r.payload_metadata_json,'$.duration_seconds') IS NOT NULL"
    " OR json_type(r.payload_metadata_json,'$.discard_reason') IS NOT NULL"
    " OR json_type(r.payload_metadata_json,'$.video') IN ('true','false'))";

// The statement (without a closing ";", so that it can sit in a trigger body)
// that projects the call service messages selected by `scope_condition` into
// `telegram_call`. The condition is written into the text verbatim and may
// use the aliases m (message), c (chat), a (source_account), r (current
// revision) and, in a trigger, NEW/OLD: it must be a schema code constant.
std::string telegram_call_backfill_sql(std::string_view scope_condition, bool require_metadata);

// Succeeds when `live` has exactly the schema objects of `reference` (same
// types, names and CREATE texts), tolerating a live file without the index
// `intelligence_claim_run` and the older spaced text of `graph_edge_unique`.
// Gives whether the live file holds `intelligence_claim_run`. Any mismatch is
// "schema_error".
StoreResult<bool> compare_with_reference_schema(Connection& live, Connection& reference);

}  // namespace velk::graph
