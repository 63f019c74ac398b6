#include "velk-graph/src/storage/migration/ensure_task_routes.h"

#include <array>
#include <string>

#include "velk-graph/src/storage/migration/schema_checks.h"
#include "velk-graph/src/storage/migration/schema_probes.h"

namespace velk::graph::schema {
namespace {

constexpr std::array<std::string_view, 16> kOnDeviceLocalKinds = {
    "t2_light", "t2_owner", "agent_turn", "circle_stage_b", "mail_thread", "mail_understanding",
    "mail_topic_label", "mail_reply_draft", "zez_cno", "zez_exp", "zez_rel", "zez_role",
    "zez_ask", "zez_cite", "zez_plan", "zez_mail"};
constexpr std::array<std::string_view, 3> kContextKinds = {"context_extract", "context_verify", "context_resolve"};
constexpr std::array<std::string_view, 5> kContextV2Kinds = {"context_extract_v2", "context_verify_v2",
                                                             "context_resolve_v2", "mail_thread_v2", "query_parse"};
constexpr std::array<std::string_view, 3> kCircleKinds = {"circle_interpret", "circle_assess", "circle_draft"};

constexpr std::string_view kLocalRouteInsert =
    "INSERT OR IGNORE INTO settings_task_route(task_kind,engine,model_id,editable,updated_at) "
    "VALUES(?1,'local',?2,1,0)";
constexpr std::string_view kContextV2RouteInsert =
    "INSERT OR IGNORE INTO settings_task_route(task_kind,engine,model_id,editable,updated_at) "
    "VALUES(?1,'local','on_device',0,0)";
constexpr std::string_view kCircleRouteInsert =
    "INSERT OR IGNORE INTO settings_task_route(task_kind,engine,model_id,editable,updated_at) "
    "VALUES(?1,'local','on_device',1,0)";
// The policy row takes its defaults: disabled, no account, no backend.
constexpr std::string_view kCirclePolicyInsert =
    "INSERT OR IGNORE INTO circle_v2_model_task_policy(task_kind) VALUES(?1)";
constexpr std::string_view kAgentRouteInsert =
    "INSERT OR IGNORE INTO settings_task_route(task_kind,engine,model_id,editable,updated_at) "
    "VALUES('agent','local',?1,1,0)";
// One statement: a missing "agent" or "agent_turn" route joins nothing, and
// an "agent_turn" route that already matches is left with its timestamp.
constexpr std::string_view kAlignAgentTurnRoute =
    "UPDATE settings_task_route AS turn SET engine=agent.engine,model_id=agent.model_id,updated_at=?1 "
    "FROM settings_task_route AS agent "
    "WHERE turn.task_kind='agent_turn' AND agent.task_kind='agent' "
    "AND (turn.engine<>agent.engine OR turn.model_id<>agent.model_id)";

struct AddedColumn {
  std::string_view table;
  std::string_view column;
  std::string_view definition;
};

// The drift definition keeps the line break of the table's own CREATE text.
constexpr std::array<AddedColumn, 2> kHarnessProviderColumns = {{
    {"harness_provider_state", "drift_reason",
     "TEXT CHECK(drift_reason IS NULL\n    OR drift_reason IN ('json_invalid_rate_high','rejected_rate_high'))"},
    {"harness_provider_state", "drift_baseline_run_id", "INTEGER NOT NULL DEFAULT 0 CHECK(drift_baseline_run_id >= 0)"},
}};

constexpr std::array<AddedColumn, 5> kTaskRunBillingColumns = {{
    {"ai_task_run", "billing_basis",
     "TEXT NOT NULL DEFAULT 'metered' CHECK(billing_basis IN ('metered','subscription','local'))"},
    {"ai_task_run", "list_cost_microusd", "INTEGER CHECK(list_cost_microusd IS NULL OR list_cost_microusd >= 0)"},
    {"ai_task_run", "list_cost_state",
     "TEXT CHECK(list_cost_state IS NULL OR list_cost_state IN ('priced','unpriced'))"},
    {"ai_task_run", "harness_cli_version",
     "TEXT CHECK(harness_cli_version IS NULL OR length(harness_cli_version) BETWEEN 1 AND 64)"},
    {"ai_task_run", "harness_provider",
     "TEXT CHECK(harness_provider IS NULL OR harness_provider IN ('claude_code','codex'))"},
}};

// Table and column names come from the constant lists above, never from
// outside input.
template <std::size_t N>
StoreStatus add_missing_columns(Connection& connection, const std::array<AddedColumn, N>& columns) {
  for (const auto& c : columns) {
    auto present = table_has_column(connection, c.table, c.column);
    if (!present) return fail(present.error());
    if (*present) continue;
    if (auto added = connection.exec("ALTER TABLE " + std::string(c.table) + " ADD COLUMN " + std::string(c.column) +
                                     " " + std::string(c.definition) + ";");
        !added) {
      return added;
    }
  }
  return {};
}

// Runs one prepared statement once per value, with the value bound as ?1 and
// `rest` bound after it.
template <std::size_t N, class... Rest>
StoreStatus run_for_each(Statement& statement, const std::array<std::string_view, N>& values, const Rest&... rest) {
  for (auto value : values) {
    if (auto s = statement.reset(); !s) return s;
    if (auto s = statement.bind_all(value, rest...); !s) return s;
    if (auto s = statement.run(); !s) return s;
  }
  return {};
}

}  // namespace

StoreStatus ensure_local_task_routes(Connection& connection) {
  auto insert = connection.prepare(kLocalRouteInsert);
  if (!insert) return fail(insert.error());
  if (auto s = run_for_each(*insert, kOnDeviceLocalKinds, kOnDeviceModel); !s) return s;
  return run_for_each(*insert, kContextKinds, kLocalGenerativeModel);
}

StoreStatus ensure_context_v2_task_routes(Connection& connection) {
  auto insert = connection.prepare(kContextV2RouteInsert);
  if (!insert) return fail(insert.error());
  return run_for_each(*insert, kContextV2Kinds);
}

StoreStatus ensure_circle_task_routes(Connection& connection) {
  for (auto kind : kCircleKinds) {
    if (auto s = connection.execute(kCircleRouteInsert, kind); !s) return s;
    if (auto s = connection.execute(kCirclePolicyInsert, kind); !s) return s;
  }
  return {};
}

StoreResult<bool> ensure_harness_provider_tables(Connection& connection) {
  if (auto s = connection.exec(kHarnessProviderStateTable); !s) return fail(s.error());
  if (auto s = add_missing_columns(connection, kHarnessProviderColumns); !s) return fail(s.error());
  if (auto s = add_missing_columns(connection, kTaskRunBillingColumns); !s) return fail(s.error());
  if (auto s = connection.exec(kTaskRunSubscriptionIndex); !s) return fail(s.error());
  if (auto s = connection.exec(kNerSpanCacheBatch); !s) return fail(s.error());
  auto current = task_route_engines_current(connection);
  if (!current) return fail(current.error());
  if (*current) return false;
  if (auto s = rebuild_settings_task_route(connection, kHarnessTaskRouteEngines); !s) return fail(s.error());
  return true;
}

StoreStatus ensure_agent_threads(Connection& connection) {
  if (auto s = connection.exec(kAgentThreadsBatch); !s) return s;
  return connection.execute(kAgentRouteInsert, kLocalGenerativeModel);
}

StoreStatus align_agent_turn_route(Connection& connection, std::int64_t time) {
  return connection.execute(kAlignAgentTurnRoute, time);
}

}  // namespace velk::graph::schema
