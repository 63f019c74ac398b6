// Base schema text. The CREATE texts are a file format: later steps find and
// replace fragments of them, so change them only together with a migration.
#include "velk-graph/src/storage/migration/base_schema.h"

namespace velk::graph::schema {

const std::string_view kBaseConversations = R"SQL(CREATE TABLE chat (
  id INTEGER PRIMARY KEY,
  public_id TEXT NOT NULL UNIQUE,
  account_id INTEGER NOT NULL REFERENCES source_account(id),
  external_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  container_kind TEXT NOT NULL DEFAULT 'dm' CHECK(container_kind IN ('dm','group','channel')),
  label TEXT,
  direct_peer_identity_id INTEGER REFERENCES source_identity(id),
  UNIQUE (account_id, external_id)
);
CREATE TABLE message (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES source_account(id),
  chat_id INTEGER NOT NULL REFERENCES chat(id),
  external_id TEXT NOT NULL,
  message_type TEXT NOT NULL,
  author_identity_id INTEGER REFERENCES source_identity(id),
  occurred_at INTEGER,
  current_revision_id INTEGER,
  deleted_observed_at INTEGER,
  UNIQUE (account_id, chat_id, external_id)
);
CREATE INDEX message_by_chat_time ON message(chat_id, occurred_at, id);
CREATE INDEX message_by_author_time ON message(author_identity_id, occurred_at, id);
CREATE INDEX message_by_chat_author_time ON message(chat_id, author_identity_id, occurred_at, id);
CREATE TABLE message_revision (
  id INTEGER PRIMARY KEY,
  message_id INTEGER NOT NULL REFERENCES message(id) ON DELETE CASCADE,
  revision_no INTEGER NOT NULL,
  content_hash TEXT NOT NULL,
  artifact_id TEXT NOT NULL REFERENCES artifact_blob(id),
  is_current INTEGER NOT NULL CHECK(is_current IN (0, 1)),
  content_text TEXT,
  search_text TEXT,
  payload_metadata_json TEXT NOT NULL DEFAULT '{}',
  evidence_status TEXT NOT NULL DEFAULT 'rebuild_required' CHECK(evidence_status IN ('complete', 'rebuild_required')),
  source_family TEXT NOT NULL DEFAULT 'archive' CHECK(source_family IN ('archive','live')),
  cross_source_hash TEXT,
  edited_at INTEGER,
  edit_recorded INTEGER NOT NULL DEFAULT 0 CHECK(edit_recorded IN (0,1)),
  UNIQUE (message_id, revision_no),
  UNIQUE (message_id, content_hash)
);
CREATE UNIQUE INDEX one_current_message_revision ON message_revision(message_id) WHERE is_current = 1;
CREATE INDEX message_revision_evidence_status ON message_revision(evidence_status, is_current, id);
CREATE INDEX message_revision_by_artifact ON message_revision(artifact_id);
CREATE TABLE message_artifact_observation (
  message_id INTEGER NOT NULL REFERENCES message(id) ON DELETE CASCADE,
  artifact_id TEXT NOT NULL REFERENCES artifact_blob(id),
  PRIMARY KEY (message_id, artifact_id)
);
CREATE INDEX message_observation_by_artifact ON message_artifact_observation(artifact_id, message_id);
CREATE TABLE message_participant (
  message_id INTEGER NOT NULL REFERENCES message(id) ON DELETE CASCADE,
  identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  role TEXT NOT NULL CHECK(role IN ('to')),
  PRIMARY KEY (message_id, identity_id, role)
);
CREATE INDEX message_participant_by_identity ON message_participant(identity_id, message_id);
CREATE TABLE graph_edge_aggregate (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  edge_kind TEXT NOT NULL CHECK(edge_kind IN ('direct', 'participated_in')),
  source_identity_id INTEGER NOT NULL REFERENCES source_identity(id),
  target_identity_id INTEGER REFERENCES source_identity(id),
  target_chat_id INTEGER NOT NULL REFERENCES chat(id) ON DELETE CASCADE,
  message_count INTEGER NOT NULL CHECK(message_count > 0),
  last_interaction_at INTEGER,
  first_interaction_at INTEGER,
  CHECK((edge_kind = 'direct' AND target_identity_id IS NOT NULL) OR (edge_kind = 'participated_in' AND target_identity_id IS NULL))
);
CREATE UNIQUE INDEX graph_edge_unique ON graph_edge_aggregate(account_id, target_chat_id, edge_kind, source_identity_id);
CREATE INDEX graph_edge_by_target_identity_kind ON graph_edge_aggregate(target_identity_id, edge_kind, source_identity_id);
CREATE VIRTUAL TABLE message_search_fts USING fts5(revision_id UNINDEXED, search_text, tokenize = 'unicode61 remove_diacritics 2');
CREATE TABLE chat_artifact_observation (
  chat_id INTEGER NOT NULL REFERENCES chat(id) ON DELETE CASCADE,
  artifact_id TEXT NOT NULL REFERENCES artifact_blob(id),
  PRIMARY KEY (chat_id, artifact_id)
);
CREATE INDEX chat_artifact_observation_by_artifact ON chat_artifact_observation(artifact_id, chat_id);
CREATE TABLE conversation_episode (
  id INTEGER PRIMARY KEY,
  public_id TEXT NOT NULL UNIQUE,
  chat_id INTEGER REFERENCES chat(id) ON DELETE CASCADE,
  segmentation_version INTEGER NOT NULL CHECK(segmentation_version >= 1),
  ordinal INTEGER NOT NULL CHECK(ordinal >= 0),
  started_at INTEGER,
  ended_at INTEGER,
  message_count INTEGER NOT NULL CHECK(message_count >= 0),
  participant_count INTEGER NOT NULL CHECK(participant_count >= 0),
  language_mix TEXT NOT NULL DEFAULT '{}',
  computed_at INTEGER NOT NULL,
  mail_account_id INTEGER REFERENCES source_account(id) ON DELETE CASCADE,
  mail_thread TEXT,
  UNIQUE (chat_id, segmentation_version, ordinal),
  CHECK(started_at IS NULL OR ended_at IS NULL OR ended_at >= started_at),
  CHECK((chat_id IS NULL) <> (mail_account_id IS NULL)),
  CHECK((mail_account_id IS NULL) = (mail_thread IS NULL))
);
CREATE INDEX conversation_episode_by_chat_time ON conversation_episode(chat_id, segmentation_version, started_at);
CREATE UNIQUE INDEX conversation_episode_by_mail_thread ON conversation_episode(mail_account_id, mail_thread, segmentation_version, ordinal);
CREATE TABLE episode_participant (
  episode_id INTEGER NOT NULL REFERENCES conversation_episode(id) ON DELETE CASCADE,
  identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  message_count INTEGER NOT NULL CHECK(message_count >= 0),
  direct_reply_count INTEGER NOT NULL CHECK(direct_reply_count >= 0),
  PRIMARY KEY (episode_id, identity_id)
);
CREATE INDEX episode_participant_by_identity ON episode_participant(identity_id, episode_id);
CREATE TABLE interaction_edge (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  chat_id INTEGER REFERENCES chat(id) ON DELETE CASCADE,
  from_identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  to_identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK(kind IN ('reply','reaction','mention','forward')),
  interaction_count INTEGER NOT NULL CHECK(interaction_count >= 0),
  first_at INTEGER,
  last_at INTEGER,
  mail_thread TEXT,
  mail_group INTEGER CHECK(mail_group IN (0, 1)),
  CHECK((chat_id IS NULL) <> (mail_thread IS NULL)),
  CHECK((mail_thread IS NULL) = (mail_group IS NULL))
);
CREATE UNIQUE INDEX interaction_edge_unique ON interaction_edge(account_id, chat_id, kind, from_identity_id, to_identity_id);
CREATE UNIQUE INDEX interaction_edge_by_mail_thread ON interaction_edge(account_id, mail_thread, mail_group, kind, from_identity_id, to_identity_id) WHERE mail_thread IS NOT NULL;
CREATE INDEX interaction_edge_by_target ON interaction_edge(to_identity_id, kind, from_identity_id);
CREATE TABLE person_group_aggregate (
  person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,
  platform TEXT NOT NULL,
  chat_external_id TEXT NOT NULL,
  message_count INTEGER NOT NULL CHECK(message_count >= 0),
  first_interaction_at INTEGER,
  last_interaction_at INTEGER,
  latest_message_id INTEGER REFERENCES message(id) ON DELETE SET NULL,
  account_keys TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (person_id, platform, chat_external_id)
);
CREATE INDEX person_group_aggregate_by_chat ON person_group_aggregate(platform, chat_external_id);
CREATE INDEX person_group_aggregate_by_weight ON person_group_aggregate(message_count DESC, person_id, platform, chat_external_id);
CREATE TABLE person_channel_aggregate (
  person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,
  channel TEXT NOT NULL CHECK(channel IN ( 'telegram_direct', 'linkedin_direct','linkedin_group','twitter_direct','twitter_group', 'facebook_direct','facebook_group','gmail_direct', 'whatsapp_direct','whatsapp_group','whatsapp_call','apple_direct','apple_group','apple_call','calendar_meeting','calendar_group','gmail_thread')),
  conversation TEXT NOT NULL,
  message_count INTEGER NOT NULL CHECK(message_count >= 0),
  owner_sent_count INTEGER NOT NULL CHECK(owner_sent_count >= 0),
  peer_sent_count INTEGER NOT NULL CHECK(peer_sent_count >= 0),
  interaction_count INTEGER NOT NULL CHECK(interaction_count >= 0),
  first_interaction_at INTEGER,
  last_interaction_at INTEGER,
  account_keys TEXT NOT NULL,
  owner_initiated_count INTEGER NOT NULL DEFAULT 0 CHECK(owner_initiated_count >= 0),
  last_two_way_at INTEGER,
  PRIMARY KEY (person_id, channel, conversation)
);
CREATE INDEX person_channel_aggregate_by_weight ON person_channel_aggregate(channel, message_count DESC, person_id, conversation);
CREATE TABLE canonical_linkedin_event (
  message_id INTEGER PRIMARY KEY REFERENCES message(id) ON DELETE CASCADE,
  owner_person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,
  author_person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,
  peer_person_id INTEGER REFERENCES person(id) ON DELETE CASCADE,
  conversation TEXT NOT NULL,
  container_kind TEXT NOT NULL CHECK(container_kind IN ('dm','group')),
  interaction_eligible INTEGER NOT NULL CHECK(interaction_eligible IN (0,1)),
  occurred_at INTEGER NOT NULL,
  account_keys TEXT NOT NULL
);
CREATE INDEX canonical_linkedin_event_by_author ON canonical_linkedin_event(author_person_id, occurred_at DESC, message_id);
CREATE TABLE canonical_linkedin_participant (
  message_id INTEGER NOT NULL REFERENCES canonical_linkedin_event(message_id) ON DELETE CASCADE,
  person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,
  PRIMARY KEY (message_id, person_id)
);
CREATE INDEX canonical_linkedin_participant_by_person ON canonical_linkedin_participant(person_id, message_id);
CREATE TABLE message_deletion_observation (
  message_id INTEGER NOT NULL REFERENCES message(id) ON DELETE CASCADE,
  artifact_id TEXT NOT NULL REFERENCES artifact_blob(id),
  observed_at INTEGER NOT NULL,
  restored_at INTEGER,
  PRIMARY KEY (message_id, artifact_id)
);
CREATE INDEX message_deletion_by_artifact ON message_deletion_observation(artifact_id);
)SQL";

}  // namespace velk::graph::schema
