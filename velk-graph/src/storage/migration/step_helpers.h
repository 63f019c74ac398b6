#pragma once
// Helpers shared by the schema steps: a pragma switch, table rebuilds that
// keep their rows, and generators that write families of triggers from a few
// parameters. Everything runs on the caller's connection inside the caller's
// transaction (foreign keys off during a build or an upgrade step): nothing
// here begins, commits or rolls back. A failing statement stops the helper;
// what ran before it stays in the transaction, which the caller rolls back.
// Engine failures are "busy" (extended code 517) or "database_error".
//
// Table names, column names, value lists and CREATE texts handed to these
// helpers are schema code constants, never outside input: they become part
// of stored schema text. Names are checked against the plain identifier form
// (or a closed list) and values are quoted, so a wrong argument fails instead
// of changing what the SQL does.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph::schema {

// ---- pragma switch ----

// Sets `pragma` of the connection to `value`. Only "legacy_alter_table" and
// "foreign_keys" are accepted; any other name is "internal_error".
StoreStatus set_pragma_integer(Connection& connection, std::string_view pragma, std::int64_t value);

// Runs `body` with `legacy_alter_table` switched on, so that renaming a
// rebuilt table does not rewrite the references other tables, triggers and
// views hold to it. The value found before is put back whatever `body`
// returned; a failing reset is returned in place of the body's result.
template <class Body>
StoreStatus with_legacy_alter_table(Connection& connection, Body&& body) {
  auto previous = connection.query_int64("PRAGMA legacy_alter_table");
  if (!previous) return fail(previous.error());
  if (auto switched = set_pragma_integer(connection, "legacy_alter_table", 1); !switched) return switched;
  StoreStatus result = body();
  if (auto reset = set_pragma_integer(connection, "legacy_alter_table", *previous); !reset) return reset;
  return result;
}

// ---- fixed data statements ----

inline constexpr std::string_view kMarkIdentitiesForNameRuleSql =
    "INSERT INTO rule_merge_name(identity_id) SELECT id FROM source_identity WHERE true "
    "ON CONFLICT(identity_id) DO NOTHING";
inline constexpr std::string_view kRecheckTelegramCallMetadataSql =
    "UPDATE artifact_blob SET telegram_call_metadata_checked=0 WHERE state='ready' AND source_family='archive' "
    "AND telegram_call_metadata_checked=1 AND account_id IN (SELECT id FROM source_account WHERE platform='telegram')";

// Every identity gets a dirty name-rule row (existing rows stay as they are).
StoreStatus mark_identities_for_name_rule(Connection& connection);
// Ready Telegram archives whose calls were checked are marked unchecked.
StoreStatus recheck_telegram_call_metadata(Connection& connection);

// ---- trigger families ----

// The call projection triggers: five that keep `telegram_call` in step with
// messages, revisions and chats, plus `telegram_call_author_owner` when
// metadata is required. Each deletes the calls of the rows concerned and
// projects them again with `telegram_call_backfill_sql`.
StoreStatus create_telegram_call_triggers(Connection& connection, bool require_metadata);

// The eleven context tables whose every change raises the agent data revision.
inline constexpr std::array<std::string_view, 11> kAgentDataRevisionContextTables = {
    "context_claim", "context_claim_binding", "context_claim_quote_binding", "context_claim_owner_decision",
    "context_portrait", "context_intro", "context_intro_evidence", "context_company", "context_company_evidence",
    "context_relation", "context_relation_evidence"};
// Three triggers per table above (INSERT, UPDATE, DELETE): 33 in all.
StoreStatus create_agent_data_revision_triggers(Connection& connection);

// The six triggers that raise `unit_revision` of the projection state and
// clear `units_ready` of the source scan when a chat unit or a member of one
// changes (mail units and changes of `created_at` alone do not count).
StoreStatus create_context_unit_revision_triggers(Connection& connection);

inline constexpr std::string_view kResolutionReadyIndexSql =
    "CREATE INDEX IF NOT EXISTS context_memory_resolution_ready_dirty ON "
    "intelligence_analysis_dirty(changed_at,entity_key) WHERE kind='context_object' AND cursor_id=0;";
StoreStatus create_resolution_ready_index(Connection& connection);

// ---- definition eligibility ----

// The cache row holding the eligibility snapshot, and the rows of its two
// consumers, which record their own revisions and bounds.
inline constexpr std::string_view kEligibilitySnapshotKey = "context-memory-definition-eligibility:v1";
inline constexpr std::string_view kEligibilityEmbeddingKey = "context-memory-definition-eligibility:embedding:v2";
inline constexpr std::string_view kEligibilityResolutionKey = "context-memory-definition-eligibility:resolution:v2";
inline constexpr std::string_view kEligibilityInvalidMessage = "context_definition_eligibility_invalid";

// "<key> <= COALESCE(<the snapshot's bound>, 9223372036854775807)": the test
// that `key` is not above the snapshot bound `bound` (for example
// "message_upper"); with no snapshot everything passes. `key` and `bound`
// are written into the text verbatim: schema code constants only.
std::string eligibility_bound_test(std::string_view key, std::string_view bound);

// Creates, when absent, `context_definition_eligibility_<consumer>_<table>_<event>`
// for the consumers "embedding" and "resolution", AFTER `event` ("INSERT",
// "UPDATE" or "DELETE") ON `table` WHEN `condition`; each raises its
// consumer's revision (or writes the consumer's first row) and aborts with
// "context_definition_eligibility_invalid" when the stored revision is not an
// integer or cannot grow. In the condition, the snapshot key is replaced by
// the consumer's key. A table name that is not a plain identifier, or another
// event, is "internal_error".
StoreStatus create_eligibility_trigger_pair(Connection& connection, std::string_view table, std::string_view event,
                                            std::string_view condition);

// The UPDATE pair of a source table: fires when one of `watched_columns`
// changes and the row belongs to the snapshot (by the table's own membership
// test; the context condition of the new or old row for other tables; always
// for a table neither knows). Names that are not plain identifiers, or an
// empty column list, are "internal_error".
StoreStatus create_eligibility_update_triggers(Connection& connection, std::string_view table,
                                               std::span<const std::string_view> watched_columns);

enum class RowSide { new_row, old_row };

// The condition that the `side` row of a context memory table belongs to the
// eligibility snapshot; nothing for a table it does not know.
std::optional<std::string> context_snapshot_condition(std::string_view table, RowSide side);

// ---- table rebuilds ----

// The stored CREATE text of `table`, or nothing when there is no such table.
StoreResult<std::optional<std::string>> read_table_sql(Connection& connection, std::string_view table);

// Runs `create_sql` (which must create `<table>_rebuild` with the columns of
// `table` in the same order), copies every row across in rowid order, drops
// `table` and renames the copy. Indexes and triggers of the old table go with
// it; the caller recreates what it needs.
StoreStatus rebuild_table_as(Connection& connection, std::string_view table, std::string_view create_sql);

// The facets step 253→254 allows for profile vectors.
inline constexpr std::array<std::string_view, 15> kStep254ProfileVectorFacets = {
    "identity", "interest", "context", "offer_need", "owner", "about", "role", "expertise", "industry", "project",
    "offers", "seeks", "location", "language", "general"};
// Rebuilds `person_profile_vector` with the given facets and the column
// `freshness_weight` (1.0 for every copied row), keeping rows and row ids,
// and recreates its person index.
StoreStatus rebuild_profile_vector_table(Connection& connection, std::span<const std::string_view> facets);

// The task kinds step 253→254 lets run on the hosted route.
inline constexpr std::array<std::string_view, 32> kStep254HostedTaskKinds = {
    "t2", "t5", "t7", "goal", "agent", "t2_light", "t2_owner", "agent_turn", "circle_stage_b", "mail_thread",
    "mail_understanding", "mail_topic_label", "mail_reply_draft", "zez_cno", "zez_exp", "zez_rel", "zez_role",
    "zez_ask", "zez_cite", "zez_plan", "zez_mail", "context_extract", "context_verify", "context_resolve",
    "circle_interpret", "circle_assess", "circle_draft", "context_extract_v2", "context_verify_v2",
    "context_resolve_v2", "mail_thread_v2", "query_parse"};
// Rebuilds `settings_task_route` with the engines local, claude_code, codex
// and velk_cloud, where a velk_cloud route must be one of `hosted_kinds` and
// name the model "velk:<kind>" ("velk:agent_turn" for "agent"); keeps rows
// and row ids.
StoreStatus rebuild_task_route_table(Connection& connection, std::span<const std::string_view> hosted_kinds);

// The agent proposal schema text with the circle kinds: circle proposal
// kinds, the circle task target kind, and payload limits counted in bytes
// (32768 for circle proposals, 16384 for the rest).
std::string circle_proposal_schema_text(std::string_view proposal_schema_text);

// Rebuilds `agent_proposal`, `agent_proposal_event` and `agent_write_policy`
// under `schema_text` through temporary copies; rows are copied back by
// position, so the new text must keep each table's column order.
StoreStatus replace_proposal_tables(Connection& connection, std::string_view schema_text);

// Rebuilds `settings_task_route` under `create_sql` through the copy
// `settings_task_route_227`, keeping rows and row ids.
StoreStatus replace_task_route_table(Connection& connection, std::string_view create_sql);

// Rebuilds `commitment` under `create_sql` through `commitment_rebuilt`,
// copying its 13 base columns by id and recreating its two indexes. Other
// indexes and triggers of the old table go with it.
StoreStatus replace_commitment_table(Connection& connection, std::string_view create_sql);

}  // namespace velk::graph::schema
