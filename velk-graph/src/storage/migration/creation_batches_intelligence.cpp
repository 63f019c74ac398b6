// Creation batches of the intelligence store. Schema text: a file format —
// later steps find and replace fragments of these CREATE texts, so change
// them only together with a migration.
#include "velk-graph/src/storage/migration/creation_batches_intelligence.h"

#include <array>
#include <span>

namespace velk::graph::schema {

const std::string_view kIntelligenceContextClaimsAndPlans = R"SQL(CREATE TABLE intelligence_context_state (
  id TEXT PRIMARY KEY CHECK(id = 'default'),
  seq INTEGER NOT NULL CHECK(seq >= 0)
);
INSERT INTO intelligence_context_state(id,seq) VALUES('default',0);
CREATE TABLE intelligence_context_version (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL CHECK(kind IN ('owner','project','offer','goal')),
  logical_id TEXT NOT NULL,
  version INTEGER NOT NULL CHECK(version > 0),
  project_id TEXT REFERENCES project(id),
  goal_version_id TEXT REFERENCES goal_version(id),
  author TEXT NOT NULL CHECK(author IN ('owner','system')),
  author_id TEXT NOT NULL CHECK(author_id IN ('owner:workspace','system:local')),
  payload_json TEXT NOT NULL CHECK(json_valid(payload_json) AND json_type(payload_json)='object'),
  payload_sha256 TEXT NOT NULL CHECK(length(payload_sha256)=64),
  created_at INTEGER NOT NULL,
  UNIQUE (kind,logical_id,version),
  CHECK((author='owner' AND author_id='owner:workspace') OR (author='system' AND author_id='system:local')),
  CHECK((kind='owner' AND project_id IS NULL AND goal_version_id IS NULL) OR (kind IN ('project','offer') AND project_id IS NOT NULL AND goal_version_id IS NULL) OR (kind='goal' AND project_id IS NOT NULL AND goal_version_id IS NOT NULL))
);
CREATE TRIGGER intelligence_context_version_immutable_update BEFORE UPDATE ON intelligence_context_version
BEGIN
  SELECT RAISE(ABORT, 'immutable intelligence context');
END;
CREATE TRIGGER intelligence_context_version_immutable_delete BEFORE DELETE ON intelligence_context_version
BEGIN
  SELECT RAISE(ABORT, 'immutable intelligence context');
END;
CREATE TRIGGER intelligence_context_advance AFTER INSERT ON intelligence_context_version WHEN NEW.kind != 'goal' OR COALESCE(json_extract(NEW.payload_json,'$.schema_version'),'') NOT IN ('planning-progress.v1')
BEGIN
  UPDATE intelligence_context_state SET seq=seq+1 WHERE id='default';
END;
CREATE TABLE intelligence_owner_assertion (
  id TEXT PRIMARY KEY,
  context_version_id TEXT NOT NULL REFERENCES intelligence_context_version(id),
  author_id TEXT NOT NULL CHECK(author_id='owner:workspace'),
  assertion_key TEXT NOT NULL,
  scope_json TEXT NOT NULL CHECK(json_valid(scope_json) AND json_type(scope_json)='object'),
  value_json TEXT NOT NULL CHECK(json_valid(value_json)),
  created_at INTEGER NOT NULL,
  UNIQUE (context_version_id,assertion_key)
);
CREATE TRIGGER intelligence_owner_assertion_immutable_update BEFORE UPDATE ON intelligence_owner_assertion
BEGIN
  SELECT RAISE(ABORT, 'immutable owner assertion');
END;
CREATE TRIGGER intelligence_owner_assertion_immutable_delete BEFORE DELETE ON intelligence_owner_assertion
BEGIN
  SELECT RAISE(ABORT, 'immutable owner assertion');
END;
CREATE TRIGGER intelligence_owner_assertion_author_guard BEFORE INSERT ON intelligence_owner_assertion WHEN NOT EXISTS(SELECT 1 FROM intelligence_context_version WHERE id=NEW.context_version_id AND author_id=NEW.author_id)
BEGIN
  SELECT RAISE(ABORT, 'owner assertion author mismatch');
END;
CREATE TRIGGER intelligence_owner_assertion_advance AFTER INSERT ON intelligence_owner_assertion
BEGIN
  UPDATE intelligence_context_state SET seq=seq+1 WHERE id='default';
END;
CREATE TABLE intelligence_analysis_unit (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL CHECK(kind='telegram_message'),
  canonical_message_id INTEGER NOT NULL REFERENCES message(id) ON DELETE CASCADE,
  source_revision_id INTEGER NOT NULL REFERENCES message_revision(id) ON DELETE CASCADE,
  segmentation_version INTEGER NOT NULL CHECK(segmentation_version > 0),
  source_text_sha256 TEXT NOT NULL CHECK(length(source_text_sha256)=64),
  source_seq INTEGER NOT NULL CHECK(source_seq >= 0),
  identity_revision INTEGER NOT NULL CHECK(identity_revision >= 0),
  event_time INTEGER,
  coverage_state TEXT NOT NULL CHECK(coverage_state IN ('eligible','processed','skipped','deferred')),
  derived_at INTEGER NOT NULL,
  UNIQUE (canonical_message_id,source_revision_id,segmentation_version)
);
CREATE INDEX intelligence_unit_revision ON intelligence_analysis_unit(source_revision_id);
CREATE TABLE intelligence_unit_source (
  id INTEGER PRIMARY KEY,
  unit_id TEXT NOT NULL REFERENCES intelligence_analysis_unit(id) ON DELETE CASCADE,
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  artifact_id TEXT NOT NULL REFERENCES artifact_blob(id) ON DELETE CASCADE,
  archive_observation_id TEXT NOT NULL,
  source_revision_id INTEGER NOT NULL REFERENCES message_revision(id) ON DELETE CASCADE,
  actor_identity_id INTEGER REFERENCES source_identity(id) ON DELETE SET NULL,
  actor_person_id INTEGER REFERENCES person(id) ON DELETE SET NULL,
  byte_start INTEGER NOT NULL CHECK(byte_start >= 0),
  byte_end INTEGER NOT NULL CHECK(byte_end > byte_start),
  source_text_sha256 TEXT NOT NULL CHECK(length(source_text_sha256)=64),
  fragment_sha256 TEXT NOT NULL CHECK(length(fragment_sha256)=64),
  observed_at INTEGER NOT NULL,
  UNIQUE (unit_id,artifact_id,byte_start,byte_end)
);
CREATE INDEX intelligence_unit_source_revision ON intelligence_unit_source(source_revision_id,artifact_id);
CREATE TRIGGER intelligence_observation_revoke BEFORE DELETE ON message_artifact_observation
BEGIN
  UPDATE intelligence_claim SET status='stale' WHERE id IN ( SELECT e.claim_id FROM intelligence_claim_evidence e JOIN intelligence_unit_source s ON s.id=e.source_id JOIN intelligence_analysis_unit u ON u.id=s.unit_id WHERE u.canonical_message_id=OLD.message_id AND s.artifact_id=OLD.artifact_id );
  UPDATE intelligence_open_loop SET state='stale' WHERE id IN ( SELECT e.loop_id FROM intelligence_open_loop_evidence e JOIN intelligence_unit_source s ON s.id=e.source_id JOIN intelligence_analysis_unit u ON u.id=s.unit_id WHERE u.canonical_message_id=OLD.message_id AND s.artifact_id=OLD.artifact_id );
END;
CREATE TRIGGER intelligence_message_revoke AFTER UPDATE OF current_revision_id,deleted_observed_at,author_identity_id ON message WHEN NEW.current_revision_id IS NOT OLD.current_revision_id OR NEW.deleted_observed_at IS NOT OLD.deleted_observed_at OR NEW.author_identity_id IS NOT OLD.author_identity_id
BEGIN
  UPDATE intelligence_claim SET status='stale' WHERE id IN ( SELECT e.claim_id FROM intelligence_claim_evidence e JOIN intelligence_unit_source s ON s.id=e.source_id JOIN intelligence_analysis_unit u ON u.id=s.unit_id WHERE u.canonical_message_id=NEW.id );
  UPDATE intelligence_open_loop SET state='stale' WHERE id IN ( SELECT e.loop_id FROM intelligence_open_loop_evidence e JOIN intelligence_unit_source s ON s.id=e.source_id JOIN intelligence_analysis_unit u ON u.id=s.unit_id WHERE u.canonical_message_id=NEW.id );
END;
CREATE TRIGGER intelligence_actor_revoke AFTER UPDATE OF person_id ON source_identity WHEN NEW.person_id IS NOT OLD.person_id
BEGIN
  UPDATE intelligence_claim SET status='stale' WHERE id IN ( SELECT e.claim_id FROM intelligence_claim_evidence e JOIN intelligence_unit_source s ON s.id=e.source_id WHERE s.actor_identity_id=NEW.id );
  UPDATE intelligence_open_loop SET state='stale' WHERE id IN ( SELECT e.loop_id FROM intelligence_open_loop_evidence e JOIN intelligence_unit_source s ON s.id=e.source_id WHERE s.actor_identity_id=NEW.id );
END;
CREATE TRIGGER intelligence_source_invalidate_claims BEFORE DELETE ON intelligence_unit_source
BEGIN
  UPDATE intelligence_claim SET status='stale' WHERE id IN (SELECT claim_id FROM intelligence_claim_evidence WHERE source_id=OLD.id);
  UPDATE intelligence_open_loop SET state='stale' WHERE id IN (SELECT loop_id FROM intelligence_open_loop_evidence WHERE source_id=OLD.id);
END;
CREATE TABLE intelligence_analysis_run (
  id TEXT PRIMARY KEY,
  task TEXT NOT NULL,
  input_sha256 TEXT NOT NULL CHECK(length(input_sha256)=64),
  source_seq INTEGER NOT NULL CHECK(source_seq >= 0),
  identity_revision INTEGER NOT NULL CHECK(identity_revision >= 0),
  context_seq INTEGER NOT NULL CHECK(context_seq >= 0),
  context_version_id TEXT REFERENCES intelligence_context_version(id),
  model_manifest_hash TEXT NOT NULL,
  prompt_version TEXT NOT NULL,
  schema_version TEXT NOT NULL,
  runtime_version TEXT NOT NULL,
  state TEXT NOT NULL CHECK(state IN ('draft','published','stale')),
  created_at INTEGER NOT NULL,
  published_at INTEGER
);
CREATE INDEX intelligence_run_stamp ON intelligence_analysis_run(task,source_seq,identity_revision,context_seq,state);
CREATE TABLE intelligence_claim (
  id TEXT PRIMARY KEY,
  run_id TEXT NOT NULL REFERENCES intelligence_analysis_run(id) ON DELETE CASCADE,
  unit_id TEXT REFERENCES intelligence_analysis_unit(id) ON DELETE CASCADE,
  subject_person_id INTEGER REFERENCES person(id) ON DELETE CASCADE,
  predicate TEXT NOT NULL,
  value_json TEXT NOT NULL CHECK(json_valid(value_json)),
  valid_from INTEGER,
  valid_to INTEGER,
  author TEXT NOT NULL CHECK(author IN ('model','rule','owner')),
  status TEXT NOT NULL CHECK(status IN ('candidate','confirmed','rejected','unknown','stale')),
  semantic_verdict TEXT NOT NULL CHECK(semantic_verdict IN ('supported','contradicted','insufficient','unchecked')),
  created_at INTEGER NOT NULL,
  CHECK(valid_to IS NULL OR valid_from IS NULL OR valid_to >= valid_from),
  CHECK(status != 'confirmed' OR semantic_verdict = 'supported')
);
CREATE TABLE intelligence_claim_evidence (
  id INTEGER PRIMARY KEY,
  claim_id TEXT NOT NULL REFERENCES intelligence_claim(id) ON DELETE CASCADE,
  source_id INTEGER REFERENCES intelligence_unit_source(id) ON DELETE CASCADE,
  owner_assertion_id TEXT REFERENCES intelligence_owner_assertion(id),
  role TEXT NOT NULL CHECK(role IN ('supports','refutes','context')),
  CHECK((source_id IS NULL) != (owner_assertion_id IS NULL))
);
CREATE UNIQUE INDEX intelligence_claim_source_unique ON intelligence_claim_evidence(claim_id,source_id) WHERE source_id IS NOT NULL;
CREATE UNIQUE INDEX intelligence_claim_assertion_unique ON intelligence_claim_evidence(claim_id,owner_assertion_id) WHERE owner_assertion_id IS NOT NULL;
CREATE TRIGGER intelligence_claim_evidence_revoke_delete BEFORE DELETE ON intelligence_claim_evidence
BEGIN
  UPDATE intelligence_claim SET status='stale' WHERE id=OLD.claim_id AND status='confirmed';
END;
CREATE TRIGGER intelligence_claim_evidence_revoke_update BEFORE UPDATE ON intelligence_claim_evidence
BEGIN
  UPDATE intelligence_claim SET status='stale' WHERE id=OLD.claim_id AND status='confirmed';
END;
CREATE TRIGGER intelligence_claim_confirm_guard_insert BEFORE INSERT ON intelligence_claim WHEN NEW.status='confirmed'
BEGIN
  SELECT RAISE(ABORT, 'confirmed claim requires semantic support and evidence');
END;
CREATE TRIGGER intelligence_claim_confirm_guard_update BEFORE UPDATE OF status ON intelligence_claim WHEN NEW.status='confirmed'
BEGIN
  SELECT CASE WHEN NEW.semantic_verdict!='supported' OR NOT EXISTS( SELECT 1 FROM intelligence_claim_evidence e WHERE e.claim_id=NEW.id AND e.role='supports' ) THEN RAISE(ABORT,'confirmed claim requires semantic support and evidence') END;
END;
CREATE TABLE intelligence_open_loop (
  id TEXT PRIMARY KEY,
  run_id TEXT NOT NULL REFERENCES intelligence_analysis_run(id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK(kind IN ('promise','question','offer','followup')),
  subject_person_id INTEGER REFERENCES person(id) ON DELETE CASCADE,
  project_id TEXT REFERENCES project(id),
  state TEXT NOT NULL CHECK(state IN ('candidate','open','closed','rejected','stale')),
  condition_json TEXT NOT NULL CHECK(json_valid(condition_json)),
  due_at INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE intelligence_open_loop_evidence (
  loop_id TEXT NOT NULL REFERENCES intelligence_open_loop(id) ON DELETE CASCADE,
  source_id INTEGER NOT NULL REFERENCES intelligence_unit_source(id) ON DELETE CASCADE,
  PRIMARY KEY (loop_id,source_id)
);
CREATE TABLE intelligence_plan_version (
  id TEXT PRIMARY KEY,
  run_id TEXT NOT NULL REFERENCES intelligence_analysis_run(id) ON DELETE CASCADE,
  strategy_plan_id TEXT REFERENCES strategy_plan(id) ON DELETE SET NULL,
  owner_context_version_id TEXT NOT NULL REFERENCES intelligence_context_version(id),
  project_context_version_id TEXT NOT NULL REFERENCES intelligence_context_version(id),
  goal_version_id TEXT NOT NULL REFERENCES goal_version(id),
  offer_context_version_id TEXT REFERENCES intelligence_context_version(id),
  state TEXT NOT NULL CHECK(state IN ('candidate','ready','stale')),
  snapshot_json TEXT NOT NULL CHECK(json_valid(snapshot_json) AND json_type(snapshot_json)='object'),
  created_at INTEGER NOT NULL
);
)SQL";

const std::string_view kIntelligenceJobSchedulerAndJobs = R"SQL(CREATE TABLE intelligence_job_scheduler_state (
  id TEXT PRIMARY KEY CHECK(id='default'),
  background_cursor INTEGER NOT NULL DEFAULT 0 CHECK(background_cursor>=0)
);
INSERT INTO intelligence_job_scheduler_state(id,background_cursor) VALUES('default',0);
CREATE TABLE intelligence_analysis_job (
  id TEXT PRIMARY KEY CHECK(length(id)=64),
  idempotency_key TEXT NOT NULL UNIQUE,
  task TEXT NOT NULL,
  canonical_input_id TEXT NOT NULL,
  input_hash TEXT NOT NULL,
  source_seq INTEGER NOT NULL CHECK(source_seq>=0),
  identity_revision INTEGER NOT NULL CHECK(identity_revision>=0),
  context_seq INTEGER NOT NULL CHECK(context_seq>=0),
  schema_version INTEGER NOT NULL CHECK(schema_version>0),
  prompt_version TEXT NOT NULL,
  model_manifest TEXT NOT NULL,
  owner_version INTEGER NOT NULL CHECK(owner_version>=0),
  project_version INTEGER NOT NULL CHECK(project_version>=0),
  offer_version INTEGER NOT NULL CHECK(offer_version>=0),
  goal_version INTEGER NOT NULL CHECK(goal_version>=0),
  level TEXT NOT NULL CHECK(level IN ('l0','l1','l2')),
  lane TEXT NOT NULL CHECK(lane IN ('foreground','background')),
  stratum TEXT NOT NULL CHECK(stratum IN ('common','old','rare')),
  state TEXT NOT NULL CHECK(state IN ('pending','running','complete','paused', 'waiting_for_model','waiting_for_resources','retryable_failed', 'permanent_failed','cancelled')),
  enqueued_at INTEGER NOT NULL,
  not_before INTEGER NOT NULL,
  needs_model INTEGER NOT NULL CHECK(needs_model IN (0,1)),
  estimated_cost INTEGER NOT NULL CHECK(estimated_cost>=0),
  goal_contribution INTEGER NOT NULL CHECK(goal_contribution BETWEEN 0 AND 255),
  novelty INTEGER NOT NULL CHECK(novelty BETWEEN 0 AND 255),
  open_obligations INTEGER NOT NULL CHECK(open_obligations BETWEEN 0 AND 255),
  stale_repair INTEGER NOT NULL CHECK(stale_repair BETWEEN 0 AND 255),
  row_version INTEGER NOT NULL DEFAULT 0 CHECK(row_version>=0),
  attempts INTEGER NOT NULL DEFAULT 0 CHECK(attempts>=0),
  fencing_token INTEGER NOT NULL DEFAULT 0 CHECK(fencing_token>=0),
  lease_owner TEXT,
  lease_expires_at INTEGER,
  checkpoint_sequence INTEGER NOT NULL DEFAULT 0 CHECK(checkpoint_sequence>=0),
  checkpoint_unit_id TEXT,
  last_error_code TEXT,
  updated_at INTEGER NOT NULL,
  CHECK((state='running' AND lease_owner IS NOT NULL AND lease_expires_at IS NOT NULL) OR (state!='running' AND lease_owner IS NULL AND lease_expires_at IS NULL))
);
CREATE INDEX intelligence_analysis_job_due ON intelligence_analysis_job(state,not_before,lane,enqueued_at,id);
CREATE INDEX intelligence_analysis_job_lease ON intelligence_analysis_job(state,lease_expires_at);
CREATE TABLE intelligence_analysis_job_result (
  job_id TEXT NOT NULL REFERENCES intelligence_analysis_job(id) ON DELETE CASCADE,
  sequence INTEGER NOT NULL CHECK(sequence>0),
  unit_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  payload_json TEXT NOT NULL CHECK(json_valid(payload_json) AND json_type(payload_json)='object'),
  payload_sha256 TEXT NOT NULL CHECK(length(payload_sha256)=64),
  created_at INTEGER NOT NULL,
  PRIMARY KEY (job_id,sequence)
);
)SQL";

const std::string_view kIntelligenceAnalysisDirtyQueue = R"SQL(CREATE TABLE intelligence_analysis_dirty (
  kind TEXT NOT NULL CHECK(kind IN ('message','identity','context','project','goal','context_object')),
  entity_key TEXT NOT NULL,
  version INTEGER NOT NULL DEFAULT 1 CHECK(version>0),
  cursor_id INTEGER NOT NULL DEFAULT 0 CHECK(cursor_id>=0),
  changed_at INTEGER NOT NULL,
  PRIMARY KEY (kind,entity_key)
);
CREATE INDEX intelligence_analysis_dirty_due ON intelligence_analysis_dirty(kind,changed_at,entity_key);
CREATE INDEX intelligence_analysis_job_admission ON intelligence_analysis_job(source_seq,identity_revision,context_seq,lane, not_before,enqueued_at,id) WHERE state IN ('pending','retryable_failed','waiting_for_model','waiting_for_resources');
CREATE TABLE intelligence_analysis_dirty_backfill (
  id TEXT PRIMARY KEY CHECK(id='default'),
  last_message_id INTEGER NOT NULL DEFAULT 0 CHECK(last_message_id>=0),
  complete INTEGER NOT NULL DEFAULT 0 CHECK(complete IN (0,1))
);
INSERT INTO intelligence_analysis_dirty_backfill(id,last_message_id,complete) VALUES('default',0,0);
CREATE INDEX intelligence_dirty_identity_messages ON message(author_identity_id,id);
CREATE TRIGGER intelligence_dirty_message_insert AFTER INSERT ON message
BEGIN
  INSERT INTO intelligence_analysis_dirty(kind,entity_key,changed_at) VALUES('message',CAST(NEW.id AS TEXT),unixepoch()) ON CONFLICT(kind,entity_key) DO UPDATE SET version=version+1,cursor_id=0,changed_at=excluded.changed_at;
END;
CREATE TRIGGER intelligence_dirty_message_update AFTER UPDATE OF current_revision_id,deleted_observed_at,author_identity_id ON message WHEN NEW.current_revision_id IS NOT OLD.current_revision_id OR NEW.deleted_observed_at IS NOT OLD.deleted_observed_at OR NEW.author_identity_id IS NOT OLD.author_identity_id
BEGIN
  INSERT INTO intelligence_analysis_dirty(kind,entity_key,changed_at) VALUES('message',CAST(NEW.id AS TEXT),unixepoch()) ON CONFLICT(kind,entity_key) DO UPDATE SET version=version+1,cursor_id=0,changed_at=excluded.changed_at;
END;
CREATE TRIGGER intelligence_dirty_message_delete BEFORE DELETE ON message
BEGIN
  INSERT INTO intelligence_analysis_dirty(kind,entity_key,changed_at) VALUES('message',CAST(OLD.id AS TEXT),unixepoch()) ON CONFLICT(kind,entity_key) DO UPDATE SET version=version+1,cursor_id=0,changed_at=excluded.changed_at;
END;
CREATE TRIGGER intelligence_dirty_revision_insert AFTER INSERT ON message_revision
BEGIN
  INSERT INTO intelligence_analysis_dirty(kind,entity_key,changed_at) VALUES('message',CAST(NEW.message_id AS TEXT),unixepoch()) ON CONFLICT(kind,entity_key) DO UPDATE SET version=version+1,cursor_id=0,changed_at=excluded.changed_at;
END;
CREATE TRIGGER intelligence_dirty_identity_map AFTER UPDATE OF person_id ON source_identity WHEN NEW.person_id IS NOT OLD.person_id
BEGIN
  INSERT INTO intelligence_analysis_dirty(kind,entity_key,changed_at) VALUES('identity',CAST(NEW.id AS TEXT),unixepoch()) ON CONFLICT(kind,entity_key) DO UPDATE SET version=version+1,cursor_id=0,changed_at=excluded.changed_at;
END;
CREATE TRIGGER intelligence_dirty_context_version AFTER INSERT ON intelligence_context_version
BEGIN
  INSERT INTO intelligence_analysis_dirty(kind,entity_key,changed_at) VALUES('context',NEW.id,unixepoch()) ON CONFLICT(kind,entity_key) DO UPDATE SET version=version+1,cursor_id=0,changed_at=excluded.changed_at;
END;
CREATE TRIGGER intelligence_dirty_owner_assertion AFTER INSERT ON intelligence_owner_assertion
BEGIN
  INSERT INTO intelligence_analysis_dirty(kind,entity_key,changed_at) VALUES('context',NEW.context_version_id,unixepoch()) ON CONFLICT(kind,entity_key) DO UPDATE SET version=version+1,cursor_id=0,changed_at=excluded.changed_at;
END;
CREATE TRIGGER intelligence_dirty_project_insert AFTER INSERT ON project
BEGIN
  UPDATE intelligence_context_state SET seq=seq+1 WHERE id='default';
  INSERT INTO intelligence_analysis_dirty(kind,entity_key,changed_at) VALUES('project',NEW.id,unixepoch()) ON CONFLICT(kind,entity_key) DO UPDATE SET version=version+1,cursor_id=0,changed_at=excluded.changed_at;
END;
CREATE TRIGGER intelligence_dirty_project_update AFTER UPDATE OF name,description,archived_at,one_liner,target_audience_json, value_propositions_json,proof_json,assets_json,links_json ON project WHEN NEW.name IS NOT OLD.name OR NEW.description IS NOT OLD.description OR NEW.archived_at IS NOT OLD.archived_at OR NEW.one_liner IS NOT OLD.one_liner OR NEW.target_audience_json IS NOT OLD.target_audience_json OR NEW.value_propositions_json IS NOT OLD.value_propositions_json OR NEW.proof_json IS NOT OLD.proof_json OR NEW.assets_json IS NOT OLD.assets_json OR NEW.links_json IS NOT OLD.links_json
BEGIN
  UPDATE intelligence_context_state SET seq=seq+1 WHERE id='default';
  INSERT INTO intelligence_analysis_dirty(kind,entity_key,changed_at) VALUES('project',NEW.id,unixepoch()) ON CONFLICT(kind,entity_key) DO UPDATE SET version=version+1,cursor_id=0,changed_at=excluded.changed_at;
END;
CREATE TRIGGER intelligence_dirty_goal_insert AFTER INSERT ON goal_version
BEGIN
  UPDATE intelligence_context_state SET seq=seq+1 WHERE id='default';
  INSERT INTO intelligence_analysis_dirty(kind,entity_key,changed_at) VALUES('goal',NEW.id,unixepoch()) ON CONFLICT(kind,entity_key) DO UPDATE SET version=version+1,cursor_id=0,changed_at=excluded.changed_at;
END;
)SQL";

const std::string_view kIntelligenceMemoryEpisodesAndTemporal = R"SQL(CREATE TABLE intelligence_memory_episode (
  id TEXT PRIMARY KEY CHECK(length(id)=64),
  run_id TEXT NOT NULL REFERENCES intelligence_analysis_run(id) ON DELETE CASCADE,
  candidate_key TEXT NOT NULL CHECK(length(candidate_key)=64),
  started_at_unix_ms INTEGER,
  ended_at_unix_ms INTEGER,
  state TEXT NOT NULL CHECK(state IN ('candidate','stale')),
  created_at INTEGER NOT NULL,
  UNIQUE (run_id,candidate_key),
  CHECK(ended_at_unix_ms IS NULL OR started_at_unix_ms IS NULL OR ended_at_unix_ms>=started_at_unix_ms)
);
CREATE TABLE intelligence_memory_episode_source (
  episode_id TEXT NOT NULL REFERENCES intelligence_memory_episode(id) ON DELETE CASCADE,
  source_id INTEGER NOT NULL REFERENCES intelligence_unit_source(id) ON DELETE CASCADE,
  PRIMARY KEY (episode_id,source_id)
);
CREATE INDEX intelligence_memory_episode_source_lookup ON intelligence_memory_episode_source(source_id,episode_id);
CREATE TABLE intelligence_claim_temporal (
  claim_id TEXT PRIMARY KEY REFERENCES intelligence_claim(id) ON DELETE CASCADE,
  candidate_key TEXT NOT NULL CHECK(length(candidate_key)=64),
  context_key TEXT NOT NULL CHECK(length(context_key)=64),
  context_json TEXT NOT NULL CHECK(json_valid(context_json) AND json_type(context_json)='object'),
  value_sha256 TEXT NOT NULL CHECK(length(value_sha256)=64),
  polarity TEXT NOT NULL CHECK(polarity IN ('positive','negative','unknown')),
  modality TEXT NOT NULL CHECK(modality IN ('fact','plan','reported','hypothesis','unknown')),
  occurred_at INTEGER,
  observed_at INTEGER NOT NULL,
  UNIQUE (candidate_key,claim_id)
);
CREATE INDEX intelligence_claim_temporal_match ON intelligence_claim_temporal(context_key,claim_id);
CREATE TABLE intelligence_claim_temporal_relation (
  earlier_claim_id TEXT NOT NULL REFERENCES intelligence_claim(id) ON DELETE CASCADE,
  later_claim_id TEXT NOT NULL REFERENCES intelligence_claim(id) ON DELETE CASCADE,
  relation TEXT NOT NULL CHECK(relation IN ('equivalent','later_version','conflict')),
  created_at INTEGER NOT NULL,
  PRIMARY KEY (earlier_claim_id,later_claim_id),
  CHECK(earlier_claim_id!=later_claim_id)
);
CREATE INDEX intelligence_claim_relation_later ON intelligence_claim_temporal_relation(later_claim_id,relation);
CREATE TABLE intelligence_open_loop_temporal (
  loop_id TEXT PRIMARY KEY REFERENCES intelligence_open_loop(id) ON DELETE CASCADE,
  candidate_key TEXT NOT NULL CHECK(length(candidate_key)=64),
  episode_id TEXT NOT NULL REFERENCES intelligence_memory_episode(id) ON DELETE CASCADE,
  addressee_person_id INTEGER REFERENCES person(id) ON DELETE SET NULL,
  topic_json TEXT NOT NULL CHECK(json_valid(topic_json)),
  action_json TEXT NOT NULL CHECK(json_valid(action_json)),
  due_at_unix_ms INTEGER,
  state TEXT NOT NULL CHECK(state IN ('proposed','open','fulfilled','declined','cancelled','uncertain')),
  condition_state TEXT NOT NULL CHECK(condition_state IN ('unknown','condition_unverified','ready')),
  transition_seq INTEGER NOT NULL DEFAULT 0 CHECK(transition_seq>=0),
  updated_at INTEGER NOT NULL,
  UNIQUE (candidate_key,loop_id)
);
CREATE TABLE intelligence_open_loop_transition (
  loop_id TEXT NOT NULL REFERENCES intelligence_open_loop(id) ON DELETE CASCADE,
  sequence INTEGER NOT NULL CHECK(sequence>0),
  run_id TEXT NOT NULL REFERENCES intelligence_analysis_run(id) ON DELETE CASCADE,
  from_state TEXT NOT NULL CHECK(from_state IN ('proposed','open','fulfilled','declined','cancelled','uncertain')),
  to_state TEXT NOT NULL CHECK(to_state IN ('open','fulfilled','declined','cancelled','uncertain')),
  condition_state TEXT NOT NULL CHECK(condition_state IN ('unknown','condition_unverified','ready')),
  source_id INTEGER REFERENCES intelligence_unit_source(id) ON DELETE CASCADE,
  owner_assertion_id TEXT REFERENCES intelligence_owner_assertion(id),
  occurred_at INTEGER,
  observed_at INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (loop_id,sequence),
  CHECK((source_id IS NULL)!=(owner_assertion_id IS NULL)),
  CHECK(to_state NOT IN ('fulfilled','declined','cancelled') OR occurred_at IS NOT NULL)
);
CREATE INDEX intelligence_open_loop_transition_source ON intelligence_open_loop_transition(source_id,loop_id);
CREATE TRIGGER intelligence_memory_source_revoke BEFORE DELETE ON intelligence_unit_source
BEGIN
  UPDATE intelligence_memory_episode SET state='stale' WHERE id IN (SELECT episode_id FROM intelligence_memory_episode_source WHERE source_id=OLD.id);
  UPDATE intelligence_open_loop SET state='stale' WHERE id IN (SELECT loop_id FROM intelligence_open_loop_transition WHERE source_id=OLD.id);
END;
CREATE TRIGGER intelligence_memory_observation_revoke BEFORE DELETE ON message_artifact_observation
BEGIN
  UPDATE intelligence_memory_episode SET state='stale' WHERE id IN ( SELECT es.episode_id FROM intelligence_memory_episode_source es JOIN intelligence_unit_source s ON s.id=es.source_id JOIN intelligence_analysis_unit u ON u.id=s.unit_id WHERE u.canonical_message_id=OLD.message_id AND s.artifact_id=OLD.artifact_id );
END;
CREATE TRIGGER intelligence_memory_message_revoke AFTER UPDATE OF current_revision_id,deleted_observed_at,author_identity_id ON message WHEN NEW.current_revision_id IS NOT OLD.current_revision_id OR NEW.deleted_observed_at IS NOT OLD.deleted_observed_at OR NEW.author_identity_id IS NOT OLD.author_identity_id
BEGIN
  UPDATE intelligence_memory_episode SET state='stale' WHERE id IN ( SELECT es.episode_id FROM intelligence_memory_episode_source es JOIN intelligence_unit_source s ON s.id=es.source_id JOIN intelligence_analysis_unit u ON u.id=s.unit_id WHERE u.canonical_message_id=NEW.id );
END;
CREATE TRIGGER intelligence_memory_actor_revoke AFTER UPDATE OF person_id ON source_identity WHEN NEW.person_id IS NOT OLD.person_id
BEGIN
  UPDATE intelligence_memory_episode SET state='stale' WHERE id IN ( SELECT es.episode_id FROM intelligence_memory_episode_source es JOIN intelligence_unit_source s ON s.id=es.source_id WHERE s.actor_identity_id=NEW.id );
END;
)SQL";

const std::string_view kIntelligenceObservedEdges = R"SQL(CREATE TABLE intelligence_observed_edge (
  id TEXT PRIMARY KEY CHECK(length(id)=64),
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  message_id INTEGER NOT NULL REFERENCES message(id) ON DELETE CASCADE,
  target_message_id INTEGER REFERENCES message(id) ON DELETE CASCADE,
  source_revision_id INTEGER NOT NULL REFERENCES message_revision(id) ON DELETE CASCADE,
  from_identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  to_identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  from_person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,
  to_person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK(kind IN ('reply','mention','reaction')),
  occurred_at INTEGER,
  source_seq INTEGER NOT NULL CHECK(source_seq>=0),
  identity_revision INTEGER NOT NULL CHECK(identity_revision>=0),
  derived_at INTEGER NOT NULL,
  state TEXT NOT NULL CHECK(state IN ('current','stale')),
  UNIQUE (message_id,source_revision_id,from_identity_id,to_identity_id,kind),
  CHECK(from_identity_id!=to_identity_id AND from_person_id!=to_person_id)
);
CREATE INDEX intelligence_observed_edge_from ON intelligence_observed_edge(from_person_id,state,occurred_at DESC,id);
CREATE INDEX intelligence_observed_edge_to ON intelligence_observed_edge(to_person_id,state,occurred_at DESC,id);
CREATE INDEX intelligence_observed_edge_message ON intelligence_observed_edge(message_id,state);
CREATE INDEX intelligence_observed_edge_target_message ON intelligence_observed_edge(target_message_id,state);
CREATE TABLE intelligence_observed_edge_source (
  edge_id TEXT NOT NULL REFERENCES intelligence_observed_edge(id) ON DELETE CASCADE,
  source_id INTEGER NOT NULL REFERENCES intelligence_unit_source(id) ON DELETE CASCADE,
  PRIMARY KEY (edge_id,source_id)
);
CREATE INDEX intelligence_observed_edge_source_lookup ON intelligence_observed_edge_source(source_id,edge_id);
CREATE TABLE intelligence_opportunity_hypothesis (
  id TEXT PRIMARY KEY CHECK(length(id)=64),
  run_id TEXT NOT NULL REFERENCES intelligence_analysis_run(id) ON DELETE CASCADE,
  candidate_key TEXT NOT NULL CHECK(length(candidate_key)=64),
  from_person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,
  to_person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,
  source_edge_id TEXT REFERENCES intelligence_observed_edge(id) ON DELETE CASCADE,
  claim_id TEXT REFERENCES intelligence_claim(id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK(kind IN ('possible_intro','shared_topic','offer_fit')),
  unknown_condition_json TEXT NOT NULL CHECK(json_valid(unknown_condition_json) AND json_type(unknown_condition_json)='text'),
  verification_action_json TEXT NOT NULL CHECK(json_valid(verification_action_json) AND json_type(verification_action_json)='text'),
  author TEXT NOT NULL CHECK(author IN ('model','rule','owner')),
  state TEXT NOT NULL CHECK(state IN ('candidate','stale')),
  created_at INTEGER NOT NULL,
  CHECK(source_edge_id IS NOT NULL OR claim_id IS NOT NULL),
  CHECK(from_person_id!=to_person_id),
  UNIQUE (run_id,candidate_key)
);
CREATE INDEX intelligence_opportunity_from ON intelligence_opportunity_hypothesis(from_person_id,state,created_at,id);
CREATE INDEX intelligence_opportunity_to ON intelligence_opportunity_hypothesis(to_person_id,state,created_at,id);
CREATE TRIGGER intelligence_observed_source_revoke BEFORE DELETE ON intelligence_unit_source
BEGIN
  UPDATE intelligence_observed_edge SET state='stale' WHERE id IN (SELECT edge_id FROM intelligence_observed_edge_source WHERE source_id=OLD.id);
END;
CREATE TRIGGER intelligence_observed_observation_revoke BEFORE DELETE ON message_artifact_observation
BEGIN
  UPDATE intelligence_observed_edge SET state='stale' WHERE id IN ( SELECT es.edge_id FROM intelligence_observed_edge_source es JOIN intelligence_unit_source s ON s.id=es.source_id WHERE s.artifact_id=OLD.artifact_id AND s.unit_id IN (SELECT id FROM intelligence_analysis_unit WHERE canonical_message_id=OLD.message_id) );
  UPDATE intelligence_observed_edge SET state='stale' WHERE target_message_id=OLD.message_id;
END;
CREATE TRIGGER intelligence_observed_message_revoke AFTER UPDATE OF current_revision_id,deleted_observed_at,author_identity_id ON message WHEN NEW.current_revision_id IS NOT OLD.current_revision_id OR NEW.deleted_observed_at IS NOT OLD.deleted_observed_at OR NEW.author_identity_id IS NOT OLD.author_identity_id
BEGIN
  UPDATE intelligence_observed_edge SET state='stale' WHERE message_id=NEW.id OR target_message_id=NEW.id;
END;
CREATE TRIGGER intelligence_observed_identity_revoke AFTER UPDATE OF person_id ON source_identity WHEN NEW.person_id IS NOT OLD.person_id
BEGIN
  UPDATE intelligence_observed_edge SET state='stale' WHERE from_identity_id=NEW.id OR to_identity_id=NEW.id;
END;
CREATE TRIGGER intelligence_opportunity_edge_revoke AFTER UPDATE OF state ON intelligence_observed_edge WHEN NEW.state='stale'
BEGIN
  UPDATE intelligence_opportunity_hypothesis SET state='stale' WHERE source_edge_id=NEW.id;
END;
CREATE TRIGGER intelligence_opportunity_claim_revoke AFTER UPDATE OF status ON intelligence_claim WHEN NEW.status IN ('stale','rejected','unknown')
BEGIN
  UPDATE intelligence_opportunity_hypothesis SET state='stale' WHERE claim_id=NEW.id;
END;
)SQL";

const std::string_view kStrategyContactDecisionEvents = R"SQL(CREATE TABLE strategy_contact_decision_event (
  id TEXT PRIMARY KEY,
  decision_revision INTEGER NOT NULL UNIQUE CHECK(decision_revision > 0),
  person_public_id TEXT NOT NULL CHECK(length(person_public_id) > 0),
  offer_version_id TEXT NOT NULL REFERENCES intelligence_context_version(id),
  scope_goal_version_id TEXT NOT NULL REFERENCES goal_version(id),
  scope_logical_id TEXT NOT NULL CHECK(length(scope_logical_id) > 0),
  identity_revision INTEGER NOT NULL CHECK(identity_revision >= 0),
  identity_anchor_json TEXT NOT NULL CHECK(json_valid(identity_anchor_json) AND json_type(identity_anchor_json)='array' AND json_array_length(identity_anchor_json)>0),
  event_kind TEXT NOT NULL CHECK(event_kind IN ('refusal','override')),
  basis_kind TEXT NOT NULL CHECK(basis_kind IN ('owner_decision','negative_reply_outcome','owner_override')),
  negative_reply_outcome_id TEXT,
  refusal_event_id TEXT REFERENCES strategy_contact_decision_event(id),
  author_id TEXT NOT NULL CHECK(author_id='owner:workspace'),
  created_at INTEGER NOT NULL,
  CHECK((event_kind='refusal' AND refusal_event_id IS NULL AND ((basis_kind='owner_decision' AND negative_reply_outcome_id IS NULL) OR (basis_kind='negative_reply_outcome' AND negative_reply_outcome_id IS NOT NULL))) OR (event_kind='override' AND basis_kind='owner_override' AND refusal_event_id IS NOT NULL AND negative_reply_outcome_id IS NULL))
);
CREATE INDEX strategy_contact_decision_scope ON strategy_contact_decision_event(person_public_id,offer_version_id,scope_logical_id,decision_revision DESC);
CREATE INDEX strategy_contact_decision_identity_fence ON strategy_contact_decision_event(offer_version_id,scope_logical_id,identity_revision);
CREATE UNIQUE INDEX strategy_contact_decision_outcome_once ON strategy_contact_decision_event(negative_reply_outcome_id) WHERE negative_reply_outcome_id IS NOT NULL;
CREATE TRIGGER immutable_strategy_contact_decision_update BEFORE UPDATE ON strategy_contact_decision_event
BEGIN
  SELECT RAISE(ABORT, 'strategy_contact_decision_event is immutable');
END;
CREATE TRIGGER immutable_strategy_contact_decision_delete BEFORE DELETE ON strategy_contact_decision_event
BEGIN
  SELECT RAISE(ABORT, 'strategy_contact_decision_event is immutable');
END;
)SQL";

const std::string_view kGmailEmbeddingChunks = R"SQL(CREATE TABLE gmail_embedding_chunk (
  id TEXT PRIMARY KEY,
  revision_id INTEGER NOT NULL REFERENCES gmail_mail_revision(id) ON DELETE CASCADE,
  ordinal INTEGER NOT NULL CHECK(ordinal>=0),
  content_hash TEXT NOT NULL CHECK(length(content_hash)=64),
  chunk_text TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  UNIQUE (revision_id,ordinal)
);
CREATE INDEX gmail_embedding_chunk_revision ON gmail_embedding_chunk(revision_id);
CREATE TABLE gmail_embedding_generation_job (
  generation_id TEXT NOT NULL REFERENCES embedding_generation(id) ON DELETE CASCADE,
  chunk_id TEXT NOT NULL REFERENCES gmail_embedding_chunk(id) ON DELETE CASCADE,
  state TEXT NOT NULL CHECK(state IN ('pending','complete','failed','cancelled')),
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (generation_id,chunk_id)
);
CREATE TABLE gmail_embedding_vector (
  generation_id TEXT NOT NULL REFERENCES embedding_generation(id) ON DELETE CASCADE,
  chunk_id TEXT NOT NULL REFERENCES gmail_embedding_chunk(id) ON DELETE CASCADE,
  dimension INTEGER NOT NULL CHECK(dimension>0),
  vector_hash TEXT NOT NULL CHECK(length(vector_hash)=64),
  vector_blob BLOB NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (generation_id,chunk_id)
);
)SQL";

const std::string_view kIntelligenceClaimReviewEvents = R"SQL(CREATE TABLE intelligence_claim_review_event (
  id TEXT PRIMARY KEY,
  claim_id TEXT NOT NULL UNIQUE,
  decision TEXT NOT NULL CHECK(decision IN ('confirm','reject')),
  author_id TEXT NOT NULL CHECK(author_id='owner:workspace'),
  review_token TEXT NOT NULL CHECK(length(review_token)=64),
  subject_person_public_id TEXT NOT NULL,
  source_seq INTEGER NOT NULL CHECK(source_seq>=0),
  identity_revision INTEGER NOT NULL CHECK(identity_revision>=0),
  context_seq INTEGER NOT NULL CHECK(context_seq>=0),
  created_at INTEGER NOT NULL
);
CREATE INDEX intelligence_claim_review_person ON intelligence_claim_review_event(subject_person_public_id,created_at);
CREATE TRIGGER intelligence_claim_review_immutable_update BEFORE UPDATE ON intelligence_claim_review_event
BEGIN
  SELECT RAISE(ABORT, 'immutable claim review');
END;
CREATE TRIGGER intelligence_claim_review_immutable_delete BEFORE DELETE ON intelligence_claim_review_event
BEGIN
  SELECT RAISE(ABORT, 'immutable claim review');
END;
)SQL";

namespace {

StoreStatus run_texts(Connection& connection, std::span<const std::string_view> texts) {
  for (auto text : texts) {
    if (auto done = connection.exec(text); !done) return done;
  }
  return {};
}

}  // namespace

StoreStatus run_intelligence_batches_first(Connection& connection) {
  const std::array<std::string_view, 4> texts = {kIntelligenceContextClaimsAndPlans, kIntelligenceJobSchedulerAndJobs,
                                                 kIntelligenceAnalysisDirtyQueue,
                                                 kIntelligenceMemoryEpisodesAndTemporal};
  return run_texts(connection, texts);
}

StoreStatus run_intelligence_batches_second(Connection& connection) {
  const std::array<std::string_view, 4> texts = {kIntelligenceObservedEdges, kStrategyContactDecisionEvents,
                                                 kGmailEmbeddingChunks, kIntelligenceClaimReviewEvents};
  return run_texts(connection, texts);
}

}  // namespace velk::graph::schema
