#pragma once
// The version steps of the workspace schema from 254→255 to 268→269. Each
// runs once per file: when a schema is built at a version that reaches it
// (on the empty database, inside the build's one transaction) and when an
// older file is upgraded one version at a time (inside that step's
// transaction). Foreign keys are off in both cases. No step begins, commits
// or rolls back; the first failure stops the step with the store error of
// the failing statement ("busy" for extended code 517, else
// "database_error") or of the helper it called, and the caller rolls back.
// None may run twice on the same file: the tables and columns it adds would
// already exist.
#include <array>
#include <cstdint>
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph::schema {

// ---- schema text (a file format: change only together with a migration) ----

extern const std::string_view kTelegramCallMetadataCheckedColumn;
// `telegram_call`, its three indexes and the index of call candidates.
extern const std::string_view kTelegramCallTableBatch;
// A projected or removed call marks the "group" layer of the peer's person dirty.
extern const std::string_view kTelegramCallDirtyInsertTrigger;
extern const std::string_view kTelegramCallDirtyDeleteTrigger;
// The five projection triggers that project calls without metadata (no IF
// EXISTS: a file lacking one of them is not the file this step expects).
extern const std::string_view kTelegramCallProjectionTriggerDrops;
extern const std::string_view kTelegramCallReplayFailureBatch;
extern const std::string_view kAddressBookAddedOnBatch;
extern const std::string_view kTelegramTopPeerBatch;
extern const std::string_view kTelegramTopPeerLabelBatch;
extern const std::string_view kTelegramFrequentContactsIndexes;
// The resolver version and cohort columns, the owner join tables and their
// journal triggers.
extern const std::string_view kOwnerJoinTablesBatch;
// Review revision, merge switch, undo marks of cannot-link records, the
// narrower immutability trigger of `owner_cannot_link_binding`, and the
// model merge run, item and skip tables.
extern const std::string_view kModelMergeTablesBatch;
// The band consent table rebuilt with the corridor scopes (rows copied), the
// participation dirty list and the corridor triggers of context memory.
extern const std::string_view kContextCorridorsBatch;
extern const std::string_view kWaitingGoalIndexes;
// The rule merge switch and run columns, the running-run index for both run
// kinds, the candidate indexes, the name keys and their dirty-marking triggers.
extern const std::string_view kRuleMergeTablesBatch;
extern const std::string_view kGoalOutcomeIndexes;
extern const std::string_view kCommitmentSummaryDigestColumn;
extern const std::string_view kAgentProposalIngestedIndex;

// Fragments of stored CREATE texts replaced by the table rebuilds; each old
// fragment occurs once in the text the step finds.
inline constexpr std::string_view kChannelKindsBeforeTelegramCall = "'telegram_direct',";
inline constexpr std::string_view kChannelKindsWithTelegramCall = "'telegram_direct','telegram_call',";
inline constexpr std::string_view kEpisodeKindsBeforeTelegramCall = "'whatsapp_call','apple_call'";
inline constexpr std::string_view kEpisodeKindsWithTelegramCall = "'whatsapp_call','apple_call','telegram_call'";
inline constexpr std::string_view kAttributeFieldsBeforeAddedOn = "'group_label','is_company','bio'";
inline constexpr std::string_view kAttributeFieldsWithAddedOn =
    "'group_label','is_company','bio','address_book_added_on'";
inline constexpr std::string_view kLinkMethodsBeforeCohortReplay = "'manual','split','undo'))";
inline constexpr std::string_view kLinkMethodsWithCohortReplay = "'manual','split','undo','cohort_replay'))";
inline constexpr std::string_view kCohortOriginsBeforeModelAuto =
    "('whole_owner','whole_agent_auto','selected','binding',";
inline constexpr std::string_view kCohortOriginsWithModelAuto =
    "('whole_owner','whole_agent_auto','model_auto','selected','binding',";
inline constexpr std::string_view kHistoryTablesBeforeModelMerge = "'merge_event','merge_candidate','cannot_link',";
inline constexpr std::string_view kHistoryTablesWithModelMerge =
    "'merge_event','merge_candidate','cannot_link','model_merge_run','model_merge_item',";
inline constexpr std::string_view kCohortOriginsWithRuleAuto =
    "('whole_owner','whole_agent_auto','model_auto','rule_auto','selected','binding',";
inline constexpr std::string_view kRunKindsBeforeRuleAuto = "('model_auto','owner_confident','owner_selected')";
inline constexpr std::string_view kRunKindsWithRuleAuto =
    "('model_auto','rule_auto','owner_confident','owner_selected')";

// The owner join tables that backup payloads may hold from 262 on, in the
// order the allowlist names them.
inline constexpr std::array<std::string_view, 6> kOwnerJoinPayloadTables = {
    "owner_join_subject", "owner_join_cohort", "owner_join_member",
    "owner_join_event",   "owner_join_delta",  "owner_card_binding"};

// The identity resolver version a schema built at 262 or later records as
// applied: the version of the resolver this build ships.
inline constexpr std::int64_t kAppliedIdentityResolverVersion = 8728265377765388036;
inline constexpr std::string_view kRecordAppliedResolverVersionSql =
    "UPDATE identity_resolution_state SET applied_resolver_version=?1 WHERE id='default'";

// ---- the operations ----

// Telegram calls become a channel and episode kind; the metadata-checked flag
// of artifacts, `telegram_call` with its projection and dirty triggers, the
// call events view with the calls, and the first fill (every call, metadata
// or not).
StoreStatus create_telegram_call_table(Connection& connection);
// From now on only calls whose metadata carries a duration, a discard reason
// or a video flag are projected; projected calls without one are removed,
// and zero-length calls that were busy or disconnected become "not_connected".
StoreStatus require_telegram_call_metadata(Connection& connection);
StoreStatus add_telegram_call_replay_failure(Connection& connection);
StoreStatus add_address_book_added_on(Connection& connection);
StoreStatus create_telegram_top_peer(Connection& connection);
// Needs an engine with ALTER TABLE ... DROP COLUMN.
StoreStatus drop_telegram_top_peer_label(Connection& connection);
StoreStatus add_telegram_frequent_contacts_indexes(Connection& connection);
// The link kind "cohort_replay", the owner join tables, the applied resolver
// version column (0), and backup payloads of the owner join tables.
StoreStatus create_owner_join_tables(Connection& connection);
StoreStatus create_model_merge_tables(Connection& connection);
StoreStatus add_context_corridors(Connection& connection);
StoreStatus add_waiting_goal_indexes(Connection& connection);
// Ends by giving every existing identity a dirty name-key row.
StoreStatus create_rule_merge_tables(Connection& connection);
StoreStatus add_goal_outcome_indexes(Connection& connection);
StoreStatus add_commitment_summary_digest(Connection& connection);
StoreStatus add_agent_proposal_ingested_index(Connection& connection);

// ---- the version steps (build and upgrade) ----

inline StoreStatus step_to_255(Connection& connection) { return create_telegram_call_table(connection); }
inline StoreStatus step_to_256(Connection& connection) { return require_telegram_call_metadata(connection); }
inline StoreStatus step_to_257(Connection& connection) { return add_telegram_call_replay_failure(connection); }
inline StoreStatus step_to_258(Connection& connection) { return add_address_book_added_on(connection); }
inline StoreStatus step_to_259(Connection& connection) { return create_telegram_top_peer(connection); }
inline StoreStatus step_to_260(Connection& connection) { return drop_telegram_top_peer_label(connection); }
inline StoreStatus step_to_261(Connection& connection) { return add_telegram_frequent_contacts_indexes(connection); }
// The build's step to 262: `create_owner_join_tables`, then the current
// resolver version recorded as applied. The upgrade from 261 uses
// `upgrade_step_261_schema` instead, which leaves the column at 0.
StoreStatus step_to_262(Connection& connection);
inline StoreStatus step_to_263(Connection& connection) { return create_model_merge_tables(connection); }
inline StoreStatus step_to_264(Connection& connection) { return add_context_corridors(connection); }
inline StoreStatus step_to_265(Connection& connection) { return add_waiting_goal_indexes(connection); }
inline StoreStatus step_to_266(Connection& connection) { return create_rule_merge_tables(connection); }
inline StoreStatus step_to_267(Connection& connection) { return add_goal_outcome_indexes(connection); }
inline StoreStatus step_to_268(Connection& connection) { return add_commitment_summary_digest(connection); }
inline StoreStatus step_to_269(Connection& connection) { return add_agent_proposal_ingested_index(connection); }

// ---- schema parts of the upgrade-only steps ----

// The schema change of the upgrade from 261 to 262: `create_owner_join_tables`.
// The full upgrade step (legacy_owner_partition.h) then re-partitions the
// legacy owner merge history.
inline StoreStatus upgrade_step_261_schema(Connection& connection) { return create_owner_join_tables(connection); }

// The schema change of the upgrade from 269 to 270: none. Versions 269 and
// 270 have the same schema; the full upgrade step (circle_draft_repair.h)
// rewrites circle task sides.
inline StoreStatus upgrade_step_269_schema(Connection&) { return {}; }

}  // namespace velk::graph::schema
