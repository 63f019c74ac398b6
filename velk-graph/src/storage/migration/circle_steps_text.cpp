// Schema text of the circle conversation, fact lexical index and circle task
// tables. A file format: later steps find and replace fragments of these
// stored CREATE texts and reference schemas are compared with them text for
// text, so change them only together with a migration.
#include "velk-graph/src/storage/migration/circle_steps.h"

namespace velk::graph::schema {

const std::string_view kCircleConversationBatch = R"SQL(CREATE INDEX circle_v2_ready_scope ON mesh_sync_state(phase,account_id,device_id,workspace_generation);
CREATE TABLE circle_v2_cursor (
  scope TEXT PRIMARY KEY,
  cursor TEXT CHECK(cursor IS NULL OR length(cursor)<=256)
);
CREATE TABLE circle_v2_approval (
  scope TEXT NOT NULL,
  message_id TEXT NOT NULL,
  conversation_id TEXT NOT NULL,
  digest TEXT NOT NULL CHECK(length(digest)=43),
  plaintext TEXT NOT NULL CHECK(length(CAST(plaintext AS BLOB))<=32768),
  authority TEXT NOT NULL CHECK(authority IN ('owner','auto')),
  epoch INTEGER NOT NULL CHECK(epoch>=0),
  upload_before INTEGER NOT NULL CHECK(upload_before>=0),
  PRIMARY KEY (scope,message_id)
);
CREATE INDEX circle_v2_approval_conversation ON circle_v2_approval(scope,conversation_id);
CREATE TABLE circle_v2_handle (
  scope TEXT NOT NULL,
  actor TEXT NOT NULL CHECK(actor IN ('external_mcp','in_app')),
  handle TEXT NOT NULL,
  kind TEXT NOT NULL CHECK(kind IN ('peer','task','conversation','question')),
  target TEXT NOT NULL,
  PRIMARY KEY (scope,actor,handle),
  UNIQUE (scope,actor,kind,target)
);
CREATE INDEX circle_v2_handle_target ON circle_v2_handle(scope,kind,target);
CREATE TABLE circle_v2_inbox (
  scope TEXT NOT NULL,
  message_id TEXT NOT NULL,
  conversation_id TEXT NOT NULL,
  digest TEXT NOT NULL CHECK(length(digest)=43),
  envelope_json TEXT CHECK(envelope_json IS NULL OR length(CAST(envelope_json AS BLOB))<=65536),
  authenticated INTEGER NOT NULL DEFAULT 0 CHECK(authenticated IN (0,1)),
  acknowledged INTEGER NOT NULL DEFAULT 0 CHECK(acknowledged IN (0,1)),
  auth_header TEXT CHECK(auth_header IS NULL OR length(CAST(auth_header AS BLOB))<=4096),
  bundle_version INTEGER CHECK(bundle_version IS NULL OR bundle_version>0),
  rejection TEXT CHECK(rejection IS NULL OR rejection IN ('invalid_shape','authentication','invalid_plaintext')),
  ready_ack INTEGER NOT NULL DEFAULT 0 CHECK(ready_ack IN (0,1)),
  PRIMARY KEY (scope,message_id)
);
CREATE INDEX circle_v2_inbox_ack ON circle_v2_inbox(scope,ready_ack,message_id);
CREATE INDEX circle_v2_inbox_conversation ON circle_v2_inbox(scope,conversation_id);
CREATE TABLE circle_v2_runtime (
  scope TEXT PRIMARY KEY,
  epoch INTEGER NOT NULL DEFAULT 0 CHECK(epoch>=0)
);
CREATE TABLE circle_v2_network_intent (
  scope TEXT NOT NULL,
  intent_id TEXT NOT NULL,
  operation_id TEXT NOT NULL,
  digest TEXT NOT NULL,
  intent_json TEXT NOT NULL CHECK(length(CAST(intent_json AS BLOB))<=65536),
  state TEXT NOT NULL CHECK(state IN ('queued','dispatching','reconcile','delivered','cancelled')),
  result_json TEXT CHECK(result_json IS NULL OR length(CAST(result_json AS BLOB))<=65536),
  PRIMARY KEY (scope,intent_id)
);
CREATE INDEX circle_v2_network_pending ON circle_v2_network_intent(scope,state,intent_id);
CREATE INDEX circle_v2_network_operation ON circle_v2_network_intent(scope,operation_id);
CREATE INDEX circle_v2_network_task_cancel ON circle_v2_network_intent(scope,json_extract(intent_json,'$.task_id')) WHERE json_extract(intent_json,'$.kind')='cancel_task';
CREATE TABLE circle_v2_conversation (
  scope TEXT NOT NULL,
  conversation_id TEXT NOT NULL,
  task_id TEXT NOT NULL,
  descriptor TEXT NOT NULL CHECK(length(CAST(descriptor AS BLOB)) <= 4096),
  archived INTEGER NOT NULL DEFAULT 0 CHECK(archived IN (0,1)),
  cancel_requested INTEGER NOT NULL DEFAULT 0 CHECK(cancel_requested IN (0,1)),
  local_failure TEXT CHECK(local_failure IS NULL OR local_failure='invalid_message'),
  PRIMARY KEY (scope,conversation_id)
);
CREATE INDEX circle_v2_conversation_task ON circle_v2_conversation(scope,task_id,conversation_id);
CREATE TABLE circle_v2_message (
  scope TEXT NOT NULL,
  conversation_id TEXT NOT NULL,
  message_id TEXT NOT NULL,
  sequence INTEGER NOT NULL CHECK(sequence BETWEEN 1 AND 12),
  digest TEXT NOT NULL CHECK(length(digest)=43),
  plaintext TEXT NOT NULL CHECK(length(CAST(plaintext AS BLOB)) <= 32768),
  authority TEXT NOT NULL CHECK(authority IN ('peer','owner','auto')),
  applied INTEGER NOT NULL DEFAULT 0 CHECK(applied IN (0,1)),
  PRIMARY KEY (scope,message_id),
  UNIQUE (scope,conversation_id,sequence),
  FOREIGN KEY (scope,conversation_id) REFERENCES circle_v2_conversation(scope,conversation_id)
);
CREATE TABLE circle_v2_exchange (
  scope TEXT NOT NULL,
  conversation_id TEXT NOT NULL,
  message_id TEXT NOT NULL,
  sequence INTEGER NOT NULL CHECK(sequence BETWEEN 1 AND 12),
  digest TEXT NOT NULL CHECK(length(digest)=43),
  plaintext TEXT NOT NULL CHECK(length(CAST(plaintext AS BLOB))<=32768),
  authority TEXT NOT NULL CHECK(authority IN ('peer','owner','auto')),
  PRIMARY KEY (scope,message_id),
  UNIQUE (scope,conversation_id,sequence),
  FOREIGN KEY (scope,conversation_id) REFERENCES circle_v2_conversation(scope,conversation_id)
);
CREATE INDEX circle_v2_exchange_by_conversation ON circle_v2_exchange(scope,conversation_id,sequence);
CREATE INDEX circle_v2_message_replay ON circle_v2_message(scope,conversation_id,sequence);
CREATE TRIGGER circle_v2_message_history AFTER UPDATE OF applied ON circle_v2_message WHEN NEW.applied=1
BEGIN
  INSERT INTO circle_v2_exchange(scope,conversation_id,message_id,sequence,digest,plaintext,authority) VALUES(NEW.scope,NEW.conversation_id,NEW.message_id,NEW.sequence,NEW.digest,NEW.plaintext,NEW.authority) ON CONFLICT(scope,message_id) DO NOTHING;
END;
CREATE TABLE circle_v2_terminal (
  scope TEXT NOT NULL,
  conversation_id TEXT NOT NULL,
  revision INTEGER NOT NULL CHECK(revision>0),
  state TEXT NOT NULL CHECK(state IN ('closed','cancelled','expired','revoked')),
  event_id TEXT NOT NULL,
  at INTEGER NOT NULL CHECK(at>=0),
  acknowledged INTEGER NOT NULL DEFAULT 0 CHECK(acknowledged IN (0,1)),
  PRIMARY KEY (scope,conversation_id),
  UNIQUE (scope,event_id)
);
CREATE INDEX circle_v2_terminal_ack ON circle_v2_terminal(scope,acknowledged,event_id);
CREATE TABLE circle_v2_operation (
  scope TEXT NOT NULL,
  operation_id TEXT NOT NULL,
  digest TEXT NOT NULL CHECK(length(digest)=64),
  actor TEXT NOT NULL CHECK(actor IN ('owner','external_mcp','in_app')),
  is_root INTEGER NOT NULL DEFAULT 1 CHECK(is_root IN (0,1)),
  authority TEXT NOT NULL CHECK(authority IN ('owner','auto')),
  grant_revision INTEGER NOT NULL CHECK(grant_revision>=0),
  epoch INTEGER NOT NULL CHECK(epoch>=0),
  state TEXT NOT NULL CHECK(state IN ('queued','dispatching','delivered','cancelled','reconcile','archived')),
  created_at INTEGER NOT NULL CHECK(created_at>=0),
  command TEXT CHECK(command IS NULL OR length(CAST(command AS BLOB))<=32768),
  PRIMARY KEY (scope,operation_id)
);
CREATE TABLE circle_v2_operation_history (
  scope TEXT NOT NULL,
  operation_id TEXT NOT NULL,
  digest TEXT NOT NULL CHECK(length(digest)=64),
  actor TEXT NOT NULL CHECK(actor IN ('owner','external_mcp','in_app')),
  created_at INTEGER NOT NULL,
  is_root INTEGER NOT NULL DEFAULT 1 CHECK(is_root IN (0,1)),
  PRIMARY KEY (scope,operation_id)
);
CREATE INDEX circle_v2_operation_pending ON circle_v2_operation(scope,state,created_at,operation_id);
CREATE INDEX circle_v2_operation_history_daily ON circle_v2_operation_history(scope,actor,is_root,created_at);
CREATE TRIGGER circle_v2_operation_history_insert AFTER INSERT ON circle_v2_operation
BEGIN
  INSERT INTO circle_v2_operation_history(scope,operation_id,digest,actor,created_at,is_root) VALUES(NEW.scope,NEW.operation_id,NEW.digest,NEW.actor,NEW.created_at,NEW.is_root) ON CONFLICT(scope,operation_id) DO NOTHING;
END;
CREATE TABLE circle_v2_grant (
  scope TEXT NOT NULL,
  actor TEXT NOT NULL CHECK(actor IN ('external_mcp','in_app')),
  revision INTEGER NOT NULL CHECK(revision>0),
  grant_json TEXT NOT NULL CHECK(length(CAST(grant_json AS BLOB))<=16384),
  PRIMARY KEY (scope,actor)
);
CREATE TABLE circle_v2_checkpoint (
  scope TEXT NOT NULL,
  conversation_id TEXT NOT NULL,
  fence TEXT NOT NULL,
  checkpoint TEXT NOT NULL CHECK(length(CAST(checkpoint AS BLOB))<=262144),
  PRIMARY KEY (scope,conversation_id)
);
CREATE TABLE circle_v2_coverage (
  scope TEXT NOT NULL,
  connection_id TEXT NOT NULL,
  epoch INTEGER NOT NULL CHECK(epoch>0),
  sequence INTEGER NOT NULL CHECK(sequence>=0),
  v2 INTEGER NOT NULL CHECK(v2 IN (0,1)),
  expires_at INTEGER CHECK(expires_at IS NULL OR expires_at>=0),
  computed_at INTEGER CHECK(computed_at IS NULL OR computed_at>=0),
  withdrawn INTEGER NOT NULL CHECK(withdrawn IN (0,1)),
  summary TEXT CHECK(summary IS NULL OR length(CAST(summary AS BLOB))<=32768),
  PRIMARY KEY (scope,connection_id)
);
)SQL";

const std::string_view kCircleFactLexicalBatch = R"SQL(CREATE TABLE circle_fact_lexical_state (
  id TEXT PRIMARY KEY CHECK(id='default'),
  enabled INTEGER NOT NULL DEFAULT 0 CHECK(enabled IN(0,1)),
  version INTEGER NOT NULL CHECK(version>0),
  cursor INTEGER NOT NULL DEFAULT 0 CHECK(cursor>=0),
  complete INTEGER NOT NULL DEFAULT 0 CHECK(complete IN(0,1)),
  revision INTEGER NOT NULL DEFAULT 0 CHECK(revision>=0),
  truncated INTEGER NOT NULL DEFAULT 0 CHECK(truncated IN(0,1))
);
CREATE TABLE circle_fact_lexical_dirty (
  person_id INTEGER PRIMARY KEY REFERENCES person(id) ON DELETE CASCADE
);
CREATE TABLE circle_fact_lexical (
  fact_id INTEGER PRIMARY KEY REFERENCES person_fact(id) ON DELETE CASCADE,
  person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,
  fact_key TEXT NOT NULL CHECK(length(fact_key)=64),
  text_sha256 TEXT NOT NULL CHECK(length(text_sha256)=64),
  card_version INTEGER NOT NULL CHECK(card_version>0),
  text TEXT NOT NULL CHECK(length(CAST(text AS BLOB))<=8192)
);
CREATE INDEX circle_fact_lexical_person ON circle_fact_lexical(person_id);
CREATE VIRTUAL TABLE circle_fact_lexical_fts USING fts5( text, content='circle_fact_lexical',content_rowid='fact_id',tokenize='unicode61 remove_diacritics 2' );
CREATE TRIGGER circle_fact_lexical_insert AFTER INSERT ON circle_fact_lexical
BEGIN
  INSERT INTO circle_fact_lexical_fts(rowid,text) VALUES(NEW.fact_id,NEW.text);
END;
CREATE TRIGGER circle_fact_lexical_delete AFTER DELETE ON circle_fact_lexical
BEGIN
  INSERT INTO circle_fact_lexical_fts(circle_fact_lexical_fts,rowid,text) VALUES('delete',OLD.fact_id,OLD.text);
END;
CREATE TRIGGER circle_fact_lexical_update AFTER UPDATE OF text ON circle_fact_lexical WHEN OLD.text IS NOT NEW.text
BEGIN
  INSERT INTO circle_fact_lexical_fts(circle_fact_lexical_fts,rowid,text) VALUES('delete',OLD.fact_id,OLD.text);
  INSERT INTO circle_fact_lexical_fts(rowid,text) VALUES(NEW.fact_id,NEW.text);
END;
)SQL";

const std::string_view kCircleTaskBatch = R"SQL(CREATE INDEX circle_v2_owner_recipient_page ON circle_v2_conversation(scope,archived,json_extract(descriptor,'$.peer_device_id'),conversation_id);
CREATE INDEX circle_v2_owner_initiator_page ON circle_v2_conversation(scope,archived,json_extract(descriptor,'$.initiator_device_id'),conversation_id);
CREATE INDEX circle_recommendation_frontier ON source_artifact_row(subject_identity_id,account_id,id) WHERE semantic_kind='recommendation_given';
CREATE INDEX circle_v2_network_branch ON circle_v2_network_intent(scope,coalesce(json_extract(intent_json,'$.conversation_id'),json_extract(intent_json,'$.envelope.header.conversation_id')),state);
CREATE INDEX circle_v2_operation_branch ON circle_v2_operation(scope,coalesce(json_extract(command,'$.branch.conversation_id'),json_extract(command,'$.revision_child.conversation_id')),state);
CREATE INDEX circle_v2_revision_task ON circle_v2_operation(scope,json_extract(command,'$.revision_parent.task_id'),state);
CREATE TABLE circle_v2_task_side (
  account_id TEXT NOT NULL,
  task_id TEXT NOT NULL,
  side TEXT NOT NULL CHECK(side IN('initiator','recipient')),
  binding_json TEXT NOT NULL CHECK(length(CAST(binding_json AS BLOB))<=65536),
  binding_digest TEXT NOT NULL CHECK(length(binding_digest)=64),
  native_scope TEXT NOT NULL,
  draft_ref TEXT UNIQUE,
  origin_operation_id TEXT,
  origin_actor TEXT NOT NULL CHECK(origin_actor IN('owner','external_mcp','in_app','peer')),
  origin_grant_revision INTEGER NOT NULL DEFAULT 0 CHECK(origin_grant_revision>=0),
  intake_digest TEXT NOT NULL CHECK(length(intake_digest)=64),
  intake_at INTEGER NOT NULL CHECK(intake_at>=0),
  admitted_at INTEGER NOT NULL DEFAULT 0 CHECK(admitted_at>=0),
  state TEXT NOT NULL CHECK(state IN('draft','prepared','ready','active','terminal','archived','deleted')),
  lifecycle_epoch INTEGER NOT NULL DEFAULT 0 CHECK(lifecycle_epoch>=0),
  draft_revision INTEGER NOT NULL DEFAULT 1 CHECK(draft_revision>0),
  conflict_json TEXT CHECK(conflict_json IS NULL OR (json_valid(conflict_json) AND length(CAST(conflict_json AS BLOB))<=8192)),
  request_revision INTEGER NOT NULL DEFAULT 0 CHECK(request_revision>=0),
  draft_json TEXT CHECK(draft_json IS NULL OR length(CAST(draft_json AS BLOB))<=65536),
  prepared_json TEXT CHECK(prepared_json IS NULL OR length(CAST(prepared_json AS BLOB))<=24576),
  preview_digest TEXT CHECK(preview_digest IS NULL OR length(preview_digest)=64),
  ready_authority TEXT CHECK(ready_authority IS NULL OR ready_authority IN('owner','auto')),
  ready_digest TEXT CHECK(ready_digest IS NULL OR length(ready_digest)=64),
  owner_decision_digest TEXT CHECK(owner_decision_digest IS NULL OR length(owner_decision_digest)=64),
  updated_at INTEGER NOT NULL CHECK(updated_at>=0),
  terminal_at INTEGER,
  PRIMARY KEY (account_id,task_id,side),
  UNIQUE (account_id,origin_operation_id),
  CHECK(draft_ref IS NULL OR side='initiator'),
  CHECK(origin_actor<>'peer' OR side='recipient')
);
CREATE UNIQUE INDEX circle_v2_one_manual_composer ON circle_v2_task_side(account_id) WHERE origin_actor='owner' AND state IN('draft','prepared','ready');
CREATE INDEX circle_v2_draft_latest ON circle_v2_task_side(account_id,native_scope,updated_at DESC,task_id) WHERE side='initiator' AND state IN('draft','prepared','ready');
CREATE INDEX circle_v2_active_agent_draft ON circle_v2_task_side(account_id,origin_actor,task_id) WHERE side='initiator' AND state IN('draft','prepared','ready');
CREATE INDEX circle_v2_model_admissions ON circle_v2_task_side(account_id,origin_actor,admitted_at,origin_operation_id);
CREATE TABLE circle_v2_model_call (
  preparation_id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  task_id TEXT NOT NULL,
  side TEXT NOT NULL,
  preparation_ordinal INTEGER NOT NULL CHECK(preparation_ordinal BETWEEN 1 AND 4),
  ai_attempt_id TEXT UNIQUE REFERENCES ai_task_run(id) ON DELETE RESTRICT,
  participant_digest TEXT NOT NULL CHECK(length(participant_digest)=64),
  operation TEXT NOT NULL CHECK(operation IN('interpret','assess_refine','assess_batch','draft')),
  processing_backend TEXT NOT NULL CHECK(processing_backend IN('local','harness','velk_cloud')),
  policy_revision INTEGER NOT NULL CHECK(policy_revision>=0),
  payload_digest TEXT NOT NULL CHECK(length(payload_digest)=64),
  counted_digest TEXT CHECK(counted_digest IS NULL OR length(counted_digest)=64),
  profile_digest TEXT NOT NULL CHECK(length(profile_digest)=64),
  source_fence TEXT NOT NULL CHECK(length(source_fence)=64),
  privacy_fence TEXT NOT NULL CHECK(length(privacy_fence)=64),
  authority_fence TEXT NOT NULL CHECK(length(authority_fence)=64),
  draft_revision INTEGER NOT NULL CHECK(draft_revision>0),
  request_revision INTEGER NOT NULL CHECK(request_revision>=0),
  lifecycle_epoch INTEGER NOT NULL CHECK(lifecycle_epoch>=0),
  state TEXT NOT NULL CHECK(state IN('counting','prepared','allocated','intent','finished','unknown','proven_unsent')),
  created_at INTEGER NOT NULL CHECK(created_at>=0),
  intent_at INTEGER,
  UNIQUE (account_id,task_id,side,preparation_ordinal),
  FOREIGN KEY (account_id,task_id,side) REFERENCES circle_v2_task_side(account_id,task_id,side) ON DELETE RESTRICT
);
CREATE INDEX circle_v2_model_calls_group ON circle_v2_model_call(account_id,task_id,side,state,preparation_id);
CREATE INDEX circle_v2_model_calls_active ON circle_v2_model_call(state,preparation_id) WHERE state IN('counting','prepared','allocated','intent');
CREATE TABLE circle_v2_owner_candidate_decision (
  decision_id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  native_scope TEXT NOT NULL,
  task_id TEXT NOT NULL,
  conversation_id TEXT NOT NULL,
  request_revision INTEGER NOT NULL CHECK(request_revision>0),
  person_public_id TEXT NOT NULL CHECK(length(CAST(person_public_id AS BLOB)) BETWEEN 1 AND 256),
  kind TEXT NOT NULL CHECK(kind IN('approve_anonymous_offer','record_external_introduction_consent')),
  research_fingerprint TEXT NOT NULL,
  membership_fingerprint TEXT NOT NULL CHECK(length(membership_fingerprint)=64),
  evidence_fingerprint TEXT NOT NULL CHECK(length(evidence_fingerprint)=64),
  body_digest TEXT NOT NULL CHECK(length(body_digest)=64),
  owner_recorded_at INTEGER NOT NULL CHECK(owner_recorded_at>=0),
  state TEXT NOT NULL CHECK(state IN('active','revoked','archived'))
);
CREATE UNIQUE INDEX circle_v2_owner_candidate_active ON circle_v2_owner_candidate_decision(native_scope,conversation_id,kind,body_digest,request_revision,person_public_id,research_fingerprint,membership_fingerprint,evidence_fingerprint) WHERE state='active';
CREATE INDEX circle_v2_owner_candidate_offer ON circle_v2_owner_candidate_decision(native_scope,conversation_id,body_digest,kind) WHERE state='active';
CREATE INDEX circle_v2_owner_candidate_history ON circle_v2_owner_candidate_decision(account_id,task_id,owner_recorded_at DESC,decision_id);
CREATE TABLE circle_v2_model_task_policy (
  task_kind TEXT PRIMARY KEY CHECK(task_kind IN('circle_interpret','circle_assess','circle_draft')),
  enabled INTEGER NOT NULL DEFAULT 0 CHECK(enabled IN(0,1)),
  account_id TEXT,
  allow_cloud_packs INTEGER NOT NULL DEFAULT 0 CHECK(allow_cloud_packs IN(0,1)),
  source_codes_json TEXT NOT NULL DEFAULT '[]' CHECK(json_valid(source_codes_json) AND json_type(source_codes_json)='array' AND length(source_codes_json)<=256),
  processing_backend TEXT CHECK(processing_backend IS NULL OR processing_backend IN('local','harness','velk_cloud')),
  revision INTEGER NOT NULL DEFAULT 0 CHECK(revision>=0),
  CHECK(enabled=0 OR (account_id IS NOT NULL AND processing_backend IS NOT NULL))
);
CREATE INDEX circle_v2_owner_pending_roots ON circle_v2_operation(scope,state,created_at,operation_id) WHERE is_root=1 AND command IS NOT NULL;
CREATE INDEX circle_v2_owner_archive_tasks ON circle_v2_task_side(account_id,task_id,side) WHERE state IN('archived','terminal');
CREATE INDEX circle_owner_archive_invites ON circle_invite_binding(account_id,connection_id,person_anchor);
CREATE INDEX circle_owner_archive_peer_links ON mesh_peer_person_link(account_id,peer_account_id,person_anchor);
)SQL";

}  // namespace velk::graph::schema
