#pragma once
// Creation steps of the mail understanding and work tables (threads, per-message
// understanding, topics, cases, tasks, the owner's structure rules, mailboxes,
// topic grants and hand-offs to agents), the Apple Mail bookkeeping, the
// helpful mark of received mesh answers, the queue of confirmed source import
// jobs, and the task-route changes that name hosted models by task and retire
// the OpenRouter engine.
//
// They run once, in the order of `run_mail_work_steps`, on the database being
// built, inside the caller's transaction with foreign keys off; none begins,
// commits or rolls back, and each stops at its first failing statement. An
// engine failure is "busy" (extended code 517) or "database_error".
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph::schema {

// ---- schema text (a file format: change only together with a migration) ----

// Mail threads and members, message understanding, topics, topic members and
// proposals, cases, case events, stage questions, funnel steps, mail tasks,
// work counts, the Apple Mail cursor and cold candidates, with their indexes.
extern const std::string_view kMailThreadAndWorkTables;
// `owner_structure_rule` as first created (rule values up to 4096 characters).
extern const std::string_view kOwnerStructureRuleTable;
// The three indexes of `owner_structure_rule`.
extern const std::string_view kOwnerStructureRuleIndexes;
// Mailboxes, topic access grants, hand-offs to agents and the read log of the
// agent interface.
extern const std::string_view kMailAgentInterfaceTables;
// Cloud consent and spend of mail analysis (dropped again when the OpenRouter
// engine is retired).
extern const std::string_view kMailCloudTables;
// Missing Apple Mail messages and Apple Mail account bindings.
extern const std::string_view kAppleMailGapTables;
// Drops the rule indexes and renames the table to `owner_structure_rule_rebuilt`.
extern const std::string_view kOwnerStructureRuleSetAside;
// `owner_structure_rule` with rule values up to 15656 characters.
extern const std::string_view kOwnerStructureRuleWideTable;
// Copies every rule back by id and drops `owner_structure_rule_rebuilt`.
extern const std::string_view kOwnerStructureRuleCopyBack;
// Names the model of every hosted route after its task ("velk:agent_turn" for
// "agent").
extern const std::string_view kHostedTaskRouteModelIds;
// `settings_task_route` with the engine list and the rule that a hosted route
// runs one of the hosted task kinds under that kind's model name. Later steps
// widen the hosted task-kind list by replacing its end,
// "'context_extract','context_verify','context_resolve')".
extern const std::string_view kHostedTaskRouteTable;
// The queue of confirmed import jobs for files and folders the owner selected.
extern const std::string_view kSourceImportJobTable;
// Moves OpenRouter routes to the local engine: ?1 the model of "t2", "t5",
// "t7" and "goal", ?2 the model of "agent", ?3 the model of every other kind.
extern const std::string_view kRetireOpenRouterRoutes;
// Drops the two mail cloud tables.
extern const std::string_view kMailCloudTablesDrop;

// ---- steps ----

// The mail work tables, rules, mailboxes, grants, hand-offs, read log and the
// mail cloud tables; each object only if absent.
StoreStatus create_mail_work_tables(Connection& connection);
// The Apple Mail bookkeeping tables, only if absent.
StoreStatus create_apple_mail_tables(Connection& connection);
// Recreates `owner_structure_rule` with the larger rule value limit, keeping
// every row and id, and recreates its three indexes.
StoreStatus rebuild_owner_structure_rule(Connection& connection);
// Adds `helpful_at` to `mesh_received_answer`; "database_error" when the
// column is already there.
StoreStatus add_received_answer_helpful_at(Connection& connection);
// Renames the models of hosted routes, rebuilds `settings_task_route` under
// `kHostedTaskRouteTable` (rows and row ids kept), inserts the missing default
// local routes and lets "agent_turn" follow "agent" (update time 0). Fails
// with "database_error" when a hosted route has a task kind the new rule
// does not allow.
StoreStatus switch_hosted_task_routes(Connection& connection);
// The source import job queue, only if absent.
StoreStatus create_source_import_job(Connection& connection);
// Moves every OpenRouter route to the local engine (the local generative model
// for "t2", "t5", "t7", "goal" and "agent", whose update time becomes 0; the
// on-device model, update time kept, for the rest) and drops the mail cloud
// tables, which must exist.
StoreStatus retire_openrouter_routes(Connection& connection);

// The seven steps above, in the order listed.
StoreStatus run_mail_work_steps(Connection& connection);

}  // namespace velk::graph::schema
