#pragma once
// The schema step to version 236: goal sequences and their steps, the goal
// event journal, member decisions, the source events that may signal an
// outcome and the signals themselves, goal projections and the one-day
// contact grants of agents; the goal columns of touch events, action
// outcomes, the agent consent and the agent read log; the goal tables among
// the source tables a backup payload may come from; the "goal_step" recipe of
// agent runs; and the goal proposal kinds of agent write proposals.
//
// It runs once on the database being built, inside the caller's transaction
// with foreign keys off; it never begins, commits or rolls back, and it stops
// at its first failing statement (engine failures are "busy" for extended
// code 517, else "database_error"). Its tables and column additions are not
// guarded: a second run fails.
#include <array>
#include <string>
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph::schema {

// ---- schema text (a file format: change only together with a migration) ----

// `goal_sequence`, `goal_step`, `goal_event` (append-only),
// `goal_member_decision`, `goal_source_event`, `goal_signal`,
// `goal_projection` and `agent_contact_grant`, with their indexes.
extern const std::string_view kGoalTables;
// The step, recipient role and anchor columns of `person_touch_event` with
// the anchor-key table and the trigger that fills it; the step, channel and
// source event columns of `strategy_action_outcome`; the contact-sharing
// switch of `agent_access_consent`; the grant, read, goal and session
// references of `mcp_read_log`; and their indexes.
extern const std::string_view kGoalTouchGrantAndReadLogColumns;
// `agent_run_rebuild`: `agent_run` with the recipe "goal_step" allowed, its
// columns in the same order.
extern const std::string_view kAgentRunGoalStepDefinition;

// The source tables of goals that a backup payload row may come from, after
// the base allowlist.
inline constexpr std::array<std::string_view, 4> kGoalBackupPayloadTables = {"goal_sequence", "goal_step",
                                                                              "goal_event", "goal_member_decision"};

// The goal proposal kinds, the goal target kinds and the rule that two of
// those kinds can never be applied automatically.
inline constexpr std::string_view kGoalProposalKinds =
    "'step.outcome','step.add','step.reschedule','plan.variant','goal.member','contact.release'";
inline constexpr std::string_view kGoalTargetKinds = "'goal_step','goal_sequence','contact_grant'";
inline constexpr std::string_view kGoalWritePolicyCheck =
    "CHECK(level <> 'auto' OR kind NOT IN ('plan.variant','contact.release'))";

// The circle proposal schema text widened with the goal proposal kinds (in
// both kind lists), the goal target kinds and the write-policy rule above.
// "database_error" when the circle text does not hold each fragment to replace
// as often as expected (twice, once and once), so that a changed text fails
// here instead of building tables without the goal kinds.
StoreResult<std::string> goal_proposal_schema_text();

// ---- steps ----

// Rebuilds the agent proposal tables (rows kept, copied by position) under
// `goal_proposal_schema_text()`.
StoreStatus widen_goal_proposal_kinds(Connection& connection);

// In order: the goal tables; the goal columns; the backup payload allowlist
// with the goal tables; the digest content index; when `agent_run` exists
// and does not allow "goal_step", its rebuild (rows kept) followed by the
// agent tables where absent and their two default rows; the goal proposal
// kinds.
StoreStatus create_goal_tables(Connection& connection);

// 235→236, for the creation pieces.
inline StoreStatus step_to_236(Connection& connection) { return create_goal_tables(connection); }

}  // namespace velk::graph::schema
