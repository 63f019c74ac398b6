#include "velk-graph/src/storage/migration/schema_checks.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velk-graph/src/storage/migration/schema_runner.h"

namespace velk::graph {
namespace {

// ---- probes ----

StoreResult<bool> column_probe(Connection& connection, std::string_view sql, std::string_view column) {
  return connection.query_bool(sql, column);
}

// The stored CREATE text of a table; no such table is "database_error" (the
// connection reports a missing row as one). A NULL text reads as empty.
StoreResult<std::string> stored_table_sql(Connection& connection, std::string_view sql) {
  auto text = connection.query_text(sql);
  if (!text) return fail(text.error());
  return text->value_or(std::string());
}

// ---- redaction and digest columns ----

struct ColumnAddition {
  std::string_view name;
  std::string_view definition;
};

constexpr std::array<ColumnAddition, 6> kBudgetRedactionColumns = {{
    {"model_redaction_json",
     "TEXT NOT NULL DEFAULT 'null' CHECK(json_valid(model_redaction_json) AND length(model_redaction_json)<=256)"},
    {"model_redaction_revision",
     "INTEGER NOT NULL DEFAULT 0 CHECK(model_redaction_revision BETWEEN 0 AND 9007199254740991)"},
    {"mcp_redaction_json",
     "TEXT NOT NULL DEFAULT 'null' CHECK(json_valid(mcp_redaction_json) AND length(mcp_redaction_json)<=256)"},
    {"mcp_redaction_revision", "INTEGER NOT NULL DEFAULT 0 CHECK(mcp_redaction_revision BETWEEN 0 AND 9007199254740991)"},
    {"redaction_updated_at", "INTEGER NOT NULL DEFAULT 0 CHECK(redaction_updated_at>=0)"},
    {"model_redaction_loosening_epoch",
     "INTEGER NOT NULL DEFAULT 0 CHECK(model_redaction_loosening_epoch BETWEEN 0 AND 9007199254740991)"},
}};

constexpr std::array<std::string_view, 3> kDigestTables = {"llm_fact_extraction", "relationship_brief",
                                                           "merge_candidate_assessment"};
constexpr std::array<std::string_view, 3> kDigestColumns = {"execution_profile_digest", "input_policy_digest",
                                                            "source_scope_digest"};

std::string column_probe_sql(std::string_view table) {
  return "SELECT EXISTS(SELECT 1 FROM pragma_table_info('" + std::string(table) + "') WHERE name=?1)";
}

// A nullable 64-character lower-case hex digest.
std::string digest_column_definition(std::string_view column) {
  const std::string c(column);
  return "TEXT CHECK(" + c + " IS NULL OR (length(" + c + ")=64 AND " + c + " NOT GLOB '*[^0-9a-f]*'))";
}

// Adds `column` to `table` when the probe says it is missing. Table and
// column names are the constants above.
StoreStatus add_column_if_missing(Connection& connection, std::string_view table, std::string_view column,
                                  std::string_view definition) {
  auto present = connection.query_bool(column_probe_sql(table), column);
  if (!present) return fail(present.error());
  if (*present) return {};
  return connection.exec("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) + " " +
                         std::string(definition) + ";");
}

// ---- reference comparison ----

constexpr std::string_view kClaimRunIndexName = "intelligence_claim_run";
constexpr std::string_view kGraphEdgeUniqueName = "graph_edge_unique";
constexpr std::string_view kGraphEdgeUniqueSpacedSql =
    "CREATE UNIQUE INDEX graph_edge_unique\n  ON graph_edge_aggregate(account_id, target_chat_id, edge_kind, "
    "source_identity_id)";

struct SchemaRow {
  std::string type;
  std::string name;
  std::optional<std::string> sql;
  bool operator==(const SchemaRow&) const = default;
};

// Every schema object but the engine's own; the table an object belongs to is
// read with the row but plays no part in the comparison.
StoreResult<std::vector<SchemaRow>> schema_rows(Connection& connection) {
  auto stmt = connection.prepare(
      "SELECT type,name,tbl_name,sql FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%' ORDER BY type,name");
  if (!stmt) return fail(stmt.error());
  std::vector<SchemaRow> rows;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return rows;
    rows.push_back({stmt->column_text_or_empty(0), stmt->column_text_or_empty(1), stmt->column_text(3)});
  }
}

// ---- telegram call projection ----

// One row per call service message in scope. A payload that is not valid JSON
// is ruled out before any JSON path is read from it (the CASE keeps the
// engine from reading paths of malformed text, which would fail the whole
// statement, and with it the trigger that runs it). No WITH clause: trigger
// bodies cannot use one.
constexpr std::string_view kTelegramCallBackfillTemplate =
    "INSERT INTO telegram_call(account_id,external_id,chat_id,message_id,revision_id,peer_identity_id,occurred_at,"
    "duration_seconds,discard_reason,direction,state,medium) "
    "SELECT account_id,external_id,chat_id,message_id,revision_id,peer_identity_id,occurred_at,duration,reason,"
    "direction,"
    "CASE WHEN duration>0 THEN 'completed' WHEN reason='missed' THEN 'missed' "
    "WHEN {no_duration} AND reason IN ('busy','disconnect') THEN 'not_connected' ELSE 'other' END,"
    "medium FROM ("
    "SELECT m.account_id AS account_id,"
    "CAST(length(CAST(c.external_id AS BLOB)) AS TEXT)||':'||c.external_id||m.external_id AS external_id,"
    "m.chat_id AS chat_id,m.id AS message_id,r.id AS revision_id,c.direct_peer_identity_id AS peer_identity_id,"
    "m.occurred_at AS occurred_at,"
    "CASE WHEN json_type(r.payload_metadata_json,'$.duration_seconds')='integer' "
    "AND json_extract(r.payload_metadata_json,'$.duration_seconds') BETWEEN 0 AND 2147483647 "
    "THEN json_extract(r.payload_metadata_json,'$.duration_seconds') END AS duration,"
    "CASE WHEN json_type(r.payload_metadata_json,'$.discard_reason')='text' "
    "AND length(CAST(json_extract(r.payload_metadata_json,'$.discard_reason') AS BLOB))<=64 "
    "THEN json_extract(r.payload_metadata_json,'$.discard_reason') END AS reason,"
    "CASE WHEN s.is_owner=1 AND s.account_id=m.account_id THEN 'outgoing' ELSE 'incoming' END AS direction,"
    "CASE WHEN json_type(r.payload_metadata_json,'$.video')='true' THEN 'telegram_video' ELSE 'telegram_audio' END "
    "AS medium "
    "FROM message m "
    "JOIN chat c ON c.id=m.chat_id "
    "JOIN source_account a ON a.id=m.account_id AND a.platform='telegram' "
    "JOIN message_revision r ON r.id=m.current_revision_id AND r.message_id=m.id "
    "LEFT JOIN source_identity s ON s.id=m.author_identity_id "
    "WHERE m.message_type='service' AND m.deleted_observed_at IS NULL AND c.kind='personal_chat' "
    "AND c.container_kind='dm' AND c.direct_peer_identity_id IS NOT NULL AND r.evidence_status='complete' "
    "AND CASE WHEN json_valid(r.payload_metadata_json) "
    "THEN json_extract(r.payload_metadata_json,'$.action')='phone_call'{coverage} ELSE 0 END "
    "AND ({scope}))";

void replace_every(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

}  // namespace

StoreResult<bool> profile_snapshot_has_column(Connection& connection, std::string_view column) {
  return column_probe(connection,
                      "SELECT EXISTS(SELECT 1 FROM pragma_table_info('profile_snapshot') WHERE name=?1)", column);
}

StoreResult<bool> llm_task_has_column(Connection& connection, std::string_view column) {
  return column_probe(connection, "SELECT EXISTS(SELECT 1 FROM pragma_table_info('llm_task') WHERE name=?1)",
                      column);
}

StoreResult<bool> execution_stage_has_column(Connection& connection, std::string_view column) {
  return column_probe(connection,
                      "SELECT EXISTS(SELECT 1 FROM pragma_table_info('ai_execution_stage') WHERE name=?1)", column);
}

StoreResult<bool> task_run_has_column(Connection& connection, std::string_view column) {
  return column_probe(connection, "SELECT EXISTS(SELECT 1 FROM pragma_table_info('ai_task_run') WHERE name=?1)",
                      column);
}

StoreResult<bool> preview_has_execution_expiry(Connection& connection) {
  return connection.query_bool(
      "SELECT EXISTS(SELECT 1 FROM pragma_table_info('ai_execution_preview') WHERE name='execution_expires_at')");
}

StoreResult<bool> task_route_engines_current(Connection& connection) {
  auto sql = stored_table_sql(connection,
                              "SELECT sql FROM sqlite_schema WHERE type='table' AND name='settings_task_route'");
  if (!sql) return fail(sql.error());
  return sql->find("'claude_code'") != std::string::npos && sql->find("'codex'") != std::string::npos;
}

StoreResult<std::string> task_budget_policy_sql(Connection& connection) {
  return stored_table_sql(connection,
                          "SELECT sql FROM sqlite_schema WHERE type='table' AND name='ai_execution_task_budget_policy'");
}

StoreStatus ensure_mesh_incoming_analysis_index(Connection& connection) {
  auto has_analysis = connection.query_bool(
      "SELECT EXISTS(SELECT 1 FROM pragma_table_info('mesh_incoming') WHERE name='analysis_state')");
  if (!has_analysis) return fail(has_analysis.error());
  if (!*has_analysis) return {};
  return connection.exec(kMeshIncomingAnalysisPendingIndexSql);
}

StoreStatus ensure_budget_redaction_columns(Connection& connection) {
  for (const auto& column : kBudgetRedactionColumns) {
    if (auto added = add_column_if_missing(connection, "ai_budget_policy", column.name, column.definition); !added) {
      return added;
    }
  }
  return {};
}

StoreStatus ensure_execution_digest_columns(Connection& connection) {
  for (auto table : kDigestTables) {
    for (auto column : kDigestColumns) {
      if (auto added = add_column_if_missing(connection, table, column, digest_column_definition(column)); !added) {
        return added;
      }
    }
  }
  return {};
}

StoreStatus rebuild_settings_task_route(Connection& connection, std::string_view engine_list) {
  // engine_list is spliced verbatim by design: it is one of the schema code's
  // constant lists of quoted engine names.
  const std::string batch =
      "CREATE TABLE settings_task_route_rebuild AS SELECT rowid AS old_rowid,task_kind,engine,model_id,editable,"
      "updated_at FROM settings_task_route;"
      "DROP TABLE settings_task_route;"
      "CREATE TABLE settings_task_route(task_kind TEXT PRIMARY KEY,engine TEXT NOT NULL CHECK(engine IN (" +
      std::string(engine_list) +
      ")),model_id TEXT NOT NULL,editable INTEGER NOT NULL CHECK(editable IN (0,1)),updated_at INTEGER NOT NULL);"
      "INSERT INTO settings_task_route(rowid,task_kind,engine,model_id,editable,updated_at) "
      "SELECT old_rowid,task_kind,engine,model_id,editable,updated_at FROM settings_task_route_rebuild "
      "ORDER BY old_rowid;"
      "DROP TABLE settings_task_route_rebuild;";
  return connection.exec(batch);
}

std::string task_budget_policy_table_sql(std::string_view task_kind_list) {
  // task_kind_list is spliced verbatim by design: a schema code constant.
  return "CREATE TABLE IF NOT EXISTS ai_execution_task_budget_policy(task_kind TEXT PRIMARY KEY CHECK(task_kind IN(" +
         std::string(task_kind_list) +
         ")),monthly_hard_microusd INTEGER NOT NULL DEFAULT 0 CHECK(monthly_hard_microusd BETWEEN 0 AND "
         "100000000000),updated_at INTEGER NOT NULL CHECK(updated_at>=0));";
}

StoreStatus rebuild_task_budget_policy(Connection& connection, std::string_view task_kind_list) {
  const std::string batch =
      "CREATE TABLE ai_execution_task_budget_policy_rebuild AS SELECT rowid AS old_rowid,task_kind,"
      "monthly_hard_microusd,updated_at FROM ai_execution_task_budget_policy;"
      "DROP TABLE ai_execution_task_budget_policy;" +
      task_budget_policy_table_sql(task_kind_list) +
      "INSERT INTO ai_execution_task_budget_policy(rowid,task_kind,monthly_hard_microusd,updated_at) "
      "SELECT old_rowid,task_kind,monthly_hard_microusd,updated_at FROM ai_execution_task_budget_policy_rebuild "
      "ORDER BY old_rowid;"
      "DROP TABLE ai_execution_task_budget_policy_rebuild;";
  return connection.exec(batch);
}

std::string telegram_call_backfill_sql(std::string_view scope_condition, bool require_metadata) {
  std::string sql(kTelegramCallBackfillTemplate);
  replace_every(sql, "{scope}", scope_condition);
  replace_every(sql, "{coverage}", require_metadata ? " AND " + std::string(kTelegramCallCoverageCondition) : "");
  replace_every(sql, "{no_duration}", require_metadata ? "COALESCE(duration,0)=0" : "duration IS NULL");
  return sql;
}

StoreResult<bool> compare_with_reference_schema(Connection& live, Connection& reference) {
  auto reference_has_index = claim_run_index_state(reference);
  if (!reference_has_index) return fail(reference_has_index.error());
  if (!*reference_has_index) return fail(StoreErrorKind::schema_error);
  auto live_has_index = claim_run_index_state(live);
  if (!live_has_index) return fail(live_has_index.error());

  auto live_rows = schema_rows(live);
  if (!live_rows) return fail(live_rows.error());
  auto reference_rows = schema_rows(reference);
  if (!reference_rows) return fail(reference_rows.error());

  if (!*live_has_index) {
    std::erase_if(*reference_rows, [](const SchemaRow& row) {
      return row.type == "index" && row.name == kClaimRunIndexName && row.sql == kClaimRunIndexSql;
    });
  }

  // Files written before the index text lost its line break and blanks keep
  // the older text of the same index.
  for (auto& row : *live_rows) {
    if (row.type != "index" || row.name != kGraphEdgeUniqueName || row.sql != kGraphEdgeUniqueSpacedSql) continue;
    auto golden = std::find_if(reference_rows->begin(), reference_rows->end(), [](const SchemaRow& r) {
      return r.type == "index" && r.name == kGraphEdgeUniqueName;
    });
    if (golden == reference_rows->end()) return fail(StoreErrorKind::schema_error);
    row.sql = golden->sql;
  }

  if (*live_rows != *reference_rows) return fail(StoreErrorKind::schema_error);
  return *live_has_index;
}

}  // namespace velk::graph
