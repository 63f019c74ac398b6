#pragma once
// Creation steps of the backup import bookkeeping (the workspace's own backup
// identity, provenance, entity map, chunk references of lineage and payload
// rows, the historical payload table with its allowlist of source tables, and
// payload usage), the owner's touch events together with the inner chain,
// the readiness planner, the owner's decisions on card facts and the timing
// of work stages.
//
// Every step runs inside the caller's transaction (foreign keys off during a
// build) and never begins, commits or rolls back; the first failing
// statement stops it with the engine's store error ("busy" for extended code
// 517, else "database_error"). Objects marked "if absent" in their text are
// created only when missing; the rest expect an empty database.
#include <array>
#include <span>
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph::schema {

// ---- schema text (a file format: change only together with a migration) ----

extern const std::string_view kBackupIdentityTablesBatch;
extern const std::string_view kBackupWorkspaceIdentityInsert;
extern const std::string_view kBackupLineageChunkRefBatch;
extern const std::string_view kBackupLineageChunkRefIndexBatch;
// Runs after the payload table exists.
extern const std::string_view kBackupPayloadChunkRefBatch;
extern const std::string_view kBackupPayloadUsageBatch;
extern const std::string_view kBackupPayloadUsageIndexBatch;
extern const std::string_view kTouchEventBatch;
extern const std::string_view kEmbeddingJobPriorityColumn;
extern const std::string_view kEmbeddingJobPriorityIndexBatch;
extern const std::string_view kJobInputIndexBatch;
extern const std::string_view kReadinessTablesBatch;
extern const std::string_view kOwnerFactDecisionBatch;
extern const std::string_view kAgentThreadSubjectPersonColumn;
extern const std::string_view kWorkStageTimingBatch;

// The source tables a fresh build lets `backup_import_payload` hold, in the
// order it passes them (the base create text lists the same names in another
// order).
extern const std::array<std::string_view, 108> kBackupPayloadBaseAllowlist;

// ---- steps, in build order ----

// The identity, provenance and entity-map tables; then, when the workspace
// has no backup identity yet, a new one (a UUIDv7 text). An existing identity
// is kept as it is.
StoreStatus create_backup_identity_tables(Connection& connection);

// The creation piece that gives a new workspace its backup identity:
// `create_backup_identity_tables`.
inline StoreStatus create_backup_workspace_identity(Connection& connection) {
  return create_backup_identity_tables(connection);
}

// Chunk references of lineage rows, their immutability triggers and index.
StoreStatus create_backup_lineage_chunk_refs(Connection& connection);

// Makes `backup_import_payload` accept exactly the source tables of
// `allowlist`, given `create_text` (the payload table and its paging index,
// every statement "IF NOT EXISTS", its CHECK list naming the allowlist).
// - No table yet: runs `create_text`, then the payload chunk-reference batch.
// - The stored text names every table of the allowlist (in single quotes):
//   the same, which changes nothing.
// - Otherwise rebuilds the table under `create_text` inside the savepoint
//   backup_payload_allowlist_upgrade, keeping every payload row with its id
//   and every chunk reference; a failure rolls the savepoint back (the tables
//   stay as they were) and is returned.
// A create text without the paging index or the table header is
// "database_error". `create_text` and the allowlist are schema code
// constants: the text is run as it stands.
StoreStatus ensure_backup_payload_allowlist(Connection& connection, std::string_view create_text,
                                            std::span<const std::string_view> allowlist);

// The usage and digest tables, their index, then the recount of every
// provenance (`rebuild_backup_payload_usage`).
StoreStatus create_backup_payload_usage_tables(Connection& connection);

// The touch-event table with its index and immutability triggers; the
// `priority` column of `embedding_generation_job` when missing and its
// index; then the inner chain (`run_inner_chain`).
StoreStatus create_touch_event_tables(Connection& connection);

// The job input index of `intelligence_analysis_job`, then the per-person
// readiness, readiness waves and the planner state.
StoreStatus create_readiness_tables(Connection& connection);

// The owner's fact decisions and their history, then `agent_thread.
// subject_person_id` (added unconditionally: the build runs it once).
StoreStatus create_owner_fact_decision_tables(Connection& connection);

StoreStatus create_work_stage_timing(Connection& connection);

// The creation piece after the backup import batches: lineage chunk
// references, the payload table under the base allowlist, payload usage,
// touch events with the inner chain, the job input index and readiness
// tables, owner fact decisions and work stage timing, in this order.
StoreStatus run_backup_and_touch_steps(Connection& connection);

}  // namespace velk::graph::schema
