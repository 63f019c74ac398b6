// Creation batches that follow the base schema text: source artifact rows,
// the contact projection, the Gmail import store and account settings, the
// vCard store, the workspace security row, the WhatsApp store, and archive
// chat ranges with live export gaps.
// Schema text: a file format; later steps find and replace fragments of these
// CREATE texts, so change them only together with a migration.
#include "velk-graph/src/storage/migration/creation_batches_sources.h"

#include <array>

namespace velk::graph::schema {

const std::string_view kSourceArtifactBatch = R"SQL(CREATE TABLE source_artifact_file (
  artifact_id TEXT NOT NULL REFERENCES artifact_blob(id) ON DELETE CASCADE,
  file_name TEXT NOT NULL CHECK(length(CAST(file_name AS BLOB)) BETWEEN 1 AND 512),
  file_kind TEXT NOT NULL CHECK(length(file_kind) BETWEEN 1 AND 64),
  PRIMARY KEY (artifact_id, file_name)
);
CREATE TABLE source_artifact_row (
  id INTEGER PRIMARY KEY,
  artifact_id TEXT NOT NULL REFERENCES artifact_blob(id) ON DELETE CASCADE,
  account_id INTEGER NOT NULL REFERENCES source_account(id),
  file_name TEXT NOT NULL,
  row_number INTEGER NOT NULL CHECK(row_number > 0),
  fields_json TEXT NOT NULL CHECK(json_valid(fields_json) AND json_type(fields_json) = 'object'),
  semantic_kind TEXT NOT NULL CHECK(length(semantic_kind) BETWEEN 1 AND 64),
  subject_identity_id INTEGER REFERENCES source_identity(id) ON DELETE SET NULL,
  object_identity_id INTEGER REFERENCES source_identity(id) ON DELETE SET NULL,
  occurred_at INTEGER,
  search_text TEXT,
  UNIQUE (artifact_id, file_name, row_number),
  FOREIGN KEY (artifact_id, file_name) REFERENCES source_artifact_file(artifact_id, file_name) ON DELETE CASCADE
);
CREATE INDEX source_artifact_row_page_idx ON source_artifact_row(artifact_id, id);
CREATE INDEX source_artifact_row_file_page_idx ON source_artifact_row(artifact_id, file_name, id);
)SQL";

const std::string_view kContactProjectionBatch = R"SQL(CREATE TABLE contact_projection_revision (
  id TEXT PRIMARY KEY CHECK(id = 'default'),
  revision INTEGER NOT NULL CHECK(revision >= 0)
);
INSERT INTO contact_projection_revision(id, revision) VALUES ('default', 0);
CREATE TABLE contact_projection_state (
  id TEXT PRIMARY KEY CHECK(id = 'default'),
  revision INTEGER NOT NULL CHECK(revision >= 0),
  algorithm_version INTEGER NOT NULL CHECK(algorithm_version > 0),
  row_count INTEGER NOT NULL CHECK(row_count >= 0)
);
CREATE TABLE contact_projection (
  person_id INTEGER PRIMARY KEY REFERENCES person(id) ON DELETE CASCADE,
  public_id TEXT NOT NULL UNIQUE,
  external_id TEXT NOT NULL,
  label TEXT NOT NULL,
  tier TEXT NOT NULL CHECK(tier IN ('direct','group_interacted','group_co_member','observed')),
  direct_count INTEGER NOT NULL,
  group_count INTEGER NOT NULL,
  shared_group_count INTEGER NOT NULL,
  owner_active_group_count INTEGER NOT NULL,
  last_interaction_at INTEGER,
  contactability INTEGER NOT NULL,
  strength REAL NOT NULL
);
CREATE INDEX contact_projection_strength ON contact_projection(strength DESC, last_interaction_at DESC, public_id);
CREATE INDEX contact_projection_recent ON contact_projection((last_interaction_at IS NULL), last_interaction_at DESC, public_id);
CREATE INDEX contact_projection_name ON contact_projection(label COLLATE NOCASE, public_id);
CREATE INDEX contact_projection_tier_strength ON contact_projection(tier, strength DESC, last_interaction_at DESC, public_id);
CREATE INDEX contact_projection_tier_recent ON contact_projection(tier, (last_interaction_at IS NULL), last_interaction_at DESC, public_id);
CREATE INDEX contact_projection_tier_name ON contact_projection(tier, label COLLATE NOCASE, public_id);
CREATE INDEX contact_projection_search_cover ON contact_projection(label, external_id, tier);
CREATE TRIGGER contact_projection_source_revision AFTER UPDATE OF seq ON source_change_state WHEN NEW.seq <> OLD.seq
BEGIN
  UPDATE contact_projection_revision SET revision = revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER contact_projection_identity_revision AFTER UPDATE OF revision ON identity_resolution_state WHEN NEW.revision <> OLD.revision
BEGIN
  UPDATE contact_projection_revision SET revision = revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER contact_projection_derived_insert AFTER INSERT ON derived_layer_state WHEN NEW.layer IN ('interaction_edge','person_group_aggregate')
BEGIN
  UPDATE contact_projection_revision SET revision = revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER contact_projection_derived_update AFTER UPDATE ON derived_layer_state WHEN NEW.layer IN ('interaction_edge','person_group_aggregate')
BEGIN
  UPDATE contact_projection_revision SET revision = revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER contact_projection_derived_delete AFTER DELETE ON derived_layer_state WHEN OLD.layer IN ('interaction_edge','person_group_aggregate')
BEGIN
  UPDATE contact_projection_revision SET revision = revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER contact_projection_owner_name AFTER INSERT ON identity_attribute_observation WHEN NEW.provenance = 'owner' AND NEW.field = 'display_name'
BEGIN
  UPDATE contact_projection_revision SET revision = revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER contact_projection_choice_insert AFTER INSERT ON person_owner_choice WHEN NEW.field = 'display_name'
BEGIN
  UPDATE contact_projection_revision SET revision = revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER contact_projection_choice_update AFTER UPDATE ON person_owner_choice WHEN NEW.field = 'display_name' OR OLD.field = 'display_name'
BEGIN
  UPDATE contact_projection_revision SET revision = revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER contact_projection_choice_delete AFTER DELETE ON person_owner_choice WHEN OLD.field = 'display_name'
BEGIN
  UPDATE contact_projection_revision SET revision = revision + 1 WHERE id = 'default';
END;
)SQL";

const std::string_view kGmailImportBatch = R"SQL(CREATE TABLE IF NOT EXISTS gmail_import_run (
  id TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  source_key TEXT NOT NULL CHECK(length(source_key) = 64),
  source_size INTEGER NOT NULL CHECK(source_size > 0),
  parser_version INTEGER NOT NULL CHECK(parser_version > 0),
  classifier_version INTEGER NOT NULL CHECK(classifier_version > 0),
  state TEXT NOT NULL CHECK(state IN ('running','complete')),
  next_offset INTEGER NOT NULL DEFAULT 0 CHECK(next_offset >= 0),
  next_ordinal INTEGER NOT NULL DEFAULT 1 CHECK(next_ordinal >= 1),
  prefix_digest TEXT NOT NULL CHECK(length(prefix_digest) = 64),
  full_digest TEXT CHECK(full_digest IS NULL OR length(full_digest) = 64),
  discovered INTEGER NOT NULL DEFAULT 0 CHECK(discovered >= 0),
  parsed INTEGER NOT NULL DEFAULT 0 CHECK(parsed >= 0),
  quarantined INTEGER NOT NULL DEFAULT 0 CHECK(quarantined >= 0),
  skipped INTEGER NOT NULL DEFAULT 0 CHECK(skipped >= 0),
  stored INTEGER NOT NULL DEFAULT 0 CHECK(stored >= 0),
  deduped INTEGER NOT NULL DEFAULT 0 CHECK(deduped >= 0),
  created_at INTEGER NOT NULL,
  completed_at INTEGER,
  CHECK(next_offset <= source_size),
  CHECK((state = 'complete') = (completed_at IS NOT NULL))
);
CREATE INDEX IF NOT EXISTS gmail_run_account_state ON gmail_import_run(account_id,state,created_at DESC);
CREATE INDEX IF NOT EXISTS gmail_run_source_state ON gmail_import_run(account_id,source_key,state,created_at DESC);
CREATE TABLE IF NOT EXISTS gmail_mail (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  stable_key TEXT NOT NULL CHECK(length(stable_key) = 64),
  body_digest TEXT NOT NULL CHECK(length(body_digest) = 64),
  from_identity_id INTEGER REFERENCES source_identity(id) ON DELETE SET NULL,
  message_id TEXT,
  gmail_thread_id TEXT,
  occurred_at INTEGER,
  current_revision_id INTEGER,
  created_at INTEGER NOT NULL,
  UNIQUE (account_id,stable_key)
);
CREATE INDEX IF NOT EXISTS gmail_mail_thread ON gmail_mail(account_id,gmail_thread_id,occurred_at);
CREATE INDEX IF NOT EXISTS gmail_mail_from_date ON gmail_mail(from_identity_id,occurred_at DESC,id);
CREATE INDEX IF NOT EXISTS gmail_mail_current_revision ON gmail_mail(current_revision_id);
CREATE TABLE IF NOT EXISTS gmail_mail_revision (
  id INTEGER PRIMARY KEY,
  mail_id INTEGER NOT NULL REFERENCES gmail_mail(id) ON DELETE CASCADE,
  raw_digest TEXT NOT NULL CHECK(length(raw_digest) = 64),
  subject TEXT,
  occurred_at INTEGER,
  body_text TEXT NOT NULL,
  body_html TEXT,
  headers_json TEXT NOT NULL CHECK(json_valid(headers_json) AND json_type(headers_json) = 'array'),
  labels_json TEXT NOT NULL CHECK(json_valid(labels_json) AND json_type(labels_json) = 'array'),
  review_reasons_json TEXT NOT NULL CHECK(json_valid(review_reasons_json) AND json_type(review_reasons_json) = 'array'),
  attachment_parts INTEGER NOT NULL CHECK(attachment_parts >= 0),
  classifier_version INTEGER NOT NULL CHECK(classifier_version > 0),
  recorded_at INTEGER NOT NULL,
  UNIQUE (mail_id,raw_digest)
);
CREATE INDEX IF NOT EXISTS gmail_revision_mail ON gmail_mail_revision(mail_id,id DESC);
CREATE TABLE IF NOT EXISTS gmail_mail_party (
  revision_id INTEGER NOT NULL REFERENCES gmail_mail_revision(id) ON DELETE CASCADE,
  position INTEGER NOT NULL CHECK(position >= 0),
  identity_id INTEGER REFERENCES source_identity(id) ON DELETE SET NULL,
  role TEXT NOT NULL CHECK(role IN ('from','sender','reply_to','to','cc','bcc')),
  address_raw TEXT NOT NULL,
  display_name TEXT,
  PRIMARY KEY (revision_id,position)
);
CREATE INDEX IF NOT EXISTS gmail_party_identity ON gmail_mail_party(identity_id,revision_id);
CREATE TABLE IF NOT EXISTS gmail_import_observation (
  run_id TEXT NOT NULL REFERENCES gmail_import_run(id) ON DELETE CASCADE,
  ordinal INTEGER NOT NULL CHECK(ordinal > 0),
  kind TEXT NOT NULL CHECK(kind IN ('mail','skipped','quarantined')),
  envelope_offset INTEGER NOT NULL CHECK(envelope_offset >= 0),
  end_offset INTEGER NOT NULL CHECK(end_offset > envelope_offset),
  raw_digest TEXT CHECK(raw_digest IS NULL OR length(raw_digest) = 64),
  message_id TEXT,
  mail_id INTEGER REFERENCES gmail_mail(id) ON DELETE CASCADE,
  revision_id INTEGER REFERENCES gmail_mail_revision(id) ON DELETE CASCADE,
  reason_json TEXT NOT NULL CHECK(json_valid(reason_json) AND json_type(reason_json) = 'array'),
  classifier_version INTEGER,
  PRIMARY KEY (run_id,ordinal),
  CHECK(kind != 'mail' OR (mail_id IS NOT NULL AND revision_id IS NOT NULL)),
  CHECK(kind != 'quarantined' OR mail_id IS NULL)
);
CREATE INDEX IF NOT EXISTS gmail_observation_mail ON gmail_import_observation(mail_id,run_id);
CREATE VIRTUAL TABLE IF NOT EXISTS gmail_mail_search_fts USING fts5(subject,body_text,content='gmail_mail_revision',content_rowid='id', tokenize='unicode61 remove_diacritics 2');
CREATE TRIGGER gmail_revision_fts_insert AFTER INSERT ON gmail_mail_revision
BEGIN
  INSERT INTO gmail_mail_search_fts(rowid,subject,body_text) VALUES(new.id,new.subject,new.body_text);
END;
CREATE TRIGGER gmail_revision_fts_delete AFTER DELETE ON gmail_mail_revision
BEGIN
  INSERT INTO gmail_mail_search_fts(gmail_mail_search_fts,rowid,subject,body_text) VALUES('delete',old.id,old.subject,old.body_text);
END;
)SQL";

const std::string_view kGmailAccountSettingsBatch = R"SQL(CREATE TABLE IF NOT EXISTS gmail_account_settings (
  account_id INTEGER PRIMARY KEY REFERENCES source_account(id) ON DELETE CASCADE,
  category TEXT NOT NULL CHECK(category IN ('personal','business')),
  updated_at INTEGER NOT NULL
);
)SQL";

const std::string_view kVcardStoreBatch = R"SQL(CREATE TABLE IF NOT EXISTS vcard_book (
  account_id INTEGER PRIMARY KEY REFERENCES source_account(id) ON DELETE CASCADE,
  label TEXT NOT NULL CHECK(length(label) BETWEEN 1 AND 256),
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS vcard_import_run (
  id TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES vcard_book(account_id) ON DELETE CASCADE,
  selection_key TEXT NOT NULL CHECK(length(selection_key)=64),
  source_digest TEXT NOT NULL CHECK(length(source_digest)=64),
  source_bytes INTEGER NOT NULL CHECK(source_bytes>=0),
  files INTEGER NOT NULL CHECK(files>=1),
  cards INTEGER NOT NULL CHECK(cards>=0),
  quarantined INTEGER NOT NULL CHECK(quarantined>=0),
  new_contacts INTEGER NOT NULL CHECK(new_contacts>=0),
  new_revisions INTEGER NOT NULL CHECK(new_revisions>=0),
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS vcard_run_account ON vcard_import_run(account_id,created_at DESC,id DESC);
CREATE TABLE IF NOT EXISTS vcard_contact (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES vcard_book(account_id) ON DELETE CASCADE,
  stable_key TEXT NOT NULL CHECK(length(stable_key)=64),
  identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  current_revision_id INTEGER,
  current_rank INTEGER NOT NULL DEFAULT -1,
  created_at INTEGER NOT NULL,
  UNIQUE (account_id,stable_key),
  UNIQUE (identity_id)
);
CREATE TABLE IF NOT EXISTS vcard_contact_revision (
  id INTEGER PRIMARY KEY,
  contact_id INTEGER NOT NULL REFERENCES vcard_contact(id) ON DELETE CASCADE,
  raw_digest TEXT NOT NULL CHECK(length(raw_digest)=64),
  full_name TEXT,
  properties_json TEXT NOT NULL CHECK(json_valid(properties_json) AND json_type(properties_json)='array'),
  recorded_at INTEGER NOT NULL,
  UNIQUE (contact_id,raw_digest)
);
CREATE INDEX IF NOT EXISTS vcard_revision_contact ON vcard_contact_revision(contact_id,id DESC);
CREATE TABLE IF NOT EXISTS vcard_card_observation (
  run_id TEXT NOT NULL REFERENCES vcard_import_run(id) ON DELETE CASCADE,
  member_name TEXT NOT NULL CHECK(length(member_name) BETWEEN 1 AND 512),
  ordinal INTEGER NOT NULL CHECK(ordinal>0),
  start_offset INTEGER NOT NULL CHECK(start_offset>=0),
  end_offset INTEGER NOT NULL CHECK(end_offset>start_offset),
  kind TEXT NOT NULL CHECK(kind IN ('card','quarantined')),
  raw_digest TEXT CHECK(raw_digest IS NULL OR length(raw_digest)=64),
  contact_id INTEGER REFERENCES vcard_contact(id) ON DELETE CASCADE,
  revision_id INTEGER REFERENCES vcard_contact_revision(id) ON DELETE CASCADE,
  groups_json TEXT NOT NULL CHECK(json_valid(groups_json) AND json_type(groups_json)='array'),
  reason TEXT,
  PRIMARY KEY (run_id,member_name,ordinal),
  CHECK((kind='card')=(contact_id IS NOT NULL AND revision_id IS NOT NULL))
);
CREATE INDEX IF NOT EXISTS vcard_observation_contact ON vcard_card_observation(contact_id,run_id);
)SQL";

const std::string_view kWorkspaceSecurityBatch = R"SQL(CREATE TABLE IF NOT EXISTS workspace_security (
  id TEXT PRIMARY KEY CHECK(id = 'default'),
  enhanced_lock_enabled INTEGER NOT NULL CHECK(enhanced_lock_enabled IN (0, 1)),
  auto_lock_minutes INTEGER NOT NULL DEFAULT 15 CHECK(auto_lock_minutes IN (5, 15, 30))
);
)SQL";

const std::string_view kWhatsappStoreBatch = R"SQL(CREATE TABLE IF NOT EXISTS whatsapp_sync_state (
  account_id INTEGER PRIMARY KEY REFERENCES source_account(id) ON DELETE CASCADE,
  source_fingerprint TEXT NOT NULL CHECK(length(source_fingerprint)=64),
  auto_sync_enabled INTEGER NOT NULL DEFAULT 0 CHECK(auto_sync_enabled IN (0,1)),
  last_sync_at INTEGER,
  partial_calls INTEGER NOT NULL DEFAULT 1 CHECK(partial_calls IN (0,1))
);
CREATE TABLE IF NOT EXISTS whatsapp_contact (
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  jid TEXT NOT NULL,
  lid TEXT,
  phone TEXT,
  name TEXT,
  content_hash TEXT NOT NULL CHECK(length(content_hash)=64),
  identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  PRIMARY KEY (account_id,jid)
);
CREATE INDEX IF NOT EXISTS whatsapp_contact_lid_idx ON whatsapp_contact(account_id,lid);
CREATE TABLE IF NOT EXISTS whatsapp_chat (
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  jid TEXT NOT NULL,
  kind TEXT NOT NULL CHECK(kind IN ('direct','group','broadcast','status','other')),
  content_hash TEXT NOT NULL CHECK(length(content_hash)=64),
  chat_id INTEGER NOT NULL REFERENCES chat(id) ON DELETE CASCADE,
  PRIMARY KEY (account_id,jid)
);
CREATE TABLE IF NOT EXISTS whatsapp_message_source (
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  chat_id INTEGER NOT NULL REFERENCES chat(id) ON DELETE CASCADE,
  stanza_id TEXT NOT NULL,
  from_jid TEXT,
  from_me INTEGER NOT NULL CHECK(from_me IN (0,1)),
  PRIMARY KEY (account_id,chat_id,stanza_id)
);
CREATE INDEX IF NOT EXISTS whatsapp_message_source_jid_idx ON whatsapp_message_source(account_id,from_jid);
CREATE TABLE IF NOT EXISTS whatsapp_call (
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  external_id TEXT NOT NULL,
  raw_peer_jid TEXT,
  raw_chat_jid TEXT,
  call_kind TEXT NOT NULL DEFAULT 'unknown' CHECK(call_kind IN ('direct','group','unknown')),
  chat_id INTEGER REFERENCES chat(id) ON DELETE SET NULL,
  peer_identity_id INTEGER REFERENCES source_identity(id) ON DELETE SET NULL,
  occurred_at INTEGER,
  duration_seconds INTEGER,
  direction TEXT NOT NULL DEFAULT 'unknown' CHECK(direction IN ('outgoing','incoming','unknown')),
  state TEXT NOT NULL CHECK(state IN ('completed','missed','declined','other')),
  content_hash TEXT NOT NULL CHECK(length(content_hash)=64),
  PRIMARY KEY (account_id,external_id)
);
CREATE INDEX IF NOT EXISTS whatsapp_call_chat_idx ON whatsapp_call(chat_id,occurred_at);
CREATE INDEX IF NOT EXISTS whatsapp_call_peer_idx ON whatsapp_call(account_id,peer_identity_id,occurred_at);
CREATE INDEX IF NOT EXISTS whatsapp_call_raw_peer_idx ON whatsapp_call(account_id,raw_peer_jid);
CREATE TABLE IF NOT EXISTS whatsapp_call_artifact_observation (
  account_id INTEGER NOT NULL,
  external_id TEXT NOT NULL,
  artifact_id TEXT NOT NULL REFERENCES artifact_blob(id) ON DELETE CASCADE,
  PRIMARY KEY (account_id,external_id,artifact_id),
  FOREIGN KEY (account_id,external_id) REFERENCES whatsapp_call(account_id,external_id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS whatsapp_call_artifact_idx ON whatsapp_call_artifact_observation(artifact_id);
)SQL";

const std::string_view kArchiveChatRangeBatch = R"SQL(CREATE TABLE IF NOT EXISTS archive_chat_range (
  chat_id INTEGER NOT NULL REFERENCES chat(id) ON DELETE CASCADE,
  artifact_id TEXT NOT NULL REFERENCES artifact_blob(id) ON DELETE CASCADE,
  min_message_id INTEGER NOT NULL,
  max_message_id INTEGER NOT NULL,
  min_occurred_at INTEGER,
  max_occurred_at INTEGER,
  PRIMARY KEY (chat_id, artifact_id),
  CHECK(min_message_id <= max_message_id)
);
CREATE INDEX IF NOT EXISTS archive_chat_range_by_artifact ON archive_chat_range(artifact_id);
CREATE TABLE IF NOT EXISTS live_export_gap (
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  chat_external_id TEXT NOT NULL CHECK(length(chat_external_id) BETWEEN 1 AND 256),
  gap_after INTEGER NOT NULL,
  gap_before INTEGER NOT NULL,
  next_before INTEGER NOT NULL,
  state TEXT NOT NULL CHECK(state IN ('open','closed','unreachable')),
  pages_read INTEGER NOT NULL DEFAULT 0 CHECK(pages_read >= 0),
  run_id TEXT,
  run_pages INTEGER NOT NULL DEFAULT 0 CHECK(run_pages >= 0),
  peer_kind TEXT CHECK(peer_kind IN ('self','user','chat','channel')),
  peer_id INTEGER,
  access_hash INTEGER,
  chat_kind TEXT CHECK(chat_kind IS NULL OR length(chat_kind) BETWEEN 1 AND 64),
  listed_at INTEGER,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, chat_external_id, gap_after, gap_before),
  CHECK(gap_after < gap_before),
  CHECK(next_before > gap_after AND next_before <= gap_before),
  CHECK((peer_kind IS NULL) = (peer_id IS NULL) AND (peer_kind IS NULL) = (chat_kind IS NULL))
);
CREATE INDEX IF NOT EXISTS live_export_gap_by_state ON live_export_gap(account_id, state);
CREATE INDEX IF NOT EXISTS live_export_gap_by_run ON live_export_gap(account_id, run_id);
)SQL";

StoreStatus run_source_creation_batches(Connection& connection) {
  const std::array<std::string_view, 8> batches = {
      kSourceArtifactBatch, kContactProjectionBatch, kGmailImportBatch,   kGmailAccountSettingsBatch,
      kVcardStoreBatch,     kWorkspaceSecurityBatch, kWhatsappStoreBatch, kArchiveChatRangeBatch};
  for (auto text : batches) {
    if (auto status = connection.exec(text); !status) return status;
  }
  return {};
}

}  // namespace velk::graph::schema
