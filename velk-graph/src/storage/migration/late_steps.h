#pragma once
// The five creation steps that every schema build runs, whatever its target
// version, after the version-239 batch and before the steps of version 250:
// the mail agent gate (a revision counter that connected agents watch for
// changes of mail access, and the triggers that raise it), the cached
// understanding of a goal version, the send intents of hosted calls of a
// queued task, and the profile facts fetched from outside providers.
//
// Each runs on the database being built, inside the caller's transaction with
// foreign keys off; none begins, commits or rolls back, and each stops at its
// first failing statement. An engine failure is "busy" (extended code 517) or
// "database_error". All but `create_provider_observation` create only what is
// absent, so running them again changes nothing.
#include <array>
#include <string>
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph::schema {

// ---- schema text (a file format: change only together with a migration) ----

// `mail_agent_gate_state`: one row (id 1) holding the gate revision; absent
// until the first change raises it.
extern const std::string_view kMailAgentGateStateTable;

// One trigger of the mail agent gate: AFTER `event` (with `columns` after
// "OF" when not empty) ON `table`, WHEN `condition` when not empty. Its name
// is "mail_agent_gate_<table>_<event in lower case>".
struct MailAgentGateTrigger {
  std::string_view table;
  std::string_view event;    // "INSERT", "UPDATE" or "DELETE"
  std::string_view columns;  // "value_norm,kind" for "UPDATE OF value_norm,kind"; empty for any column
  std::string_view condition;
};

// Changes that alter what mail an agent may see: topic access grants,
// correspondent and mail owner overrides, deleted accounts and changed
// account addresses, a person's hidden flag, owner or person changes of an
// identity that touch a hidden person, and identifier changes of e-mail
// addresses that a correspondent override names.
extern const std::array<MailAgentGateTrigger, 19> kMailAgentGateTriggers;

// The body of every gate trigger: row 1 with revision 1, or one more.
extern const std::string_view kMailAgentGateBump;

// `goal_understanding`, without row ids, keyed by goal and goal version.
extern const std::string_view kGoalUnderstandingTable;
// `velk_send_intent`, keyed by task and call; goes with its task.
extern const std::string_view kSendIntentTable;

// The request key kinds and the profile fields a provider observation may
// carry, in the order of their CHECK lists.
inline constexpr std::array<std::string_view, 4> kProviderRequestKeyKinds = {"linkedin_url", "email",
                                                                             "name_company", "phone"};
inline constexpr std::array<std::string_view, 5> kProviderObservationFields = {"position", "education", "skill",
                                                                               "location", "headline"};

// `provider_observation` (strict, append-only; rows go only with their
// identity) with its index and its two guard triggers, the value lists above
// written into its two CHECK constraints.
std::string provider_observation_batch();

// "CREATE TRIGGER IF NOT EXISTS <name> AFTER <event>[ OF <columns>] ON <table>
// [WHEN <condition>] BEGIN <bump> END".
std::string mail_agent_gate_trigger_sql(const MailAgentGateTrigger& trigger);

// ---- steps ----

StoreStatus create_mail_agent_gate_state(Connection& connection);
// The 19 gate triggers, each only if absent.
StoreStatus create_mail_agent_gate_triggers(Connection& connection);
StoreStatus create_goal_understanding(Connection& connection);
StoreStatus create_send_intent(Connection& connection);
// Not guarded: fails when the table is already there.
StoreStatus create_provider_observation(Connection& connection);

// The five steps above in this order, stopping at the first failure.
StoreStatus run_late_steps(Connection& connection);

}  // namespace velk::graph::schema
