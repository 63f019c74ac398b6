// Schema text: a file format; change only with a migration. Every CREATE
// that is not part of a rebuild is "if absent"; the engine stores the text
// without that clause, so the stored form is the same either way.
#include "velk-graph/src/storage/migration/inner_chain_mesh_agent.h"

namespace velk::graph::schema {

// Person importance, its dirty queue, its state and the triggers that feed the queue.
const std::string_view kPersonImportanceTables = R"SQL(CREATE TABLE IF NOT EXISTS person_importance (
  person_id INTEGER PRIMARY KEY REFERENCES person(id) ON DELETE CASCADE,
  shared_priority INTEGER NOT NULL CHECK(shared_priority >= 0),
  local_priority INTEGER NOT NULL CHECK(local_priority >= 0)
);
CREATE INDEX IF NOT EXISTS person_importance_local_order ON person_importance(local_priority DESC, person_id);
CREATE INDEX IF NOT EXISTS person_importance_shared_order ON person_importance(shared_priority DESC, person_id);
CREATE TABLE IF NOT EXISTS person_importance_dirty (
  person_id INTEGER PRIMARY KEY REFERENCES person(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS person_importance_state (
  id TEXT PRIMARY KEY CHECK(id = 'default'),
  version INTEGER NOT NULL,
  anchor_at INTEGER NOT NULL,
  built_at INTEGER NOT NULL
);
CREATE TRIGGER IF NOT EXISTS person_importance_channel_insert AFTER INSERT ON person_channel_aggregate
BEGIN
  INSERT INTO person_importance_dirty(person_id) SELECT NEW.person_id WHERE NOT EXISTS(SELECT 1 FROM person_importance_dirty marked WHERE marked.person_id = NEW.person_id);
END;
CREATE TRIGGER IF NOT EXISTS person_importance_channel_update AFTER UPDATE ON person_channel_aggregate
BEGIN
  INSERT INTO person_importance_dirty(person_id) SELECT id FROM person WHERE id IN (OLD.person_id, NEW.person_id) AND NOT EXISTS(SELECT 1 FROM person_importance_dirty marked WHERE marked.person_id = person.id);
END;
CREATE TRIGGER IF NOT EXISTS person_importance_channel_delete AFTER DELETE ON person_channel_aggregate
BEGIN
  INSERT INTO person_importance_dirty(person_id) SELECT id FROM person WHERE id = OLD.person_id AND NOT EXISTS(SELECT 1 FROM person_importance_dirty marked WHERE marked.person_id = person.id);
END;
CREATE TRIGGER IF NOT EXISTS person_importance_group_insert AFTER INSERT ON person_group_aggregate
BEGIN
  INSERT INTO person_importance_dirty(person_id) SELECT NEW.person_id WHERE NOT EXISTS(SELECT 1 FROM person_importance_dirty marked WHERE marked.person_id = NEW.person_id);
END;
CREATE TRIGGER IF NOT EXISTS person_importance_group_update AFTER UPDATE ON person_group_aggregate
BEGIN
  INSERT INTO person_importance_dirty(person_id) SELECT id FROM person WHERE id IN (OLD.person_id, NEW.person_id) AND NOT EXISTS(SELECT 1 FROM person_importance_dirty marked WHERE marked.person_id = person.id);
END;
CREATE TRIGGER IF NOT EXISTS person_importance_group_delete AFTER DELETE ON person_group_aggregate
BEGIN
  INSERT INTO person_importance_dirty(person_id) SELECT id FROM person WHERE id = OLD.person_id AND NOT EXISTS(SELECT 1 FROM person_importance_dirty marked WHERE marked.person_id = person.id);
END;
CREATE TRIGGER IF NOT EXISTS person_importance_person_insert AFTER INSERT ON person WHEN NEW.kind = 'contact'
BEGIN
  INSERT INTO person_importance_dirty(person_id) SELECT NEW.id WHERE NOT EXISTS(SELECT 1 FROM person_importance_dirty marked WHERE marked.person_id = NEW.id);
END;
CREATE TRIGGER IF NOT EXISTS person_importance_person_update AFTER UPDATE OF status, kind ON person WHEN NEW.status IS NOT OLD.status OR NEW.kind IS NOT OLD.kind
BEGIN
  INSERT INTO person_importance_dirty(person_id) SELECT NEW.id WHERE NOT EXISTS(SELECT 1 FROM person_importance_dirty marked WHERE marked.person_id = NEW.id);
END;
CREATE TRIGGER IF NOT EXISTS person_importance_identity_moved AFTER UPDATE OF person_id ON source_identity WHEN NEW.person_id IS NOT OLD.person_id
BEGIN
  INSERT INTO person_importance_dirty(person_id) SELECT id FROM person WHERE id IN (OLD.person_id, NEW.person_id) AND NOT EXISTS(SELECT 1 FROM person_importance_dirty marked WHERE marked.person_id = person.id);
END;
CREATE TRIGGER IF NOT EXISTS person_importance_closeness_insert AFTER INSERT ON person_owner_state WHEN NEW.closeness IS NOT NULL
BEGIN
  INSERT INTO person_importance_dirty(person_id) SELECT NEW.person_id WHERE NOT EXISTS(SELECT 1 FROM person_importance_dirty marked WHERE marked.person_id = NEW.person_id);
END;
CREATE TRIGGER IF NOT EXISTS person_importance_closeness_update AFTER UPDATE OF closeness ON person_owner_state WHEN NEW.closeness IS NOT OLD.closeness
BEGIN
  INSERT INTO person_importance_dirty(person_id) SELECT NEW.person_id WHERE NOT EXISTS(SELECT 1 FROM person_importance_dirty marked WHERE marked.person_id = NEW.person_id);
END;
CREATE TRIGGER IF NOT EXISTS person_importance_closeness_delete AFTER DELETE ON person_owner_state WHEN OLD.closeness IS NOT NULL
BEGIN
  INSERT INTO person_importance_dirty(person_id) SELECT id FROM person WHERE id = OLD.person_id AND NOT EXISTS(SELECT 1 FROM person_importance_dirty marked WHERE marked.person_id = person.id);
END;
CREATE TRIGGER IF NOT EXISTS person_importance_card_insert AFTER INSERT ON address_book_card
BEGIN
  INSERT INTO person_importance_dirty(person_id) SELECT person_id FROM source_identity WHERE id = NEW.identity_id AND person_id IS NOT NULL AND NOT EXISTS(SELECT 1 FROM person_importance_dirty marked WHERE marked.person_id = source_identity.person_id);
END;
CREATE TRIGGER IF NOT EXISTS person_importance_card_update AFTER UPDATE OF identity_id, observation_state, is_me, is_company ON address_book_card
BEGIN
  INSERT INTO person_importance_dirty(person_id) SELECT DISTINCT person_id FROM source_identity WHERE id IN (OLD.identity_id, NEW.identity_id) AND person_id IS NOT NULL AND NOT EXISTS(SELECT 1 FROM person_importance_dirty marked WHERE marked.person_id = source_identity.person_id);
END;
CREATE TRIGGER IF NOT EXISTS person_importance_card_delete AFTER DELETE ON address_book_card
BEGIN
  INSERT INTO person_importance_dirty(person_id) SELECT person.id FROM source_identity identity JOIN person ON person.id = identity.person_id WHERE identity.id = OLD.identity_id AND NOT EXISTS(SELECT 1 FROM person_importance_dirty marked WHERE marked.person_id = person.id);
END;
CREATE TRIGGER IF NOT EXISTS person_importance_fact_insert AFTER INSERT ON person_fact WHEN NEW.extractor IN ('k0.owner_team@2', 'k0.spam_suspect@1')
BEGIN
  INSERT INTO person_importance_dirty(person_id) SELECT NEW.person_id WHERE NOT EXISTS(SELECT 1 FROM person_importance_dirty marked WHERE marked.person_id = NEW.person_id);
END;
CREATE TRIGGER IF NOT EXISTS person_importance_fact_update AFTER UPDATE OF status ON person_fact WHEN NEW.extractor IN ('k0.owner_team@2', 'k0.spam_suspect@1')
BEGIN
  INSERT INTO person_importance_dirty(person_id) SELECT NEW.person_id WHERE NOT EXISTS(SELECT 1 FROM person_importance_dirty marked WHERE marked.person_id = NEW.person_id);
END;
CREATE TRIGGER IF NOT EXISTS person_importance_fact_delete AFTER DELETE ON person_fact WHEN OLD.extractor IN ('k0.owner_team@2', 'k0.spam_suspect@1')
BEGIN
  INSERT INTO person_importance_dirty(person_id) SELECT id FROM person WHERE id = OLD.person_id AND NOT EXISTS(SELECT 1 FROM person_importance_dirty marked WHERE marked.person_id = person.id);
END;
)SQL";

// Commitments and the owner decisions on them.
const std::string_view kCommitmentTables = R"SQL(CREATE TABLE IF NOT EXISTS commitment (
  id INTEGER PRIMARY KEY,
  commitment_key TEXT NOT NULL UNIQUE CHECK(length(commitment_key)=64 AND NOT commitment_key GLOB '*[^0-9a-f]*'),
  subject_identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  direction TEXT NOT NULL CHECK(direction IN ('owner_owes','contact_owes')),
  text TEXT NOT NULL CHECK(length(text) BETWEEN 1 AND 240),
  due_at INTEGER,
  source_kind TEXT NOT NULL CHECK(source_kind IN ('t5_brief','mail_thread','w1_open_loop')),
  locator_kind TEXT NOT NULL CHECK(locator_kind IN ('message_revision','gmail_revision')),
  locator INTEGER NOT NULL CHECK(locator > 0),
  occurred_at INTEGER,
  created_at INTEGER NOT NULL,
  last_seen_at INTEGER NOT NULL,
  status TEXT NOT NULL CHECK(status IN ('open','done'))
);
CREATE INDEX IF NOT EXISTS commitment_by_subject ON commitment(subject_identity_id, status);
CREATE INDEX IF NOT EXISTS commitment_open_by_due ON commitment(status, due_at, occurred_at);
CREATE TABLE IF NOT EXISTS commitment_owner_decision (
  commitment_key TEXT PRIMARY KEY CHECK(length(commitment_key)=64 AND NOT commitment_key GLOB '*[^0-9a-f]*'),
  decision TEXT NOT NULL CHECK(decision IN ('confirmed','done','dismissed')),
  decided_at INTEGER NOT NULL CHECK(typeof(decided_at)='integer' AND decided_at >= 0)
) WITHOUT ROWID;
)SQL";

// Model assessments of mail revisions.
const std::string_view kMailEvidenceAssessmentTables = R"SQL(CREATE TABLE IF NOT EXISTS gmail_zez_assessment (
  stage_id TEXT PRIMARY KEY,
  run_id TEXT NOT NULL,
  revision_id INTEGER NOT NULL REFERENCES gmail_mail_revision(id) ON DELETE CASCADE,
  source_digest TEXT NOT NULL CHECK(length(source_digest)=64),
  profile_digest TEXT NOT NULL CHECK(length(profile_digest)=64),
  model TEXT NOT NULL,
  assessment_json TEXT NOT NULL CHECK(json_valid(assessment_json) AND length(assessment_json)<=2048),
  citations_json TEXT NOT NULL CHECK(json_valid(citations_json) AND length(citations_json)<=65536),
  truncated INTEGER NOT NULL CHECK(truncated IN(0,1)),
  recorded_at INTEGER NOT NULL CHECK(recorded_at>=0)
);
CREATE INDEX IF NOT EXISTS gmail_zez_assessment_revision ON gmail_zez_assessment(revision_id,recorded_at DESC,stage_id DESC);
)SQL";

// Goal classifier requests and their assessments.
const std::string_view kGoalClassifierTables = R"SQL(CREATE TABLE IF NOT EXISTS goal_classifier_request (
  id TEXT PRIMARY KEY,
  goal_version_id TEXT NOT NULL REFERENCES goal_version(id) ON DELETE CASCADE,
  person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,
  fact_snapshot_id TEXT REFERENCES profile_snapshot(id) ON DELETE CASCADE,
  fact_feedback_count INTEGER NOT NULL CHECK(fact_feedback_count>=0),
  models_json TEXT NOT NULL CHECK(json_valid(models_json) AND length(models_json)<=256),
  context_json TEXT NOT NULL CHECK(json_valid(context_json) AND length(CAST(context_json AS BLOB))<=16384),
  source_ids_json TEXT NOT NULL CHECK(json_valid(source_ids_json) AND length(CAST(source_ids_json AS BLOB))<=8192),
  source_windows_json TEXT NOT NULL CHECK(json_valid(source_windows_json) AND length(CAST(source_windows_json AS BLOB))<=8192),
  sources_json TEXT NOT NULL CHECK(json_valid(sources_json) AND length(CAST(sources_json AS BLOB))<=65536),
  facts_json TEXT NOT NULL CHECK(json_valid(facts_json) AND length(CAST(facts_json AS BLOB))<=65536),
  scope_digest TEXT NOT NULL CHECK(length(scope_digest)=64),
  created_at INTEGER NOT NULL CHECK(created_at>=0)
);
CREATE INDEX IF NOT EXISTS goal_classifier_request_scope ON goal_classifier_request(goal_version_id,person_id,created_at DESC,id DESC);
CREATE INDEX IF NOT EXISTS goal_classifier_request_person ON goal_classifier_request(person_id);
CREATE INDEX IF NOT EXISTS goal_classifier_request_facts ON goal_classifier_request(fact_snapshot_id);
CREATE TABLE IF NOT EXISTS goal_classifier_assessment (
  stage_id TEXT PRIMARY KEY,
  request_id TEXT NOT NULL REFERENCES goal_classifier_request(id) ON DELETE CASCADE,
  run_id TEXT NOT NULL,
  task TEXT NOT NULL CHECK(task IN('ROLE','ASK')),
  model TEXT NOT NULL,
  profile_digest TEXT NOT NULL CHECK(length(profile_digest)=64),
  claims_json TEXT NOT NULL CHECK(json_valid(claims_json) AND length(CAST(claims_json AS BLOB))<=65536),
  recorded_at INTEGER NOT NULL CHECK(recorded_at>=0)
);
CREATE INDEX IF NOT EXISTS goal_classifier_assessment_request ON goal_classifier_assessment(request_id,recorded_at DESC,stage_id DESC);
)SQL";

// Classifier check requests and their results.
const std::string_view kClassifierCheckTables = R"SQL(CREATE TABLE IF NOT EXISTS classifier_check_request (
  id TEXT PRIMARY KEY,
  person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,
  task TEXT NOT NULL CHECK(task IN('CITE','PLAN')),
  goal_version_id TEXT REFERENCES goal_version(id) ON DELETE CASCADE,
  plan_id TEXT REFERENCES strategy_plan(id) ON DELETE CASCADE,
  fact_snapshot_id TEXT REFERENCES profile_snapshot(id) ON DELETE CASCADE,
  request_json TEXT NOT NULL CHECK(json_valid(request_json) AND length(CAST(request_json AS BLOB))<=131072),
  scope_digest TEXT NOT NULL CHECK(length(scope_digest)=64),
  created_at INTEGER NOT NULL CHECK(created_at>=0),
  CHECK((task='CITE' AND goal_version_id IS NULL AND plan_id IS NULL) OR (task='PLAN' AND goal_version_id IS NOT NULL AND plan_id IS NOT NULL))
);
CREATE INDEX IF NOT EXISTS classifier_check_request_person ON classifier_check_request(person_id,created_at DESC,id DESC);
CREATE INDEX IF NOT EXISTS classifier_check_request_goal ON classifier_check_request(goal_version_id);
CREATE INDEX IF NOT EXISTS classifier_check_request_plan ON classifier_check_request(plan_id);
CREATE INDEX IF NOT EXISTS classifier_check_request_facts ON classifier_check_request(fact_snapshot_id);
CREATE TABLE IF NOT EXISTS classifier_check_result (
  stage_id TEXT PRIMARY KEY REFERENCES ai_execution_stage(id) ON DELETE CASCADE,
  request_id TEXT NOT NULL REFERENCES classifier_check_request(id) ON DELETE CASCADE,
  run_id TEXT NOT NULL REFERENCES ai_execution_approval(id) ON DELETE CASCADE,
  model TEXT NOT NULL,
  profile_digest TEXT NOT NULL CHECK(length(profile_digest)=64),
  claims_json TEXT NOT NULL CHECK(json_valid(claims_json) AND length(CAST(claims_json AS BLOB))<=65536),
  recorded_at INTEGER NOT NULL CHECK(recorded_at>=0)
);
CREATE INDEX IF NOT EXISTS classifier_check_result_request ON classifier_check_result(request_id,recorded_at DESC,stage_id DESC);
CREATE INDEX IF NOT EXISTS classifier_check_result_run ON classifier_check_result(run_id);
)SQL";

// Connection map projection state and route candidates per person.
const std::string_view kConnectionMapProjectionTables = R"SQL(CREATE TABLE IF NOT EXISTS connection_map_projection_state (
  id TEXT PRIMARY KEY CHECK(id = 'default'),
  algorithm_version INTEGER NOT NULL CHECK(algorithm_version > 0),
  source_change_seq INTEGER NOT NULL,
  identity_revision INTEGER NOT NULL,
  visibility_revision INTEGER NOT NULL,
  clusters_json TEXT NOT NULL CHECK(json_valid(clusters_json))
);
CREATE TABLE IF NOT EXISTS connection_map_route_projection (
  person_id INTEGER PRIMARY KEY REFERENCES person(id) ON DELETE CASCADE,
  candidates_json TEXT NOT NULL CHECK(json_valid(candidates_json))
);
)SQL";

// Activity per time slot, person and platform, and its state.
const std::string_view kAnalyticsActivitySlotTables = R"SQL(CREATE TABLE IF NOT EXISTS analytics_activity_slot (
  slot INTEGER NOT NULL,
  person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,
  platform TEXT NOT NULL CHECK(length(platform) BETWEEN 1 AND 32),
  direct_count INTEGER NOT NULL CHECK(direct_count >= 0),
  group_count INTEGER NOT NULL CHECK(group_count >= 0),
  PRIMARY KEY (slot, person_id, platform)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS analytics_activity_slot_person ON analytics_activity_slot(person_id);
CREATE TABLE IF NOT EXISTS analytics_activity_slot_state (
  id TEXT PRIMARY KEY CHECK(id = 'default'),
  algorithm_version INTEGER NOT NULL CHECK(algorithm_version > 0),
  source_change_seq INTEGER NOT NULL,
  identity_revision INTEGER NOT NULL,
  row_count INTEGER NOT NULL CHECK(row_count >= 0)
);
)SQL";

// Search coverage state and summary, and the triggers that advance its revision.
const std::string_view kMeshSearchCoverageTables = R"SQL(CREATE TABLE IF NOT EXISTS mesh_search_coverage_state (
  id TEXT PRIMARY KEY CHECK(id = 'default'),
  revision INTEGER NOT NULL CHECK(revision >= 0)
);
CREATE TABLE IF NOT EXISTS mesh_search_coverage (
  id TEXT PRIMARY KEY CHECK(id = 'default'),
  revision INTEGER NOT NULL,
  card_version INTEGER NOT NULL,
  active INTEGER NOT NULL CHECK(active >= 0),
  profiles INTEGER NOT NULL CHECK(profiles >= 0),
  profile_source_seq INTEGER NOT NULL,
  stale INTEGER NOT NULL CHECK(stale >= 0),
  meaningful INTEGER NOT NULL CHECK(meaningful >= 0)
);
CREATE TRIGGER IF NOT EXISTS mesh_coverage_person_insert AFTER INSERT ON person
BEGIN
  UPDATE mesh_search_coverage_state SET revision = revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER IF NOT EXISTS mesh_coverage_person_delete AFTER DELETE ON person
BEGIN
  UPDATE mesh_search_coverage_state SET revision = revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER IF NOT EXISTS mesh_coverage_person_update AFTER UPDATE OF status, kind ON person WHEN NEW.status IS NOT OLD.status OR NEW.kind IS NOT OLD.kind
BEGIN
  UPDATE mesh_search_coverage_state SET revision = revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER IF NOT EXISTS mesh_coverage_hidden_insert AFTER INSERT ON person_owner_state WHEN NEW.hidden = 1
BEGIN
  UPDATE mesh_search_coverage_state SET revision = revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER IF NOT EXISTS mesh_coverage_hidden_delete AFTER DELETE ON person_owner_state WHEN OLD.hidden = 1
BEGIN
  UPDATE mesh_search_coverage_state SET revision = revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER IF NOT EXISTS mesh_coverage_hidden_update AFTER UPDATE OF hidden, person_id ON person_owner_state WHEN NEW.hidden IS NOT OLD.hidden OR NEW.person_id IS NOT OLD.person_id
BEGIN
  UPDATE mesh_search_coverage_state SET revision = revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER IF NOT EXISTS mesh_coverage_profile_insert AFTER INSERT ON person_profile
BEGIN
  UPDATE mesh_search_coverage_state SET revision = revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER IF NOT EXISTS mesh_coverage_profile_delete AFTER DELETE ON person_profile
BEGIN
  UPDATE mesh_search_coverage_state SET revision = revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER IF NOT EXISTS mesh_coverage_profile_update AFTER UPDATE OF card_version, source_change_seq, person_id ON person_profile WHEN NEW.card_version IS NOT OLD.card_version OR NEW.source_change_seq IS NOT OLD.source_change_seq OR NEW.person_id IS NOT OLD.person_id
BEGIN
  UPDATE mesh_search_coverage_state SET revision = revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER IF NOT EXISTS mesh_coverage_feature_insert AFTER INSERT ON person_profile_feature
BEGIN
  UPDATE mesh_search_coverage_state SET revision = revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER IF NOT EXISTS mesh_coverage_feature_delete AFTER DELETE ON person_profile_feature
BEGIN
  UPDATE mesh_search_coverage_state SET revision = revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER IF NOT EXISTS mesh_coverage_feature_update AFTER UPDATE OF card_version, roles_mask, direct_messages, tier, channels_mask, group_messages, person_id ON person_profile_feature WHEN NEW.card_version IS NOT OLD.card_version OR NEW.roles_mask IS NOT OLD.roles_mask OR NEW.direct_messages IS NOT OLD.direct_messages OR NEW.tier IS NOT OLD.tier OR NEW.channels_mask IS NOT OLD.channels_mask OR NEW.group_messages IS NOT OLD.group_messages OR NEW.person_id IS NOT OLD.person_id
BEGIN
  UPDATE mesh_search_coverage_state SET revision = revision + 1 WHERE id = 'default';
END;
)SQL";

// Context units, their members and the triggers that mark them stale.
const std::string_view kContextUnitTables = R"SQL(CREATE TABLE IF NOT EXISTS context_unit (
  id INTEGER PRIMARY KEY,
  unit_key TEXT NOT NULL UNIQUE CHECK(length(unit_key) > 0),
  source_kind TEXT NOT NULL CHECK(source_kind IN ('chat', 'mail')),
  chat_id INTEGER REFERENCES chat(id) ON DELETE CASCADE,
  mail_revision_id INTEGER REFERENCES gmail_mail_revision(id) ON DELETE CASCADE,
  author_identity_id INTEGER,
  first_message_id INTEGER NOT NULL,
  last_message_id INTEGER NOT NULL,
  first_at INTEGER NOT NULL,
  last_at INTEGER NOT NULL,
  representative_message_id INTEGER NOT NULL,
  representative_revision_id INTEGER NOT NULL,
  part INTEGER CHECK(part IS NULL OR part >= 0),
  member_count INTEGER NOT NULL CHECK(member_count > 0),
  body_bytes INTEGER NOT NULL CHECK(body_bytes > 0),
  header_bytes INTEGER NOT NULL CHECK(header_bytes >= 0),
  text_hash TEXT NOT NULL CHECK(length(text_hash) = 64),
  noise_only INTEGER NOT NULL CHECK(noise_only IN (0, 1)),
  context_latest_revision_id INTEGER,
  context_other_revision_id INTEGER,
  stale INTEGER NOT NULL DEFAULT 0 CHECK(stale IN (0, 1)),
  created_at INTEGER NOT NULL,
  CHECK((source_kind = 'chat' AND chat_id IS NOT NULL AND mail_revision_id IS NULL) OR (source_kind = 'mail' AND mail_revision_id IS NOT NULL AND chat_id IS NULL))
);
CREATE INDEX IF NOT EXISTS context_unit_by_chat_position ON context_unit(chat_id, last_at, last_message_id);
CREATE INDEX IF NOT EXISTS context_unit_by_mail_revision ON context_unit(mail_revision_id);
CREATE INDEX IF NOT EXISTS context_unit_stale ON context_unit(chat_id) WHERE stale = 1;
CREATE INDEX IF NOT EXISTS context_unit_by_author_substance ON context_unit(author_identity_id, body_bytes, last_at) WHERE chat_id IS NOT NULL AND noise_only = 0 AND stale = 0;
CREATE TABLE IF NOT EXISTS context_unit_member (
  unit_id INTEGER NOT NULL REFERENCES context_unit(id) ON DELETE CASCADE,
  ordinal INTEGER NOT NULL CHECK(ordinal >= 0),
  revision_id INTEGER NOT NULL REFERENCES message_revision(id) ON DELETE CASCADE,
  PRIMARY KEY (unit_id, ordinal)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS context_unit_member_by_revision ON context_unit_member(revision_id, unit_id);
CREATE INDEX IF NOT EXISTS embedding_chunk_by_content ON evidence_embedding_chunk(content_hash);
CREATE TRIGGER IF NOT EXISTS context_unit_stale_after_revision_change AFTER UPDATE OF is_current, evidence_status, content_text, search_text ON message_revision WHEN OLD.is_current != NEW.is_current OR OLD.evidence_status != NEW.evidence_status OR COALESCE(OLD.content_text, '') != COALESCE(NEW.content_text, '') OR COALESCE(OLD.search_text, '') != COALESCE(NEW.search_text, '')
BEGIN
  UPDATE context_unit SET stale = 1 WHERE stale = 0 AND id IN (SELECT unit_id FROM context_unit_member WHERE revision_id = NEW.id);
END;
CREATE TRIGGER IF NOT EXISTS context_unit_stale_after_message_deletion AFTER UPDATE OF deleted_observed_at ON message WHEN OLD.deleted_observed_at IS NULL AND NEW.deleted_observed_at IS NOT NULL
BEGIN
  UPDATE context_unit SET stale = 1 WHERE stale = 0 AND id IN (SELECT unit_id FROM context_unit_member WHERE revision_id = NEW.current_revision_id);
END;
CREATE TRIGGER IF NOT EXISTS context_unit_stale_after_deletion_observation AFTER INSERT ON message_deletion_observation
BEGIN
  UPDATE context_unit SET stale = 1 WHERE stale = 0 AND id IN ( SELECT member.unit_id FROM message JOIN context_unit_member member ON member.revision_id = message.current_revision_id WHERE message.id = NEW.message_id);
END;
)SQL";

// A unit that turns stale marks the message profiles built on it dirty.
const std::string_view kMessageProfileUnitStaleTrigger = R"SQL(CREATE TRIGGER IF NOT EXISTS person_message_profile_unit_stale AFTER UPDATE OF stale ON context_unit WHEN NEW.stale IS NOT OLD.stale
BEGIN
  INSERT OR IGNORE INTO person_message_profile_dirty(person_id) SELECT pec.person_id FROM person_evidence_chunk pec WHERE pec.chunk_id = NEW.unit_key;
END;
)SQL";

// Relationship threads per person and their episodes.
const std::string_view kRelationshipThreadTables = R"SQL(CREATE TABLE IF NOT EXISTS relationship_thread (
  person_id INTEGER PRIMARY KEY REFERENCES person(id) ON DELETE CASCADE,
  algorithm_version INTEGER NOT NULL CHECK(algorithm_version >= 1),
  computed_at INTEGER NOT NULL,
  episode_count INTEGER NOT NULL CHECK(episode_count >= 0),
  first_at INTEGER,
  last_at INTEGER,
  contact_initiated INTEGER NOT NULL CHECK(contact_initiated >= 0),
  owner_initiated INTEGER NOT NULL CHECK(owner_initiated >= 0),
  median_gap_seconds INTEGER CHECK(median_gap_seconds IS NULL OR median_gap_seconds >= 0),
  longest_silence_seconds INTEGER CHECK(longest_silence_seconds IS NULL OR longest_silence_seconds >= 0),
  channels_json TEXT NOT NULL DEFAULT '[]' CHECK(json_valid(channels_json)),
  together_topics_json TEXT NOT NULL DEFAULT '[]' CHECK(json_valid(together_topics_json)),
  shared_groups INTEGER NOT NULL CHECK(shared_groups >= 0),
  group_messages INTEGER NOT NULL CHECK(group_messages >= 0),
  group_replies_to_others INTEGER NOT NULL CHECK(group_replies_to_others >= 0),
  group_mentions_of_others INTEGER NOT NULL CHECK(group_mentions_of_others >= 0),
  group_replies_from_others INTEGER NOT NULL CHECK(group_replies_from_others >= 0),
  last_group_at INTEGER
);
CREATE TABLE IF NOT EXISTS relationship_thread_episode (
  person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,
  ordinal INTEGER NOT NULL CHECK(ordinal >= 0),
  channel TEXT NOT NULL CHECK(channel IN ('telegram','whatsapp','linkedin','facebook', 'twitter','gmail','apple_messages','whatsapp_call','apple_call','calendar_meeting')),
  started_at INTEGER NOT NULL,
  ended_at INTEGER NOT NULL,
  initiator TEXT CHECK(initiator IS NULL OR initiator IN ('owner','contact')),
  contact_messages INTEGER NOT NULL CHECK(contact_messages >= 0),
  owner_messages INTEGER NOT NULL CHECK(owner_messages >= 0),
  reply_latency_p50_seconds INTEGER CHECK(reply_latency_p50_seconds IS NULL OR reply_latency_p50_seconds >= 0),
  topic_labels TEXT NOT NULL DEFAULT '[]' CHECK(json_valid(topic_labels)),
  locator_kind TEXT CHECK(locator_kind IS NULL OR locator_kind IN ('message_revision','gmail_revision')),
  locator INTEGER,
  locator_side TEXT CHECK(locator_side IS NULL OR locator_side IN ('owner','contact')),
  chat_id INTEGER REFERENCES chat(id) ON DELETE CASCADE,
  PRIMARY KEY (person_id, ordinal),
  CHECK(ended_at >= started_at),
  CHECK((locator_kind IS NULL) = (locator IS NULL)),
  CHECK((locator IS NULL) = (locator_side IS NULL))
);
CREATE INDEX IF NOT EXISTS relationship_thread_episode_by_chat ON relationship_thread_episode(chat_id);
)SQL";

// The single state row of search coverage; kept when already there.
const std::string_view kMeshSearchCoverageSeedRow =
    "INSERT OR IGNORE INTO mesh_search_coverage_state(id, revision) VALUES ('default', 0);\n";

}  // namespace velk::graph::schema
