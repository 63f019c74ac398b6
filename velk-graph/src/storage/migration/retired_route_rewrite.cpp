// The withdrawal of the retired cloud routes. The statements keep an order:
// run steps before their runs, attempts and stages before the approvals they
// are found through, and everything before the tables are rebuilt without the
// engine in their CHECK lists (a row still naming it would fail that copy).
#include "velk-graph/src/storage/migration/retired_route_rewrite.h"

#include <string>
#include <vector>

#include "velk-graph/src/storage/migration/ensure_task_routes.h"
#include "velk-graph/src/storage/migration/version_steps_250_254.h"
#include "velk-graph/src/storage/row_readers.h"

namespace velk::graph::schema {
namespace {

// The database's clock, so every row of one pass gets the same kind of stamp.
#define VELK_NOW "CAST(strftime('%s','now') AS INTEGER)"
#define VELK_LIVE_RETIRED_RUNS \
  "engine='openrouter' AND state IN('quote','running','paused_ask','paused_permission','waiting_limit')"
// A stage text that is not JSON names no provider there (json_extract would
// fail the whole upgrade on it).
#define VELK_RETIRED_STAGE(preview)                                                                     \
  "EXISTS(SELECT 1 FROM ai_execution_stage s WHERE s.preview_id=" preview                                 \
  " AND (s.provider IN('openrouter','zez') OR json_extract(CASE WHEN json_valid(s.stage_json) THEN "      \
  "s.stage_json ELSE '{}' END,'$.provider') IN('openrouter','zez')))"
#define VELK_WITHDRAWN_APPROVALS "a.state IN('active','paused') AND " VELK_RETIRED_STAGE("a.preview_id")
#define VELK_WITHDRAWN_PREVIEWS "p.approved=0 AND " VELK_RETIRED_STAGE("p.id")

constexpr std::string_view kStopRetiredRuns =
    "UPDATE agent_run_step SET state='failed',failure_code='provider_unavailable',"
    "finished_at=COALESCE(finished_at," VELK_NOW ") "
    "WHERE state IN('active','paused') AND run_id IN(SELECT id FROM agent_run WHERE " VELK_LIVE_RETIRED_RUNS ");\n"
    "UPDATE agent_run SET state='stopped',failure_code='provider_unavailable',waiting_until=NULL,"
    "finished_at=COALESCE(finished_at," VELK_NOW "),"
    "state_json=json_set(state_json,'$.state','stopped','$.failure_code','provider_unavailable',"
    "'$.waiting_until',NULL,'$.running_since',NULL,'$.pending',NULL,'$.finished_at',COALESCE(finished_at," VELK_NOW
    ")) WHERE " VELK_LIVE_RETIRED_RUNS ";";

// Collected before anything is revoked: afterwards the approvals no longer
// look live.
constexpr std::string_view kWithdrawnPreviewIds =
    "SELECT a.preview_id FROM ai_execution_approval a WHERE " VELK_WITHDRAWN_APPROVALS
    " UNION SELECT p.id FROM ai_execution_preview p WHERE " VELK_WITHDRAWN_PREVIEWS;

constexpr std::string_view kRevokeWithdrawn =
    "UPDATE ai_task_run SET outcome='cancelled',actual_cost_microusd=0,settlement_state='not_billed' "
    "WHERE send_state='not_sent' AND outcome='reserved' AND execution_run_id IN("
    "SELECT a.id FROM ai_execution_approval a WHERE " VELK_WITHDRAWN_APPROVALS ");\n"
    "UPDATE ai_execution_stage SET stage_state='cancelled' "
    "WHERE stage_state NOT IN('completed','skipped','cancelled') AND preview_id IN("
    "SELECT a.preview_id FROM ai_execution_approval a WHERE " VELK_WITHDRAWN_APPROVALS ");\n"
    "UPDATE ai_execution_approval AS a SET state='revoked',unallocated_microusd=0 WHERE " VELK_WITHDRAWN_APPROVALS
    ";\n"
    "UPDATE ai_execution_preview AS p SET "
    "preview_json=CASE WHEN json_valid(preview_json) AND json_type(preview_json)='object' "
    "THEN json_set(preview_json,'$.expires_at',MIN(expires_at," VELK_NOW ")) ELSE preview_json END,"
    "expires_at=MIN(expires_at," VELK_NOW "),approved=1 WHERE " VELK_WITHDRAWN_PREVIEWS ";";

constexpr std::string_view kClearStageCheckpoints =
    "UPDATE ai_execution_stage SET checkpoint_json=NULL,private_map_json=NULL WHERE preview_id=?1";

// The plan is JSON text inside the preview's JSON; the concatenation hands
// json_set plain text, so the plan stays a string member.
constexpr std::string_view kScrubPlanCheckpoints =
    "UPDATE ai_execution_preview SET preview_json=json_set(preview_json,'$.plan_json',"
    "json_remove(preview_json->>'$.plan_json','$.policy_checkpoints')||'') "
    "WHERE id=?1 AND json_valid(preview_json) AND json_type(preview_json,'$.plan_json')='text' "
    "AND json_valid(preview_json->>'$.plan_json') AND json_type(preview_json->>'$.plan_json')='object' "
    "AND json_type(preview_json->>'$.plan_json','$.policy_checkpoints') IS NOT NULL";

// An editable route gets updated_at 0: the owner never chose the local one.
constexpr std::string_view kMoveRoutesToLocal =
    "UPDATE settings_task_route SET engine='local',model_id=CASE "
    "WHEN task_kind IN('t2','t5','t7','goal','context_extract','context_verify','context_resolve','agent',"
    "'agent_turn') THEN ?1 ELSE ?2 END,"
    "updated_at=CASE WHEN editable=1 THEN 0 ELSE updated_at END WHERE engine='openrouter'";

constexpr std::string_view kClearOverridesAndTasks =
    "UPDATE agent_thread SET engine_override=NULL WHERE engine_override='openrouter';\n"
    "UPDATE llm_task SET state='skipped',lease_owner=NULL,lease_until=NULL,last_error_code='provider_removed' "
    "WHERE state IN('queued','leased') AND substr(model_key,1,11)='openrouter:';";

#undef VELK_WITHDRAWN_PREVIEWS
#undef VELK_WITHDRAWN_APPROVALS
#undef VELK_RETIRED_STAGE
#undef VELK_LIVE_RETIRED_RUNS
#undef VELK_NOW

StoreResult<std::vector<std::string>> withdrawn_preview_ids(Connection& connection) {
  auto stmt = connection.prepare(kWithdrawnPreviewIds);
  if (!stmt) return fail(stmt.error());
  return collect_rows<std::string>(
      *stmt, [](const Statement& r) -> StoreResult<std::string> { return r.column_text_or_empty(0); });
}

}  // namespace

StoreStatus clear_preview_checkpoints(Connection& connection, std::string_view preview_id) {
  if (auto stages = connection.execute(kClearStageCheckpoints, preview_id); !stages) return stages;
  return connection.execute(kScrubPlanCheckpoints, preview_id);
}

StoreStatus withdraw_retired_routes(Connection& connection) {
  if (auto runs = connection.exec(kStopRetiredRuns); !runs) return runs;
  auto previews = withdrawn_preview_ids(connection);
  if (!previews) return fail(previews.error());
  if (auto revoked = connection.exec(kRevokeWithdrawn); !revoked) return revoked;
  for (const auto& preview : *previews) {
    if (auto cleared = clear_preview_checkpoints(connection, preview); !cleared) return cleared;
  }
  if (auto routes = connection.execute(kMoveRoutesToLocal, kLocalGenerativeModel, kOnDeviceModel); !routes) {
    return routes;
  }
  return connection.exec(kClearOverridesAndTasks);
}

StoreStatus upgrade_step_251(Connection& connection) {
  if (auto withdrawn = withdraw_retired_routes(connection); !withdrawn) return withdrawn;
  return step_to_252(connection);
}

}  // namespace velk::graph::schema
