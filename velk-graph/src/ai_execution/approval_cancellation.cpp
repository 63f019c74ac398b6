#include "velk-graph/src/ai_execution/approval_cancellation.h"

#include "velk-graph/src/storage/write_helper.h"

namespace velk::graph {
namespace {

constexpr std::string_view kCancelUnsentReserved =
    "UPDATE ai_task_run SET outcome='cancelled',actual_cost_microusd=0,settlement_state='not_billed' "
    "WHERE execution_run_id=?1 AND send_state='not_sent' AND outcome='reserved'";

constexpr std::string_view kCancelApproval =
    "UPDATE ai_execution_approval SET state=CASE WHEN state='billing_error' THEN state ELSE 'cancelled' END,"
    "unallocated_microusd=0 WHERE id=?1 AND state IN('active','paused','cancelled','billing_error')";

constexpr std::string_view kCancelStages =
    "UPDATE ai_execution_stage SET stage_state=CASE WHEN stage_state IN('completed','skipped') THEN stage_state "
    "ELSE 'cancelled' END WHERE preview_id=(SELECT preview_id FROM ai_execution_approval WHERE id=?1)";

}  // namespace

StoreStatus cancel_unsent_reserved_runs(Connection& conn, std::string_view execution_run_id) {
  return conn.execute(kCancelUnsentReserved, execution_run_id);
}

StoreStatus cancel_unsent_reserved_runs(const Store& store, std::string_view execution_run_id) {
  return store_write(store, WriteOptions{}, [&](Connection& conn) -> StoreStatus {
    return cancel_unsent_reserved_runs(conn, execution_run_id);
  });
}

StoreStatus cancel_execution_approval(const Store& store, std::string_view approval_id,
                                      const ReleaseApprovalPreview& release_preview) {
  // Cancelling without releasing the preview's work would strand it.
  if (!release_preview) return fail(StoreErrorKind::internal_error);
  return store_write(store, WriteOptions{}, [&](Connection& conn) -> StoreStatus {
    if (auto s = conn.execute(kCancelApproval, approval_id); !s) return s;
    // Returning the refusal makes the write frame roll back.
    if (conn.changes() == 0) return fail(StoreErrorKind::ai_policy_error);
    if (auto s = cancel_unsent_reserved_runs(conn, approval_id); !s) return s;
    if (auto s = conn.execute(kCancelStages, approval_id); !s) return s;
    return release_preview(conn, approval_id);
  });
}

}  // namespace velk::graph
