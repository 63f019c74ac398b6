// Schema text is a file format: later steps find and replace fragments of
// these CREATE texts, so change them only together with a migration.
#include "velk-graph/src/storage/migration/backup_history_codec.h"

#include <cstdlib>

#include "velk-graph/src/storage/migration/creation_batches_backup.h"

namespace velk::graph::schema {

const std::string_view kIdentityResolutionPolicyBatch = R"SQL(CREATE TABLE IF NOT EXISTS identity_resolution_policy (
  id TEXT PRIMARY KEY CHECK(id='default'),
  r10_enabled INTEGER NOT NULL DEFAULT 1 CHECK(r10_enabled IN(0,1))
);
INSERT OR IGNORE INTO identity_resolution_policy(id) VALUES('default');
CREATE INDEX IF NOT EXISTS chat_by_direct_peer ON chat(direct_peer_identity_id, id);
)SQL";

const std::string_view kBackupImportPayloadBaseText = R"SQL(CREATE TABLE IF NOT EXISTS backup_import_payload (
  id INTEGER PRIMARY KEY,
  provenance_id TEXT NOT NULL REFERENCES backup_import_provenance(id) ON DELETE CASCADE,
  source_table TEXT NOT NULL CHECK(source_table IN ('context_memory_object','context_memory_decision','context_memory_decision_basis','context_memory_resolution_veto','context_memory_retained_meaning','context_memory_retained_basis','context_memory_owner_object','context_memory_owner_allocation','context_memory_proposal_target','context_memory_commitment_alias','context_memory_commitment_binding','ai_task_run','ai_execution_preview','ai_execution_stage','ai_execution_approval','agent_thread','agent_message','agent_run','agent_run_step','agent_thread_grant','project','goal_version','strategy_run','strategy_plan','strategy_action','strategy_action_outcome','strategy_action_status','strategy_action_event','intelligence_context_version','intelligence_analysis_run','intelligence_plan_version','relationship_brief','message_affect_analysis','message_affect_context','message_affect','message_affect_topic','profile_snapshot','profile_observation','profile_observation_evidence','profile_feedback','profile_feedback_impact','llm_fact_extraction','person_fact','person_fact_evidence','relationship_signal','relationship_snapshot','relationship_context','embedding_model_manifest','embedding_generation','evidence_embedding_chunk','conversation_episode','episode_participant','interaction_edge','graph_edge_aggregate','person_group_aggregate','person_channel_aggregate','intelligence_owner_assertion','intelligence_memory_episode','intelligence_memory_episode_source','intelligence_claim_temporal','intelligence_claim_temporal_relation','intelligence_open_loop_temporal','intelligence_open_loop_transition','intelligence_observed_edge','intelligence_observed_edge_source','intelligence_opportunity_hypothesis','intelligence_claim_review_event','intelligence_claim_correction_event','intelligence_gmail_analysis_unit','intelligence_gmail_claim','intelligence_gmail_claim_review_event','intelligence_gmail_claim_confirmation_v1','intelligence_gmail_semantic_proof_v2','intelligence_gmail_proposition_registry','intelligence_gmail_verifier_job_pin','intelligence_gmail_claim_verification_attempt','intelligence_gmail_window_verifier_pin_v2','intelligence_gmail_window_attempt_v2','strategy_contact_decision_event','canonical_linkedin_event','canonical_linkedin_participant','llm_person_exclusion','owner_card','owner_identifier','owner_affiliation','owner_topic','owner_proposal_decision','labeling_selected_slot','labeling_exposure','goal_candidate_judgement','gmail_embedding_chunk','intelligence_analysis_unit','intelligence_unit_source','intelligence_claim','intelligence_claim_evidence','intelligence_open_loop','intelligence_open_loop_evidence','z_metadata','zwacdcallevent','zwacdcalleventparticipant','zwachatsession','zwamediaitem','zwamessage','whatsapp_contact','whatsapp_chat','person_touch_event','connection_map_node_position','owner_verdict_event')),
  source_key TEXT NOT NULL CHECK(length(CAST(source_key AS BLOB)) BETWEEN 1 AND 256),
  codec_version INTEGER NOT NULL CHECK(codec_version = 1),
  payload_state TEXT NOT NULL CHECK(payload_state = 'historical_stale'),
  original_row_json TEXT NOT NULL CHECK(json_valid(original_row_json) AND length(CAST(original_row_json AS BLOB)) <= 16777216),
  remapped_references_json TEXT NOT NULL CHECK(json_valid(remapped_references_json) AND json_type(remapped_references_json) = 'array' AND length(CAST(remapped_references_json AS BLOB)) <= 65536),
  recorded_at_ms INTEGER NOT NULL CHECK(recorded_at_ms >= 0),
  UNIQUE (provenance_id, source_table, source_key)
);
CREATE INDEX IF NOT EXISTS backup_import_payload_page ON backup_import_payload(provenance_id, id);
)SQL";

namespace {

// The end of the source-table list in the base text, and what replaces it.
constexpr std::string_view kPayloadListEnd = "'owner_verdict_event'))";
constexpr std::string_view kPayloadListEndWithGoals =
    "'owner_verdict_event','goal_sequence','goal_step','goal_event','goal_member_decision'))";

constexpr std::string_view kHistoryDefinition =
    "SELECT sql FROM sqlite_master WHERE type='table' AND name='backup_import_history'";

constexpr std::string_view kCodecSavepoint = "SAVEPOINT backup_history_person_codec;";
constexpr std::string_view kCodecRelease = "RELEASE backup_history_person_codec;";
constexpr std::string_view kCodecRollback =
    "ROLLBACK TO backup_history_person_codec; RELEASE backup_history_person_codec;";
constexpr std::string_view kHistoryCopyOut =
    "CREATE TABLE backup_history_person_codec_rows AS SELECT * FROM backup_import_history; "
    "DROP TABLE backup_import_history;";
// Columns are copied by position: the definitions differ only in the
// source-table list.
constexpr std::string_view kHistoryCopyBack =
    "INSERT INTO backup_import_history SELECT * FROM backup_history_person_codec_rows; "
    "DROP TABLE backup_history_person_codec_rows;";

// The stored text of `backup_import_history`; a missing table is
// "database_error". The statement is finished before this returns, so the
// caller may drop the table.
StoreResult<std::string> history_definition(Connection& connection) {
  auto stmt = connection.cached(kHistoryDefinition);
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) {
    return fail(StoreError::with_detail(StoreErrorKind::database_error, "BackupImportHistoryMissing",
                                        "backup_import_history does not exist"));
  }
  return stmt->column_text_or_empty(0);
}

StoreStatus rebuild_history(Connection& connection) {
  if (auto s = connection.exec(kHistoryCopyOut); !s) return s;
  if (auto s = connection.exec(kBackupImportHistoryBatch); !s) return s;
  return connection.exec(kHistoryCopyBack);
}

}  // namespace

StoreStatus ensure_backup_history_codec(Connection& connection) {
  auto definition = history_definition(connection);
  if (!definition) return fail(definition.error());
  if (definition->find("'person'") == std::string::npos) {
    if (auto s = connection.exec(kCodecSavepoint); !s) return s;
    if (auto rebuilt = rebuild_history(connection); !rebuilt) {
      // The rebuild's own failure is the one worth reporting.
      (void)connection.exec(kCodecRollback);
      return rebuilt;
    }
    if (auto s = connection.exec(kCodecRelease); !s) return s;
  }
  return connection.exec(kIdentityResolutionPolicyBatch);
}

std::string backup_payload_create_text() {
  std::string text(kBackupImportPayloadBaseText);
  const auto at = text.find(kPayloadListEnd);
  // The base text is a constant of this file and holds the list end exactly
  // once; anything else is a build fault, not a runtime condition.
  if (at == std::string::npos || text.find(kPayloadListEnd, at + 1) != std::string::npos) std::abort();
  text.replace(at, kPayloadListEnd.size(), kPayloadListEndWithGoals);
  return text;
}

}  // namespace velk::graph::schema
