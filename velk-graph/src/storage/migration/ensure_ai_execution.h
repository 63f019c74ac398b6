#pragma once
// Ensure steps of the AI budget and execution tables: the hosted analysis
// queue with the attributed task-run ledger, and the paid-execution tables,
// columns, budget rows and default local routes. They run at every open of a
// current workspace and inside schema creation, so that a new file and an
// upgraded one end with the same objects. Each step only creates what is
// absent, adds only missing columns and inserts only missing rows; none
// begins, commits or rolls back.
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph::schema {

// The hosted analysis runs, items, control table and its 'default' row.
extern const std::string_view kHostedAnalysisBatch;
// Recreates `ai_task_run` with the attribution columns (origin, hosted run and
// item, pipeline task, HTTP status, error code), keeping every row.
extern const std::string_view kTaskRunAttributionRebuild;
// The task-run indexes by hosted item and hosted run.
extern const std::string_view kTaskRunHostedIndexes;
// The preview, approval and stage tables of paid executions and their indexes.
extern const std::string_view kPaidExecutionBatch;
extern const std::string_view kExecutionStageBillingAuthorityIndex;
// The execution indexes of snapshots, tasks and task runs, and the trigger
// that keeps a snapshot's execution binding fixed.
extern const std::string_view kExecutionIndexBatch;

// The task kinds that may carry a monthly budget, as written into the CHECK
// list of `ai_execution_task_budget_policy` (quoted, comma-separated).
inline constexpr std::string_view kTaskBudgetKindList =
    "'t2','t3','t5','t7','goal','zez_cno','zez_exp','zez_rel','zez_role','zez_ask','agent_turn','zez_mail',"
    "'zez_cite','zez_plan'";

// Creates the hosted analysis queue where absent and, when `ai_task_run` has
// no `origin` column yet, rebuilds the ledger with the attribution columns.
// True when the ledger was rebuilt.
StoreResult<bool> ensure_hosted_analysis_tables(Connection& connection);

// Empties `telegram_call` and projects every call service message into it
// again; `metadata_required` leaves out calls whose metadata carries neither
// duration, discard reason nor video flag.
StoreStatus rebuild_telegram_calls(Connection& connection, bool metadata_required);

// Default budget and agent-state rows, the added budget, snapshot, task,
// preview, stage and task-run columns, the per-task monthly budget table and
// its rows, the paid-execution tables and indexes, and the default local
// routes (the retired "draft" route removed and its task policy disabled).
StoreStatus ensure_ai_execution_schema(Connection& connection);

}  // namespace velk::graph::schema
