#pragma once
// The store side of the owner's in-app assistant: the thread list, the step
// row reader, the permission lookup, and the writes the assistant runtime
// makes. The three deadline writes (`save_agent_run`, `record_agent_step`,
// `queue_owner_message`) are foreground writes: writer and engine waits
// together stay within 250 ms, so an assistant turn is never stalled behind
// a long background write.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/agent/agent_records.h"
#include "velk-graph/src/settings/workspace_preferences.h"
#include "velk-graph/src/storage/store.h"
#include "velk-graph/src/storage/uuid.h"

namespace velk::graph {

enum class ThreadLifecycleFilter : std::uint8_t { active = 0, achieved = 1, archived = 2 };

struct AgentThreadFilter {
  std::optional<std::string> project_id;
  std::optional<ThreadLifecycleFilter> lifecycle;
  std::optional<std::string> title_fragment;  // matched literally, anywhere in the title
  std::uint32_t limit = 50;
};

inline constexpr std::uint32_t kMaxAgentThreadPage = 200;
inline constexpr std::size_t kMaxTitleFragmentChars = 200;

// Threads by `updated_at` descending, then id. A limit outside 1..200 or a
// fragment over 200 characters is "invalid_selection".
StoreResult<std::vector<AgentThread>> list_agent_threads(const Store& store, const AgentThreadFilter& filter);

// One row of the run-step query (the `AgentRunStepRow` columns in order). An
// unknown state or where-executed text is a conversion failure ("closed agent
// value"), reported as "database_error".
StoreResult<AgentRunStepRow> read_agent_run_step_row(const Statement& row);

// The caller's freshness check of the run's inputs, run inside the write
// before anything is written; it refuses with "ai_execution_stale".
using RunInputsCheck = std::function<StoreStatus(Connection&)>;
// The caller's "still wanted" predicate (e.g. the run was not cancelled),
// asked before the first write and again before COMMIT.
using StillCurrent = std::function<bool()>;

// Hands the run and its trigger message to the run-start transaction (under
// the store's writer) and returns its result: the run that holds the thread.
StoreResult<AgentRun> start_agent_run(const Store& store, const AgentRun& run, const AgentMessage& message);

// Deadline write of one run. Invalid run: "invalid_selection", nothing
// touched; `still_current` false: rolled back, "invalid_selection".
StoreStatus save_agent_run(const Store& store, const AgentRun& run, const std::optional<RunInputsCheck>& expected_state,
                           const StillCurrent& still_current);

// Deadline write of one step together with its run and an optional message
// (appended under a new random id). The step must belong to the run and the
// message to the run's thread.
StoreStatus record_agent_step(const Store& store, const AgentRunStepRow& step, const AgentRun& run,
                              const std::optional<AgentMessage>& message,
                              const std::optional<RunInputsCheck>& expected_state, const StillCurrent& still_current);

// Deadline write of a queued owner message, then the queued-message trim of
// `trim_run_id` to its newest `trim_limit`. Returns the number trimmed.
StoreResult<std::uint64_t> queue_owner_message(const Store& store, const AgentMessage& message,
                                               std::optional<std::string_view> trim_run_id, std::uint32_t trim_limit);

// Starts (or finds) the run of a rebuild. Nothing, without touching the store,
// unless the trigger is a run-less system event of the run's thread whose
// body's "rebuildKey" is `rebuild_key` (an identifier text) and the run passes
// its check.
StoreResult<std::optional<AgentRun>> start_rebuild_run(const Store& store, const AgentMessage& trigger_message,
                                                       const AgentRun& run, std::string_view rebuild_key);

// What the permission lookup found: the owner's standing rule for the action
// and whether the thread holds a grant for it.
struct AgentPermissionFacts {
  std::optional<AgentPermissionRule> rule;
  bool thread_grant = false;
};

// A stored rule text outside the closed set is "invalid_selection".
StoreResult<AgentPermissionFacts> read_agent_permission_facts(Connection& conn, std::string_view thread_id,
                                                              AgentAction action);

struct AgentPermissionRequest {
  std::string thread_id;
  AgentAction action = AgentAction::goal_revise;
};

// Looks up the rule and the grant and returns `decide(rule, grant_exists)`.
template <class Decide>
auto resolve_agent_permission(Connection& conn, const AgentPermissionRequest& request, Decide&& decide)
    -> StoreResult<std::invoke_result_t<Decide&, std::optional<AgentPermissionRule>, bool>> {
  auto facts = read_agent_permission_facts(conn, request.thread_id, request.action);
  if (!facts) return fail(facts.error());
  return decide(facts->rule, facts->thread_grant);
}


}  // namespace velk::graph
