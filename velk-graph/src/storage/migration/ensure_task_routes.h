#pragma once
// Ensure steps of the task routes and of the tables around the coding-assistant
// harness and the agent: every AI task kind this build knows gets a default
// route in `settings_task_route` (inserted only when absent, so a route the
// owner changed is never overwritten), the harness provider state, the
// named-entity span cache and the agent conversation store exist, and the
// "agent_turn" route follows the "agent" route. None begins, commits or rolls
// back: the caller holds the transaction.
#include <cstdint>
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph::schema {

// The local generative model that default routes name.
inline constexpr std::string_view kLocalGenerativeModel = "gemma-4-12b-it-qat-q4_0";
// The model id of routes that run on the device's own runtime.
inline constexpr std::string_view kOnDeviceModel = "on_device";

// The engines of `settings_task_route` once the coding-assistant harness
// engines exist (quoted, comma-separated, as written into its CHECK list).
inline constexpr std::string_view kHarnessTaskRouteEngines = "'local','openrouter','claude_code','codex'";

extern const std::string_view kHarnessProviderStateTable;
extern const std::string_view kTaskRunSubscriptionIndex;
// The span cache (without row ids) and its two indexes.
extern const std::string_view kNerSpanCacheBatch;
// Threads, messages, runs, steps, grants, permission rules and settings of the
// agent, with the default rules and the settings row.
extern const std::string_view kAgentThreadsBatch;

// The default local routes of the pipeline, mail, circle-stage and context
// task kinds.
StoreStatus ensure_local_task_routes(Connection& connection);
// The default routes of the version-2 context and mail tasks and of query
// parsing (not editable).
StoreStatus ensure_context_v2_task_routes(Connection& connection);
// The default routes of the three circle model tasks and their rows in
// `circle_v2_model_task_policy`.
StoreStatus ensure_circle_task_routes(Connection& connection);
// The harness provider state, the subscription columns and index of
// `ai_task_run`, and the span cache; rebuilds `settings_task_route` when its
// engine list lacks a harness engine. True when the route table was rebuilt.
StoreResult<bool> ensure_harness_provider_tables(Connection& connection);
// The agent conversation store and the default "agent" route.
StoreStatus ensure_agent_threads(Connection& connection);
// When an "agent" route exists and the "agent_turn" route differs from it in
// engine or model, gives "agent_turn" the engine and model of "agent" and
// `updated_at` = `time`; otherwise changes nothing.
StoreStatus align_agent_turn_route(Connection& connection, std::int64_t time);

}  // namespace velk::graph::schema
