// Schema text of the Apple sources and the contact projections: a file
// format. Later steps find and replace fragments of these stored CREATE
// texts, so change them only together with a migration. Every CREATE is "if
// absent"; the engine stores the text without that clause, so the stored
// form is the same either way.
#include "velk-graph/src/storage/migration/ensure_apple_sources.h"

namespace velk::graph::schema {

const std::string_view kAppleSourceTablesBatch = R"SQL(CREATE TABLE IF NOT EXISTS apple_source_state (
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  subsource TEXT NOT NULL CHECK(subsource IN ('contacts','messages','calls','calendar')),
  enabled INTEGER NOT NULL DEFAULT 1 CHECK(enabled IN (0,1)),
  fingerprint TEXT,
  cursor_json TEXT NOT NULL DEFAULT '{}',
  last_run_at INTEGER,
  last_ok_at INTEGER,
  access_state TEXT NOT NULL DEFAULT 'unknown' CHECK(access_state IN ('unknown','granted','denied','unavailable')),
  schema_state TEXT NOT NULL DEFAULT 'unknown' CHECK(schema_state IN ('unknown','supported','unsupported')),
  counts_json TEXT NOT NULL DEFAULT '{}',
  oldest_at INTEGER,
  newest_at INTEGER,
  PRIMARY KEY (account_id,subsource)
);
CREATE TABLE IF NOT EXISTS address_book_card (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  stable_key TEXT NOT NULL CHECK(length(stable_key)>0),
  identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  current_revision_id INTEGER REFERENCES address_book_card_revision(id) ON DELETE SET NULL,
  is_me INTEGER NOT NULL DEFAULT 0 CHECK(is_me IN (0,1)),
  is_company INTEGER NOT NULL DEFAULT 0 CHECK(is_company IN (0,1)),
  dedup_key TEXT,
  UNIQUE (account_id,stable_key)
);
CREATE INDEX IF NOT EXISTS address_book_card_identity ON address_book_card(identity_id);
CREATE INDEX IF NOT EXISTS address_book_card_revision_ref ON address_book_card(current_revision_id);
CREATE INDEX IF NOT EXISTS address_book_card_dedup ON address_book_card(dedup_key);
CREATE TABLE IF NOT EXISTS address_book_card_revision (
  id INTEGER PRIMARY KEY,
  card_id INTEGER NOT NULL REFERENCES address_book_card(id) ON DELETE CASCADE,
  raw_digest TEXT NOT NULL CHECK(length(raw_digest)=64),
  fields_json TEXT NOT NULL,
  observed_at INTEGER NOT NULL,
  UNIQUE (card_id,raw_digest)
);
CREATE TRIGGER IF NOT EXISTS immutable_address_book_card_revision_update BEFORE UPDATE ON address_book_card_revision
BEGIN
  SELECT RAISE(ABORT, 'address-book revisions are immutable');
END;
CREATE TABLE IF NOT EXISTS address_book_group (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  stable_key TEXT NOT NULL CHECK(length(stable_key)>0),
  name TEXT NOT NULL,
  UNIQUE (account_id,stable_key)
);
CREATE TABLE IF NOT EXISTS address_book_group_member (
  id INTEGER PRIMARY KEY,
  group_id INTEGER NOT NULL REFERENCES address_book_group(id) ON DELETE CASCADE,
  card_id INTEGER NOT NULL REFERENCES address_book_card(id) ON DELETE CASCADE,
  valid_from INTEGER NOT NULL,
  valid_to INTEGER CHECK(valid_to IS NULL OR valid_to>=valid_from),
  UNIQUE (group_id,card_id,valid_from)
);
CREATE INDEX IF NOT EXISTS address_book_group_member_card ON address_book_group_member(card_id);
CREATE TABLE IF NOT EXISTS apple_message_source (
  message_id INTEGER PRIMARY KEY REFERENCES message(id) ON DELETE CASCADE,
  guid TEXT NOT NULL CHECK(length(guid)>0),
  service TEXT NOT NULL CHECK(service IN ('imessage','sms','rcs','unknown')),
  rowid_seen INTEGER NOT NULL CHECK(rowid_seen>=0),
  classification TEXT NOT NULL CHECK(classification IN ('personal','review')),
  classifier_version INTEGER NOT NULL CHECK(classifier_version>0),
  body_decode TEXT NOT NULL CHECK(body_decode IN ('full','fallback','failed')),
  reactions_json TEXT NOT NULL DEFAULT '{}',
  thread_originator_guid TEXT
);
CREATE INDEX IF NOT EXISTS apple_message_source_guid ON apple_message_source(guid);
CREATE TABLE IF NOT EXISTS apple_handle_class (
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  classifier_version INTEGER NOT NULL CHECK(classifier_version>0),
  class TEXT NOT NULL CHECK(class IN ('personal','technical','review')),
  reasons_json TEXT NOT NULL DEFAULT '[]',
  technical_count INTEGER NOT NULL DEFAULT 0 CHECK(technical_count>=0),
  incoming_count INTEGER NOT NULL DEFAULT 0 CHECK(incoming_count>=0),
  outgoing_count INTEGER NOT NULL DEFAULT 0 CHECK(outgoing_count>=0),
  signals_json TEXT NOT NULL DEFAULT '{}' CHECK(json_valid(signals_json) AND json_type(signals_json)='object'),
  first_at INTEGER,
  last_at INTEGER,
  PRIMARY KEY (account_id,identity_id)
);
CREATE INDEX IF NOT EXISTS apple_handle_class_identity ON apple_handle_class(identity_id);
CREATE TABLE IF NOT EXISTS call_event (
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  external_id TEXT NOT NULL CHECK(length(external_id)>0),
  peer_identity_id INTEGER REFERENCES source_identity(id) ON DELETE SET NULL,
  occurred_at INTEGER,
  duration_seconds INTEGER CHECK(duration_seconds IS NULL OR duration_seconds>=0),
  direction TEXT NOT NULL CHECK(direction IN ('outgoing','incoming','unknown')),
  state TEXT NOT NULL CHECK(state IN ('completed','missed','not_connected','declined','other')),
  medium TEXT NOT NULL CHECK(medium IN ('phone','facetime_audio','facetime_video','whatsapp_audio','whatsapp_video')),
  participants INTEGER NOT NULL DEFAULT 2 CHECK(participants>0),
  PRIMARY KEY (account_id,external_id)
);
CREATE INDEX IF NOT EXISTS call_event_peer ON call_event(account_id,peer_identity_id,occurred_at);
CREATE INDEX IF NOT EXISTS call_event_identity ON call_event(peer_identity_id);
CREATE VIEW IF NOT EXISTS all_call_events AS SELECT account_id,external_id,peer_identity_id,occurred_at,duration_seconds,direction,state, 'whatsapp_audio' AS medium,CASE WHEN call_kind='group' THEN 3 ELSE 2 END AS participants, chat_id,call_kind FROM whatsapp_call UNION ALL SELECT account_id,external_id,peer_identity_id,occurred_at,duration_seconds,direction,state, medium,participants,NULL AS chat_id, CASE WHEN participants=2 THEN 'direct' ELSE 'group' END AS call_kind FROM call_event;
CREATE TABLE IF NOT EXISTS calendar_event (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  external_id TEXT NOT NULL CHECK(length(external_id)>0),
  starts_at INTEGER NOT NULL,
  ends_at INTEGER NOT NULL CHECK(ends_at>=starts_at),
  all_day INTEGER NOT NULL CHECK(all_day IN (0,1)),
  status TEXT NOT NULL CHECK(status IN ('confirmed','tentative','cancelled')),
  owner_role TEXT NOT NULL CHECK(owner_role IN ('organizer','attendee')),
  attendee_count INTEGER NOT NULL CHECK(attendee_count>0),
  is_one_to_one INTEGER NOT NULL CHECK(is_one_to_one IN (0,1)),
  title_digest TEXT NOT NULL CHECK(length(title_digest)=64),
  recurring INTEGER NOT NULL CHECK(recurring IN (0,1)),
  current_revision_id INTEGER REFERENCES calendar_event_revision(id) ON DELETE SET NULL,
  UNIQUE (account_id,external_id)
);
CREATE INDEX IF NOT EXISTS calendar_event_current_revision ON calendar_event(current_revision_id);
CREATE INDEX IF NOT EXISTS calendar_event_time ON calendar_event(starts_at,ends_at);
CREATE TABLE IF NOT EXISTS calendar_event_revision (
  id INTEGER PRIMARY KEY,
  event_id INTEGER NOT NULL REFERENCES calendar_event(id) ON DELETE CASCADE,
  raw_digest TEXT NOT NULL CHECK(length(raw_digest)=64),
  title TEXT NOT NULL,
  notes TEXT NOT NULL DEFAULT '',
  observed_at INTEGER NOT NULL,
  UNIQUE (event_id,raw_digest)
);
CREATE TRIGGER IF NOT EXISTS immutable_calendar_event_revision_update BEFORE UPDATE ON calendar_event_revision
BEGIN
  SELECT RAISE(ABORT, 'calendar revisions are immutable');
END;
CREATE TABLE IF NOT EXISTS calendar_event_participant (
  event_id INTEGER NOT NULL REFERENCES calendar_event(id) ON DELETE CASCADE,
  identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  role TEXT NOT NULL CHECK(role IN ('required','optional','unknown')),
  status TEXT NOT NULL CHECK(status IN ('accepted','declined','tentative','pending','unknown')),
  is_organizer INTEGER NOT NULL CHECK(is_organizer IN (0,1)),
  PRIMARY KEY (event_id,identity_id)
);
CREATE INDEX IF NOT EXISTS calendar_event_participant_identity ON calendar_event_participant(identity_id);
)SQL";

const std::string_view kMachineContactProjectionBatch = R"SQL(CREATE TABLE IF NOT EXISTS machine_contact_projection (
  person_id INTEGER PRIMARY KEY REFERENCES person(id) ON DELETE CASCADE,
  public_id TEXT NOT NULL UNIQUE,
  external_id TEXT NOT NULL,
  label TEXT NOT NULL,
  tier TEXT NOT NULL CHECK(tier IN('direct','group_interacted','group_co_member','observed')),
  direct_count INTEGER NOT NULL,
  group_count INTEGER NOT NULL,
  shared_group_count INTEGER NOT NULL,
  owner_active_group_count INTEGER NOT NULL,
  last_interaction_at INTEGER,
  contactability INTEGER NOT NULL,
  strength REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS machine_contact_projection_strength ON machine_contact_projection(strength DESC,last_interaction_at DESC,public_id);
CREATE INDEX IF NOT EXISTS machine_contact_projection_recent ON machine_contact_projection((last_interaction_at IS NULL),last_interaction_at DESC,public_id);
CREATE INDEX IF NOT EXISTS machine_contact_projection_name ON machine_contact_projection(label COLLATE NOCASE,public_id);
CREATE INDEX IF NOT EXISTS machine_contact_projection_tier_strength ON machine_contact_projection(tier,strength DESC,last_interaction_at DESC,public_id);
CREATE INDEX IF NOT EXISTS machine_contact_projection_tier_recent ON machine_contact_projection(tier,(last_interaction_at IS NULL),last_interaction_at DESC,public_id);
CREATE INDEX IF NOT EXISTS machine_contact_projection_tier_name ON machine_contact_projection(tier,label COLLATE NOCASE,public_id);
CREATE INDEX IF NOT EXISTS machine_contact_projection_search_cover ON machine_contact_projection(label,external_id,tier);
CREATE TABLE IF NOT EXISTS contact_phone_country (
  person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,
  country TEXT NOT NULL CHECK(length(country)=2),
  PRIMARY KEY (person_id,country)
);
CREATE INDEX IF NOT EXISTS contact_phone_country_filter ON contact_phone_country(country,person_id);
CREATE INDEX IF NOT EXISTS chat_direct_peer_contact_filter ON chat(direct_peer_identity_id,id);
)SQL";

const std::string_view kContactScopeAliasBatch = R"SQL(CREATE TABLE IF NOT EXISTS contact_scope_projection (
  person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK(kind IN('group','city','department')),
  value TEXT NOT NULL COLLATE NOCASE CHECK(length(CAST(value AS BLOB)) BETWEEN 1 AND 128),
  PRIMARY KEY (person_id,kind,value)
);
CREATE INDEX IF NOT EXISTS contact_scope_filter ON contact_scope_projection(kind,value,person_id);
CREATE TABLE IF NOT EXISTS contact_name_alias_projection (
  person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,
  name_norm TEXT NOT NULL CHECK(length(CAST(name_norm AS BLOB)) BETWEEN 1 AND 49152),
  PRIMARY KEY (person_id,name_norm)
);
CREATE TRIGGER IF NOT EXISTS contact_scope_card_insert AFTER INSERT ON address_book_card
BEGIN
  UPDATE contact_projection_revision SET revision=revision+1 WHERE id='default';
END;
CREATE TRIGGER IF NOT EXISTS contact_scope_card_delete AFTER DELETE ON address_book_card
BEGIN
  UPDATE contact_projection_revision SET revision=revision+1 WHERE id='default';
END;
CREATE TRIGGER IF NOT EXISTS contact_scope_card_update AFTER UPDATE OF current_revision_id,observation_state,identity_id,is_company,is_me ON address_book_card WHEN OLD.current_revision_id IS NOT NEW.current_revision_id OR OLD.observation_state IS NOT NEW.observation_state OR OLD.identity_id IS NOT NEW.identity_id OR OLD.is_company IS NOT NEW.is_company OR OLD.is_me IS NOT NEW.is_me
BEGIN
  UPDATE contact_projection_revision SET revision=revision+1 WHERE id='default';
END;
CREATE TRIGGER IF NOT EXISTS contact_scope_member_insert AFTER INSERT ON address_book_group_member
BEGIN
  UPDATE contact_projection_revision SET revision=revision+1 WHERE id='default';
END;
CREATE TRIGGER IF NOT EXISTS contact_scope_member_delete AFTER DELETE ON address_book_group_member
BEGIN
  UPDATE contact_projection_revision SET revision=revision+1 WHERE id='default';
END;
CREATE TRIGGER IF NOT EXISTS contact_scope_member_update AFTER UPDATE ON address_book_group_member WHEN OLD.group_id IS NOT NEW.group_id OR OLD.card_id IS NOT NEW.card_id OR OLD.valid_to IS NOT NEW.valid_to
BEGIN
  UPDATE contact_projection_revision SET revision=revision+1 WHERE id='default';
END;
CREATE TRIGGER IF NOT EXISTS contact_scope_group_update AFTER UPDATE OF account_id,stable_key ON address_book_group WHEN OLD.account_id IS NOT NEW.account_id OR OLD.stable_key IS NOT NEW.stable_key
BEGIN
  UPDATE contact_projection_revision SET revision=revision+1 WHERE id='default';
END;
CREATE TRIGGER IF NOT EXISTS contact_scope_account_update AFTER UPDATE OF external_id ON source_account WHEN OLD.platform='address_book' AND OLD.external_id IS NOT NEW.external_id
BEGIN
  UPDATE contact_projection_revision SET revision=revision+1 WHERE id='default';
END;
)SQL";

const std::string_view kAppleGroupNameProjectionBatch = R"SQL(CREATE TABLE IF NOT EXISTS apple_group_name_projection (
  chat_id INTEGER PRIMARY KEY REFERENCES chat(id) ON DELETE CASCADE,
  source_label TEXT NOT NULL CHECK(length(CAST(source_label AS BLOB)) BETWEEN 1 AND 16384),
  name_norm TEXT NOT NULL CHECK(length(CAST(name_norm AS BLOB)) BETWEEN 1 AND 49152)
);
)SQL";

const std::string_view kCallEventLatestCompletedIndex = R"SQL(CREATE INDEX IF NOT EXISTS call_event_latest_completed ON call_event(account_id,peer_identity_id,occurred_at DESC,external_id DESC) WHERE state='completed' AND duration_seconds>0 AND participants=2;
)SQL";

const std::string_view kAppleCallSourceBatch = R"SQL(CREATE TABLE IF NOT EXISTS apple_call_source (
  account_id INTEGER NOT NULL,
  external_id TEXT NOT NULL,
  artifact_id TEXT NOT NULL REFERENCES artifact_blob(id) ON DELETE CASCADE,
  record_digest TEXT NOT NULL CHECK(length(record_digest)=64),
  observed_state TEXT NOT NULL CHECK(observed_state IN ('current','not_observed')),
  last_seen_run TEXT NOT NULL,
  eligible INTEGER NOT NULL DEFAULT 1 CHECK(eligible IN (0,1)),
  PRIMARY KEY (account_id,external_id),
  FOREIGN KEY (account_id,external_id) REFERENCES call_event(account_id,external_id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS apple_call_source_artifact ON apple_call_source(artifact_id);
CREATE INDEX IF NOT EXISTS apple_call_source_run ON apple_call_source(account_id,last_seen_run);
)SQL";

const std::string_view kAppleChatTablesBatch = R"SQL(CREATE INDEX IF NOT EXISTS message_by_account_time_visible ON message(account_id,occurred_at,id) WHERE message_type IN ('message','media') AND deleted_observed_at IS NULL;
CREATE TABLE IF NOT EXISTS apple_chat_source (
  chat_id INTEGER PRIMARY KEY REFERENCES chat(id) ON DELETE CASCADE,
  content_hash TEXT NOT NULL CHECK(length(content_hash)=64),
  artifact_id TEXT NOT NULL REFERENCES artifact_blob(id),
  observed_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS apple_chat_source_artifact ON apple_chat_source(artifact_id);
CREATE TABLE IF NOT EXISTS apple_group_member (
  chat_id INTEGER NOT NULL REFERENCES chat(id) ON DELETE CASCADE,
  identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  event_key TEXT NOT NULL,
  action TEXT NOT NULL CHECK(action IN ('snapshot','joined','left')),
  occurred_at INTEGER,
  observed_at INTEGER NOT NULL,
  artifact_id TEXT NOT NULL REFERENCES artifact_blob(id),
  PRIMARY KEY (chat_id,identity_id,event_key)
);
CREATE INDEX IF NOT EXISTS apple_group_member_identity ON apple_group_member(identity_id,chat_id);
CREATE INDEX IF NOT EXISTS apple_group_member_artifact ON apple_group_member(artifact_id);
CREATE TABLE IF NOT EXISTS apple_reaction_event (
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  guid TEXT NOT NULL,
  chat_id INTEGER NOT NULL REFERENCES chat(id) ON DELETE CASCADE,
  target_guid TEXT NOT NULL,
  actor_identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  part INTEGER NOT NULL DEFAULT -1 CHECK(part>=-1),
  kind TEXT NOT NULL CHECK(kind IN ('love','like','dislike','laugh','emphasize','question','emoji','sticker')),
  removed INTEGER NOT NULL CHECK(removed IN (0,1)),
  emoji TEXT,
  occurred_at INTEGER,
  order_at INTEGER NOT NULL,
  source_rowid INTEGER NOT NULL CHECK(source_rowid>0),
  observed_at INTEGER NOT NULL,
  content_hash TEXT NOT NULL CHECK(length(content_hash)=64),
  artifact_id TEXT NOT NULL REFERENCES artifact_blob(id),
  PRIMARY KEY (account_id,guid)
);
CREATE INDEX IF NOT EXISTS apple_reaction_target ON apple_reaction_event(account_id,chat_id,target_guid,actor_identity_id,part,kind,occurred_at,guid);
CREATE INDEX IF NOT EXISTS apple_reaction_chat ON apple_reaction_event(chat_id);
CREATE INDEX IF NOT EXISTS apple_reaction_actor ON apple_reaction_event(actor_identity_id);
CREATE INDEX IF NOT EXISTS apple_reaction_artifact ON apple_reaction_event(artifact_id);
)SQL";

const std::string_view kAppleChatArtifactIndexes = R"SQL(CREATE INDEX IF NOT EXISTS apple_handle_class_artifact ON apple_handle_class(artifact_id);
CREATE INDEX IF NOT EXISTS apple_message_source_artifact ON apple_message_source(artifact_id);
)SQL";

const std::string_view kAppleCalendarSourceBatch = R"SQL(CREATE TABLE IF NOT EXISTS apple_calendar_source (
  event_id INTEGER PRIMARY KEY REFERENCES calendar_event(id) ON DELETE CASCADE,
  current_artifact_id TEXT NOT NULL REFERENCES artifact_blob(id) ON DELETE CASCADE,
  observed_state TEXT NOT NULL CHECK(observed_state IN ('current','not_observed')),
  last_seen_run TEXT NOT NULL,
  last_observed_at INTEGER NOT NULL,
  opaque_participants INTEGER NOT NULL CHECK(opaque_participants>=0 AND opaque_participants<=256),
  any_declined INTEGER NOT NULL CHECK(any_declined IN(0,1))
);
CREATE INDEX IF NOT EXISTS apple_calendar_source_artifact ON apple_calendar_source(current_artifact_id);
CREATE INDEX IF NOT EXISTS apple_calendar_source_run ON apple_calendar_source(last_seen_run,event_id);
CREATE TABLE IF NOT EXISTS apple_calendar_revision (
  revision_id INTEGER PRIMARY KEY REFERENCES calendar_event_revision(id) ON DELETE CASCADE,
  artifact_id TEXT NOT NULL REFERENCES artifact_blob(id) ON DELETE CASCADE,
  fields_json TEXT NOT NULL CHECK(length(CAST(fields_json AS BLOB))<=524288)
);
CREATE INDEX IF NOT EXISTS apple_calendar_revision_artifact ON apple_calendar_revision(artifact_id);
CREATE TRIGGER IF NOT EXISTS immutable_apple_calendar_revision BEFORE UPDATE ON apple_calendar_revision
BEGIN
  SELECT RAISE(ABORT, 'calendar payloads are immutable');
END;
CREATE VIRTUAL TABLE IF NOT EXISTS calendar_owner_fts USING fts5(title,notes,tokenize='unicode61');
CREATE INDEX IF NOT EXISTS calendar_event_account_time ON calendar_event(account_id,starts_at,ends_at,id);
CREATE TRIGGER IF NOT EXISTS calendar_owner_fts_delete AFTER DELETE ON calendar_event
BEGIN
  DELETE FROM calendar_owner_fts WHERE rowid=old.id;
END;
)SQL";

const std::string_view kAppleHandleClassThroughRowidColumn =
    "ALTER TABLE apple_handle_class ADD COLUMN classified_through_rowid INTEGER NOT NULL DEFAULT 0 "
    "CHECK(classified_through_rowid>=0)";
const std::string_view kAppleHandleClassContentHashColumn =
    "ALTER TABLE apple_handle_class ADD COLUMN content_hash TEXT CHECK(content_hash IS NULL OR length(content_hash)=64)";
const std::string_view kAppleHandleClassArtifactColumn =
    "ALTER TABLE apple_handle_class ADD COLUMN artifact_id TEXT REFERENCES artifact_blob(id)";
const std::string_view kAppleMessageSourceArtifactColumn =
    "ALTER TABLE apple_message_source ADD COLUMN artifact_id TEXT REFERENCES artifact_blob(id)";

// An Apple call whose capture the reader no longer accepts keeps its row but
// is hidden from every reader of the view.
const std::string_view kAllCallEventsView =
    "CREATE VIEW all_call_events AS SELECT account_id,external_id,peer_identity_id,occurred_at,duration_seconds,"
    "direction,state, 'whatsapp_audio' AS medium,CASE WHEN call_kind='group' THEN 3 ELSE 2 END AS participants, "
    "chat_id,call_kind FROM whatsapp_call UNION ALL SELECT account_id,external_id,peer_identity_id,occurred_at,"
    "duration_seconds,direction,state, medium,participants,NULL AS chat_id, CASE WHEN participants=2 THEN 'direct' "
    "ELSE 'group' END AS call_kind FROM call_event WHERE NOT EXISTS(SELECT 1 FROM apple_call_source src "
    "WHERE src.account_id=call_event.account_id AND src.external_id=call_event.external_id AND src.eligible=0)";

const std::string_view kAllCallEventsTelegramPart =
    " UNION ALL SELECT account_id,external_id,peer_identity_id,occurred_at,duration_seconds,direction,state, "
    "medium,2 AS participants,chat_id,'direct' AS call_kind FROM telegram_call";

}  // namespace velk::graph::schema
