#pragma once
// The statements of the ask-agent store: starting a run on a thread, the run
// and step upserts, appending a message, trimming queued owner messages and
// the rebuild-run start. Callers hold the writer; the two start transactions
// open their own immediate transaction, the rest run inside the caller's.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velk-graph/src/agent/agent_records.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

// Run states that hold a thread: a new run cannot start beside one of them.
bool is_active_agent_run_state(std::string_view state);

// The ten thread columns, in the order `map_agent_thread_row` reads them.
#define VELK_AGENT_THREAD_COLUMNS                                                                           \
  "id,project_id,goal_logical_id,title,lifecycle,engine_override,imported_from_goal,created_at,updated_at," \
  "subject_person_id"
inline constexpr std::string_view kAgentThreadColumns = VELK_AGENT_THREAD_COLUMNS;

StoreResult<AgentThread> map_agent_thread_row(const Statement& row);

// In one immediate transaction: the thread's active run (newest `started_at`,
// then `id`) when there is one; otherwise `message` is appended as the
// trigger (its id is the run's `trigger_message_id`) and `run` inserted. The
// result is the run that holds the thread.
StoreResult<AgentRun> start_agent_run_transaction(Connection& conn, const AgentRun& run, const AgentMessage& message);

// Inserts the run, or updates its mutable columns when the id exists. The
// trigger message must exist on the run's thread ("invalid_selection").
StoreStatus upsert_agent_run(Connection& conn, const AgentRun& run);

// Inserts the step; an existing step changes its progress columns only when
// its identity columns (run, ordinal, tool, where executed, start) match.
StoreStatus upsert_agent_run_step(Connection& conn, const AgentRunStepRow& step);

// Appends `message` at the thread's next ordinal under `new_id` and raises the
// thread's `updated_at` to at least `created_at`. A named run must exist on
// the same thread ("invalid_selection").
StoreResult<AgentMessage> append_agent_message(Connection& conn, std::string_view new_id, std::int64_t created_at,
                                               const AgentMessage& message);

// Keeps the run's newest `limit` queued messages and removes the older ones;
// nothing without a run id or with a limit of 0. Returns the rows removed.
StoreResult<std::uint64_t> trim_queued_messages(Connection& conn, std::optional<std::string_view> run_id,
                                                std::uint32_t limit);

// In one immediate transaction: the run already triggered by a system event
// carrying the same "rebuildKey" among the thread's newest 200 messages,
// else the run-start rule of `start_agent_run_transaction`.
StoreResult<std::optional<AgentRun>> start_rebuild_run_transaction(Connection& conn, const AgentRun& run,
                                                                   std::string_view rebuild_key,
                                                                   const AgentMessage& trigger);

// Reads one run by id (nothing when absent).
StoreResult<std::optional<AgentRun>> read_agent_run(Connection& conn, std::string_view run_id);

}  // namespace velk::graph
