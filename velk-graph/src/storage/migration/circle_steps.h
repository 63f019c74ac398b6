#pragma once
// The schema steps to versions 232 to 235: the tables of circle conversations
// (cursors, approvals, handles, inbox, runtime, network intents,
// conversations, messages and their history, terminals, operations, grants,
// checkpoints, coverage) with the circle proposal kinds; the lexical index of
// person facts used for circle matching and the triggers that mark persons
// for re-indexing; the circle task sides, model calls, owner candidate
// decisions and model task policy, with the hosted routes and budgets of the
// three circle model tasks; and the switch of the e-mail name resolution
// rule.
//
// Each step runs once on the database being built, inside the caller's
// transaction with foreign keys off; none begins, commits or rolls back, and
// each stops at its first failing statement (engine failures are "busy" for
// extended code 517, else "database_error"). Only the step to 235 may run
// again: its column is added only when missing. The others create their
// objects unconditionally and fail on a file that already has them.
#include <array>
#include <string>
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph::schema {

// ---- schema text (a file format: change only together with a migration) ----

// The circle conversation tables, their indexes, the message history and
// operation history triggers, and the ready-scope index of `mesh_sync_state`.
extern const std::string_view kCircleConversationBatch;
// `circle_fact_lexical_state`, `circle_fact_lexical_dirty`,
// `circle_fact_lexical` with its person index, the external-content
// full-text table `circle_fact_lexical_fts` and the three triggers that keep
// it in step.
extern const std::string_view kCircleFactLexicalBatch;
// The conversation page, recommendation frontier, branch and revision
// indexes; `circle_v2_task_side`, `circle_v2_model_call`,
// `circle_v2_owner_candidate_decision`, `circle_v2_model_task_policy` with
// their indexes; and the owner archive indexes of operations, task sides,
// invite bindings and peer person links.
extern const std::string_view kCircleTaskBatch;

// The tables whose changes mark a person for lexical re-indexing, and the
// events that do (each pair has one trigger, 9 in all).
inline constexpr std::array<std::string_view, 3> kCircleLexicalTables = {"person_fact", "person_profile",
                                                                         "person_owner_state"};
inline constexpr std::array<std::string_view, 3> kCircleLexicalEvents = {"INSERT", "UPDATE", "DELETE"};

// The three circle model tasks.
inline constexpr std::array<std::string_view, 3> kCircleModelTaskKinds = {"circle_interpret", "circle_assess",
                                                                          "circle_draft"};

// The task kinds that may carry a monthly budget once the circle tasks exist
// (quoted, comma-separated, as written into the CHECK list of
// `ai_execution_task_budget_policy`): the earlier fourteen and the three
// circle kinds.
inline constexpr std::string_view kCircleTaskBudgetKindList =
    "'t2','t3','t5','t7','goal','zez_cno','zez_exp','zez_rel','zez_role','zez_ask','agent_turn','zez_mail',"
    "'zez_cite','zez_plan','circle_interpret','circle_assess','circle_draft'";

// The end of the hosted task-kind list of `settings_task_route`, before and
// after the circle kinds are added to it.
inline constexpr std::string_view kHostedKindListEnd = "'context_extract','context_verify','context_resolve')";
inline constexpr std::string_view kHostedKindListEndWithCircle =
    "'context_extract','context_verify','context_resolve','circle_interpret','circle_assess','circle_draft')";

// The definition of `settings_task_route` whose hosted routes may also run
// the three circle kinds: the hosted route table of the mail work steps with
// the end of its hosted task-kind list widened.
std::string circle_task_route_table_text();

// ---- steps ----

// 231→232: the circle conversation tables, then the agent proposal tables
// rebuilt (rows kept) under the circle proposal schema text: circle request,
// clarify and cancel proposals, the "circle_task" target and circle payloads
// of up to 32768 bytes.
StoreStatus create_circle_v2_tables(Connection& connection);
// 232→233: the fact lexical tables, then the nine lexical marking triggers
// `circle_lexical_<table>_<EVENT>`: AFTER the event, while the 'default'
// state row is enabled and the row's person (NEW, or OLD for a delete) is
// active, that person goes into `circle_fact_lexical_dirty` once.
StoreStatus create_circle_fact_lexical_tables(Connection& connection);
// 233→234: the circle task tables; `settings_task_route` rebuilt under
// `circle_task_route_table_text()` (rows and row ids kept; a stored hosted
// route of a kind outside the widened list fails the step); the task budget
// table rebuilt with `kCircleTaskBudgetKindList`; a budget row of 0 for each
// circle kind where missing; and the default local routes and task policy
// rows of the circle kinds where missing.
StoreStatus create_circle_task_tables(Connection& connection);
// 234→235: adds `identity_resolution_policy.r11_enabled` (default 1) when the
// column is missing.
StoreStatus enable_resolution_rule_r11(Connection& connection);

// The version steps by target version, for the creation pieces.
inline StoreStatus step_to_232(Connection& connection) { return create_circle_v2_tables(connection); }
inline StoreStatus step_to_233(Connection& connection) { return create_circle_fact_lexical_tables(connection); }
inline StoreStatus step_to_234(Connection& connection) { return create_circle_task_tables(connection); }
inline StoreStatus step_to_235(Connection& connection) { return enable_resolution_rule_r11(connection); }

}  // namespace velk::graph::schema
