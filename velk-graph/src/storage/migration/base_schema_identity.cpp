// Base schema text. The CREATE texts are a file format: later steps find and
// replace fragments of them, so change them only together with a migration.
#include "velk-graph/src/storage/migration/base_schema.h"

namespace velk::graph::schema {

const std::string_view kBaseIdentityCore = R"SQL(CREATE TABLE artifact_blob (
  id TEXT PRIMARY KEY,
  content_hash TEXT UNIQUE,
  byte_size INTEGER NOT NULL CHECK(byte_size >= 0),
  state TEXT NOT NULL CHECK(state IN ('capturing', 'ready')),
  created_at INTEGER NOT NULL,
  account_id INTEGER REFERENCES source_account(id),
  chats_count INTEGER NOT NULL DEFAULT 0,
  messages_count INTEGER NOT NULL DEFAULT 0,
  identities_count INTEGER NOT NULL DEFAULT 0,
  address_book_observation_count INTEGER NOT NULL DEFAULT -1 CHECK(address_book_observation_count >= -1),
  unknown_fields INTEGER NOT NULL DEFAULT 0,
  unknown_chat_types INTEGER NOT NULL DEFAULT 0,
  whatsapp_calls_count INTEGER NOT NULL DEFAULT 0 CHECK(whatsapp_calls_count >= 0),
  source_family TEXT NOT NULL DEFAULT 'archive' CHECK(source_family IN ('archive','live'))
);
CREATE TRIGGER immutable_artifact_content_hash BEFORE UPDATE OF content_hash ON artifact_blob WHEN OLD.content_hash IS NOT NULL AND NEW.content_hash IS NOT OLD.content_hash
BEGIN
  SELECT RAISE(ABORT, 'artifact_blob content_hash is immutable');
END;
CREATE TABLE artifact_blob_chunk (
  artifact_id TEXT NOT NULL REFERENCES artifact_blob(id) ON DELETE CASCADE,
  ordinal INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY (artifact_id, ordinal)
);
CREATE TRIGGER immutable_artifact_chunk_data BEFORE UPDATE OF data ON artifact_blob_chunk
BEGIN
  SELECT RAISE(ABORT, 'artifact_blob_chunk data is immutable');
END;
CREATE TABLE source_account (
  id INTEGER PRIMARY KEY,
  platform TEXT NOT NULL DEFAULT 'telegram' CHECK(platform IN ('telegram','manual','address_book','linkedin','facebook','twitter','gmail','whatsapp')),
  external_id TEXT NOT NULL,
  owner_label TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  sync_state TEXT NOT NULL DEFAULT 'active' CHECK(sync_state IN ('active','paused')),
  UNIQUE (platform, external_id)
);
CREATE TABLE person (
  id INTEGER PRIMARY KEY,
  public_id TEXT NOT NULL UNIQUE,
  kind TEXT NOT NULL CHECK(kind IN ('owner','contact')),
  status TEXT NOT NULL DEFAULT 'active' CHECK(status IN ('active','merged')),
  merged_into INTEGER REFERENCES person(id),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  CHECK((status = 'merged') = (merged_into IS NOT NULL))
);
CREATE UNIQUE INDEX one_owner_person ON person(kind) WHERE kind = 'owner';
CREATE TABLE source_identity (
  id INTEGER PRIMARY KEY,
  public_id TEXT NOT NULL UNIQUE,
  account_id INTEGER NOT NULL REFERENCES source_account(id),
  external_id TEXT NOT NULL,
  label TEXT,
  is_owner INTEGER NOT NULL DEFAULT 0 CHECK(is_owner IN (0, 1)),
  strength TEXT NOT NULL DEFAULT 'stable' CHECK(strength IN ('stable','handle','scoped')),
  person_id INTEGER REFERENCES person(id),
  UNIQUE (account_id, external_id)
);
CREATE INDEX source_identity_by_person ON source_identity(person_id, id);
CREATE INDEX source_identity_owner ON source_identity(account_id) WHERE is_owner = 1;
CREATE INDEX source_identity_by_external ON source_identity(external_id, account_id, person_id);
CREATE TRIGGER supersede_candidate_on_identity_delete BEFORE DELETE ON source_identity
BEGIN
  UPDATE merge_candidate SET state = 'superseded', decided_at = CAST(strftime('%s','now') AS INTEGER) WHERE state = 'pending' AND (anchor_a = OLD.id OR anchor_b = OLD.id);
END;
CREATE TABLE identifier (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL CHECK(kind IN ( 'phone','email','telegram_user','telegram_username','linkedin_url', 'twitter_user_url','facebook_user_url')),
  value_norm TEXT NOT NULL CHECK(length(value_norm) > 0),
  norm_version INTEGER NOT NULL CHECK(norm_version > 0),
  policy_generic INTEGER NOT NULL DEFAULT 0 CHECK(policy_generic IN (0,1)),
  frequency_generic INTEGER NOT NULL DEFAULT 0 CHECK(frequency_generic IN (0,1)),
  is_generic INTEGER GENERATED ALWAYS AS (CASE WHEN policy_generic = 1 OR frequency_generic = 1 THEN 1 ELSE 0 END) STORED,
  UNIQUE (kind, value_norm)
);
CREATE TABLE identity_identifier (
  id INTEGER PRIMARY KEY,
  identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  identifier_id INTEGER NOT NULL REFERENCES identifier(id),
  label TEXT NOT NULL DEFAULT 'unknown' CHECK(label IN ('personal','work','other','unknown')),
  provenance TEXT NOT NULL CHECK(provenance IN ('archive','live','owner')),
  artifact_id TEXT REFERENCES artifact_blob(id),
  observed_at INTEGER,
  valid_to INTEGER,
  display_value TEXT NOT NULL,
  source_region TEXT CHECK(source_region IS NULL OR source_region IN ( 'RU','UA','KZ','US','GB','DE','IL','BY','PL','GE','AM','AZ','UZ','KG','MD','AE','TR','ES','FR','IT','NL','PT','CY','TH','ID')),
  hint_region TEXT CHECK(hint_region IS NULL OR hint_region IN ('RU','UA','KZ','US','GB','DE','IL','BY','PL','GE','AM','AZ','UZ','KG','MD','AE','TR','ES','FR','IT','NL','PT','CY','TH','ID')),
  region_origin TEXT CHECK(region_origin IS NULL OR region_origin IN ('postal','owner_home','locale')),
  hint_parsed INTEGER NOT NULL DEFAULT 0 CHECK(hint_parsed IN (0,1)),
  international_digits INTEGER NOT NULL DEFAULT 0 CHECK(international_digits IN (0,1)),
  observation_key TEXT NOT NULL CHECK(length(observation_key) > 0),
  CHECK(hint_region IS NULL OR (region_origin IS NOT NULL AND region_origin IN ('owner_home','locale'))),
  CHECK(region_origin IS NULL OR region_origin NOT IN ('owner_home','locale') OR hint_region IS NOT NULL),
  CHECK(region_origin IS NULL OR region_origin != 'postal' OR source_region IS NOT NULL),
  CHECK(hint_parsed = 0 OR (hint_region IS NOT NULL AND source_region IS NULL AND international_digits = 0)),
  UNIQUE (identity_id, provenance, observation_key)
);
CREATE INDEX identity_identifier_by_identifier ON identity_identifier(identifier_id, identity_id);
CREATE INDEX identity_identifier_by_artifact ON identity_identifier(artifact_id);
CREATE TABLE identity_attribute_observation (
  id INTEGER PRIMARY KEY,
  identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  field TEXT NOT NULL CHECK(field IN ( 'display_name','given_name','family_name','organization','job_title', 'headline','connected_on')),
  value TEXT NOT NULL,
  provenance TEXT NOT NULL CHECK(provenance IN ('archive','live','owner')),
  artifact_id TEXT REFERENCES artifact_blob(id),
  as_of INTEGER,
  recorded_at INTEGER NOT NULL,
  observation_key TEXT NOT NULL CHECK(length(observation_key) > 0),
  UNIQUE (identity_id, provenance, observation_key)
);
CREATE INDEX identity_attribute_observation_by_artifact ON identity_attribute_observation(artifact_id);
CREATE TRIGGER immutable_identity_attribute_observation_update BEFORE UPDATE ON identity_attribute_observation
BEGIN
  SELECT RAISE(ABORT, 'identity_attribute_observation is append-only');
END;
CREATE TRIGGER immutable_identity_attribute_observation_delete BEFORE DELETE ON identity_attribute_observation
BEGIN
  SELECT RAISE(ABORT, 'identity_attribute_observation is append-only');
END;
CREATE TABLE person_identity_link (
  id INTEGER PRIMARY KEY,
  identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  person_id INTEGER NOT NULL REFERENCES person(id),
  method TEXT NOT NULL CHECK(method IN ( 'bootstrap','same_platform_id','owner_identity','identifier','manual','split','undo')),
  rule_id TEXT,
  evidence_strength REAL NOT NULL CHECK(evidence_strength BETWEEN 0 AND 1),
  actor TEXT NOT NULL CHECK(actor IN ('system','owner')),
  evidence_json TEXT NOT NULL DEFAULT '{}',
  valid_from INTEGER NOT NULL,
  valid_to INTEGER,
  merge_event_id INTEGER REFERENCES merge_event(id)
);
CREATE UNIQUE INDEX one_open_link_per_identity ON person_identity_link(identity_id) WHERE valid_to IS NULL;
CREATE TRIGGER immutable_person_identity_link BEFORE UPDATE OF id, identity_id, person_id, method, rule_id, evidence_strength, actor, evidence_json, valid_from ON person_identity_link
BEGIN
  SELECT RAISE(ABORT, 'person_identity_link is append-only');
END;
CREATE TRIGGER person_identity_link_close_once BEFORE UPDATE OF valid_to ON person_identity_link WHEN OLD.valid_to IS NOT NULL
BEGIN
  SELECT RAISE(ABORT, 'person_identity_link already closed');
END;
CREATE TABLE merge_event (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL CHECK(kind IN ('merge','split','undo','reopen_rejection')),
  actor TEXT NOT NULL CHECK(actor IN ('system','owner')),
  rule_id TEXT,
  survivor_person_id INTEGER REFERENCES person(id),
  payload_json TEXT NOT NULL,
  undoes_event_id INTEGER REFERENCES merge_event(id),
  created_at INTEGER NOT NULL
);
CREATE TRIGGER immutable_merge_event_update BEFORE UPDATE ON merge_event
BEGIN
  SELECT RAISE(ABORT, 'merge_event is append-only');
END;
CREATE TRIGGER immutable_merge_event_delete BEFORE DELETE ON merge_event
BEGIN
  SELECT RAISE(ABORT, 'merge_event is append-only');
END;
CREATE TABLE merge_candidate (
  id INTEGER PRIMARY KEY,
  person_a INTEGER NOT NULL REFERENCES person(id),
  person_b INTEGER NOT NULL REFERENCES person(id),
  anchor_a INTEGER REFERENCES source_identity(id) ON DELETE SET NULL,
  anchor_b INTEGER REFERENCES source_identity(id) ON DELETE SET NULL,
  rule_id TEXT NOT NULL,
  review_rank REAL NOT NULL CHECK(review_rank BETWEEN 0 AND 1),
  reasons_json TEXT NOT NULL,
  state TEXT NOT NULL CHECK(state IN ('pending','accepted','rejected','superseded')),
  resolver_version INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  decided_at INTEGER,
  CHECK(person_a < person_b),
  CHECK(anchor_a IS NULL OR anchor_b IS NULL OR anchor_a <> anchor_b),
  UNIQUE (person_a, person_b, rule_id, resolver_version)
);
CREATE INDEX merge_candidate_pending ON merge_candidate(state, resolver_version, review_rank DESC, id);
CREATE INDEX merge_candidate_by_anchor_a ON merge_candidate(anchor_a, state);
CREATE INDEX merge_candidate_by_anchor_b ON merge_candidate(anchor_b, state);
CREATE INDEX merge_candidate_by_person_a ON merge_candidate(person_a, state);
CREATE INDEX merge_candidate_by_person_b ON merge_candidate(person_b, state);
CREATE TABLE cannot_link (
  identity_a INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  identity_b INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  CHECK(identity_a < identity_b),
  PRIMARY KEY (identity_a, identity_b)
);
CREATE TABLE person_redirect (
  from_person_id INTEGER PRIMARY KEY REFERENCES person(id),
  to_person_id INTEGER NOT NULL REFERENCES person(id),
  created_at INTEGER NOT NULL,
  CHECK(from_person_id <> to_person_id)
);
CREATE INDEX person_redirect_by_target ON person_redirect(to_person_id);
CREATE TABLE identity_relation (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  from_identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  to_identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK(kind IN ('connected','contact_book','follows','followed_by')),
  since INTEGER,
  artifact_id TEXT NOT NULL REFERENCES artifact_blob(id),
  UNIQUE (account_id, from_identity_id, to_identity_id, kind)
);
CREATE INDEX identity_relation_by_artifact ON identity_relation(artifact_id);
CREATE TABLE workspace_reset_token (
  token_hash TEXT PRIMARY KEY,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  used_at INTEGER
);
CREATE INDEX workspace_reset_token_expiry ON workspace_reset_token(expires_at);
CREATE TABLE artifact_import_attempt (
  id TEXT PRIMARY KEY,
  artifact_id TEXT NOT NULL REFERENCES artifact_blob(id),
  selected_at INTEGER NOT NULL,
  state TEXT NOT NULL CHECK(state IN ( 'captured', 'partial', 'paused', 'interrupted', 'completed', 'duplicate', 'failed', 'cancelled' )),
  duplicate INTEGER NOT NULL CHECK(duplicate IN (0, 1)),
  completed_at INTEGER,
  committed_records INTEGER NOT NULL DEFAULT 0 CHECK(committed_records >= 0)
);
CREATE INDEX artifact_attempt_by_artifact_time ON artifact_import_attempt(artifact_id, selected_at DESC, id DESC);
CREATE TABLE source_account_delete_token (
  token_hash TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  used_at INTEGER
);
CREATE INDEX source_account_delete_token_expiry ON source_account_delete_token(expires_at);
CREATE TABLE identity_artifact_observation (
  identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  artifact_id TEXT NOT NULL REFERENCES artifact_blob(id),
  PRIMARY KEY (identity_id, artifact_id)
);
CREATE INDEX identity_artifact_observation_by_artifact ON identity_artifact_observation(artifact_id, identity_id);
CREATE TABLE account_observation (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  subject TEXT NOT NULL,
  field TEXT NOT NULL CHECK(field IN ( 'display_name','username','phone','bio','common_chats_count','profile_photo', 'account_kind','contact','group_role','group_access','participant_slice', 'birthday','personal_channel','business_location','business_hours', 'business_intro','owner_note','last_seen','usernames','account_flags', 'registration_month','phone_country','lang_code' )),
  scope TEXT NOT NULL DEFAULT '',
  event TEXT NOT NULL CHECK(event IN ('observed','confirmed','withdrawn')),
  value TEXT,
  as_of INTEGER NOT NULL,
  provenance TEXT NOT NULL,
  recorded_at INTEGER NOT NULL,
  CHECK((event = 'observed') = (value IS NOT NULL))
);
CREATE INDEX account_observation_by_key ON account_observation(account_id, subject, field, scope, id);
CREATE TRIGGER immutable_account_observation_update BEFORE UPDATE ON account_observation
BEGIN
  SELECT RAISE(ABORT, 'account_observation is append-only');
END;
CREATE TABLE account_observation_override (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  subject TEXT NOT NULL,
  field TEXT NOT NULL CHECK(field IN ( 'display_name','username','phone','bio','common_chats_count','profile_photo', 'account_kind','contact','group_role','group_access','participant_slice', 'birthday','personal_channel','business_location','business_hours', 'business_intro','owner_note','last_seen','usernames','account_flags', 'registration_month','phone_country','lang_code' )),
  scope TEXT NOT NULL DEFAULT '',
  action TEXT NOT NULL CHECK(action IN ('set','cleared')),
  value TEXT,
  set_at INTEGER NOT NULL,
  CHECK(action = 'set' OR value IS NULL)
);
CREATE INDEX account_observation_override_by_key ON account_observation_override(account_id, subject, field, scope, id);
CREATE TRIGGER immutable_account_observation_override_update BEFORE UPDATE ON account_observation_override
BEGIN
  SELECT RAISE(ABORT, 'account_observation_override is append-only');
END;
)SQL";

}  // namespace velk::graph::schema
