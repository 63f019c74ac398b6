// Table rebuilds of the schema steps that keep the rows of the table they
// replace. Schema text: a file format — the CREATE texts written here end up
// in workspace files, so change them only together with a migration.
#include <string>

#include "velk-graph/src/storage/migration/step_helpers.h"
#include "velk-graph/src/storage/migration/step_helpers_detail.h"

namespace velk::graph::schema {
namespace {

using detail::quoted_value_list;
using detail::replace_every;
using detail::without_trailing_semicolon;

// The circle kinds the proposal tables accept, and the payload limit that
// counts bytes and lets circle proposals carry twice as much.
constexpr std::string_view kCircleKindListEnd = "'work.request','circle.request','circle.clarify','circle.cancel')";
constexpr std::string_view kCircleTargetListEnd = "'mail_topic','work','circle_task')";
constexpr std::string_view kCirclePayloadLimit =
    "length(CAST(payload_json AS BLOB)) <= CASE WHEN kind IN ('circle.request','circle.clarify','circle.cancel') "
    "THEN 32768 ELSE 16384 END";
constexpr std::string_view kCircleFinalPayloadLimit =
    "length(CAST(final_payload_json AS BLOB)) <= CASE WHEN kind IN ('circle.request','circle.clarify','circle.cancel') "
    "THEN 32768 ELSE 16384 END";

constexpr std::string_view kProposalCopyBatch =
    "CREATE TEMP TABLE circle_proposal_copy AS SELECT * FROM agent_proposal; "
    "CREATE TEMP TABLE circle_event_copy AS SELECT * FROM agent_proposal_event; "
    "CREATE TEMP TABLE circle_policy_copy AS SELECT * FROM agent_write_policy; "
    "DROP TABLE agent_proposal_event; DROP TABLE agent_proposal; DROP TABLE agent_write_policy;";
constexpr std::string_view kProposalRestoreBatch =
    "INSERT INTO agent_proposal SELECT * FROM circle_proposal_copy; "
    "INSERT INTO agent_proposal_event SELECT * FROM circle_event_copy; "
    "INSERT INTO agent_write_policy SELECT * FROM circle_policy_copy; "
    "DROP TABLE circle_proposal_copy; DROP TABLE circle_event_copy; DROP TABLE circle_policy_copy;";

constexpr std::string_view kCommitmentSetAsideBatch =
    "DROP INDEX commitment_by_subject; DROP INDEX commitment_open_by_due; "
    "ALTER TABLE commitment RENAME TO commitment_rebuilt;";
constexpr std::string_view kCommitmentRestoreBatch =
    "INSERT INTO commitment(id,commitment_key,subject_identity_id,direction,text,due_at,source_kind,locator_kind,"
    "locator,occurred_at,created_at,last_seen_at,status) "
    "SELECT id,commitment_key,subject_identity_id,direction,text,due_at,source_kind,locator_kind,"
    "locator,occurred_at,created_at,last_seen_at,status FROM commitment_rebuilt ORDER BY id; "
    "DROP TABLE commitment_rebuilt; "
    "CREATE INDEX commitment_by_subject ON commitment(subject_identity_id, status); "
    "CREATE INDEX commitment_open_by_due ON commitment(status, due_at, occurred_at);";

}  // namespace

StoreStatus rebuild_profile_vector_table(Connection& connection, std::span<const std::string_view> facets) {
  if (facets.empty()) return fail(detail::invalid_schema_argument("empty facet list"));
  const std::string batch =
      "CREATE TABLE person_profile_vector_rebuild (\n"
      "  person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,\n"
      "  facet TEXT NOT NULL CHECK(facet IN (" +
      quoted_value_list(facets) +
      ")),\n"
      "  generation_id TEXT NOT NULL REFERENCES embedding_generation(id) ON DELETE CASCADE,\n"
      "  dimension INTEGER NOT NULL CHECK(dimension > 0),\n"
      "  text_sha256 TEXT NOT NULL CHECK(length(text_sha256) = 64),\n"
      "  scale REAL NOT NULL,\n"
      "  vector_int8 BLOB NOT NULL,\n"
      "  freshness_weight REAL NOT NULL DEFAULT 1.0 CHECK(freshness_weight BETWEEN 0 AND 1),\n"
      "  PRIMARY KEY (generation_id, facet, person_id)\n"
      ");\n"
      "INSERT INTO person_profile_vector_rebuild(rowid,person_id,facet,generation_id,dimension,text_sha256,scale,"
      "vector_int8,freshness_weight) SELECT rowid,person_id,facet,generation_id,dimension,text_sha256,scale,"
      "vector_int8,1.0 FROM person_profile_vector ORDER BY rowid;\n"
      "DROP TABLE person_profile_vector;\n"
      "ALTER TABLE person_profile_vector_rebuild RENAME TO person_profile_vector;\n"
      "CREATE INDEX IF NOT EXISTS idx_person_profile_vector_person ON person_profile_vector(person_id);\n";
  return connection.exec(batch);
}

StoreStatus rebuild_task_route_table(Connection& connection, std::span<const std::string_view> hosted_kinds) {
  if (hosted_kinds.empty()) return fail(detail::invalid_schema_argument("empty task kind list"));
  const std::string batch =
      "CREATE TABLE settings_task_route_rebuild (\n"
      "  task_kind TEXT PRIMARY KEY,\n"
      "  engine TEXT NOT NULL CHECK(engine IN ('local','claude_code','codex','velk_cloud')),\n"
      "  model_id TEXT NOT NULL,\n"
      "  editable INTEGER NOT NULL CHECK(editable IN (0,1)),\n"
      "  updated_at INTEGER NOT NULL,\n"
      "  CHECK(engine <> 'velk_cloud' OR (task_kind IN (" +
      quoted_value_list(hosted_kinds) +
      ") AND model_id = 'velk:' || CASE task_kind WHEN 'agent' THEN 'agent_turn' ELSE task_kind END))\n"
      ");\n"
      "INSERT INTO settings_task_route_rebuild(rowid,task_kind,engine,model_id,editable,updated_at) "
      "SELECT rowid,task_kind,engine,model_id,editable,updated_at FROM settings_task_route ORDER BY rowid;\n"
      "DROP TABLE settings_task_route;\n"
      "ALTER TABLE settings_task_route_rebuild RENAME TO settings_task_route;\n";
  return connection.exec(batch);
}

std::string circle_proposal_schema_text(std::string_view proposal_schema_text) {
  std::string text(proposal_schema_text);
  replace_every(text, "'work.request')", kCircleKindListEnd);
  replace_every(text, "'mail_topic','work')", kCircleTargetListEnd);
  replace_every(text, "length(payload_json) <= 16384", kCirclePayloadLimit);
  replace_every(text, "length(final_payload_json) <= 16384", kCircleFinalPayloadLimit);
  return text;
}

StoreStatus replace_proposal_tables(Connection& connection, std::string_view schema_text) {
  if (auto copied = connection.exec(kProposalCopyBatch); !copied) return copied;
  if (auto created = connection.exec(schema_text); !created) return created;
  return connection.exec(kProposalRestoreBatch);
}

StoreStatus replace_task_route_table(Connection& connection, std::string_view create_sql) {
  const std::string batch =
      "CREATE TABLE settings_task_route_227 AS SELECT rowid AS old_rowid,task_kind,engine,model_id,editable,"
      "updated_at FROM settings_task_route; DROP TABLE settings_task_route; " +
      std::string(without_trailing_semicolon(create_sql)) +
      "; INSERT INTO settings_task_route(rowid,task_kind,engine,model_id,editable,updated_at) "
      "SELECT old_rowid,task_kind,engine,model_id,editable,updated_at FROM settings_task_route_227 "
      "ORDER BY old_rowid; DROP TABLE settings_task_route_227;";
  return connection.exec(batch);
}

StoreStatus replace_commitment_table(Connection& connection, std::string_view create_sql) {
  if (auto set_aside = connection.exec(kCommitmentSetAsideBatch); !set_aside) return set_aside;
  if (auto created = connection.exec(create_sql); !created) return created;
  return connection.exec(kCommitmentRestoreBatch);
}

}  // namespace velk::graph::schema
