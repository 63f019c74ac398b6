// Schema text: a file format (later steps find and replace fragments of the
// stored CREATE texts); change it only together with a migration.
#include "velk-graph/src/storage/migration/creation_batches_owner_mesh.h"

namespace velk::graph::schema {

const std::string_view kLiveSpeedAndPaceTables = R"SQL(CREATE TABLE IF NOT EXISTS live_speed_level (
  scope_hash TEXT PRIMARY KEY,
  level INTEGER NOT NULL CHECK(level BETWEEN 0 AND 2),
  since_ms INTEGER,
  promotion_blocked_until_ms INTEGER,
  frozen INTEGER NOT NULL CHECK(frozen IN (0, 1)),
  last_change TEXT CHECK(last_change IN ( 'promoted', 'demoted_by_flood', 'demoted_by_lock', 'demoted_by_frozen', 'frozen_cleared' )),
  last_change_at_ms INTEGER,
  consent_at_ms INTEGER
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS live_pace_stat (
  scope_hash TEXT NOT NULL,
  level INTEGER NOT NULL CHECK(level BETWEEN 0 AND 2),
  bucket TEXT NOT NULL CHECK(length(bucket) BETWEEN 1 AND 32),
  metric TEXT NOT NULL CHECK(metric IN ( 'interval', 'latency', 'requests', 'probe_requests', 'messages', 'floods', 'frozen', 'flood_wait_seconds', 'budget_pause_ms' )),
  slot INTEGER NOT NULL,
  value INTEGER NOT NULL CHECK(value >= 0),
  PRIMARY KEY (scope_hash, level, bucket, metric, slot)
) WITHOUT ROWID;
)SQL";

const std::string_view kOwnerCardFactAndProfileTables = R"SQL(CREATE TABLE IF NOT EXISTS owner_card (
  id TEXT PRIMARY KEY CHECK(id = 'default'),
  given_name TEXT NOT NULL DEFAULT '' CHECK(length(given_name) <= 256),
  family_name TEXT NOT NULL DEFAULT '' CHECK(length(family_name) <= 256),
  patronymic TEXT NOT NULL DEFAULT '' CHECK(length(patronymic) <= 256),
  job_title TEXT NOT NULL DEFAULT '' CHECK(length(job_title) <= 512),
  organization TEXT NOT NULL DEFAULT '' CHECK(length(organization) <= 512),
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS owner_identifier (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL CHECK(kind IN ('email','phone')),
  normalized_value TEXT NOT NULL CHECK(length(normalized_value) BETWEEN 3 AND 512),
  display_value TEXT NOT NULL CHECK(length(display_value) BETWEEN 1 AND 512),
  status TEXT NOT NULL CHECK(status IN ('confirmed','rejected')),
  source TEXT NOT NULL CHECK(source IN ('owner_settings','gmail_alias_prompt','gmail_import')),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  UNIQUE (kind, normalized_value)
);
CREATE TABLE IF NOT EXISTS llm_fact_extraction (
  id TEXT PRIMARY KEY CHECK(length(id) BETWEEN 1 AND 128),
  person_id_at_run INTEGER NOT NULL,
  member_identity_ids_json TEXT NOT NULL CHECK(json_valid(member_identity_ids_json)),
  model TEXT NOT NULL CHECK(length(model) BETWEEN 1 AND 256),
  prompt_version TEXT NOT NULL CHECK(length(prompt_version) BETWEEN 1 AND 64),
  input_sha256 TEXT NOT NULL CHECK(length(input_sha256) = 64),
  output_json TEXT NOT NULL CHECK(json_valid(output_json)),
  input_tokens INTEGER CHECK(input_tokens IS NULL OR input_tokens >= 0),
  output_tokens INTEGER CHECK(output_tokens IS NULL OR output_tokens >= 0),
  created_at INTEGER NOT NULL,
  UNIQUE (model, prompt_version, input_sha256)
);
CREATE INDEX IF NOT EXISTS idx_llm_fact_extraction_person ON llm_fact_extraction(person_id_at_run);
CREATE TABLE IF NOT EXISTS person_fact (
  id INTEGER PRIMARY KEY,
  person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,
  facet TEXT NOT NULL CHECK(facet IN ( 'identity','role','capability','interest','need','offer','context','commitment')),
  kind TEXT NOT NULL CHECK(length(kind) BETWEEN 1 AND 64),
  value TEXT NOT NULL CHECK(length(value) BETWEEN 1 AND 2048),
  normalized TEXT NOT NULL CHECK(length(normalized) BETWEEN 1 AND 512),
  origin TEXT NOT NULL CHECK(origin IN ('typed','derived','llm','owner')),
  extractor TEXT NOT NULL CHECK(length(extractor) BETWEEN 1 AND 256),
  extraction_id TEXT REFERENCES llm_fact_extraction(id) ON DELETE CASCADE,
  status TEXT NOT NULL CHECK(status IN ('confirmed','inferred','rejected','superseded')),
  confidence REAL CHECK(confidence IS NULL OR (confidence BETWEEN 0 AND 1)),
  as_of INTEGER,
  first_seen INTEGER,
  last_seen INTEGER,
  fact_key TEXT NOT NULL CHECK(length(fact_key) = 64),
  created_at INTEGER NOT NULL,
  UNIQUE (person_id, fact_key),
  CHECK(((origin = 'llm') = (extraction_id IS NOT NULL)) OR (origin = 'llm' AND extractor = 'legacy_profile@1' AND extraction_id IS NULL))
);
CREATE INDEX IF NOT EXISTS idx_person_fact_person ON person_fact(person_id, facet, status);
CREATE INDEX IF NOT EXISTS idx_person_fact_lookup ON person_fact(facet, normalized, status);
CREATE INDEX IF NOT EXISTS idx_person_fact_extractor ON person_fact(extractor);
CREATE TABLE IF NOT EXISTS person_fact_evidence (
  fact_id INTEGER NOT NULL REFERENCES person_fact(id) ON DELETE CASCADE,
  ordinal INTEGER NOT NULL CHECK(ordinal >= 0),
  locator_kind TEXT NOT NULL CHECK(locator_kind IN ( 'message_revision','gmail_revision','source_row','identity_attribute','vcard','owner')),
  locator TEXT NOT NULL CHECK(length(locator) BETWEEN 1 AND 512),
  quote_start INTEGER CHECK(quote_start IS NULL OR quote_start >= 0),
  quote_end INTEGER CHECK(quote_end IS NULL OR quote_end >= quote_start),
  quote_sha256 TEXT CHECK(quote_sha256 IS NULL OR length(quote_sha256) = 64),
  PRIMARY KEY (fact_id, ordinal)
);
CREATE TABLE IF NOT EXISTS person_profile (
  person_id INTEGER PRIMARY KEY REFERENCES person(id) ON DELETE CASCADE,
  card_version INTEGER NOT NULL CHECK(card_version >= 1),
  built_at INTEGER NOT NULL,
  source_change_seq INTEGER NOT NULL CHECK(source_change_seq >= 0),
  facts_sha256 TEXT NOT NULL CHECK(length(facts_sha256) = 64),
  text_identity TEXT NOT NULL DEFAULT '',
  text_interest TEXT NOT NULL DEFAULT '',
  text_context TEXT NOT NULL DEFAULT '',
  text_offer_need TEXT NOT NULL DEFAULT '',
  summary TEXT NOT NULL DEFAULT '',
  text_owner TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS person_profile_feature (
  person_id INTEGER PRIMARY KEY REFERENCES person(id) ON DELETE CASCADE,
  tier TEXT NOT NULL,
  relationship_strength REAL,
  reciprocity REAL,
  responsiveness REAL,
  direct_messages INTEGER NOT NULL DEFAULT 0 CHECK(direct_messages >= 0),
  first_interaction_at INTEGER,
  last_interaction_at INTEGER,
  channels_mask INTEGER NOT NULL DEFAULT 0,
  languages_mask INTEGER NOT NULL DEFAULT 0,
  roles_mask INTEGER NOT NULL DEFAULT 0,
  is_family INTEGER NOT NULL DEFAULT 0 CHECK(is_family IN (0, 1)),
  card_version INTEGER NOT NULL CHECK(card_version >= 1),
  group_messages INTEGER NOT NULL DEFAULT 0 CHECK(group_messages >= 0)
);
CREATE INDEX IF NOT EXISTS idx_person_profile_feature_roles ON person_profile_feature(roles_mask, tier);
CREATE INDEX IF NOT EXISTS idx_person_profile_feature_recent ON person_profile_feature(last_interaction_at);
CREATE TABLE IF NOT EXISTS person_profile_vector (
  person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,
  facet TEXT NOT NULL CHECK(facet IN ('identity','interest','context','offer_need','owner')),
  generation_id TEXT NOT NULL REFERENCES embedding_generation(id) ON DELETE CASCADE,
  dimension INTEGER NOT NULL CHECK(dimension > 0),
  text_sha256 TEXT NOT NULL CHECK(length(text_sha256) = 64),
  scale REAL NOT NULL,
  vector_int8 BLOB NOT NULL,
  PRIMARY KEY (generation_id, facet, person_id)
);
CREATE INDEX IF NOT EXISTS idx_person_profile_vector_person ON person_profile_vector(person_id);
CREATE TABLE IF NOT EXISTS person_evidence_chunk (
  chunk_id TEXT PRIMARY KEY REFERENCES evidence_embedding_chunk(id) ON DELETE CASCADE,
  person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_person_evidence_chunk_person ON person_evidence_chunk(person_id);
CREATE TABLE IF NOT EXISTS person_profile_dirty (
  person_id INTEGER PRIMARY KEY REFERENCES person(id) ON DELETE CASCADE,
  marked_at INTEGER NOT NULL
);
)SQL";

const std::string_view kForeignKeyColumnIndexes = R"SQL(CREATE INDEX IF NOT EXISTS idx_fk_cannot_link_identity_b ON cannot_link(identity_b);
CREATE INDEX IF NOT EXISTS idx_fk_canonical_linkedin_event_peer_person_id ON canonical_linkedin_event(peer_person_id);
CREATE INDEX IF NOT EXISTS idx_fk_canonical_linkedin_event_owner_person_id ON canonical_linkedin_event(owner_person_id);
CREATE INDEX IF NOT EXISTS idx_fk_chat_direct_peer_identity_id ON chat(direct_peer_identity_id);
CREATE INDEX IF NOT EXISTS idx_fk_embedding_generation_job_chunk_id ON embedding_generation_job(chunk_id);
CREATE INDEX IF NOT EXISTS idx_fk_embedding_vector_chunk_id ON embedding_vector(chunk_id);
CREATE INDEX IF NOT EXISTS idx_fk_gmail_embedding_generation_job_chunk_id ON gmail_embedding_generation_job(chunk_id);
CREATE INDEX IF NOT EXISTS idx_fk_gmail_embedding_vector_chunk_id ON gmail_embedding_vector(chunk_id);
CREATE INDEX IF NOT EXISTS idx_fk_gmail_import_observation_revision_id ON gmail_import_observation(revision_id);
CREATE INDEX IF NOT EXISTS idx_fk_graph_edge_aggregate_target_chat_id ON graph_edge_aggregate(target_chat_id);
CREATE INDEX IF NOT EXISTS idx_fk_graph_edge_aggregate_source_identity_id ON graph_edge_aggregate(source_identity_id);
CREATE INDEX IF NOT EXISTS idx_fk_identity_relation_to_identity_id ON identity_relation(to_identity_id);
CREATE INDEX IF NOT EXISTS idx_fk_identity_relation_from_identity_id ON identity_relation(from_identity_id);
CREATE INDEX IF NOT EXISTS idx_fk_intelligence_claim_subject_person_id ON intelligence_claim(subject_person_id);
CREATE INDEX IF NOT EXISTS idx_fk_intelligence_claim_unit_id ON intelligence_claim(unit_id);
CREATE INDEX IF NOT EXISTS idx_fk_intelligence_claim_evidence_owner_assertion_id ON intelligence_claim_evidence(owner_assertion_id);
CREATE INDEX IF NOT EXISTS idx_fk_intelligence_gmail_analysis_unit_actor_identity_id ON intelligence_gmail_analysis_unit(actor_identity_id);
CREATE INDEX IF NOT EXISTS idx_fk_intelligence_gmail_analysis_unit_revision_id ON intelligence_gmail_analysis_unit(revision_id);
CREATE INDEX IF NOT EXISTS idx_fk_intelligence_gmail_claim_unit_id ON intelligence_gmail_claim(unit_id);
CREATE INDEX IF NOT EXISTS idx_fk_intelligence_gmail_semantic_proof_v2_attempt_id ON intelligence_gmail_semantic_proof_v2(attempt_id);
CREATE INDEX IF NOT EXISTS idx_fk_intelligence_observed_edge_to_identity_id ON intelligence_observed_edge(to_identity_id);
CREATE INDEX IF NOT EXISTS idx_fk_intelligence_observed_edge_from_identity_id ON intelligence_observed_edge(from_identity_id);
CREATE INDEX IF NOT EXISTS idx_fk_intelligence_observed_edge_source_revision_id ON intelligence_observed_edge(source_revision_id);
CREATE INDEX IF NOT EXISTS idx_fk_intelligence_open_loop_subject_person_id ON intelligence_open_loop(subject_person_id);
CREATE INDEX IF NOT EXISTS idx_fk_intelligence_open_loop_evidence_source_id ON intelligence_open_loop_evidence(source_id);
CREATE INDEX IF NOT EXISTS idx_fk_intelligence_open_loop_temporal_addressee_person_id ON intelligence_open_loop_temporal(addressee_person_id);
CREATE INDEX IF NOT EXISTS idx_fk_intelligence_open_loop_temporal_episode_id ON intelligence_open_loop_temporal(episode_id);
CREATE INDEX IF NOT EXISTS idx_fk_intelligence_open_loop_transition_owner_assertion_id ON intelligence_open_loop_transition(owner_assertion_id);
CREATE INDEX IF NOT EXISTS idx_fk_intelligence_opportunity_hypothesis_claim_id ON intelligence_opportunity_hypothesis(claim_id);
CREATE INDEX IF NOT EXISTS idx_fk_intelligence_opportunity_hypothesis_source_edge_id ON intelligence_opportunity_hypothesis(source_edge_id);
CREATE INDEX IF NOT EXISTS idx_fk_intelligence_unit_source_actor_person_id ON intelligence_unit_source(actor_person_id);
CREATE INDEX IF NOT EXISTS idx_fk_intelligence_unit_source_actor_identity_id ON intelligence_unit_source(actor_identity_id);
CREATE INDEX IF NOT EXISTS idx_fk_intelligence_unit_source_artifact_id ON intelligence_unit_source(artifact_id);
CREATE INDEX IF NOT EXISTS idx_fk_interaction_edge_from_identity_id ON interaction_edge(from_identity_id);
CREATE INDEX IF NOT EXISTS idx_fk_interaction_edge_chat_id ON interaction_edge(chat_id);
CREATE INDEX IF NOT EXISTS idx_fk_merge_event_undoes_event_id ON merge_event(undoes_event_id);
CREATE INDEX IF NOT EXISTS idx_fk_merge_event_survivor_person_id ON merge_event(survivor_person_id);
CREATE INDEX IF NOT EXISTS idx_fk_person_merged_into ON person(merged_into);
CREATE INDEX IF NOT EXISTS idx_fk_person_fact_extraction_id ON person_fact(extraction_id);
CREATE INDEX IF NOT EXISTS idx_fk_person_group_aggregate_latest_message_id ON person_group_aggregate(latest_message_id);
CREATE INDEX IF NOT EXISTS idx_fk_person_identity_link_merge_event_id ON person_identity_link(merge_event_id);
CREATE INDEX IF NOT EXISTS idx_fk_person_identity_link_person_id ON person_identity_link(person_id);
CREATE INDEX IF NOT EXISTS idx_fk_person_owner_choice_context_override_id ON person_owner_choice(context_override_id);
CREATE INDEX IF NOT EXISTS idx_fk_person_owner_choice_attribute_observation_id ON person_owner_choice(attribute_observation_id);
CREATE INDEX IF NOT EXISTS idx_fk_profile_feedback_observation_id ON profile_feedback(observation_id);
CREATE INDEX IF NOT EXISTS idx_fk_profile_observation_snapshot_id ON profile_observation(snapshot_id);
CREATE INDEX IF NOT EXISTS idx_fk_profile_recompute_queue_person_id ON profile_recompute_queue(person_id);
CREATE INDEX IF NOT EXISTS idx_fk_source_artifact_row_object_identity_id ON source_artifact_row(object_identity_id);
CREATE INDEX IF NOT EXISTS idx_fk_source_artifact_row_subject_identity_id ON source_artifact_row(subject_identity_id);
CREATE INDEX IF NOT EXISTS idx_fk_strategy_contact_decision_event_refusal_event_id ON strategy_contact_decision_event(refusal_event_id);
CREATE INDEX IF NOT EXISTS idx_fk_vcard_card_observation_revision_id ON vcard_card_observation(revision_id);
CREATE INDEX IF NOT EXISTS idx_fk_whatsapp_call_peer_identity_id ON whatsapp_call(peer_identity_id);
CREATE INDEX IF NOT EXISTS idx_fk_whatsapp_chat_chat_id ON whatsapp_chat(chat_id);
CREATE INDEX IF NOT EXISTS idx_fk_whatsapp_contact_identity_id ON whatsapp_contact(identity_id);
CREATE INDEX IF NOT EXISTS idx_fk_whatsapp_message_source_chat_id ON whatsapp_message_source(chat_id);
)SQL";

const std::string_view kMergeCandidateAssessmentTable = R"SQL(CREATE TABLE IF NOT EXISTS merge_candidate_assessment (
  id INTEGER PRIMARY KEY,
  candidate_id INTEGER NOT NULL REFERENCES merge_candidate(id) ON DELETE CASCADE,
  model TEXT NOT NULL CHECK(length(model) BETWEEN 1 AND 256),
  prompt_version TEXT NOT NULL CHECK(length(prompt_version) BETWEEN 1 AND 64),
  input_sha256 TEXT NOT NULL CHECK(length(input_sha256) = 64),
  probability REAL NOT NULL CHECK(probability BETWEEN 0 AND 1),
  reasons_json TEXT NOT NULL CHECK(json_valid(reasons_json)),
  created_at INTEGER NOT NULL,
  UNIQUE (candidate_id, model, prompt_version, input_sha256)
);
)SQL";

const std::string_view kWorkspaceAgentStateAndConsent = R"SQL(CREATE TABLE IF NOT EXISTS workspace_agent_state (
  id TEXT PRIMARY KEY CHECK(id = 'default'),
  epoch TEXT NOT NULL CHECK(length(epoch) >= 16),
  policy_revision INTEGER NOT NULL CHECK(policy_revision >= 0),
  data_revision INTEGER NOT NULL CHECK(data_revision >= 0),
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS agent_access_consent (
  id TEXT PRIMARY KEY CHECK(id = 'default'),
  version INTEGER NOT NULL CHECK(version > 0),
  share_profile INTEGER NOT NULL CHECK(share_profile IN (0, 1)),
  share_mail INTEGER NOT NULL CHECK(share_mail IN (0, 1)),
  share_strategy INTEGER NOT NULL CHECK(share_strategy IN (0, 1)),
  share_provenance INTEGER NOT NULL CHECK(share_provenance IN (0, 1)),
  message_corpus_version INTEGER NOT NULL CHECK(message_corpus_version >= 0),
  topics_corpus_version INTEGER NOT NULL CHECK(topics_corpus_version >= 0),
  updated_at INTEGER NOT NULL
);
CREATE TRIGGER agent_data_revision_person_profile AFTER INSERT ON person_profile
BEGIN
  UPDATE workspace_agent_state SET data_revision = data_revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER agent_data_revision_person_profile_update AFTER UPDATE ON person_profile
BEGIN
  UPDATE workspace_agent_state SET data_revision = data_revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER agent_data_revision_person_profile_delete AFTER DELETE ON person_profile
BEGIN
  UPDATE workspace_agent_state SET data_revision = data_revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER agent_data_revision_person_fact AFTER INSERT ON person_fact
BEGIN
  UPDATE workspace_agent_state SET data_revision = data_revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER agent_data_revision_person_fact_update AFTER UPDATE ON person_fact
BEGIN
  UPDATE workspace_agent_state SET data_revision = data_revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER agent_data_revision_person_fact_delete AFTER DELETE ON person_fact
BEGIN
  UPDATE workspace_agent_state SET data_revision = data_revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER agent_data_revision_relationship_context AFTER INSERT ON relationship_context
BEGIN
  UPDATE workspace_agent_state SET data_revision = data_revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER agent_data_revision_relationship_context_update AFTER UPDATE ON relationship_context
BEGIN
  UPDATE workspace_agent_state SET data_revision = data_revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER agent_data_revision_relationship_context_delete AFTER DELETE ON relationship_context
BEGIN
  UPDATE workspace_agent_state SET data_revision = data_revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER agent_data_revision_strategy_plan AFTER INSERT ON strategy_plan
BEGIN
  UPDATE workspace_agent_state SET data_revision = data_revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER agent_data_revision_strategy_plan_update AFTER UPDATE ON strategy_plan
BEGIN
  UPDATE workspace_agent_state SET data_revision = data_revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER agent_data_revision_strategy_plan_delete AFTER DELETE ON strategy_plan
BEGIN
  UPDATE workspace_agent_state SET data_revision = data_revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER agent_data_revision_strategy_action AFTER INSERT ON strategy_action
BEGIN
  UPDATE workspace_agent_state SET data_revision = data_revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER agent_data_revision_strategy_action_update AFTER UPDATE ON strategy_action
BEGIN
  UPDATE workspace_agent_state SET data_revision = data_revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER agent_data_revision_strategy_action_delete AFTER DELETE ON strategy_action
BEGIN
  UPDATE workspace_agent_state SET data_revision = data_revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER agent_data_revision_strategy_status AFTER INSERT ON strategy_action_status
BEGIN
  UPDATE workspace_agent_state SET data_revision = data_revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER agent_data_revision_strategy_status_update AFTER UPDATE ON strategy_action_status
BEGIN
  UPDATE workspace_agent_state SET data_revision = data_revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER agent_data_revision_strategy_status_delete AFTER DELETE ON strategy_action_status
BEGIN
  UPDATE workspace_agent_state SET data_revision = data_revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER agent_data_revision_strategy_event AFTER INSERT ON strategy_action_event
BEGIN
  UPDATE workspace_agent_state SET data_revision = data_revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER agent_data_revision_derived_layer AFTER UPDATE ON derived_layer_state
BEGIN
  UPDATE workspace_agent_state SET data_revision = data_revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER agent_data_revision_derived_layer_insert AFTER INSERT ON derived_layer_state
BEGIN
  UPDATE workspace_agent_state SET data_revision = data_revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER agent_data_revision_derived_layer_delete AFTER DELETE ON derived_layer_state
BEGIN
  UPDATE workspace_agent_state SET data_revision = data_revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER agent_data_revision_strategy_outcome AFTER INSERT ON strategy_action_outcome
BEGIN
  UPDATE workspace_agent_state SET data_revision = data_revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER agent_data_revision_strategy_outcome_update AFTER UPDATE ON strategy_action_outcome
BEGIN
  UPDATE workspace_agent_state SET data_revision = data_revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER agent_data_revision_strategy_outcome_delete AFTER DELETE ON strategy_action_outcome
BEGIN
  UPDATE workspace_agent_state SET data_revision = data_revision + 1 WHERE id = 'default';
END;
INSERT OR IGNORE INTO workspace_agent_state(id, epoch, policy_revision, data_revision, updated_at) VALUES('default', lower(hex(randomblob(16))), 0, 0, 0);
INSERT OR IGNORE INTO agent_access_consent( id, version, share_profile, share_mail, share_strategy, share_provenance, message_corpus_version, topics_corpus_version, updated_at) VALUES('default', 2, 0, 0, 0, 0, 0, 0, 0);
)SQL";

}  // namespace velk::graph::schema
