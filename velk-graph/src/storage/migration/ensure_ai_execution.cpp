#include "velk-graph/src/storage/migration/ensure_ai_execution.h"

#include <array>
#include <string>

#include "velk-graph/src/storage/migration/default_models.h"
#include "velk-graph/src/storage/migration/ensure_task_routes.h"
#include "velk-graph/src/storage/migration/schema_checks.h"

namespace velk::graph::schema {
namespace {

// A column added when missing, by "ALTER TABLE <table> ADD COLUMN <column>
// <definition>;". The definitions become part of the stored CREATE texts:
// they are a file format like the batches.
struct AddedColumn {
  std::string_view column;
  std::string_view definition;
};

constexpr std::array<AddedColumn, 5> kBudgetExecutionLimitColumns = {{
    {"execution_limits_revision",
     "INTEGER NOT NULL DEFAULT 0 CHECK(execution_limits_revision BETWEEN 0 AND 9007199254740991)"},
    {"execution_mode", "TEXT NOT NULL DEFAULT 'sequential' CHECK(execution_mode IN('sequential','parallel'))"},
    {"execution_max_in_flight", "INTEGER NOT NULL DEFAULT 2 CHECK(execution_max_in_flight BETWEEN 1 AND 2)"},
    {"execution_run_hard_microusd",
     "INTEGER NOT NULL DEFAULT 0 CHECK(execution_run_hard_microusd BETWEEN 0 AND 100000000000)"},
    {"execution_limits_updated_at", "INTEGER NOT NULL DEFAULT 0 CHECK(execution_limits_updated_at>=0)"},
}};

constexpr AddedColumn kBudgetTaskRevisionColumn = {
    "task_budget_revision", "INTEGER NOT NULL DEFAULT 0 CHECK(task_budget_revision BETWEEN 0 AND 9007199254740991)"};

constexpr std::array<AddedColumn, 3> kBudgetHostedSourceColumns = {{
    {"hosted_source_grant_revision",
     "INTEGER NOT NULL DEFAULT 0 CHECK(hosted_source_grant_revision BETWEEN 0 AND 9007199254740991)"},
    {"hosted_source_grants_json",
     "TEXT NOT NULL DEFAULT '[]' CHECK(json_valid(hosted_source_grants_json) AND "
     "length(hosted_source_grants_json)<=128)"},
    {"hosted_source_grants_updated_at", "INTEGER NOT NULL DEFAULT 0 CHECK(hosted_source_grants_updated_at>=0)"},
}};

constexpr std::array<AddedColumn, 2> kProfileSnapshotColumns = {{
    {"execution_run_id", "TEXT REFERENCES ai_execution_approval(id)"},
    {"execution_payload_digest",
     "TEXT CHECK(execution_payload_digest IS NULL OR (length(execution_payload_digest)=64 AND "
     "execution_payload_digest NOT GLOB '*[^0-9a-f]*'))"},
}};

constexpr std::array<AddedColumn, 2> kLlmTaskColumns = {{
    {"frozen_execution_profile_json",
     "TEXT CHECK(frozen_execution_profile_json IS NULL OR length(CAST(frozen_execution_profile_json AS BLOB)) "
     "BETWEEN 1 AND 65536)"},
    {"frozen_execution_profile_digest",
     "TEXT CHECK(frozen_execution_profile_digest IS NULL OR (length(frozen_execution_profile_digest)=64 AND "
     "frozen_execution_profile_digest NOT GLOB '*[^0-9a-f]*'))"},
}};

constexpr AddedColumn kPreviewExecutionExpiryColumn = {
    "execution_expires_at", "INTEGER CHECK(execution_expires_at IS NULL OR execution_expires_at>=expires_at)"};

constexpr std::array<AddedColumn, 3> kExecutionStageColumns = {{
    {"provider", "TEXT"},
    {"model", "TEXT"},
    {"billing_authority_digest",
     "TEXT CHECK(billing_authority_digest IS NULL OR (length(billing_authority_digest)=64 AND "
     "billing_authority_digest NOT GLOB '*[^0-9a-f]*'))"},
}};

// The decimal cost holds an actual cost too large for a 64-bit integer: a
// decimal text without leading zero above 2^63 - 1 and at most 2^128 - 1,
// and only while the integer cost is NULL.
constexpr std::array<AddedColumn, 15> kTaskRunExecutionColumns = {{
    {"execution_run_id", "TEXT REFERENCES ai_execution_approval(id)"},
    {"execution_stage_id", "TEXT REFERENCES ai_execution_stage(id)"},
    {"attempt_ordinal", "INTEGER"},
    {"payload_digest", "TEXT"},
    {"send_state", "TEXT NOT NULL DEFAULT 'unknown' CHECK(send_state IN('not_sent','intent','unknown'))"},
    {"settlement_state",
     "TEXT NOT NULL DEFAULT 'unknown' CHECK(settlement_state IN('pending','unknown','reported','not_billed'))"},
    {"receipt_id", "TEXT"},
    {"observed_provider", "TEXT"},
    {"execution_observed_revision", "TEXT"},
    {"execution_actual_cost_microusd_decimal",
     "TEXT CHECK(execution_actual_cost_microusd_decimal IS NULL OR (actual_cost_microusd IS NULL AND "
     "execution_actual_cost_microusd_decimal NOT GLOB '*[^0-9]*' AND "
     "substr(execution_actual_cost_microusd_decimal,1,1) BETWEEN '1' AND '9' AND "
     "((length(execution_actual_cost_microusd_decimal)=19 AND "
     "execution_actual_cost_microusd_decimal>'9223372036854775807') OR "
     "(length(execution_actual_cost_microusd_decimal) BETWEEN 20 AND 38) OR "
     "(length(execution_actual_cost_microusd_decimal)=39 AND "
     "execution_actual_cost_microusd_decimal<='340282366920938463463374607431768211455'))))"},
    {"receipt_metadata_digest", "TEXT CHECK(length(receipt_metadata_digest)=64)"},
    {"receipt_received_at", "INTEGER CHECK(receipt_received_at>=0)"},
    {"execution_sent_at_ms", "INTEGER CHECK(execution_sent_at_ms>=0)"},
    {"execution_retry_after_ms", "INTEGER CHECK(execution_retry_after_ms>=0)"},
    {"execution_token_exposure", "INTEGER CHECK(execution_token_exposure>=0)"},
}};

// The three circle kinds get a budget row only once the table's CHECK list
// admits them (a later schema step widens it).
constexpr std::array<std::string_view, 17> kBudgetRowKinds = {
    "t2", "t3", "t5", "t7", "goal",
    "zez_cno", "zez_exp", "zez_rel", "zez_role", "zez_ask", "agent_turn", "zez_mail", "zez_cite", "zez_plan",
    "circle_interpret", "circle_assess", "circle_draft"};
constexpr std::string_view kCircleKindPrefix = "circle_";
constexpr std::string_view kCircleKindInCheckList = "'circle_interpret'";

constexpr std::string_view kTaskRunOriginProbe =
    "SELECT EXISTS(SELECT 1 FROM pragma_table_info('ai_task_run') WHERE name = 'origin')";
constexpr std::string_view kBudgetColumnProbe =
    "SELECT EXISTS(SELECT 1 FROM pragma_table_info('ai_budget_policy') WHERE name=?1)";

constexpr std::string_view kDefaultBudgetRow =
    "INSERT OR IGNORE INTO ai_budget_policy(id,daily_soft_microusd,daily_hard_microusd,monthly_soft_microusd,"
    "monthly_hard_microusd,updated_at) VALUES('default',0,0,0,0,0)";
// A missing agent state row gets a fresh random epoch of 32 hex digits.
constexpr std::string_view kDefaultAgentStateRow =
    "INSERT OR IGNORE INTO workspace_agent_state(id,epoch,policy_revision,data_revision,updated_at) "
    "VALUES('default',lower(hex(randomblob(16))),0,0,0)";
constexpr std::string_view kTaskBudgetRow =
    "INSERT OR IGNORE INTO ai_execution_task_budget_policy(task_kind,monthly_hard_microusd,updated_at) "
    "VALUES(?1,0,0)";

// The "draft" task kind is retired: its route goes and its policy is switched off.
constexpr std::string_view kRetireDraftRoute =
    "DELETE FROM settings_task_route WHERE task_kind='draft';"
    "UPDATE ai_task_policy SET enabled=0 WHERE task_kind='draft';";
// ?1 the local reranking model, ?2 the local generative model.
constexpr std::string_view kDefaultExecutionRoutes =
    "INSERT OR IGNORE INTO settings_task_route(task_kind,engine,model_id,editable,updated_at) VALUES"
    "('reranking','local',?1,0,0),('t2','local',?2,1,0),('t5','local',?2,1,0),('t7','local',?2,1,0),"
    "('goal','local',?2,1,0)";

// `table` and the column come from the constant lists above, never from
// outside input.
StoreStatus add_column(Connection& connection, std::string_view table, const AddedColumn& column) {
  return connection.exec("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column.column) + " " +
                         std::string(column.definition) + ";");
}

StoreStatus add_budget_column_if_missing(Connection& connection, const AddedColumn& column) {
  auto present = connection.query_bool(kBudgetColumnProbe, column.column);
  if (!present) return fail(present.error());
  if (*present) return {};
  return add_column(connection, "ai_budget_policy", column);
}

// Adds each missing column of `table`, asking `has_column` first.
template <std::size_t N>
StoreStatus add_missing_columns(Connection& connection, std::string_view table,
                                const std::array<AddedColumn, N>& columns,
                                StoreResult<bool> (*has_column)(Connection&, std::string_view)) {
  for (const auto& column : columns) {
    auto present = has_column(connection, column.column);
    if (!present) return fail(present.error());
    if (*present) continue;
    if (auto added = add_column(connection, table, column); !added) return added;
  }
  return {};
}

StoreStatus ensure_task_budget_table(Connection& connection) {
  if (auto s = connection.exec(task_budget_policy_table_sql(kTaskBudgetKindList)); !s) return s;
  auto text = task_budget_policy_sql(connection);
  if (!text) return fail(text.error());
  // A table made before the last of the pipeline kinds existed lacks it.
  if (text->find("'zez_plan'") == std::string::npos) {
    if (auto s = rebuild_task_budget_policy(connection, kTaskBudgetKindList); !s) return s;
  }
  text = task_budget_policy_sql(connection);
  if (!text) return fail(text.error());
  const bool admits_circle_kinds = text->find(kCircleKindInCheckList) != std::string::npos;
  for (auto kind : kBudgetRowKinds) {
    if (kind.starts_with(kCircleKindPrefix) && !admits_circle_kinds) continue;
    if (auto s = connection.execute(kTaskBudgetRow, kind); !s) return s;
  }
  return {};
}

StoreStatus ensure_default_execution_routes(Connection& connection) {
  if (auto s = connection.exec(kRetireDraftRoute); !s) return s;
  return connection.execute(kDefaultExecutionRoutes, kLocalRerankerModel, kLocalGenerativeModel);
}

}  // namespace

StoreResult<bool> ensure_hosted_analysis_tables(Connection& connection) {
  if (auto s = connection.exec(kHostedAnalysisBatch); !s) return fail(s.error());
  auto attributed = connection.query_bool(kTaskRunOriginProbe);
  if (!attributed) return fail(attributed.error());
  if (!*attributed) {
    if (auto s = connection.exec(kTaskRunAttributionRebuild); !s) return fail(s.error());
  }
  if (auto s = connection.exec(kTaskRunHostedIndexes); !s) return fail(s.error());
  return !*attributed;
}

StoreStatus rebuild_telegram_calls(Connection& connection, bool metadata_required) {
  if (auto s = connection.exec("DELETE FROM telegram_call;"); !s) return s;
  return connection.exec(telegram_call_backfill_sql("1", metadata_required));
}

StoreStatus ensure_ai_execution_schema(Connection& connection) {
  if (auto s = ensure_mesh_incoming_analysis_index(connection); !s) return s;
  if (auto s = connection.execute(kDefaultBudgetRow); !s) return s;
  if (auto s = connection.execute(kDefaultAgentStateRow); !s) return s;
  for (const auto& column : kBudgetExecutionLimitColumns) {
    if (auto s = add_budget_column_if_missing(connection, column); !s) return s;
  }
  if (auto s = add_budget_column_if_missing(connection, kBudgetTaskRevisionColumn); !s) return s;
  if (auto s = ensure_task_budget_table(connection); !s) return s;
  for (const auto& column : kBudgetHostedSourceColumns) {
    if (auto s = add_budget_column_if_missing(connection, column); !s) return s;
  }
  if (auto s = ensure_budget_redaction_columns(connection); !s) return s;
  if (auto s = ensure_execution_digest_columns(connection); !s) return s;
  if (auto s = add_missing_columns(connection, "profile_snapshot", kProfileSnapshotColumns,
                                   &profile_snapshot_has_column);
      !s) {
    return s;
  }
  if (auto s = add_missing_columns(connection, "llm_task", kLlmTaskColumns, &llm_task_has_column); !s) return s;
  if (auto s = connection.exec(kPaidExecutionBatch); !s) return s;
  auto has_expiry = preview_has_execution_expiry(connection);
  if (!has_expiry) return fail(has_expiry.error());
  if (!*has_expiry) {
    if (auto s = add_column(connection, "ai_execution_preview", kPreviewExecutionExpiryColumn); !s) return s;
  }
  if (auto s = add_missing_columns(connection, "ai_execution_stage", kExecutionStageColumns,
                                   &execution_stage_has_column);
      !s) {
    return s;
  }
  if (auto s = connection.exec(kExecutionStageBillingAuthorityIndex); !s) return s;
  if (auto s = add_missing_columns(connection, "ai_task_run", kTaskRunExecutionColumns, &task_run_has_column); !s) {
    return s;
  }
  if (auto s = connection.exec(kExecutionIndexBatch); !s) return s;
  return ensure_default_execution_routes(connection);
}

}  // namespace velk::graph::schema
