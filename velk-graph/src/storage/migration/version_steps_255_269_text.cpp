// Schema text of the version steps 255 to 269: a file format — later steps
// replace fragments of these texts and stored schema descriptions depend on
// them, so change them only with a migration.
#include "velk-graph/src/storage/migration/version_steps_255_269.h"

namespace velk::graph::schema {

const std::string_view kTelegramCallMetadataCheckedColumn = R"SQL(ALTER TABLE artifact_blob ADD COLUMN telegram_call_metadata_checked INTEGER NOT NULL DEFAULT 0 CHECK(telegram_call_metadata_checked IN (0,1));
)SQL";

const std::string_view kTelegramCallTableBatch = R"SQL(CREATE TABLE telegram_call (
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  external_id TEXT NOT NULL,
  chat_id INTEGER NOT NULL REFERENCES chat(id) ON DELETE CASCADE,
  message_id INTEGER PRIMARY KEY REFERENCES message(id) ON DELETE CASCADE,
  revision_id INTEGER NOT NULL REFERENCES message_revision(id) ON DELETE CASCADE,
  peer_identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  occurred_at INTEGER,
  duration_seconds INTEGER CHECK(duration_seconds BETWEEN 0 AND 2147483647),
  discard_reason TEXT CHECK(length(CAST(discard_reason AS BLOB)) <= 64),
  direction TEXT NOT NULL CHECK(direction IN ('incoming','outgoing')),
  state TEXT NOT NULL CHECK(state IN ('completed','missed','not_connected','other')),
  medium TEXT NOT NULL CHECK(medium IN ('telegram_audio','telegram_video')),
  UNIQUE (account_id,external_id)
);
CREATE INDEX telegram_call_by_chat ON telegram_call(chat_id);
CREATE INDEX telegram_call_by_revision ON telegram_call(revision_id);
CREATE INDEX telegram_call_by_peer ON telegram_call(peer_identity_id,occurred_at);
CREATE INDEX telegram_call_candidates ON message(id) WHERE message_type='service' AND deleted_observed_at IS NULL;
)SQL";

const std::string_view kTelegramCallDirtyInsertTrigger = R"SQL(CREATE TRIGGER telegram_call_dirty_INSERT AFTER INSERT ON telegram_call
BEGIN
  INSERT INTO person_dirty_layer(person_id,layer) SELECT peer.person_id,'group' FROM source_identity peer WHERE peer.id=NEW.peer_identity_id AND peer.person_id IS NOT NULL ON CONFLICT DO NOTHING;
END;
)SQL";

const std::string_view kTelegramCallDirtyDeleteTrigger = R"SQL(CREATE TRIGGER telegram_call_dirty_DELETE AFTER DELETE ON telegram_call
BEGIN
  INSERT INTO person_dirty_layer(person_id,layer) SELECT peer.person_id,'group' FROM source_identity peer WHERE peer.id=OLD.peer_identity_id AND peer.person_id IS NOT NULL ON CONFLICT DO NOTHING;
END;
)SQL";

const std::string_view kTelegramCallProjectionTriggerDrops = R"SQL(DROP TRIGGER telegram_call_revision_insert;
DROP TRIGGER telegram_call_revision_update;
DROP TRIGGER telegram_call_message_insert;
DROP TRIGGER telegram_call_message_update;
DROP TRIGGER telegram_call_chat_peer;
)SQL";

const std::string_view kTelegramCallReplayFailureBatch = R"SQL(ALTER TABLE artifact_blob ADD COLUMN telegram_call_replay_failure_version INTEGER CHECK(telegram_call_replay_failure_version > 0);
ALTER TABLE artifact_blob ADD COLUMN telegram_call_replay_failure TEXT CHECK((telegram_call_replay_failure IS NULL AND telegram_call_replay_failure_version IS NULL) OR (telegram_call_replay_failure IS NOT NULL AND telegram_call_replay_failure_version IS NOT NULL AND telegram_call_replay_failure IN ('artifact_integrity_error','malformed_json','owner_invariant','record_limit','unsupported_export')));
CREATE INDEX artifact_call_replay_pending ON artifact_blob(created_at,id) WHERE state='ready' AND source_family='archive' AND telegram_call_metadata_checked=0;
)SQL";

const std::string_view kAddressBookAddedOnBatch = R"SQL(CREATE INDEX identity_attribute_telegram_added_on ON identity_attribute_observation(identity_id,as_of DESC,id DESC) WHERE field='address_book_added_on' AND provenance='archive';
UPDATE artifact_blob SET telegram_call_metadata_checked=0 WHERE state='ready' AND source_family='archive' AND telegram_call_metadata_checked=1 AND account_id IN (SELECT id FROM source_account WHERE platform='telegram');
)SQL";

const std::string_view kTelegramTopPeerBatch = R"SQL(CREATE TABLE telegram_top_peer (
  artifact_id TEXT NOT NULL REFERENCES artifact_blob(id) ON DELETE CASCADE,
  category TEXT NOT NULL CHECK(length(CAST(category AS BLOB)) BETWEEN 1 AND 128),
  rank INTEGER NOT NULL CHECK(rank BETWEEN 1 AND 10000),
  external_id TEXT NOT NULL CHECK(length(CAST(external_id AS BLOB)) BETWEEN 1 AND 24),
  peer_type TEXT NOT NULL CHECK(length(CAST(peer_type AS BLOB)) BETWEEN 1 AND 128),
  label TEXT NOT NULL CHECK(length(CAST(label AS BLOB)) <= 4096),
  rating REAL NOT NULL CHECK(abs(rating) <= 1.7976931348623157e308),
  PRIMARY KEY (artifact_id, category, rank)
) STRICT;
)SQL";

const std::string_view kTelegramTopPeerLabelBatch = R"SQL(ALTER TABLE telegram_top_peer DROP COLUMN label;
ALTER TABLE artifact_blob ADD COLUMN telegram_has_frequent_contacts INTEGER CHECK(telegram_has_frequent_contacts IN (0,1));
UPDATE artifact_blob SET telegram_has_frequent_contacts=1 WHERE id IN (SELECT artifact_id FROM telegram_top_peer);
)SQL";

const std::string_view kTelegramFrequentContactsIndexes = R"SQL(CREATE INDEX artifact_telegram_frequent_contacts ON artifact_blob(account_id) WHERE state='ready' AND source_family='archive' AND (telegram_has_frequent_contacts=1 OR (telegram_has_frequent_contacts IS NULL AND telegram_call_metadata_checked=0));
CREATE INDEX telegram_top_peer_by_user ON telegram_top_peer(artifact_id,external_id,category,rank) WHERE peer_type='user';
)SQL";

const std::string_view kOwnerJoinTablesBatch = R"SQL(ALTER TABLE identity_resolution_state ADD COLUMN applied_resolver_version INTEGER NOT NULL DEFAULT 0 CHECK(applied_resolver_version >= 0);
ALTER TABLE person_identity_link ADD COLUMN cohort_managed INTEGER NOT NULL DEFAULT 0 CHECK(cohort_managed IN (0,1));
CREATE TABLE owner_join_subject (
  id INTEGER PRIMARY KEY CHECK(id > 0),
  key_kind TEXT NOT NULL CHECK(key_kind IN ('external','incarnation')),
  platform TEXT CHECK(platform IN ('telegram','manual','address_book','linkedin','facebook', 'twitter','gmail','whatsapp','apple')),
  account_external_id TEXT,
  identity_external_id TEXT,
  identity_public_id TEXT,
  CHECK((key_kind = 'external' AND platform IS NOT NULL AND account_external_id IS NOT NULL AND length(account_external_id) > 0 AND identity_external_id IS NOT NULL AND length(identity_external_id) > 0 AND identity_public_id IS NULL) OR (key_kind = 'incarnation' AND platform IS NULL AND account_external_id IS NULL AND identity_external_id IS NULL AND identity_public_id IS NOT NULL AND length(identity_public_id) > 0))
) STRICT;
CREATE UNIQUE INDEX owner_join_subject_external ON owner_join_subject(platform,account_external_id,identity_external_id) WHERE key_kind='external';
CREATE UNIQUE INDEX owner_join_subject_incarnation ON owner_join_subject(identity_public_id) WHERE key_kind='incarnation';
CREATE TABLE owner_join_cohort (
  id INTEGER PRIMARY KEY CHECK(id > 0),
  public_id TEXT NOT NULL UNIQUE CHECK(length(public_id)=36),
  created_at INTEGER NOT NULL CHECK(created_at > 0),
  origin TEXT NOT NULL CHECK(origin IN ('whole_owner','whole_agent_auto','selected','binding', 'retained_split','legacy','backup')),
  state TEXT NOT NULL CHECK(state IN ('active','retired','held')),
  origin_input_kind TEXT,
  origin_input_id INTEGER,
  CHECK((origin_input_kind IS NULL AND origin_input_id IS NULL) OR (origin_input_kind IS NOT NULL AND origin_input_kind IN ('owner_identifier','identity_identifier','owner_card_binding') AND origin_input_id IS NOT NULL AND origin_input_id > 0))
) STRICT;
CREATE INDEX owner_join_cohort_state ON owner_join_cohort(state,id);
CREATE TABLE owner_join_member (
  cohort_id INTEGER NOT NULL REFERENCES owner_join_cohort(id),
  subject_id INTEGER NOT NULL REFERENCES owner_join_subject(id),
  active INTEGER NOT NULL CHECK(active IN (0,1)),
  PRIMARY KEY (cohort_id,subject_id)
) STRICT;
CREATE INDEX owner_join_member_subject ON owner_join_member(subject_id,cohort_id);
CREATE INDEX owner_join_member_live_subject ON owner_join_member(subject_id,cohort_id) WHERE active=1;
CREATE INDEX owner_join_member_live_cohort ON owner_join_member(cohort_id,subject_id) WHERE active=1;
CREATE TABLE owner_join_event (
  event_id INTEGER PRIMARY KEY REFERENCES merge_event(id) ON DELETE CASCADE,
  status TEXT NOT NULL CHECK(status IN ('recorded','legacy_ambiguous','legacy_out_of_scope')),
  issue_code TEXT,
  CHECK((status='recorded' AND issue_code IS NULL) OR (status<>'recorded' AND issue_code IS NOT NULL AND issue_code IN ('boundary_tie','missing_lineage','ambiguous_claim_scope','dependent_history','local_denial')))
) STRICT;
CREATE TABLE owner_join_delta (
  event_id INTEGER NOT NULL REFERENCES owner_join_event(event_id) ON DELETE CASCADE,
  cohort_id INTEGER NOT NULL REFERENCES owner_join_cohort(id),
  before_state TEXT NOT NULL CHECK(before_state IN ('active','retired','held')),
  after_state TEXT NOT NULL CHECK(after_state IN ('active','retired','held')),
  CHECK(before_state<>after_state),
  PRIMARY KEY (event_id,cohort_id)
) STRICT;
CREATE INDEX owner_join_delta_cohort ON owner_join_delta(cohort_id,event_id);
CREATE TRIGGER identity_journal_owner_join_subject_update AFTER UPDATE ON owner_join_subject WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(identity_id) VALUES(NULL);
END;
CREATE TRIGGER identity_journal_owner_join_member_insert AFTER INSERT ON owner_join_member WHEN EXISTS(SELECT 1 FROM identity_change_watch) AND NEW.active=1
BEGIN
  INSERT INTO identity_change_journal(identity_id,person_id) SELECT i.id,i.person_id FROM owner_join_subject s JOIN source_account a ON a.platform=s.platform AND a.external_id=s.account_external_id JOIN source_identity i ON i.account_id=a.id AND i.external_id=s.identity_external_id WHERE s.key_kind='external' AND s.id=NEW.subject_id UNION ALL SELECT i.id,i.person_id FROM owner_join_subject s JOIN source_identity i ON i.public_id=s.identity_public_id WHERE s.key_kind='incarnation' AND s.id=NEW.subject_id;
END;
CREATE TRIGGER identity_journal_owner_join_member_delete AFTER DELETE ON owner_join_member WHEN EXISTS(SELECT 1 FROM identity_change_watch) AND OLD.active=1
BEGIN
  INSERT INTO identity_change_journal(identity_id,person_id) SELECT i.id,i.person_id FROM owner_join_subject s JOIN source_account a ON a.platform=s.platform AND a.external_id=s.account_external_id JOIN source_identity i ON i.account_id=a.id AND i.external_id=s.identity_external_id WHERE s.key_kind='external' AND s.id=OLD.subject_id UNION ALL SELECT i.id,i.person_id FROM owner_join_subject s JOIN source_identity i ON i.public_id=s.identity_public_id WHERE s.key_kind='incarnation' AND s.id=OLD.subject_id;
END;
CREATE TRIGGER identity_journal_owner_join_member_update AFTER UPDATE ON owner_join_member WHEN EXISTS(SELECT 1 FROM identity_change_watch) AND (OLD.active=1 OR NEW.active=1)
BEGIN
  INSERT INTO identity_change_journal(identity_id,person_id) SELECT i.id,i.person_id FROM owner_join_subject s JOIN source_account a ON a.platform=s.platform AND a.external_id=s.account_external_id JOIN source_identity i ON i.account_id=a.id AND i.external_id=s.identity_external_id WHERE s.key_kind='external' AND s.id=NEW.subject_id UNION ALL SELECT i.id,i.person_id FROM owner_join_subject s JOIN source_identity i ON i.public_id=s.identity_public_id WHERE s.key_kind='incarnation' AND s.id=NEW.subject_id;
END;
CREATE TRIGGER identity_journal_owner_join_cohort_update AFTER UPDATE OF state ON owner_join_cohort WHEN EXISTS(SELECT 1 FROM identity_change_watch) AND NEW.state<>OLD.state
BEGIN
  INSERT INTO identity_change_journal(identity_id,person_id) SELECT i.id,i.person_id FROM owner_join_member m JOIN owner_join_subject s ON s.id=m.subject_id JOIN source_account a ON a.platform=s.platform AND a.external_id=s.account_external_id JOIN source_identity i ON i.account_id=a.id AND i.external_id=s.identity_external_id WHERE m.cohort_id=NEW.id AND s.key_kind='external' UNION ALL SELECT i.id,i.person_id FROM owner_join_member m JOIN owner_join_subject s ON s.id=m.subject_id JOIN source_identity i ON i.public_id=s.identity_public_id WHERE m.cohort_id=NEW.id AND s.key_kind='incarnation';
END;
CREATE TRIGGER identity_journal_owner_join_delta_insert AFTER INSERT ON owner_join_delta WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(person_id) SELECT survivor_person_id FROM merge_event WHERE id=NEW.event_id;
END;
)SQL";

const std::string_view kModelMergeTablesBatch = R"SQL(ALTER TABLE identity_resolution_state ADD COLUMN review_revision INTEGER NOT NULL DEFAULT 0 CHECK(review_revision >= 0);
ALTER TABLE workspace_preferences ADD COLUMN model_merge_enabled INTEGER NOT NULL DEFAULT 1 CHECK(model_merge_enabled IN (0,1));
ALTER TABLE cannot_link ADD COLUMN model_merge_undo INTEGER NOT NULL DEFAULT 0 CHECK(model_merge_undo IN (0,1));
ALTER TABLE owner_cannot_link_binding ADD COLUMN model_merge_undo INTEGER NOT NULL DEFAULT 0 CHECK(model_merge_undo IN (0,1));
ALTER TABLE owner_cannot_link_binding ADD COLUMN owner_denied INTEGER NOT NULL DEFAULT 1 CHECK(owner_denied IN (0,1) AND (owner_denied=1 OR model_merge_undo=1));
DROP TRIGGER immutable_owner_cannot_link_binding_update;
CREATE TRIGGER immutable_owner_cannot_link_binding_update BEFORE UPDATE OF id,a_platform,a_account_external_id,a_identity_external_id, b_platform,b_account_external_id,b_identity_external_id,created_at ON owner_cannot_link_binding
BEGIN
  SELECT RAISE(ABORT, 'owner_cannot_link_binding is immutable');
END;
CREATE TABLE model_merge_run (
  id INTEGER PRIMARY KEY CHECK(id > 0),
  public_id TEXT NOT NULL UNIQUE CHECK(length(public_id)=36),
  kind TEXT NOT NULL CHECK(kind IN ('model_auto','owner_confident','owner_selected')),
  started_at INTEGER NOT NULL CHECK(started_at > 0),
  finished_at INTEGER CHECK(finished_at >= started_at),
  state TEXT NOT NULL CHECK(state IN ('running','finished','cancelled','undone','partially_undone')),
  merged INTEGER NOT NULL DEFAULT 0 CHECK(merged >= 0),
  skipped INTEGER NOT NULL DEFAULT 0 CHECK(skipped >= 0),
  refused INTEGER NOT NULL DEFAULT 0 CHECK(refused >= 0),
  CHECK((state='running') = (finished_at IS NULL)),
  UNIQUE (id,kind)
) STRICT;
CREATE UNIQUE INDEX model_merge_run_running ON model_merge_run(state) WHERE state='running' AND kind='model_auto';
CREATE TABLE model_merge_item (
  run_id INTEGER NOT NULL,
  kind TEXT NOT NULL,
  candidate_id INTEGER NOT NULL CHECK(candidate_id > 0),
  merge_event_id INTEGER PRIMARY KEY REFERENCES merge_event(id) ON DELETE CASCADE,
  probability_bps INTEGER CHECK(probability_bps BETWEEN 9000 AND 10000),
  undone_event_id INTEGER REFERENCES merge_event(id) ON DELETE SET NULL,
  CHECK((kind='model_auto') = (probability_bps IS NOT NULL)),
  FOREIGN KEY (run_id,kind) REFERENCES model_merge_run(id,kind) ON DELETE CASCADE
) STRICT;
CREATE INDEX model_merge_item_run_event ON model_merge_item(run_id,merge_event_id DESC);
CREATE INDEX model_merge_item_run_kind ON model_merge_item(run_id,kind);
CREATE INDEX model_merge_item_undone_event ON model_merge_item(undone_event_id) WHERE undone_event_id IS NOT NULL;
CREATE TABLE model_merge_skip (
  run_id INTEGER NOT NULL,
  candidate_id INTEGER NOT NULL REFERENCES merge_candidate(id) ON DELETE CASCADE,
  kind TEXT NOT NULL DEFAULT 'model_auto' CHECK(kind='model_auto'),
  PRIMARY KEY (run_id,candidate_id),
  FOREIGN KEY (run_id,kind) REFERENCES model_merge_run(id,kind) ON DELETE CASCADE
) STRICT;
CREATE INDEX model_merge_skip_candidate ON model_merge_skip(candidate_id);
CREATE INDEX model_merge_skip_run_kind ON model_merge_skip(run_id,kind);
CREATE INDEX merge_assessment_latest ON merge_candidate_assessment(candidate_id,created_at DESC,id DESC);
)SQL";

const std::string_view kContextCorridorsBatch = R"SQL(CREATE INDEX gmail_revision_by_chronology ON gmail_mail_revision((occurred_at IS NULL),occurred_at DESC,id DESC);
ALTER TABLE settings_context_memory_band_consent RENAME TO band_consent_previous;
CREATE TABLE settings_context_memory_band_consent (
  id TEXT NOT NULL PRIMARY KEY CHECK(id='default'),
  band INTEGER CHECK(band BETWEEN 0 AND 4),
  origin TEXT NOT NULL CHECK(origin IN ('velk_cloud_preset','data_settings')),
  revision INTEGER NOT NULL CHECK(revision>0),
  scope TEXT NOT NULL DEFAULT 'personal' CHECK(scope IN ('personal','personal_with_intros','participating_groups','personal_with_corridors','participating_with_all_corridors')),
  CHECK((origin='data_settings' AND scope NOT IN ('personal_with_corridors','participating_with_all_corridors')) OR (origin='velk_cloud_preset' AND band IS NOT NULL AND ((band=0 AND scope='personal') OR (band=1 AND scope IN ('personal_with_corridors','participating_with_all_corridors')))))
) STRICT;
INSERT INTO settings_context_memory_band_consent(id,band,origin,revision,scope) SELECT id,band,origin,revision,scope FROM band_consent_previous;
DROP TABLE band_consent_previous;
CREATE TABLE context_memory_participation_dirty (
  chat_id INTEGER PRIMARY KEY REFERENCES chat(id) ON DELETE CASCADE,
  revision INTEGER NOT NULL CHECK(revision>0)
) STRICT;
ALTER TABLE context_memory_projection_state ADD COLUMN corridor_reactivation_revision INTEGER NOT NULL DEFAULT 0 CHECK(corridor_reactivation_revision>=0);
CREATE TRIGGER context_memory_corridor_revision_reactivated AFTER UPDATE OF current_revision_id ON message WHEN NEW.current_revision_id<>OLD.current_revision_id
BEGIN
  UPDATE context_memory_projection_state SET corridor_reactivation_revision=priority_revision+1, priority_revision=priority_revision+1 WHERE id='default' AND ( NEW.current_revision_id<OLD.current_revision_id OR NEW.current_revision_id<=max( coalesce(json_extract(priority_cursor_json,'$._band_planner.corridor_revision_mark'),0), coalesce(json_extract(priority_cursor_json,'$._band_planner.scan.corridor_bounds.revisions[1]'),0), coalesce(json_extract(priority_cursor_json,'$._band_planner.deepening.corridor_bounds.revisions[1]'),0) ) );
END;
CREATE TRIGGER context_memory_participation_after_update AFTER UPDATE OF current_revision_id,author_identity_id,message_type,deleted_observed_at ON message WHEN NEW.current_revision_id IS NOT NULL AND (OLD.current_revision_id IS NULL OR OLD.deleted_observed_at IS NOT NULL OR OLD.message_type NOT IN ('message','media') OR NOT EXISTS(SELECT 1 FROM source_identity owner WHERE owner.id=OLD.author_identity_id AND owner.account_id=OLD.account_id AND owner.is_owner=1)) AND EXISTS(SELECT 1 FROM message candidate WHERE candidate.id=NEW.id AND EXISTS(SELECT 1 FROM source_identity owner WHERE owner.id=candidate.author_identity_id AND owner.account_id=candidate.account_id AND owner.is_owner=1) AND candidate.message_type IN ('message','media') AND candidate.deleted_observed_at IS NULL AND EXISTS(SELECT 1 FROM chat WHERE id=candidate.chat_id AND container_kind='group') AND NOT EXISTS(SELECT 1 FROM source_identity owner CROSS JOIN message written ON written.chat_id=candidate.chat_id AND written.author_identity_id=owner.id WHERE owner.account_id=candidate.account_id AND owner.is_owner=1 AND written.id<>candidate.id AND written.message_type IN ('message','media') AND written.deleted_observed_at IS NULL AND written.current_revision_id IS NOT NULL))
BEGIN
  INSERT INTO context_memory_projection_state(id,revision,priority_revision) VALUES('default',0,1) ON CONFLICT(id) DO UPDATE SET priority_revision=priority_revision+1;
  INSERT INTO context_memory_participation_dirty(chat_id,revision) VALUES(NEW.chat_id,(SELECT priority_revision FROM context_memory_projection_state WHERE id='default')) ON CONFLICT(chat_id) DO UPDATE SET revision=excluded.revision;
END;
CREATE TRIGGER context_memory_participation_chat_group AFTER UPDATE OF container_kind ON chat WHEN NEW.container_kind='group' AND OLD.container_kind<>'group' AND EXISTS(SELECT 1 FROM source_identity owner JOIN message written ON written.chat_id=NEW.id AND written.author_identity_id=owner.id WHERE owner.account_id=NEW.account_id AND owner.is_owner=1 AND written.message_type IN ('message','media') AND written.deleted_observed_at IS NULL)
BEGIN
  INSERT INTO context_memory_projection_state(id,revision,priority_revision) VALUES('default',0,1) ON CONFLICT(id) DO UPDATE SET priority_revision=priority_revision+1;
  INSERT INTO context_memory_participation_dirty(chat_id,revision) VALUES(NEW.id,(SELECT priority_revision FROM context_memory_projection_state WHERE id='default')) ON CONFLICT(chat_id) DO UPDATE SET revision=excluded.revision;
END;
CREATE TRIGGER context_memory_participation_identity_owner AFTER UPDATE OF is_owner ON source_identity WHEN NEW.is_owner=1 AND OLD.is_owner=0 AND EXISTS(SELECT chat.id FROM chat WHERE chat.account_id=NEW.account_id AND chat.container_kind='group' AND EXISTS(SELECT 1 FROM message written WHERE written.chat_id=chat.id AND written.author_identity_id=NEW.id AND written.account_id=NEW.account_id AND written.message_type IN ('message','media') AND written.deleted_observed_at IS NULL) AND NOT EXISTS(SELECT 1 FROM source_identity owner JOIN message written ON written.chat_id=chat.id AND written.author_identity_id=owner.id WHERE owner.account_id=NEW.account_id AND owner.is_owner=1 AND owner.id<>NEW.id AND written.message_type IN ('message','media') AND written.deleted_observed_at IS NULL))
BEGIN
  INSERT INTO context_memory_projection_state(id,revision,priority_revision) VALUES('default',0,1) ON CONFLICT(id) DO UPDATE SET priority_revision=priority_revision+1;
  INSERT INTO context_memory_participation_dirty(chat_id,revision) SELECT qualifying.id,(SELECT priority_revision FROM context_memory_projection_state WHERE id='default') FROM (SELECT chat.id FROM chat WHERE chat.account_id=NEW.account_id AND chat.container_kind='group' AND EXISTS(SELECT 1 FROM message written WHERE written.chat_id=chat.id AND written.author_identity_id=NEW.id AND written.account_id=NEW.account_id AND written.message_type IN ('message','media') AND written.deleted_observed_at IS NULL) AND NOT EXISTS(SELECT 1 FROM source_identity owner JOIN message written ON written.chat_id=chat.id AND written.author_identity_id=owner.id WHERE owner.account_id=NEW.account_id AND owner.is_owner=1 AND owner.id<>NEW.id AND written.message_type IN ('message','media') AND written.deleted_observed_at IS NULL)) qualifying WHERE true ON CONFLICT(chat_id) DO UPDATE SET revision=excluded.revision;
END;
)SQL";

const std::string_view kWaitingGoalIndexes = R"SQL(CREATE INDEX agent_thread_waiting ON agent_thread(updated_at DESC,id) WHERE goal_logical_id IS NOT NULL AND lifecycle<>'archived';
CREATE INDEX strategy_run_waiting_eligible ON strategy_run(goal_version_id) WHERE CASE WHEN length(CAST(request_json AS BLOB)) <= 16777216 AND json_valid(request_json) THEN json_type(request_json)='object' AND json_type(request_json,'$.owner_goal_feedback_revision') IS NULL AND (json_type(request_json,'$.plan_source') IS NULL OR (json_type(request_json,'$.plan_source')='object' AND json_type(request_json,'$.plan_source.private_owner_shared') IS NULL AND json_type(request_json,'$.plan_source.private_owner_selection') IS NULL)) ELSE 0 END AND lower(substr(request_key,1,13)) <> 'goal-plan.v1:';
)SQL";

const std::string_view kRuleMergeTablesBatch = R"SQL(ALTER TABLE workspace_preferences ADD COLUMN rule_merge_enabled INTEGER NOT NULL DEFAULT 1 CHECK(rule_merge_enabled IN (0,1));
ALTER TABLE model_merge_run ADD COLUMN rule_review_revision INTEGER NOT NULL DEFAULT 0 CHECK(rule_review_revision >= 0 AND (kind='rule_auto' OR rule_review_revision=0));
ALTER TABLE model_merge_run ADD COLUMN rule_candidate_after INTEGER NOT NULL DEFAULT 0 CHECK(rule_candidate_after >= 0 AND (kind='rule_auto' OR rule_candidate_after=0));
DROP INDEX model_merge_run_running;
CREATE UNIQUE INDEX model_merge_run_running ON model_merge_run(state) WHERE state='running' AND kind IN ('model_auto','rule_auto');
CREATE INDEX rule_merge_pending_candidate ON merge_candidate(resolver_version,id) WHERE state='pending' AND (rule_id GLOB 'R5.address_book_name.*' OR rule_id GLOB 'R8.name_only.*');
CREATE INDEX rule_merge_witness_a ON merge_candidate(json_extract(reasons_json,'$.nameWitnessV1[0]'),resolver_version,id) WHERE state='pending' AND (rule_id GLOB 'R5.address_book_name.*' OR rule_id GLOB 'R8.name_only.*');
CREATE INDEX rule_merge_witness_b ON merge_candidate(json_extract(reasons_json,'$.nameWitnessV1[1]'),resolver_version,id) WHERE state='pending' AND (rule_id GLOB 'R5.address_book_name.*' OR rule_id GLOB 'R8.name_only.*');
CREATE INDEX rule_merge_reopened_a ON merge_event(json_extract(payload_json,'$.identityA')) WHERE kind='reopen_rejection' AND actor='owner';
CREATE TABLE rule_merge_name (
  identity_id INTEGER PRIMARY KEY REFERENCES source_identity(id) ON DELETE CASCADE,
  revision BLOB NOT NULL DEFAULT (randomblob(16)) CHECK(length(revision)=16),
  dirty INTEGER NOT NULL DEFAULT 1 CHECK(dirty IN (0,1)),
  name_key TEXT,
  CHECK(dirty=0 OR name_key IS NULL)
) STRICT;
CREATE INDEX rule_merge_name_dirty ON rule_merge_name(identity_id) WHERE dirty=1;
CREATE TABLE rule_merge_name_block (
  identity_id INTEGER NOT NULL REFERENCES rule_merge_name(identity_id) ON DELETE CASCADE,
  name_key TEXT NOT NULL,
  PRIMARY KEY (identity_id,name_key)
) WITHOUT ROWID, STRICT;
CREATE INDEX rule_merge_name_key ON rule_merge_name_block(name_key,identity_id);
CREATE TRIGGER rule_merge_source_name_insert AFTER INSERT ON source_identity
BEGIN
  INSERT INTO rule_merge_name(identity_id) VALUES (NEW.id) ON CONFLICT(identity_id) DO UPDATE SET dirty=1,name_key=NULL,revision=randomblob(16);
END;
CREATE TRIGGER rule_merge_source_name_update AFTER UPDATE ON source_identity WHEN NEW.label IS NOT OLD.label OR NEW.account_id IS NOT OLD.account_id OR NEW.external_id IS NOT OLD.external_id OR NEW.public_id IS NOT OLD.public_id
BEGIN
  UPDATE rule_merge_name SET dirty=1,name_key=NULL,revision=randomblob(16) WHERE identity_id=NEW.id;
END;
CREATE TRIGGER rule_merge_attribute_name_insert AFTER INSERT ON identity_attribute_observation WHEN NEW.field='display_name'
BEGIN
  UPDATE rule_merge_name SET dirty=1,name_key=NULL,revision=randomblob(16) WHERE identity_id=NEW.identity_id;
END;
CREATE TRIGGER rule_merge_attribute_name_delete AFTER DELETE ON identity_attribute_observation WHEN OLD.field='display_name'
BEGIN
  UPDATE rule_merge_name SET dirty=1,name_key=NULL,revision=randomblob(16) WHERE identity_id=OLD.identity_id;
END;
CREATE TRIGGER rule_merge_live_name_insert AFTER INSERT ON account_observation WHEN NEW.field='display_name' AND NEW.scope='' AND NEW.event IN ('observed','withdrawn')
BEGIN
  UPDATE rule_merge_name SET dirty=1,name_key=NULL,revision=randomblob(16) WHERE identity_id=(SELECT id FROM source_identity WHERE account_id=NEW.account_id AND external_id=NEW.subject);
END;
CREATE TRIGGER rule_merge_live_name_delete AFTER DELETE ON account_observation WHEN OLD.field='display_name' AND OLD.scope='' AND OLD.event IN ('observed','withdrawn')
BEGIN
  UPDATE rule_merge_name SET dirty=1,name_key=NULL,revision=randomblob(16) WHERE identity_id=(SELECT id FROM source_identity WHERE account_id=OLD.account_id AND external_id=OLD.subject);
END;
CREATE TRIGGER rule_merge_card_name_insert AFTER INSERT ON address_book_card WHEN NEW.observation_state='current' AND NEW.is_company=0 AND NEW.current_revision_id IS NOT NULL
BEGIN
  UPDATE rule_merge_name SET dirty=1,name_key=NULL,revision=randomblob(16) WHERE identity_id=NEW.identity_id;
END;
CREATE TRIGGER rule_merge_card_name_update AFTER UPDATE ON address_book_card WHEN (NEW.observation_state='current' AND NEW.is_company=0 OR OLD.observation_state='current' AND OLD.is_company=0) AND (NEW.identity_id IS NOT OLD.identity_id OR NEW.current_revision_id IS NOT OLD.current_revision_id OR NEW.observation_state IS NOT OLD.observation_state OR NEW.is_company IS NOT OLD.is_company)
BEGIN
  UPDATE rule_merge_name SET dirty=1,name_key=NULL,revision=randomblob(16) WHERE identity_id IN (OLD.identity_id,NEW.identity_id);
END;
CREATE TRIGGER rule_merge_card_name_delete AFTER DELETE ON address_book_card WHEN OLD.observation_state='current' AND OLD.is_company=0 AND OLD.current_revision_id IS NOT NULL
BEGIN
  UPDATE rule_merge_name SET dirty=1,name_key=NULL,revision=randomblob(16) WHERE identity_id=OLD.identity_id;
END;
)SQL";

const std::string_view kGoalOutcomeIndexes = R"SQL(CREATE INDEX strategy_outcome_action_timeline ON strategy_action_outcome(action_id,occurred_at DESC,id);
CREATE INDEX goal_event_outcome_cancelled ON goal_event(goal_logical_id,CAST(json_extract(payload_json,'$.outcome_id') AS TEXT)) WHERE kind='outcome_cancelled';
)SQL";

const std::string_view kCommitmentSummaryDigestColumn = R"SQL(ALTER TABLE commitment ADD COLUMN source_summary_sha256 TEXT CHECK(source_summary_sha256 IS NULL OR (source_kind='mail_thread' AND length(source_summary_sha256)=64 AND source_summary_sha256 NOT GLOB '*[^0-9a-f]*'));
)SQL";

const std::string_view kAgentProposalIngestedIndex = R"SQL(CREATE INDEX agent_proposal_by_ingested ON agent_proposal(ingested_at);
)SQL";

}  // namespace velk::graph::schema
