// Schema text of the backup import bookkeeping, touch events, readiness,
// owner fact decisions and work stage timing. Schema text: a file format;
// change only with a migration.
#include "velk-graph/src/storage/migration/backup_touch_steps.h"

namespace velk::graph::schema {

// The workspace's own backup identity, the provenance of every imported
// archive and the mapping of imported rows, each created only if absent.
const std::string_view kBackupIdentityTablesBatch = R"SQL(CREATE TABLE IF NOT EXISTS backup_workspace_identity (
  id TEXT NOT NULL PRIMARY KEY CHECK(id = 'default'),
  workspace_id TEXT NOT NULL UNIQUE
);
CREATE TABLE IF NOT EXISTS backup_import_provenance (
  id TEXT NOT NULL PRIMARY KEY,
  archive_id TEXT NOT NULL UNIQUE,
  archive_sha256 TEXT NOT NULL CHECK(length(archive_sha256) = 64),
  source_workspace_id TEXT,
  source_app_version TEXT NOT NULL,
  source_schema_version INTEGER NOT NULL CHECK(source_schema_version > 0),
  snapshot_created_at_ms INTEGER NOT NULL,
  source_timezone TEXT,
  source_platform TEXT NOT NULL,
  source_architecture TEXT NOT NULL,
  source_os_version TEXT NOT NULL,
  source_device_label TEXT,
  source_accounts_json TEXT NOT NULL CHECK(json_valid(source_accounts_json)),
  imported_at_ms INTEGER NOT NULL,
  operation_mode TEXT NOT NULL CHECK(operation_mode IN ('exact_restore','add_data_merge','namespaced_import'))
);
CREATE TABLE IF NOT EXISTS backup_import_entity_map (
  provenance_id TEXT NOT NULL REFERENCES backup_import_provenance(id) ON DELETE CASCADE,
  source_table TEXT NOT NULL,
  source_key TEXT NOT NULL,
  target_table TEXT,
  target_key TEXT,
  outcome TEXT NOT NULL CHECK(outcome IN ('imported','deduplicated','kept_local','conflict')),
  PRIMARY KEY (provenance_id, source_table, source_key),
  CHECK((target_table IS NULL) = (target_key IS NULL))
);
CREATE INDEX IF NOT EXISTS backup_import_entity_map_target ON backup_import_entity_map(target_table, target_key);
CREATE INDEX IF NOT EXISTS backup_import_provenance_imported_at ON backup_import_provenance(imported_at_ms DESC);
)SQL";

// Records the workspace id (?1) of a workspace that has none yet.
const std::string_view kBackupWorkspaceIdentityInsert = R"SQL(INSERT INTO backup_workspace_identity(id, workspace_id) VALUES ('default', ?1))SQL";

// Chunk references of lineage rows, immutable once written.
const std::string_view kBackupLineageChunkRefBatch = R"SQL(CREATE TABLE IF NOT EXISTS backup_import_lineage_chunk_ref (
  lineage_id INTEGER PRIMARY KEY REFERENCES backup_import_lineage(id) ON DELETE CASCADE,
  row_encoding TEXT NOT NULL CHECK(row_encoding='typed_row_json_v1'),
  sha256 TEXT NOT NULL REFERENCES backup_payload_content(sha256),
  byte_length INTEGER NOT NULL CHECK(byte_length BETWEEN 1 AND 419430400),
  chunk_count INTEGER NOT NULL CHECK(chunk_count BETWEEN 1 AND 400)
);
CREATE TRIGGER backup_import_lineage_chunk_ref_immutable_update BEFORE UPDATE ON backup_import_lineage_chunk_ref
BEGIN
  SELECT RAISE(ABORT, 'immutable lineage chunk reference');
END;
CREATE TRIGGER backup_import_lineage_chunk_ref_immutable_delete BEFORE DELETE ON backup_import_lineage_chunk_ref
BEGIN
  SELECT RAISE(ABORT, 'immutable lineage chunk reference');
END;
)SQL";

const std::string_view kBackupLineageChunkRefIndexBatch = R"SQL(CREATE INDEX IF NOT EXISTS backup_import_lineage_chunk_ref_content ON backup_import_lineage_chunk_ref(sha256);
)SQL";

// Chunk references of payload rows kept as historical payload; follows the
// payload table's create text.
const std::string_view kBackupPayloadChunkRefBatch = R"SQL(CREATE TABLE IF NOT EXISTS backup_import_payload_chunk_ref (
  provenance_id TEXT NOT NULL,
  source_table TEXT NOT NULL,
  source_key TEXT NOT NULL,
  row_encoding TEXT NOT NULL CHECK(row_encoding='typed_row_json_v1'),
  sha256 TEXT NOT NULL REFERENCES backup_payload_content(sha256) ON DELETE RESTRICT,
  byte_length INTEGER NOT NULL CHECK(byte_length BETWEEN 1 AND 419430400),
  chunk_count INTEGER NOT NULL CHECK(chunk_count BETWEEN 1 AND 400),
  PRIMARY KEY (provenance_id,source_table,source_key),
  FOREIGN KEY (provenance_id,source_table,source_key) REFERENCES backup_import_payload(provenance_id,source_table,source_key) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS backup_import_payload_chunk_ref_digest ON backup_import_payload_chunk_ref(sha256);
)SQL";

// What each provenance's payload occupies: inline bytes, chunk bytes and the
// distinct chunk digests.
const std::string_view kBackupPayloadUsageBatch = R"SQL(CREATE TABLE IF NOT EXISTS backup_import_payload_usage (
  provenance_id TEXT PRIMARY KEY REFERENCES backup_import_provenance(id) ON DELETE CASCADE,
  inline_bytes INTEGER NOT NULL DEFAULT 0 CHECK(inline_bytes BETWEEN 0 AND 4294967296),
  chunk_bytes INTEGER NOT NULL DEFAULT 0 CHECK(chunk_bytes BETWEEN 0 AND 4294967296)
);
CREATE TABLE IF NOT EXISTS backup_import_payload_digest (
  provenance_id TEXT NOT NULL REFERENCES backup_import_provenance(id) ON DELETE CASCADE,
  sha256 TEXT NOT NULL REFERENCES backup_payload_content(sha256) ON DELETE RESTRICT,
  byte_length INTEGER NOT NULL CHECK(byte_length BETWEEN 1 AND 419430400),
  PRIMARY KEY (provenance_id,sha256)
);
)SQL";

const std::string_view kBackupPayloadUsageIndexBatch = R"SQL(CREATE INDEX IF NOT EXISTS backup_import_payload_digest_content ON backup_import_payload_digest(sha256);
)SQL";

// The owner's touch events, immutable once written.
const std::string_view kTouchEventBatch = R"SQL(CREATE TABLE IF NOT EXISTS person_touch_event (
  id TEXT PRIMARY KEY,
  person_public_id TEXT NOT NULL CHECK(length(person_public_id) BETWEEN 1 AND 256),
  anchor_identity_public_id TEXT NOT NULL CHECK(length(anchor_identity_public_id) BETWEEN 1 AND 256),
  identifier_id INTEGER NOT NULL CHECK(identifier_id > 0),
  medium TEXT NOT NULL CHECK(medium IN ( 'telegram','whatsapp','email','phone','facetime','linkedin','x','facebook','imessage')),
  strategy_action_id TEXT CHECK(strategy_action_id IS NULL OR length(strategy_action_id) BETWEEN 1 AND 256),
  author_id TEXT NOT NULL CHECK(author_id='owner:workspace'),
  occurred_at INTEGER NOT NULL CHECK(occurred_at >= 0),
  created_at INTEGER NOT NULL CHECK(created_at >= 0)
);
CREATE INDEX IF NOT EXISTS person_touch_event_by_anchor ON person_touch_event(anchor_identity_public_id, occurred_at DESC, id);
CREATE TRIGGER immutable_person_touch_event_update BEFORE UPDATE ON person_touch_event
BEGIN
  SELECT RAISE(ABORT, 'person_touch_event is immutable');
END;
CREATE TRIGGER immutable_person_touch_event_delete BEFORE DELETE ON person_touch_event
BEGIN
  SELECT RAISE(ABORT, 'person_touch_event is immutable');
END;
)SQL";

// Added when `embedding_generation_job` has no `priority` yet.
const std::string_view kEmbeddingJobPriorityColumn = R"SQL(ALTER TABLE embedding_generation_job ADD COLUMN priority INTEGER NOT NULL DEFAULT 0;
)SQL";

const std::string_view kEmbeddingJobPriorityIndexBatch = R"SQL(CREATE INDEX IF NOT EXISTS embedding_job_priority ON embedding_generation_job(generation_id, state, priority DESC, chunk_id);
)SQL";

// Analysis jobs by task and canonical input.
const std::string_view kJobInputIndexBatch = R"SQL(CREATE INDEX intelligence_analysis_job_input ON intelligence_analysis_job(task,canonical_input_id);
)SQL";

// The readiness planner: per-person readiness, waves and the planner state.
const std::string_view kReadinessTablesBatch = R"SQL(CREATE TABLE IF NOT EXISTS person_readiness (
  person_id INTEGER PRIMARY KEY REFERENCES person(id) ON DELETE CASCADE,
  wave INTEGER NOT NULL CHECK(wave BETWEEN 1 AND 4),
  plan_rank INTEGER NOT NULL CHECK(plan_rank >= 1),
  wave_started INTEGER NOT NULL DEFAULT 0 CHECK(wave_started IN (0, 1)),
  deterministic INTEGER NOT NULL DEFAULT 0 CHECK(deterministic IN (0, 1)),
  vectors INTEGER NOT NULL DEFAULT 0 CHECK(vectors IN (0, 1)),
  units_missing INTEGER NOT NULL DEFAULT 0 CHECK(units_missing >= 0),
  topics INTEGER NOT NULL DEFAULT 0 CHECK(topics IN (0, 1)),
  llm INTEGER NOT NULL DEFAULT 0 CHECK(llm IN (0, 1)),
  llm_pending INTEGER NOT NULL DEFAULT 0 CHECK(llm_pending IN (0, 1)),
  vectors_at INTEGER,
  topics_at INTEGER,
  ready_at INTEGER,
  checked_at INTEGER
);
CREATE INDEX IF NOT EXISTS person_readiness_by_rank ON person_readiness(plan_rank);
CREATE INDEX IF NOT EXISTS person_readiness_waiting ON person_readiness(wave, plan_rank) WHERE ready_at IS NULL;
CREATE TABLE IF NOT EXISTS readiness_wave (
  wave INTEGER PRIMARY KEY CHECK(wave BETWEEN 1 AND 4),
  size INTEGER NOT NULL CHECK(size >= 0),
  started_at INTEGER,
  done_at INTEGER,
  blocked_at INTEGER
);
CREATE TABLE IF NOT EXISTS readiness_state (
  id TEXT PRIMARY KEY CHECK(id = 'default'),
  version INTEGER NOT NULL,
  first_source_done_at INTEGER NOT NULL,
  planned_source_id INTEGER NOT NULL CHECK(planned_source_id >= 0),
  current_wave INTEGER CHECK(current_wave IS NULL OR current_wave BETWEEN 1 AND 4),
  llm_available INTEGER NOT NULL DEFAULT 0 CHECK(llm_available IN (0, 1)),
  planned_at INTEGER NOT NULL,
  plan_revision INTEGER NOT NULL CHECK(plan_revision >= 1),
  progress_revision INTEGER NOT NULL DEFAULT 0 CHECK(progress_revision >= 0)
);
)SQL";

// The owner's current decision per card fact slot and the history of every
// decision (immutable while its card identity exists).
const std::string_view kOwnerFactDecisionBatch = R"SQL(CREATE TABLE owner_fact_decision (
  card_identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  slot_key TEXT NOT NULL CHECK(length(slot_key) BETWEEN 3 AND 128 AND substr(slot_key, 1, instr(slot_key, '/') - 1) IN ( 'identity','role','capability','interest','need','offer','context','commitment') AND length(slot_key) > instr(slot_key, '/')),
  source_fact_ids TEXT NOT NULL CHECK(json_valid(source_fact_ids) AND json_type(source_fact_ids) = 'array' AND json_array_length(source_fact_ids) BETWEEN 1 AND 32 AND length(source_fact_ids) <= 4096),
  decision TEXT NOT NULL CHECK(decision IN ('hidden','corrected')),
  value TEXT,
  seq INTEGER NOT NULL CHECK(seq >= 1),
  decided_at INTEGER NOT NULL CHECK(decided_at >= 0),
  CHECK((decision = 'hidden' AND value IS NULL) OR (decision = 'corrected' AND value IS NOT NULL AND length(value) BETWEEN 1 AND 200)),
  PRIMARY KEY (card_identity_id, slot_key)
);
CREATE TABLE owner_fact_decision_history (
  id INTEGER PRIMARY KEY,
  public_id TEXT NOT NULL UNIQUE CHECK(length(public_id) BETWEEN 1 AND 64),
  card_identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  slot_key TEXT NOT NULL CHECK(length(slot_key) BETWEEN 3 AND 128 AND substr(slot_key, 1, instr(slot_key, '/') - 1) IN ( 'identity','role','capability','interest','need','offer','context','commitment') AND length(slot_key) > instr(slot_key, '/')),
  source_fact_ids TEXT NOT NULL CHECK(json_valid(source_fact_ids) AND json_type(source_fact_ids) = 'array' AND json_array_length(source_fact_ids) BETWEEN 1 AND 32 AND length(source_fact_ids) <= 4096),
  decision TEXT NOT NULL CHECK(decision IN ('hidden','corrected','undone')),
  value TEXT,
  seq INTEGER NOT NULL CHECK(seq >= 1),
  decided_at INTEGER NOT NULL CHECK(decided_at >= 0),
  CHECK((decision IN ('hidden','undone') AND value IS NULL) OR (decision = 'corrected' AND value IS NOT NULL AND length(value) BETWEEN 1 AND 200))
);
CREATE INDEX owner_fact_decision_history_by_slot ON owner_fact_decision_history(card_identity_id, slot_key, seq);
CREATE TRIGGER immutable_owner_fact_decision_history_update BEFORE UPDATE ON owner_fact_decision_history
BEGIN
  SELECT RAISE(ABORT, 'owner_fact_decision_history is immutable');
END;
CREATE TRIGGER immutable_owner_fact_decision_history_delete BEFORE DELETE ON owner_fact_decision_history WHEN EXISTS(SELECT 1 FROM source_identity WHERE id = OLD.card_identity_id)
BEGIN
  SELECT RAISE(ABORT, 'owner_fact_decision_history is immutable');
END;
)SQL";

const std::string_view kAgentThreadSubjectPersonColumn = R"SQL(ALTER TABLE agent_thread ADD COLUMN subject_person_id TEXT;
)SQL";

// Timing of work stages by kind and stage.
const std::string_view kWorkStageTimingBatch = R"SQL(CREATE TABLE IF NOT EXISTS work_stage_timing (
  kind TEXT NOT NULL CHECK(length(kind) BETWEEN 1 AND 64),
  stage TEXT NOT NULL CHECK(length(stage) BETWEEN 1 AND 64),
  last_ms INTEGER NOT NULL CHECK(last_ms >= 0),
  mean_ms INTEGER NOT NULL CHECK(mean_ms >= 0),
  samples INTEGER NOT NULL CHECK(samples >= 1),
  rows INTEGER NOT NULL CHECK(rows >= 0),
  updated_at INTEGER NOT NULL CHECK(updated_at >= 0),
  PRIMARY KEY (kind, stage)
) WITHOUT ROWID;
)SQL";

// In the order the fresh build passes them.
const std::array<std::string_view, 108> kBackupPayloadBaseAllowlist = {
    "context_memory_commitment_alias", "context_memory_commitment_binding", "context_memory_object",
    "context_memory_decision", "context_memory_retained_meaning", "context_memory_retained_basis",
    "context_memory_resolution_veto", "context_memory_decision_basis", "context_memory_proposal_target",
    "context_memory_owner_object", "context_memory_owner_allocation", "ai_task_run", "ai_execution_preview",
    "ai_execution_stage", "ai_execution_approval", "agent_thread", "agent_message", "agent_run", "agent_run_step",
    "agent_thread_grant", "project", "goal_version", "strategy_run", "strategy_plan", "strategy_action",
    "strategy_action_outcome", "strategy_action_status", "strategy_action_event", "intelligence_context_version",
    "intelligence_analysis_run", "intelligence_plan_version", "relationship_brief", "message_affect_analysis",
    "message_affect_context", "message_affect", "message_affect_topic", "profile_snapshot", "profile_observation",
    "profile_observation_evidence", "profile_feedback", "profile_feedback_impact", "llm_fact_extraction",
    "person_fact", "person_fact_evidence", "relationship_signal", "relationship_snapshot", "relationship_context",
    "embedding_model_manifest", "embedding_generation", "evidence_embedding_chunk", "conversation_episode",
    "episode_participant", "interaction_edge", "graph_edge_aggregate", "person_group_aggregate",
    "person_channel_aggregate", "intelligence_owner_assertion", "intelligence_memory_episode",
    "intelligence_memory_episode_source", "intelligence_claim_temporal", "intelligence_claim_temporal_relation",
    "intelligence_open_loop_temporal", "intelligence_open_loop_transition", "intelligence_observed_edge",
    "intelligence_observed_edge_source", "intelligence_opportunity_hypothesis", "intelligence_claim_review_event",
    "intelligence_claim_correction_event", "intelligence_gmail_analysis_unit", "intelligence_gmail_claim",
    "intelligence_gmail_claim_review_event", "intelligence_gmail_claim_confirmation_v1",
    "intelligence_gmail_semantic_proof_v2", "intelligence_gmail_proposition_registry",
    "intelligence_gmail_verifier_job_pin", "intelligence_gmail_claim_verification_attempt",
    "intelligence_gmail_window_verifier_pin_v2", "intelligence_gmail_window_attempt_v2",
    "strategy_contact_decision_event", "canonical_linkedin_event", "canonical_linkedin_participant",
    "llm_person_exclusion", "owner_card", "owner_identifier", "owner_affiliation", "owner_topic",
    "owner_proposal_decision", "labeling_selected_slot", "labeling_exposure", "goal_candidate_judgement",
    "gmail_embedding_chunk", "intelligence_analysis_unit", "intelligence_unit_source", "intelligence_claim",
    "intelligence_claim_evidence", "intelligence_open_loop", "intelligence_open_loop_evidence", "z_metadata",
    "zwacdcallevent", "zwacdcalleventparticipant", "zwachatsession", "zwamediaitem", "zwamessage", "whatsapp_contact",
    "whatsapp_chat", "person_touch_event", "connection_map_node_position", "owner_verdict_event",
};

}  // namespace velk::graph::schema
