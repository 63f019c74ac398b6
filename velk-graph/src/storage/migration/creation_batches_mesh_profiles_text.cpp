// Schema text: a file format (later steps find and replace fragments of the
// stored CREATE texts); change it only together with a migration.
#include "velk-graph/src/storage/migration/creation_batches_owner_mesh.h"

namespace velk::graph::schema {

const std::string_view kMeshRequestMessageAndKeyTables = R"SQL(CREATE TABLE IF NOT EXISTS mesh_request (
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  workspace_generation TEXT NOT NULL,
  local_request_id TEXT NOT NULL,
  question TEXT NOT NULL,
  draft_revision INTEGER NOT NULL,
  state TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  ttl_days INTEGER NOT NULL DEFAULT 7 CHECK(ttl_days IN (3,7)),
  recipients_json TEXT NOT NULL DEFAULT '[]',
  wire_question_id TEXT NOT NULL CHECK(length(wire_question_id) = 36),
  PRIMARY KEY (account_id, device_id, workspace_generation, local_request_id)
);
CREATE TABLE IF NOT EXISTS mesh_request_recipient (
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  workspace_generation TEXT NOT NULL,
  intent_id TEXT NOT NULL,
  local_request_id TEXT NOT NULL,
  connection_id TEXT NOT NULL,
  wire_request_id TEXT,
  ticket_id TEXT,
  state TEXT NOT NULL,
  snapshot_json TEXT,
  message_id TEXT,
  expires_at INTEGER,
  request_json TEXT,
  attempt INTEGER NOT NULL DEFAULT 0,
  first_attempt_at INTEGER,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, device_id, workspace_generation, intent_id),
  UNIQUE (account_id, device_id, workspace_generation, connection_id, wire_request_id)
);
CREATE TABLE IF NOT EXISTS mesh_outbox (
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  workspace_generation TEXT NOT NULL,
  ticket_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  message_id TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  enc BLOB NOT NULL,
  ct BLOB NOT NULL,
  digest TEXT NOT NULL,
  state TEXT NOT NULL,
  attempt INTEGER NOT NULL DEFAULT 0,
  next_attempt_at INTEGER,
  first_attempt_at INTEGER,
  last_error TEXT,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, device_id, workspace_generation, ticket_id, kind),
  UNIQUE (account_id, device_id, workspace_generation, ticket_id, kind, message_id)
);
CREATE TABLE IF NOT EXISTS mesh_inbox (
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  workspace_generation TEXT NOT NULL,
  ticket_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  message_id TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  enc BLOB NOT NULL,
  ct BLOB NOT NULL,
  digest TEXT NOT NULL,
  received_at INTEGER NOT NULL,
  ack_pending INTEGER NOT NULL CHECK(ack_pending IN (0,1)),
  ack_confirmed INTEGER NOT NULL CHECK(ack_confirmed IN (0,1)),
  state TEXT NOT NULL,
  metadata_json TEXT NOT NULL DEFAULT '{}',
  PRIMARY KEY (account_id, device_id, workspace_generation, ticket_id, kind, message_id),
  UNIQUE (account_id, device_id, workspace_generation, ticket_id, kind)
);
CREATE TABLE IF NOT EXISTS mesh_reply_draft (
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  workspace_generation TEXT NOT NULL,
  ticket_id TEXT NOT NULL,
  draft_revision INTEGER NOT NULL CHECK(draft_revision >= 1),
  editor_mode TEXT NOT NULL CHECK(editor_mode IN ('text','contact','no_match','declined')),
  reply_origin TEXT NOT NULL CHECK(reply_origin IN ('manual','search')),
  own_text TEXT NOT NULL,
  selected_person_ref TEXT,
  selected_field_mask TEXT NOT NULL,
  bound_source_revision TEXT,
  status TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, device_id, workspace_generation, ticket_id)
);
CREATE TABLE IF NOT EXISTS mesh_reply_intent (
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  workspace_generation TEXT NOT NULL,
  intent_id TEXT NOT NULL,
  ticket_id TEXT NOT NULL,
  draft_revision INTEGER NOT NULL,
  message_id TEXT NOT NULL,
  reply_origin TEXT NOT NULL,
  source_revision TEXT,
  field_mask TEXT NOT NULL,
  approved_at INTEGER NOT NULL,
  state TEXT NOT NULL,
  first_attempt_at INTEGER,
  approved_answer_json TEXT,
  PRIMARY KEY (account_id, device_id, workspace_generation, intent_id),
  UNIQUE (account_id, device_id, workspace_generation, ticket_id, message_id)
);
CREATE UNIQUE INDEX IF NOT EXISTS mesh_reply_one_active_intent ON mesh_reply_intent(account_id,device_id,workspace_generation,ticket_id) WHERE state != 'cancelled';
CREATE TABLE IF NOT EXISTS mesh_local_operation (
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  workspace_generation TEXT NOT NULL,
  action_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  input_digest TEXT NOT NULL,
  result_id TEXT,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, device_id, workspace_generation, action_id)
);
CREATE TABLE IF NOT EXISTS mesh_incoming (
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  workspace_generation TEXT NOT NULL,
  ticket_id TEXT NOT NULL,
  state TEXT NOT NULL,
  consent_at INTEGER,
  search_revision TEXT,
  search_coverage TEXT,
  preview_revision INTEGER NOT NULL DEFAULT 0,
  approved_reply_intent TEXT,
  revision INTEGER NOT NULL DEFAULT 1,
  request_json TEXT,
  request_header_json TEXT,
  request_expires_at INTEGER,
  reply_expires_at INTEGER,
  connection_id TEXT,
  candidates_json TEXT NOT NULL DEFAULT '[]',
  analysis_attempt INTEGER NOT NULL DEFAULT 0 CHECK(analysis_attempt >= 0),
  analysis_state TEXT CHECK(analysis_state IS NULL OR analysis_state IN ('analyzing','prepared','stale','no_data','failed')),
  analysis_revision TEXT,
  analysis_json TEXT,
  analysis_provenance TEXT,
  prepared_at INTEGER CHECK(prepared_at IS NULL OR prepared_at >= 0),
  analysis_ticket_revision INTEGER CHECK(analysis_ticket_revision IS NULL OR analysis_ticket_revision >= 0),
  PRIMARY KEY (account_id, device_id, workspace_generation, ticket_id)
);
CREATE TABLE IF NOT EXISTS mesh_received_answer (
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  workspace_generation TEXT NOT NULL,
  ticket_id TEXT NOT NULL,
  outcome TEXT NOT NULL CHECK(outcome IN ('answer_anonymous','answer_contact','no_match','declined')),
  fields_json TEXT NOT NULL,
  received_at INTEGER NOT NULL,
  viewed_at INTEGER,
  PRIMARY KEY (account_id, device_id, workspace_generation, ticket_id)
);
CREATE TABLE IF NOT EXISTS mesh_processed_message (
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  workspace_generation TEXT NOT NULL,
  ticket_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  message_id TEXT NOT NULL,
  digest TEXT NOT NULL,
  processed_at INTEGER NOT NULL,
  delivery_deadline INTEGER NOT NULL,
  terminal INTEGER NOT NULL,
  PRIMARY KEY (account_id, device_id, workspace_generation, ticket_id, kind, message_id)
);
CREATE TABLE IF NOT EXISTS mesh_key_use (
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  workspace_generation TEXT NOT NULL,
  bundle_version INTEGER NOT NULL,
  key_id TEXT NOT NULL,
  consumed_ticket TEXT,
  consumed_message TEXT,
  public_key_ref TEXT NOT NULL,
  consumed_at INTEGER NOT NULL,
  cleanup_state TEXT NOT NULL,
  PRIMARY KEY (account_id, device_id, workspace_generation, bundle_version, key_id)
);
CREATE TABLE IF NOT EXISTS mesh_key_operation (
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  workspace_generation TEXT NOT NULL,
  operation_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  key_ref TEXT NOT NULL,
  public_fields_json TEXT NOT NULL,
  stage TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, device_id, workspace_generation, operation_id)
);
CREATE TABLE IF NOT EXISTS mesh_sync_state (
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  workspace_generation TEXT NOT NULL,
  events_after TEXT NOT NULL,
  phase TEXT NOT NULL,
  last_sync_at INTEGER,
  projection_json TEXT NOT NULL DEFAULT '{}',
  PRIMARY KEY (account_id, device_id, workspace_generation)
);
CREATE TABLE IF NOT EXISTS mesh_control_outbox (
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  workspace_generation TEXT NOT NULL,
  action_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  envelope_kind TEXT NOT NULL DEFAULT 'unknown',
  ticket_id TEXT,
  message_id TEXT,
  next_attempt_at INTEGER,
  state TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, device_id, workspace_generation, action_id)
);
CREATE TABLE IF NOT EXISTS mesh_namespace_cleanup (
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  reason TEXT NOT NULL CHECK(reason IN ('account_deleted','device_revoked')),
  state TEXT NOT NULL CHECK(state IN ('pending','completed')),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  completed_at INTEGER,
  PRIMARY KEY (account_id, device_id)
);
CREATE INDEX IF NOT EXISTS mesh_outbox_due ON mesh_outbox(account_id, device_id, workspace_generation, state, next_attempt_at);
CREATE INDEX IF NOT EXISTS mesh_inbox_due ON mesh_inbox(account_id, device_id, workspace_generation, state, expires_at);
CREATE INDEX IF NOT EXISTS mesh_recipient_ticket ON mesh_request_recipient(account_id, device_id, workspace_generation, ticket_id);
CREATE INDEX IF NOT EXISTS mesh_processed_deadline ON mesh_processed_message(account_id, device_id, workspace_generation, delivery_deadline);
CREATE INDEX IF NOT EXISTS mesh_incoming_connection ON mesh_incoming(account_id, device_id, workspace_generation, connection_id);
CREATE INDEX IF NOT EXISTS mesh_control_ticket ON mesh_control_outbox(account_id, device_id, workspace_generation, kind, ticket_id);
)SQL";

const std::string_view kMeshProjectionTables = R"SQL(CREATE TABLE IF NOT EXISTS mesh_projection_event (
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  workspace_generation TEXT NOT NULL,
  event_seq INTEGER NOT NULL,
  event_kind TEXT NOT NULL CHECK(event_kind IN ('connection_added','connection_removed','peer_key_changed','ticket_cancelled','ticket_expired','ticket_undeliverable','ticket_revoked','invite_accepted','invite_opened','invite_activated','invite_burned','invite_budget_changed','invite_expired','prekeys_low','unknown')),
  connection_id TEXT,
  ticket_id TEXT,
  payload_json TEXT NOT NULL,
  applied_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, device_id, workspace_generation, event_seq)
);
CREATE TABLE IF NOT EXISTS mesh_projection_pin (
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  workspace_generation TEXT NOT NULL,
  connection_id TEXT NOT NULL,
  accepted_pin TEXT,
  trust_state TEXT NOT NULL,
  key_change_pending INTEGER NOT NULL CHECK(key_change_pending IN (0,1)),
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, device_id, workspace_generation, connection_id)
);
CREATE TABLE IF NOT EXISTS mesh_projection_connection (
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  workspace_generation TEXT NOT NULL,
  connection_id TEXT NOT NULL,
  peer_account_id TEXT NOT NULL,
  connection_epoch INTEGER NOT NULL,
  state TEXT NOT NULL,
  pending_snapshot_json TEXT,
  snapshot_json TEXT,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, device_id, workspace_generation, connection_id)
);
CREATE TABLE IF NOT EXISTS mesh_projection_snapshot (
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  workspace_generation TEXT NOT NULL,
  invites_json TEXT NOT NULL,
  settings_json TEXT NOT NULL,
  prekeys_json TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, device_id, workspace_generation)
);
CREATE TABLE IF NOT EXISTS mesh_projection_ticket (
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  workspace_generation TEXT NOT NULL,
  ticket_id TEXT NOT NULL,
  direction TEXT NOT NULL,
  terminal_state TEXT,
  snapshot_json TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, device_id, workspace_generation, ticket_id)
);
CREATE TABLE IF NOT EXISTS mesh_known_outgoing (
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  workspace_generation TEXT NOT NULL,
  ticket_id TEXT NOT NULL,
  discovered_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, device_id, workspace_generation, ticket_id)
);
CREATE INDEX IF NOT EXISTS mesh_projection_events_scope ON mesh_projection_event(account_id, device_id, workspace_generation, event_seq);
CREATE INDEX IF NOT EXISTS mesh_projection_tickets_scope ON mesh_projection_ticket(account_id, device_id, workspace_generation, direction, terminal_state);
)SQL";

const std::string_view kPersonMessageProfileTables = R"SQL(CREATE TABLE IF NOT EXISTS person_message_profile (
  generation_id TEXT NOT NULL REFERENCES embedding_generation(id) ON DELETE CASCADE,
  person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,
  contract TEXT NOT NULL,
  dimension INTEGER NOT NULL CHECK(dimension > 0),
  centroids INTEGER NOT NULL CHECK(centroids BETWEEN 1 AND 8),
  chunks INTEGER NOT NULL CHECK(chunks >= centroids),
  vectors_int8 BLOB NOT NULL CHECK(length(vectors_int8) = dimension * centroids),
  sizes BLOB NOT NULL CHECK(length(sizes) = 2 * centroids),
  built_at INTEGER NOT NULL,
  PRIMARY KEY (generation_id, person_id)
);
CREATE INDEX IF NOT EXISTS idx_person_message_profile_person ON person_message_profile(person_id);
CREATE TABLE IF NOT EXISTS person_message_profile_dirty (
  person_id INTEGER PRIMARY KEY REFERENCES person(id) ON DELETE CASCADE
);
CREATE TRIGGER person_message_profile_vector_insert AFTER INSERT ON embedding_vector
BEGIN
  INSERT OR IGNORE INTO person_message_profile_dirty(person_id) SELECT person_id FROM person_evidence_chunk WHERE chunk_id = NEW.chunk_id;
END;
CREATE TRIGGER person_message_profile_chunk_before_insert BEFORE INSERT ON person_evidence_chunk
BEGIN
  INSERT OR IGNORE INTO person_message_profile_dirty(person_id) SELECT person_id FROM person_evidence_chunk WHERE chunk_id = NEW.chunk_id AND person_id != NEW.person_id;
END;
CREATE TRIGGER person_message_profile_chunk_insert AFTER INSERT ON person_evidence_chunk WHEN EXISTS(SELECT 1 FROM embedding_vector WHERE chunk_id = NEW.chunk_id)
BEGIN
  INSERT OR IGNORE INTO person_message_profile_dirty(person_id) VALUES (NEW.person_id);
END;
CREATE TRIGGER person_message_profile_chunk_update AFTER UPDATE OF person_id, chunk_id ON person_evidence_chunk
BEGIN
  INSERT OR IGNORE INTO person_message_profile_dirty(person_id) SELECT id FROM person WHERE id IN (OLD.person_id, NEW.person_id);
END;
CREATE TRIGGER person_message_profile_chunk_delete AFTER DELETE ON person_evidence_chunk
BEGIN
  INSERT OR IGNORE INTO person_message_profile_dirty(person_id) SELECT id FROM person WHERE id = OLD.person_id;
END;
CREATE TRIGGER person_message_profile_message_deleted AFTER UPDATE OF deleted_observed_at ON message WHEN NEW.deleted_observed_at IS NOT OLD.deleted_observed_at
BEGIN
  INSERT OR IGNORE INTO person_message_profile_dirty(person_id) SELECT pec.person_id FROM message_revision revision JOIN evidence_embedding_chunk chunk ON chunk.revision_id = revision.id JOIN person_evidence_chunk pec ON pec.chunk_id = chunk.id WHERE revision.message_id = NEW.id;
END;
CREATE TRIGGER person_message_profile_revision_changed AFTER UPDATE OF is_current, evidence_status ON message_revision WHEN NEW.is_current IS NOT OLD.is_current OR NEW.evidence_status IS NOT OLD.evidence_status
BEGIN
  INSERT OR IGNORE INTO person_message_profile_dirty(person_id) SELECT pec.person_id FROM evidence_embedding_chunk chunk JOIN person_evidence_chunk pec ON pec.chunk_id = chunk.id WHERE chunk.revision_id = NEW.id;
END;
)SQL";

const std::string_view kRelationshipBriefTable = R"SQL(CREATE TABLE IF NOT EXISTS relationship_brief (
  id INTEGER PRIMARY KEY,
  person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,
  model TEXT NOT NULL CHECK(length(model) BETWEEN 1 AND 256),
  prompt_version TEXT NOT NULL CHECK(length(prompt_version) BETWEEN 1 AND 64),
  input_sha256 TEXT NOT NULL CHECK(length(input_sha256) = 64),
  brief_json TEXT NOT NULL CHECK(json_valid(brief_json)),
  created_at INTEGER NOT NULL,
  UNIQUE (model, prompt_version, input_sha256)
);
CREATE INDEX IF NOT EXISTS idx_relationship_brief_person ON relationship_brief(person_id, created_at, id);
)SQL";

const std::string_view kMessageAffectTables = R"SQL(CREATE TABLE IF NOT EXISTS message_affect_analysis (
  brief_id INTEGER PRIMARY KEY REFERENCES relationship_brief(id) ON DELETE CASCADE,
  schema_version INTEGER NOT NULL CHECK(schema_version = 1),
  input_lines INTEGER NOT NULL CHECK(input_lines > 0)
);
CREATE TABLE IF NOT EXISTS message_affect_context (
  id INTEGER PRIMARY KEY,
  brief_id INTEGER NOT NULL REFERENCES message_affect_analysis(brief_id) ON DELETE CASCADE,
  ref_id TEXT NOT NULL,
  message_revision_id INTEGER REFERENCES message_revision(id) ON DELETE CASCADE,
  gmail_revision_id INTEGER REFERENCES gmail_mail_revision(id) ON DELETE CASCADE,
  subject_identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  author_identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  occurred_at INTEGER,
  source_digest TEXT NOT NULL CHECK(length(source_digest) = 64),
  side TEXT NOT NULL CHECK(side IN ('owner','contact')),
  window_index INTEGER NOT NULL CHECK(window_index >= 0),
  window_json TEXT NOT NULL CHECK(json_valid(window_json)),
  truncated INTEGER NOT NULL CHECK(truncated IN (0,1)),
  UNIQUE (brief_id, ref_id),
  CHECK((message_revision_id IS NOT NULL AND gmail_revision_id IS NULL) OR (message_revision_id IS NULL AND gmail_revision_id IS NOT NULL))
);
CREATE INDEX IF NOT EXISTS affect_context_message ON message_affect_context(message_revision_id);
CREATE INDEX IF NOT EXISTS affect_context_mail ON message_affect_context(gmail_revision_id);
CREATE INDEX IF NOT EXISTS affect_context_subject ON message_affect_context(subject_identity_id, occurred_at, id);
CREATE INDEX IF NOT EXISTS affect_context_author ON message_affect_context(author_identity_id);
CREATE INDEX IF NOT EXISTS affect_context_account ON message_affect_context(account_id);
CREATE TABLE IF NOT EXISTS message_affect (
  id INTEGER PRIMARY KEY,
  context_id INTEGER NOT NULL UNIQUE REFERENCES message_affect_context(id) ON DELETE CASCADE,
  valence REAL NOT NULL CHECK(valence BETWEEN -1 AND 1),
  emotion TEXT NOT NULL CHECK(emotion IN ('neutral','joy','gratitude','anger','sadness','fear','surprise','mixed','unknown')),
  sarcasm REAL CHECK(sarcasm BETWEEN 0 AND 1),
  target TEXT NOT NULL CHECK(target IN ('interlocutor','situation','third_party','self','unknown')),
  confidence REAL NOT NULL CHECK(confidence BETWEEN 0 AND 1),
  interpretation TEXT NOT NULL CHECK(length(interpretation) BETWEEN 1 AND 100)
);
CREATE TABLE IF NOT EXISTS message_affect_topic (
  affect_id INTEGER NOT NULL REFERENCES message_affect(id) ON DELETE CASCADE,
  topic_key TEXT NOT NULL CHECK(length(topic_key) = 64),
  label TEXT NOT NULL CHECK(length(label) BETWEEN 1 AND 60),
  PRIMARY KEY (affect_id, topic_key)
);
CREATE INDEX IF NOT EXISTS affect_topic_key ON message_affect_topic(topic_key, affect_id);
)SQL";

const std::string_view kMeshSearchProfileState = R"SQL(CREATE TABLE IF NOT EXISTS mesh_search_profile_state (
  id TEXT PRIMARY KEY CHECK(id='default'),
  revision INTEGER NOT NULL CHECK(typeof(revision)='integer' AND revision>=0)
);
INSERT OR IGNORE INTO mesh_search_profile_state(id,revision) VALUES('default',0);
CREATE TRIGGER mesh_search_profile_insert AFTER INSERT ON person_profile WHEN EXISTS(SELECT 1 FROM person WHERE id=NEW.person_id AND status='active' AND kind='contact')
BEGIN
  UPDATE mesh_search_profile_state SET revision=revision+1 WHERE id='default';
END;
CREATE TRIGGER mesh_search_profile_update AFTER UPDATE ON person_profile WHEN (NEW.card_version IS NOT OLD.card_version OR NEW.built_at IS NOT OLD.built_at OR NEW.source_change_seq IS NOT OLD.source_change_seq OR NEW.facts_sha256 IS NOT OLD.facts_sha256 OR NEW.text_identity IS NOT OLD.text_identity OR NEW.text_interest IS NOT OLD.text_interest OR NEW.text_context IS NOT OLD.text_context OR NEW.text_offer_need IS NOT OLD.text_offer_need OR NEW.summary IS NOT OLD.summary) AND (EXISTS(SELECT 1 FROM person WHERE id=OLD.person_id AND status='active' AND kind='contact') OR EXISTS(SELECT 1 FROM person WHERE id=NEW.person_id AND status='active' AND kind='contact'))
BEGIN
  UPDATE mesh_search_profile_state SET revision=revision+1 WHERE id='default';
END;
CREATE TRIGGER mesh_search_profile_delete AFTER DELETE ON person_profile WHEN EXISTS(SELECT 1 FROM person WHERE id=OLD.person_id AND status='active' AND kind='contact')
BEGIN
  UPDATE mesh_search_profile_state SET revision=revision+1 WHERE id='default';
END;
CREATE TRIGGER mesh_search_feature_insert AFTER INSERT ON person_profile_feature WHEN EXISTS(SELECT 1 FROM person WHERE id=NEW.person_id AND status='active' AND kind='contact')
BEGIN
  UPDATE mesh_search_profile_state SET revision=revision+1 WHERE id='default';
END;
CREATE TRIGGER mesh_search_feature_update AFTER UPDATE ON person_profile_feature WHEN (NEW.tier IS NOT OLD.tier OR NEW.relationship_strength IS NOT OLD.relationship_strength OR NEW.reciprocity IS NOT OLD.reciprocity OR NEW.responsiveness IS NOT OLD.responsiveness OR NEW.direct_messages IS NOT OLD.direct_messages OR NEW.first_interaction_at IS NOT OLD.first_interaction_at OR NEW.last_interaction_at IS NOT OLD.last_interaction_at OR NEW.channels_mask IS NOT OLD.channels_mask OR NEW.languages_mask IS NOT OLD.languages_mask OR NEW.roles_mask IS NOT OLD.roles_mask OR NEW.is_family IS NOT OLD.is_family OR NEW.card_version IS NOT OLD.card_version OR NEW.group_messages IS NOT OLD.group_messages) AND (EXISTS(SELECT 1 FROM person WHERE id=OLD.person_id AND status='active' AND kind='contact') OR EXISTS(SELECT 1 FROM person WHERE id=NEW.person_id AND status='active' AND kind='contact'))
BEGIN
  UPDATE mesh_search_profile_state SET revision=revision+1 WHERE id='default';
END;
CREATE TRIGGER mesh_search_feature_delete AFTER DELETE ON person_profile_feature WHEN EXISTS(SELECT 1 FROM person WHERE id=OLD.person_id AND status='active' AND kind='contact')
BEGIN
  UPDATE mesh_search_profile_state SET revision=revision+1 WHERE id='default';
END;
CREATE TRIGGER mesh_search_fact_insert AFTER INSERT ON person_fact WHEN EXISTS(SELECT 1 FROM person WHERE id=NEW.person_id AND status='active' AND kind='contact')
BEGIN
  UPDATE mesh_search_profile_state SET revision=revision+1 WHERE id='default';
END;
CREATE TRIGGER mesh_search_fact_update AFTER UPDATE ON person_fact WHEN (NEW.person_id IS NOT OLD.person_id OR NEW.facet IS NOT OLD.facet OR NEW.kind IS NOT OLD.kind OR NEW.value IS NOT OLD.value OR NEW.normalized IS NOT OLD.normalized OR NEW.status IS NOT OLD.status OR NEW.origin IS NOT OLD.origin) AND (EXISTS(SELECT 1 FROM person WHERE id=OLD.person_id AND status='active' AND kind='contact') OR EXISTS(SELECT 1 FROM person WHERE id=NEW.person_id AND status='active' AND kind='contact'))
BEGIN
  UPDATE mesh_search_profile_state SET revision=revision+1 WHERE id='default';
END;
CREATE TRIGGER mesh_search_fact_delete AFTER DELETE ON person_fact WHEN EXISTS(SELECT 1 FROM person WHERE id=OLD.person_id AND status='active' AND kind='contact')
BEGIN
  UPDATE mesh_search_profile_state SET revision=revision+1 WHERE id='default';
END;
)SQL";

const std::string_view kDefaultBudgetAndPreferenceRows = R"SQL(INSERT INTO ai_budget_policy( id, daily_soft_microusd, daily_hard_microusd, monthly_soft_microusd, monthly_hard_microusd, updated_at ) VALUES( 'default', 2000000, 5000000, 20000000, 50000000, CAST(strftime('%s','now') AS INTEGER) );
INSERT INTO workspace_preferences(id, max_cpu_cores, updated_at) VALUES('default', 256, CAST(strftime('%s','now') AS INTEGER));
)SQL";

const std::string_view kDefaultTaskRouteRows = R"SQL(INSERT INTO settings_task_route(task_kind, engine, model_id, editable, updated_at) VALUES('embeddings', 'local', ?1, 0, CAST(strftime('%s','now') AS INTEGER)), ('contact_classification', 'local', 'on_device', 0, CAST(strftime('%s','now') AS INTEGER)), ('relationship_classification', 'local', 'on_device', 0, CAST(strftime('%s','now') AS INTEGER)), ('goal_routing', 'local', 'on_device', 0, CAST(strftime('%s','now') AS INTEGER)), ('citation_verification', 'local', 'on_device', 0, CAST(strftime('%s','now') AS INTEGER)), ('plan_synthesis', 'local', 'on_device', 0, CAST(strftime('%s','now') AS INTEGER)))SQL";

const std::string_view kDefaultAgentAccessPolicyRow = R"SQL(INSERT INTO agent_access_policy( id, enabled, share_metrics, share_topics, share_paths, share_message_content, updated_at ) VALUES('default', 0, 1, 0, 1, 0, 0);
)SQL";

const std::string_view kDefaultIdentityResolutionStateRow = R"SQL(INSERT INTO identity_resolution_state(id,revision) VALUES('default',0);
)SQL";

const std::string_view kDefaultSourceChangeStateRow = R"SQL(INSERT INTO source_change_state(id,seq) VALUES('default',0);
)SQL";

}  // namespace velk::graph::schema
