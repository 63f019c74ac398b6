// Schema text of the context memory. A file format: later steps find and
// replace fragments of these stored CREATE texts, so change them only
// together with a migration. Every CREATE is "if absent"; the engine keeps
// the text without that clause, so the stored form is the same either way.
#include "velk-graph/src/storage/migration/context_memory_tables.h"

namespace velk::graph::schema {

const std::string_view kContextMemoryCoreTables = R"SQL(CREATE TABLE IF NOT EXISTS context_memory_commitment_binding (
  context_key TEXT PRIMARY KEY CHECK(length(context_key)=64),
  record_hash TEXT NOT NULL CHECK(length(record_hash)=64),
  source_sha256 TEXT NOT NULL CHECK(length(source_sha256)=64),
  byte_start INTEGER NOT NULL CHECK(byte_start>=0),
  byte_end INTEGER NOT NULL CHECK(byte_end>byte_start),
  actor_hash TEXT NOT NULL CHECK(length(actor_hash)=64),
  contact_hash TEXT NOT NULL CHECK(length(contact_hash)=64),
  direction TEXT NOT NULL CHECK(direction IN('owner_owes','contact_owes')),
  act TEXT NOT NULL CHECK(act IN('promise','request','offer')),
  source_group_sha256 TEXT NOT NULL CHECK(length(source_group_sha256)=64)
);
CREATE INDEX IF NOT EXISTS context_memory_commitment_binding_source ON context_memory_commitment_binding(record_hash,source_sha256,actor_hash,contact_hash,direction,act,byte_start,byte_end);
CREATE TABLE IF NOT EXISTS context_memory_commitment_alias (
  context_key TEXT NOT NULL CHECK(length(context_key)=64),
  source_key TEXT NOT NULL CHECK(length(source_key)=64),
  source_group_sha256 TEXT NOT NULL CHECK(length(source_group_sha256)=64),
  created_at INTEGER NOT NULL,
  PRIMARY KEY (context_key,source_key,source_group_sha256),
  CHECK(context_key<>source_key)
);
CREATE INDEX IF NOT EXISTS context_memory_commitment_alias_source ON context_memory_commitment_alias(source_key,source_group_sha256,context_key);
CREATE TABLE IF NOT EXISTS context_memory_resolution_veto (
  decision_id TEXT NOT NULL REFERENCES context_memory_decision(id) ON DELETE CASCADE,
  side INTEGER NOT NULL CHECK(side IN(0,1)),
  ordinal INTEGER NOT NULL CHECK(ordinal BETWEEN 0 AND 127),
  from_id TEXT NOT NULL,
  to_id TEXT NOT NULL,
  canonical_from TEXT NOT NULL,
  canonical_to TEXT NOT NULL,
  from_kind TEXT NOT NULL,
  to_kind TEXT NOT NULL,
  record_hash TEXT NOT NULL CHECK(length(record_hash)=64),
  source_sha256 TEXT NOT NULL CHECK(length(source_sha256)=64),
  actor_hash TEXT NOT NULL CHECK(length(actor_hash) IN(0,64)),
  byte_start INTEGER NOT NULL CHECK(byte_start>=0),
  byte_end INTEGER NOT NULL CHECK(byte_end>byte_start),
  PRIMARY KEY (decision_id,side,ordinal)
);
CREATE INDEX IF NOT EXISTS context_memory_resolution_veto_pair ON context_memory_resolution_veto(from_id,to_id,decision_id);
CREATE INDEX IF NOT EXISTS context_memory_resolution_veto_canonical ON context_memory_resolution_veto(canonical_from,canonical_to,decision_id);
CREATE INDEX IF NOT EXISTS context_memory_resolution_veto_proof ON context_memory_resolution_veto(record_hash,source_sha256,actor_hash,side,decision_id,byte_start,byte_end);
CREATE TABLE IF NOT EXISTS context_memory_decision_basis (
  decision_id TEXT NOT NULL REFERENCES context_memory_decision(id) ON DELETE CASCADE,
  logical_id TEXT NOT NULL CHECK(length(logical_id)=64),
  object_id TEXT NOT NULL CHECK(length(object_id)<=128),
  target_kind TEXT NOT NULL CHECK(target_kind IN('observation','concept','project','event','product')),
  record_hash TEXT NOT NULL CHECK(length(record_hash)=64),
  source_sha256 TEXT NOT NULL CHECK(length(source_sha256)=64),
  byte_start INTEGER NOT NULL CHECK(byte_start>=0),
  byte_end INTEGER NOT NULL CHECK(byte_end>byte_start),
  actor_hash TEXT NOT NULL CHECK(length(actor_hash) IN(0,64)),
  kind TEXT NOT NULL,
  act TEXT NOT NULL,
  modality TEXT NOT NULL,
  polarity TEXT NOT NULL,
  proposition_sha256 TEXT NOT NULL CHECK(length(proposition_sha256)=64),
  known_distinct_json TEXT NOT NULL CHECK(json_valid(known_distinct_json) AND json_type(known_distinct_json)='array' AND json_array_length(known_distinct_json)<=64),
  PRIMARY KEY (decision_id,logical_id,object_id,record_hash,source_sha256,byte_start,byte_end)
);
CREATE INDEX IF NOT EXISTS context_memory_decision_basis_match ON context_memory_decision_basis(record_hash,source_sha256,actor_hash,kind,act,modality,polarity,target_kind,decision_id,byte_start,byte_end);
CREATE TABLE IF NOT EXISTS context_memory_source_scan (
  id TEXT PRIMARY KEY CHECK(id='default'),
  snapshot TEXT NOT NULL CHECK(length(snapshot)=64),
  chat_cursor INTEGER NOT NULL DEFAULT 0 CHECK(chat_cursor>=0),
  mail_cursor INTEGER NOT NULL DEFAULT 0 CHECK(mail_cursor>=0),
  chat_complete INTEGER NOT NULL DEFAULT 0 CHECK(chat_complete IN(0,1)),
  mail_complete INTEGER NOT NULL DEFAULT 0 CHECK(mail_complete IN(0,1)),
  units_ready INTEGER NOT NULL DEFAULT 0 CHECK(units_ready IN(0,1)),
  profile_hash TEXT NOT NULL CHECK(length(profile_hash)=64),
  cursor_id INTEGER NOT NULL CHECK(cursor_id>=0),
  mail_phase INTEGER NOT NULL CHECK(mail_phase IN(0,1)),
  chat_upper INTEGER NOT NULL CHECK(chat_upper>=0),
  mail_upper INTEGER NOT NULL CHECK(mail_upper>=0),
  eligible INTEGER NOT NULL CHECK(eligible>=0),
  processed INTEGER NOT NULL CHECK(processed>=0),
  pending INTEGER NOT NULL CHECK(pending>=0),
  unavailable INTEGER NOT NULL CHECK(unavailable>=0),
  complete INTEGER NOT NULL CHECK(complete IN(0,1)),
  updated_at INTEGER NOT NULL,
  CHECK(eligible=processed+pending+unavailable)
);
CREATE TABLE IF NOT EXISTS context_memory_proposal_target (
  id TEXT PRIMARY KEY CHECK(length(id)=64),
  kind TEXT NOT NULL CHECK(kind IN('concept_label','entity_label','resolution')),
  source_hash TEXT NOT NULL CHECK(length(source_hash)=64),
  meaning_hash TEXT NOT NULL CHECK(length(meaning_hash)=64)
);
CREATE TABLE IF NOT EXISTS context_memory_proposal_payload (
  proposal_id TEXT NOT NULL REFERENCES context_memory_proposal_target(id) ON DELETE CASCADE,
  job_id TEXT NOT NULL REFERENCES intelligence_analysis_job(id) ON DELETE CASCADE,
  PRIMARY KEY (proposal_id,job_id)
);
CREATE INDEX IF NOT EXISTS context_memory_proposal_payload_job ON context_memory_proposal_payload(job_id,proposal_id);
CREATE TABLE IF NOT EXISTS context_memory_split_derivation (
  job_id TEXT PRIMARY KEY REFERENCES intelligence_analysis_job(id) ON DELETE CASCADE,
  target_hash TEXT NOT NULL CHECK(length(target_hash)=64),
  enqueue_order INTEGER NOT NULL CHECK(enqueue_order>0),
  complete INTEGER NOT NULL CHECK(complete IN(0,1)),
  active INTEGER NOT NULL CHECK(active IN(0,1))
);
CREATE INDEX IF NOT EXISTS context_memory_split_derivation_target ON context_memory_split_derivation(target_hash,enqueue_order,job_id);
CREATE UNIQUE INDEX IF NOT EXISTS context_memory_split_derivation_active ON context_memory_split_derivation(target_hash) WHERE active=1;
CREATE TABLE IF NOT EXISTS context_memory_split_edge (
  parent_job TEXT NOT NULL REFERENCES context_memory_split_derivation(job_id) ON DELETE CASCADE,
  child_job TEXT NOT NULL REFERENCES intelligence_analysis_job(id) ON DELETE CASCADE,
  PRIMARY KEY (parent_job,child_job),
  CHECK(parent_job<>child_job)
);
CREATE INDEX IF NOT EXISTS context_memory_split_edge_child ON context_memory_split_edge(child_job,parent_job);
CREATE TABLE IF NOT EXISTS context_memory_split_leaf (
  parent_job TEXT NOT NULL REFERENCES context_memory_split_derivation(job_id) ON DELETE CASCADE,
  run_id TEXT NOT NULL REFERENCES intelligence_analysis_run(id) ON DELETE CASCADE,
  PRIMARY KEY (parent_job,run_id)
);
CREATE INDEX IF NOT EXISTS context_memory_split_leaf_run ON context_memory_split_leaf(run_id,parent_job);
CREATE TABLE IF NOT EXISTS context_memory_derivation (
  run_id TEXT PRIMARY KEY REFERENCES intelligence_analysis_run(id) ON DELETE CASCADE,
  target_hash TEXT NOT NULL CHECK(length(target_hash)=64),
  observed_at INTEGER NOT NULL,
  order_key TEXT NOT NULL,
  active INTEGER NOT NULL CHECK(active IN(0,1))
);
CREATE UNIQUE INDEX IF NOT EXISTS context_memory_derivation_active ON context_memory_derivation(target_hash) WHERE active=1;
CREATE INDEX IF NOT EXISTS context_memory_derivation_target ON context_memory_derivation(target_hash,observed_at,run_id);
CREATE TABLE IF NOT EXISTS context_memory_definition_vector (
  generation_id TEXT NOT NULL REFERENCES embedding_generation(id) ON DELETE CASCADE,
  object_id TEXT NOT NULL REFERENCES context_memory_object(id) ON DELETE CASCADE,
  text_sha256 TEXT NOT NULL CHECK(length(text_sha256)=64),
  vector BLOB NOT NULL CHECK(length(vector)>0 AND length(vector)<=16384 AND length(vector)%4=0),
  write_seq INTEGER NOT NULL DEFAULT 0 CHECK(write_seq>=0 AND typeof(write_seq)='integer'),
  PRIMARY KEY (generation_id,object_id)
);
CREATE INDEX IF NOT EXISTS context_memory_definition_vector_object ON context_memory_definition_vector(object_id);
CREATE INDEX IF NOT EXISTS context_memory_definition_vector_sequence ON context_memory_definition_vector(generation_id,write_seq,object_id);
CREATE TABLE IF NOT EXISTS context_memory_analytics_build (
  job_id TEXT PRIMARY KEY REFERENCES intelligence_analysis_job(id) ON DELETE CASCADE,
  snapshot TEXT NOT NULL CHECK(length(snapshot)=64),
  cursor_json TEXT,
  processed INTEGER NOT NULL DEFAULT 0 CHECK(processed>=0),
  complete INTEGER NOT NULL DEFAULT 0 CHECK(complete IN(0,1)),
  root_job_id TEXT REFERENCES context_memory_analytics_build(job_id) ON DELETE CASCADE,
  hierarchy_partial INTEGER NOT NULL DEFAULT 0 CHECK(hierarchy_partial IN(0,1)),
  watermark INTEGER NOT NULL CHECK(watermark>=0),
  after_rowid INTEGER NOT NULL DEFAULT 0 CHECK(after_rowid>=0 AND after_rowid<=watermark),
  invalidated INTEGER NOT NULL DEFAULT 0 CHECK(invalidated IN(0,1))
);
CREATE INDEX IF NOT EXISTS context_memory_analytics_build_root ON context_memory_analytics_build(root_job_id,invalidated);
CREATE TABLE IF NOT EXISTS context_memory_analytics_occurrence (
  job_id TEXT NOT NULL REFERENCES context_memory_analytics_build(job_id) ON DELETE CASCADE,
  object_id TEXT NOT NULL REFERENCES context_memory_object(id) ON DELETE CASCADE,
  observation_id TEXT NOT NULL CHECK(length(observation_id)=64),
  occurrence_key TEXT NOT NULL CHECK(length(occurrence_key)=64),
  person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  message_at INTEGER,
  event_at INTEGER,
  event_temporal_json TEXT CHECK(event_temporal_json IS NULL OR json_valid(event_temporal_json)),
  sources_json TEXT NOT NULL CHECK(json_valid(sources_json) AND json_type(sources_json)='array'),
  mail_revisions_json TEXT NOT NULL CHECK(json_valid(mail_revisions_json) AND json_type(mail_revisions_json)='array'),
  PRIMARY KEY (job_id,object_id,occurrence_key)
);
CREATE INDEX IF NOT EXISTS context_memory_analytics_person ON context_memory_analytics_occurrence(job_id,person_id,object_id);
CREATE INDEX IF NOT EXISTS context_memory_analytics_occurrence_object ON context_memory_analytics_occurrence(object_id);
CREATE INDEX IF NOT EXISTS context_memory_analytics_person_ref ON context_memory_analytics_occurrence(person_id);
CREATE INDEX IF NOT EXISTS context_memory_analytics_time ON context_memory_analytics_occurrence(job_id,message_at,object_id,person_id);
CREATE TABLE IF NOT EXISTS context_memory_analytics_state (
  id TEXT PRIMARY KEY CHECK(id IN('default','system')),
  job_id TEXT NOT NULL REFERENCES context_memory_analytics_build(job_id) ON DELETE CASCADE,
  snapshot TEXT NOT NULL CHECK(length(snapshot)=64),
  computed_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS context_memory_analytics_state_job ON context_memory_analytics_state(job_id);
CREATE TABLE IF NOT EXISTS context_memory_commitment_link (
  claim_id TEXT PRIMARY KEY REFERENCES context_memory_observation(claim_id) ON DELETE CASCADE,
  commitment_key TEXT NOT NULL CHECK(length(commitment_key)=64),
  locator_kind TEXT NOT NULL CHECK(locator_kind IN('message_revision','gmail_revision')),
  locator INTEGER NOT NULL CHECK(locator>0),
  byte_start INTEGER NOT NULL CHECK(byte_start>=0),
  byte_end INTEGER NOT NULL CHECK(byte_end>byte_start),
  direction TEXT NOT NULL CHECK(direction IN('owner_owes','contact_owes')),
  act TEXT NOT NULL CHECK(act IN('promise','request','offer'))
);
CREATE INDEX IF NOT EXISTS context_memory_commitment_key ON context_memory_commitment_link(commitment_key);
CREATE INDEX IF NOT EXISTS context_memory_commitment_locator ON context_memory_commitment_link(locator_kind,locator,direction,byte_start,byte_end);
CREATE TABLE IF NOT EXISTS context_memory_job_input (
  job_id TEXT PRIMARY KEY REFERENCES intelligence_analysis_job(id) ON DELETE CASCADE,
  split_depth INTEGER NOT NULL DEFAULT 0 CHECK(split_depth BETWEEN 0 AND 8),
  enqueue_order INTEGER NOT NULL DEFAULT 0 CHECK(enqueue_order>=0 AND typeof(enqueue_order)='integer'),
  payload_json TEXT NOT NULL CHECK(json_valid(payload_json) AND json_type(payload_json)='object' AND length(payload_json)<=131072),
  payload_sha256 TEXT NOT NULL CHECK(length(payload_sha256)=64)
);
CREATE TABLE IF NOT EXISTS context_memory_projection_state (
  id TEXT PRIMARY KEY CHECK(id='default'),
  revision INTEGER NOT NULL CHECK(revision>=0),
  owner_revision INTEGER NOT NULL DEFAULT 0 CHECK(owner_revision>=0 AND typeof(owner_revision)='integer'),
  frontier_order INTEGER NOT NULL DEFAULT 0 CHECK(frontier_order>=0 AND typeof(frontier_order)='integer'),
  priority_profile_sha256 TEXT CHECK(priority_profile_sha256 IS NULL OR length(priority_profile_sha256)=64),
  priority_cursor_json TEXT CHECK(priority_cursor_json IS NULL OR (length(priority_cursor_json)<=4096 AND json_valid(priority_cursor_json) AND json_type(priority_cursor_json)='object')),
  priority_revision INTEGER NOT NULL DEFAULT 0 CHECK(priority_revision>=0 AND typeof(priority_revision)='integer'),
  resolve_profile_hash TEXT NOT NULL DEFAULT '' CHECK(length(resolve_profile_hash) IN(0,64)),
  resolve_cursor TEXT NOT NULL DEFAULT '' CHECK(length(resolve_cursor) IN(0,36)),
  resolve_upper TEXT NOT NULL DEFAULT '' CHECK(length(resolve_upper) IN(0,36)),
  resolve_complete INTEGER NOT NULL DEFAULT 0 CHECK(resolve_complete IN(0,1)),
  definition_generation TEXT NOT NULL DEFAULT '' CHECK(length(definition_generation) IN(0,36)),
  definition_cursor TEXT NOT NULL DEFAULT '' CHECK(length(definition_cursor)<=128),
  definition_upper TEXT NOT NULL DEFAULT '' CHECK(length(definition_upper)<=128),
  definition_source_snapshot TEXT NOT NULL DEFAULT '' CHECK(length(definition_source_snapshot) IN(0,64)),
  definition_complete INTEGER NOT NULL DEFAULT 0 CHECK(definition_complete IN(0,1)),
  unit_revision INTEGER NOT NULL DEFAULT 0 CHECK(unit_revision>=0 AND typeof(unit_revision)='integer'),
  definition_vector_revision INTEGER NOT NULL DEFAULT 0 CHECK(definition_vector_revision>=0 AND typeof(definition_vector_revision)='integer'),
  definition_vector_count INTEGER NOT NULL DEFAULT 0 CHECK(definition_vector_count>=0 AND typeof(definition_vector_count)='integer')
);
CREATE INDEX IF NOT EXISTS context_memory_run_input ON intelligence_analysis_run(task,input_sha256,state);
CREATE INDEX IF NOT EXISTS context_memory_proposal_jobs ON intelligence_analysis_job(task,state,enqueued_at DESC,id DESC);
CREATE INDEX IF NOT EXISTS context_memory_job_content ON intelligence_analysis_job(task,input_hash,state,id);
CREATE INDEX IF NOT EXISTS context_memory_job_due ON intelligence_analysis_job(task,state,not_before,enqueued_at,id);
CREATE INDEX IF NOT EXISTS context_memory_job_stratum_due ON intelligence_analysis_job(task,stratum,not_before,enqueued_at,id) WHERE state IN('pending','waiting_for_model','waiting_for_resources','retryable_failed');
CREATE TRIGGER IF NOT EXISTS context_definition_vector_insert AFTER INSERT ON context_memory_definition_vector
BEGIN
  INSERT INTO context_memory_projection_state(id,revision,definition_vector_revision,definition_vector_count) VALUES('default',0,1,1) ON CONFLICT(id) DO UPDATE SET definition_vector_revision=definition_vector_revision+1,definition_vector_count=definition_vector_count+1;
  UPDATE context_memory_definition_vector SET write_seq=(SELECT definition_vector_revision FROM context_memory_projection_state WHERE id='default') WHERE generation_id=NEW.generation_id AND object_id=NEW.object_id;
END;
CREATE TRIGGER IF NOT EXISTS context_definition_vector_update AFTER UPDATE OF text_sha256,vector ON context_memory_definition_vector
BEGIN
  INSERT INTO context_memory_projection_state(id,revision,definition_vector_revision) VALUES('default',0,1) ON CONFLICT(id) DO UPDATE SET definition_vector_revision=definition_vector_revision+1;
  UPDATE context_memory_definition_vector SET write_seq=(SELECT definition_vector_revision FROM context_memory_projection_state WHERE id='default') WHERE generation_id=NEW.generation_id AND object_id=NEW.object_id;
END;
CREATE TRIGGER IF NOT EXISTS context_definition_vector_delete AFTER DELETE ON context_memory_definition_vector
BEGIN
  INSERT INTO context_memory_projection_state(id,revision,definition_vector_revision,definition_vector_count) VALUES('default',0,1,0) ON CONFLICT(id) DO UPDATE SET definition_vector_revision=definition_vector_revision+1,definition_vector_count=MAX(definition_vector_count-1,0);
END;
CREATE TABLE IF NOT EXISTS context_memory_object (
  id TEXT PRIMARY KEY CHECK(length(id)=36),
  kind TEXT NOT NULL CHECK(kind IN ('concept','project','event','product')),
  anchor_hash TEXT NOT NULL UNIQUE CHECK(length(anchor_hash)=64),
  created_at INTEGER NOT NULL,
  first_seen INTEGER NOT NULL DEFAULT 0 CHECK(first_seen>=0)
);
CREATE INDEX IF NOT EXISTS context_memory_object_first_seen ON context_memory_object(first_seen,id);
CREATE TABLE IF NOT EXISTS context_memory_label (
  object_id TEXT PRIMARY KEY REFERENCES context_memory_object(id) ON DELETE CASCADE,
  run_id TEXT NOT NULL REFERENCES intelligence_analysis_run(id) ON DELETE CASCADE,
  name TEXT NOT NULL CHECK(length(name) BETWEEN 1 AND 256),
  definition TEXT NOT NULL CHECK(length(definition) BETWEEN 1 AND 2048),
  normalized_name TEXT NOT NULL,
  revision INTEGER NOT NULL DEFAULT 1 CHECK(revision>0)
);
CREATE INDEX IF NOT EXISTS context_memory_label_run ON context_memory_label(run_id);
CREATE INDEX IF NOT EXISTS context_memory_label_name ON context_memory_label(normalized_name,object_id);
)SQL";

const std::string_view kContextMemoryObservationTables = R"SQL(CREATE INDEX IF NOT EXISTS context_memory_candidate_claims ON intelligence_claim(created_at DESC,id DESC) WHERE author='model' AND status='candidate' AND semantic_verdict IN('contradicted','insufficient') AND predicate IN('context.discussion','context.interest','context.experience','context.participation','context.event','context.promise','context.request','context.offer');
CREATE INDEX IF NOT EXISTS context_memory_ambiguous_claims ON intelligence_claim(created_at DESC,id DESC) WHERE author='model' AND status='candidate' AND semantic_verdict='supported' AND json_extract(value_json,'$.owner_constraint_ambiguous')=1;
CREATE TRIGGER IF NOT EXISTS context_memory_label_dirty_insert AFTER INSERT ON context_memory_label
BEGIN
  INSERT INTO intelligence_analysis_dirty(kind,entity_key,changed_at) VALUES('context_object',NEW.object_id,unixepoch()) ON CONFLICT(kind,entity_key) DO UPDATE SET version=version+1,cursor_id=0,changed_at=excluded.changed_at;
END;
CREATE TRIGGER IF NOT EXISTS context_memory_label_dirty_update AFTER UPDATE ON context_memory_label
BEGIN
  INSERT INTO intelligence_analysis_dirty(kind,entity_key,changed_at) VALUES('context_object',NEW.object_id,unixepoch()) ON CONFLICT(kind,entity_key) DO UPDATE SET version=version+1,cursor_id=0,changed_at=excluded.changed_at;
END;
CREATE TABLE IF NOT EXISTS context_memory_observation (
  claim_id TEXT PRIMARY KEY REFERENCES intelligence_claim(id) ON DELETE CASCADE,
  logical_id TEXT NOT NULL CHECK(length(logical_id)=64),
  verification_run_id TEXT NOT NULL REFERENCES intelligence_analysis_run(id) ON DELETE CASCADE,
  speaker_identity_id INTEGER REFERENCES source_identity(id) ON DELETE SET NULL,
  subject_identity_id INTEGER REFERENCES source_identity(id) ON DELETE SET NULL,
  addressee_identity_id INTEGER REFERENCES source_identity(id) ON DELETE SET NULL,
  kind TEXT NOT NULL CHECK(kind IN ('discussion','interest','experience','participation','event','promise','request','offer')),
  act TEXT NOT NULL CHECK(act IN ('statement','question','request','offer','promise')),
  message_at INTEGER,
  event_at INTEGER
);
CREATE INDEX IF NOT EXISTS context_memory_observation_logical ON context_memory_observation(logical_id,claim_id);
CREATE INDEX IF NOT EXISTS context_memory_observation_verify ON context_memory_observation(verification_run_id);
CREATE INDEX IF NOT EXISTS context_memory_observation_speaker ON context_memory_observation(speaker_identity_id,claim_id);
CREATE INDEX IF NOT EXISTS context_memory_observation_subject ON context_memory_observation(subject_identity_id,claim_id);
CREATE INDEX IF NOT EXISTS context_memory_observation_addressee ON context_memory_observation(addressee_identity_id);
CREATE INDEX IF NOT EXISTS context_memory_observation_time ON context_memory_observation(COALESCE(message_at,-9223372036854775808),claim_id);
CREATE TABLE IF NOT EXISTS context_memory_evidence (
  claim_id TEXT NOT NULL REFERENCES context_memory_observation(claim_id) ON DELETE CASCADE,
  evidence_key TEXT NOT NULL,
  source_kind TEXT NOT NULL CHECK(source_kind IN ('message','mail','attribute','calendar','call')),
  source_row_id INTEGER NOT NULL CHECK(source_row_id>0),
  byte_start INTEGER NOT NULL CHECK(byte_start>=0),
  byte_end INTEGER NOT NULL CHECK(byte_end>byte_start),
  source_sha256 TEXT NOT NULL CHECK(length(source_sha256)=64),
  fragment_sha256 TEXT NOT NULL CHECK(length(fragment_sha256)=64),
  actor_identity_id INTEGER REFERENCES source_identity(id) ON DELETE SET NULL,
  role TEXT NOT NULL CHECK(role IN ('supports','refutes','context')),
  PRIMARY KEY (claim_id,evidence_key)
);
CREATE INDEX IF NOT EXISTS context_memory_evidence_source ON context_memory_evidence(source_kind,source_row_id,claim_id);
CREATE INDEX IF NOT EXISTS context_memory_evidence_actor ON context_memory_evidence(actor_identity_id);
CREATE TABLE IF NOT EXISTS context_memory_assignment (
  object_id TEXT NOT NULL REFERENCES context_memory_object(id) ON DELETE CASCADE,
  claim_id TEXT NOT NULL REFERENCES context_memory_observation(claim_id) ON DELETE CASCADE,
  PRIMARY KEY (object_id,claim_id)
);
CREATE INDEX IF NOT EXISTS context_memory_assignment_claim ON context_memory_assignment(claim_id,object_id);
CREATE TABLE IF NOT EXISTS context_memory_entity_relation (
  object_id TEXT NOT NULL REFERENCES context_memory_object(id) ON DELETE CASCADE,
  claim_id TEXT NOT NULL REFERENCES context_memory_observation(claim_id) ON DELETE CASCADE,
  role TEXT NOT NULL CHECK(role IN ('mentioned','participant','project_member','organizer','attendee','creator','user')),
  PRIMARY KEY (object_id,claim_id,role)
);
CREATE INDEX IF NOT EXISTS context_memory_entity_relation_claim ON context_memory_entity_relation(claim_id,object_id);
CREATE TABLE IF NOT EXISTS context_memory_relation (
  from_id TEXT NOT NULL REFERENCES context_memory_object(id) ON DELETE CASCADE,
  to_id TEXT NOT NULL REFERENCES context_memory_object(id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK(kind IN ('equivalent','broader','related')),
  run_id TEXT NOT NULL REFERENCES intelligence_analysis_run(id) ON DELETE CASCADE,
  evidence_json TEXT NOT NULL CHECK(json_valid(evidence_json)),
  PRIMARY KEY (from_id,to_id,kind),
  CHECK(from_id!=to_id)
);
CREATE UNIQUE INDEX IF NOT EXISTS context_memory_relation_equivalent ON context_memory_relation(from_id) WHERE kind='equivalent';
CREATE INDEX IF NOT EXISTS context_memory_relation_to ON context_memory_relation(to_id,kind);
CREATE INDEX IF NOT EXISTS context_memory_relation_run ON context_memory_relation(run_id);
CREATE TABLE IF NOT EXISTS context_memory_decision (
  append_ordinal INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE CHECK(length(id)=36),
  target_id TEXT NOT NULL,
  sequence INTEGER NOT NULL CHECK(sequence>0),
  operation TEXT NOT NULL CHECK(operation IN ('hide','correct','reattribute','rename','assign','merge','split','reject','revert','undo')),
  payload_json TEXT NOT NULL CHECK(json_valid(payload_json) AND json_type(payload_json)='object'),
  previous_revision TEXT NOT NULL,
  archived INTEGER NOT NULL DEFAULT 0 CHECK(archived IN (0,1)),
  undo_of TEXT REFERENCES context_memory_decision(id),
  created_at INTEGER NOT NULL,
  UNIQUE (target_id,sequence)
);
CREATE INDEX IF NOT EXISTS context_memory_decision_undo ON context_memory_decision(undo_of);
CREATE INDEX IF NOT EXISTS context_memory_decision_review ON context_memory_decision(append_ordinal DESC) WHERE archived=0;
CREATE INDEX IF NOT EXISTS context_memory_owner_assignment_target ON context_memory_decision(json_extract(payload_json,'$.toId'),target_id,sequence) WHERE operation='assign';
CREATE INDEX IF NOT EXISTS context_memory_owner_merge_target ON context_memory_decision(json_extract(payload_json,'$.intoId'),target_id,sequence) WHERE operation='merge';
CREATE TABLE IF NOT EXISTS context_memory_owner_object (
  object_id TEXT PRIMARY KEY REFERENCES context_memory_object(id),
  decision_id TEXT NOT NULL REFERENCES context_memory_decision(id)
);
CREATE INDEX IF NOT EXISTS context_memory_owner_object_decision ON context_memory_owner_object(decision_id);
CREATE TABLE IF NOT EXISTS context_memory_owner_allocation (
  decision_id TEXT NOT NULL REFERENCES context_memory_decision(id),
  observation_id TEXT NOT NULL CHECK(length(observation_id)=64),
  object_id TEXT NOT NULL REFERENCES context_memory_object(id),
  allocated INTEGER NOT NULL DEFAULT 1 CHECK(allocated IN (0,1)),
  PRIMARY KEY (decision_id,observation_id)
);
CREATE INDEX IF NOT EXISTS context_memory_owner_allocation_observation ON context_memory_owner_allocation(observation_id,decision_id);
CREATE INDEX IF NOT EXISTS context_memory_owner_allocation_object ON context_memory_owner_allocation(object_id,decision_id);
CREATE TRIGGER IF NOT EXISTS context_memory_decision_immutable_update BEFORE UPDATE ON context_memory_decision
BEGIN
  SELECT RAISE(ABORT, 'immutable context decision');
END;
CREATE TRIGGER IF NOT EXISTS context_memory_decision_immutable_delete BEFORE DELETE ON context_memory_decision
BEGIN
  SELECT RAISE(ABORT, 'immutable context decision');
END;
)SQL";

const std::string_view kContextMemorySearchFts = R"SQL(CREATE VIRTUAL TABLE IF NOT EXISTS context_memory_search_fts USING fts5(claim_id UNINDEXED,search_text,tokenize='unicode61 remove_diacritics 2');
CREATE TRIGGER IF NOT EXISTS context_memory_observation_fts_delete AFTER DELETE ON context_memory_observation
BEGIN
  DELETE FROM context_memory_search_fts WHERE rowid=OLD.rowid;
END;
CREATE TRIGGER IF NOT EXISTS context_memory_run_fts_stale AFTER UPDATE OF state ON intelligence_analysis_run WHEN OLD.task='context_extract' AND OLD.state='published' AND NEW.state<>'published'
BEGIN
  DELETE FROM context_memory_search_fts WHERE rowid IN(SELECT observation.rowid FROM intelligence_claim claim JOIN context_memory_observation observation ON observation.claim_id=claim.id WHERE claim.run_id=NEW.id);
END;
)SQL";

const std::string_view kContextMemoryRetainedMeaning = R"SQL(CREATE TABLE IF NOT EXISTS context_memory_retained_meaning (
  id TEXT PRIMARY KEY CHECK(length(id)=64),
  decision_id TEXT NOT NULL REFERENCES context_memory_decision(id) ON DELETE CASCADE,
  object_id TEXT NOT NULL REFERENCES context_memory_object(id) ON DELETE CASCADE,
  descriptor_json TEXT CHECK(descriptor_json IS NULL OR (json_valid(descriptor_json) AND length(descriptor_json)<=32768)),
  descriptor_sha256 TEXT NOT NULL CHECK(length(descriptor_sha256)=64),
  created_at INTEGER NOT NULL,
  UNIQUE (decision_id,object_id)
);
CREATE INDEX IF NOT EXISTS context_memory_retained_meaning_object ON context_memory_retained_meaning(object_id,created_at DESC,id DESC);
CREATE TABLE IF NOT EXISTS context_memory_retained_basis (
  snapshot_id TEXT NOT NULL REFERENCES context_memory_retained_meaning(id) ON DELETE CASCADE,
  ordinal INTEGER NOT NULL CHECK(ordinal BETWEEN 0 AND 127),
  record_hash TEXT NOT NULL CHECK(length(record_hash)=64),
  source_sha256 TEXT NOT NULL CHECK(length(source_sha256)=64),
  fragment_sha256 TEXT NOT NULL CHECK(length(fragment_sha256)=64),
  actor_hash TEXT NOT NULL CHECK(length(actor_hash) IN(0,64)),
  byte_start INTEGER NOT NULL CHECK(byte_start>=0),
  byte_end INTEGER NOT NULL CHECK(byte_end>byte_start),
  role TEXT NOT NULL CHECK(role IN('supports','refutes','context')),
  account_hash TEXT NOT NULL CHECK(length(account_hash)=64),
  PRIMARY KEY (snapshot_id,ordinal)
);
CREATE INDEX IF NOT EXISTS context_memory_retained_basis_source ON context_memory_retained_basis(record_hash,source_sha256,actor_hash,snapshot_id);
CREATE INDEX IF NOT EXISTS context_memory_retained_basis_account ON context_memory_retained_basis(account_hash,snapshot_id);
CREATE TABLE IF NOT EXISTS context_memory_source_binding (
  record_hash TEXT NOT NULL CHECK(length(record_hash)=64),
  source_sha256 TEXT NOT NULL CHECK(length(source_sha256)=64),
  actor_hash TEXT NOT NULL CHECK(length(actor_hash) IN(0,64)),
  source_kind TEXT NOT NULL CHECK(source_kind IN('message','mail')),
  source_row_id INTEGER NOT NULL CHECK(source_row_id>0),
  PRIMARY KEY (record_hash,source_sha256,actor_hash)
);
CREATE INDEX IF NOT EXISTS context_memory_source_binding_native ON context_memory_source_binding(source_kind,source_row_id,record_hash,source_sha256,actor_hash);
)SQL";

const std::string_view kContextMemoryAnalyticsDependency = R"SQL(CREATE TABLE IF NOT EXISTS context_memory_analytics_dependency (
  job_id TEXT NOT NULL REFERENCES context_memory_analytics_build(job_id) ON DELETE CASCADE,
  source_kind TEXT NOT NULL CHECK(source_kind IN('message','mail','attribute','calendar','call')),
  source_row_id INTEGER NOT NULL CHECK(source_row_id>0),
  actor_identity_id INTEGER REFERENCES source_identity(id) ON DELETE CASCADE,
  PRIMARY KEY (job_id,source_kind,source_row_id)
);
CREATE INDEX IF NOT EXISTS context_memory_analytics_dependency_source ON context_memory_analytics_dependency(source_kind,source_row_id,job_id);
CREATE INDEX IF NOT EXISTS context_memory_analytics_dependency_actor ON context_memory_analytics_dependency(actor_identity_id,job_id);
)SQL";

const std::string_view kContextMemoryAnalyticsObject = R"SQL(CREATE TABLE IF NOT EXISTS context_memory_analytics_object (
  job_id TEXT NOT NULL REFERENCES context_memory_analytics_build(job_id) ON DELETE CASCADE,
  object_id TEXT NOT NULL REFERENCES context_memory_object(id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK(kind IN('concept','project','event','product')),
  name TEXT NOT NULL CHECK(length(name) BETWEEN 1 AND 256),
  normalized_name TEXT NOT NULL,
  PRIMARY KEY (job_id,object_id)
);
CREATE INDEX IF NOT EXISTS context_memory_analytics_object_name ON context_memory_analytics_object(job_id,normalized_name,object_id);
CREATE INDEX IF NOT EXISTS context_memory_analytics_object_ref ON context_memory_analytics_object(object_id);
)SQL";

const std::string_view kContextMemoryAnalyticsRole = R"SQL(CREATE TABLE IF NOT EXISTS context_memory_analytics_role (
  job_id TEXT NOT NULL REFERENCES context_memory_analytics_build(job_id) ON DELETE CASCADE,
  object_id TEXT NOT NULL REFERENCES context_memory_object(id) ON DELETE CASCADE,
  person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,
  occurrence_key TEXT NOT NULL CHECK(length(occurrence_key)=64),
  role TEXT NOT NULL CHECK(role IN('participant','project_member','organizer','attendee','creator','user')),
  PRIMARY KEY (job_id,object_id,occurrence_key,person_id,role)
);
CREATE INDEX IF NOT EXISTS context_memory_analytics_role_object ON context_memory_analytics_role(object_id);
CREATE INDEX IF NOT EXISTS context_memory_analytics_role_person ON context_memory_analytics_role(person_id);
)SQL";

const std::string_view kOwnerRevisionContextDecisionInsert =
    R"SQL(CREATE TRIGGER IF NOT EXISTS context_memory_owner_revision_context_memory_decision_INSERT AFTER INSERT ON context_memory_decision
BEGIN
  INSERT INTO context_memory_projection_state(id,revision,owner_revision) VALUES('default',0,1) ON CONFLICT(id) DO UPDATE SET owner_revision=owner_revision+1;
END)SQL";

const std::string_view kOwnerRevisionCommitmentDecisionInsert =
    R"SQL(CREATE TRIGGER IF NOT EXISTS context_memory_owner_revision_commitment_owner_decision_INSERT AFTER INSERT ON commitment_owner_decision
BEGIN
  INSERT INTO context_memory_projection_state(id,revision,owner_revision) VALUES('default',0,1) ON CONFLICT(id) DO UPDATE SET owner_revision=owner_revision+1;
END)SQL";

const std::string_view kOwnerRevisionCommitmentDecisionUpdate =
    R"SQL(CREATE TRIGGER IF NOT EXISTS context_memory_owner_revision_commitment_owner_decision_UPDATE AFTER UPDATE ON commitment_owner_decision
BEGIN
  INSERT INTO context_memory_projection_state(id,revision,owner_revision) VALUES('default',0,1) ON CONFLICT(id) DO UPDATE SET owner_revision=owner_revision+1;
END)SQL";

const std::string_view kOwnerRevisionCommitmentDecisionDelete =
    R"SQL(CREATE TRIGGER IF NOT EXISTS context_memory_owner_revision_commitment_owner_decision_DELETE AFTER DELETE ON commitment_owner_decision
BEGIN
  INSERT INTO context_memory_projection_state(id,revision,owner_revision) VALUES('default',0,1) ON CONFLICT(id) DO UPDATE SET owner_revision=owner_revision+1;
END)SQL";

}  // namespace velk::graph::schema
