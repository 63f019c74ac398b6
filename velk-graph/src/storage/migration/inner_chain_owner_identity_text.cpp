// Schema text of the owner annotation, identity and address-book members of
// the creation inner chain. Schema text: a file format — later steps find and
// replace fragments of these CREATE texts, so change them only with a migration.
#include "velk-graph/src/storage/migration/inner_chain_owner_identity.h"

namespace velk::graph::schema {

// Owner tags, label, rating, visibility and suggestion events, notes with
// their revisions, the per-person owner state and tags, model observations,
// card bindings and the portable cannot-link decisions. Every object is
// created only if absent, except the two projection triggers of card
// bindings, which are always created afresh.
const std::string_view kOwnerAnnotationBatch = R"SQL(CREATE TABLE IF NOT EXISTS owner_tag (
  id INTEGER PRIMARY KEY,
  public_id TEXT NOT NULL UNIQUE CHECK(length(public_id) BETWEEN 1 AND 64),
  name TEXT NOT NULL CHECK(length(name) BETWEEN 1 AND 64),
  name_norm TEXT NOT NULL UNIQUE CHECK(length(name_norm) BETWEEN 1 AND 64),
  created_at INTEGER NOT NULL CHECK(created_at >= 0),
  archived_at INTEGER CHECK(archived_at IS NULL OR archived_at >= 0)
);
CREATE TRIGGER IF NOT EXISTS immutable_owner_tag_identity BEFORE UPDATE OF id, public_id, created_at ON owner_tag
BEGIN
  SELECT RAISE(ABORT, 'owner_tag identity is immutable');
END;
CREATE TABLE IF NOT EXISTS owner_label_event (
  id INTEGER PRIMARY KEY,
  public_id TEXT NOT NULL UNIQUE CHECK(length(public_id) BETWEEN 1 AND 64),
  card_identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  axis TEXT NOT NULL CHECK(axis IN ('sphere','closeness','tag','circle_recommendation')),
  value TEXT,
  tag_id INTEGER REFERENCES owner_tag(id),
  op TEXT NOT NULL CHECK(op IN ('add','remove','set','clear')),
  origin TEXT NOT NULL CHECK(origin IN ('owner','accepted_suggestion','labeling')),
  created_at INTEGER NOT NULL CHECK(created_at >= 0),
  CHECK((axis = 'sphere' AND op IN ('add','remove') AND tag_id IS NULL AND value IN ('family','friends','work','clients','partners','contractors', 'community','mentors')) OR (axis = 'closeness' AND tag_id IS NULL AND ((op = 'set' AND value IN ('inner','close','acquaintance','distant')) OR (op = 'clear' AND value IS NULL))) OR (axis = 'circle_recommendation' AND tag_id IS NULL AND origin = 'owner' AND ((op = 'set' AND value = 'dismissed') OR (op = 'clear' AND value IS NULL))) OR (axis = 'tag' AND op IN ('add','remove') AND tag_id IS NOT NULL AND value IS NULL))
);
CREATE INDEX IF NOT EXISTS owner_label_event_by_card ON owner_label_event(card_identity_id, created_at, id);
CREATE INDEX IF NOT EXISTS owner_label_event_by_tag ON owner_label_event(tag_id);
CREATE TRIGGER IF NOT EXISTS immutable_owner_label_event_update BEFORE UPDATE ON owner_label_event
BEGIN
  SELECT RAISE(ABORT, 'owner_label_event is immutable');
END;
CREATE TRIGGER IF NOT EXISTS immutable_owner_label_event_delete BEFORE DELETE ON owner_label_event WHEN EXISTS(SELECT 1 FROM source_identity WHERE id = OLD.card_identity_id)
BEGIN
  SELECT RAISE(ABORT, 'owner_label_event is immutable');
END;
CREATE TABLE IF NOT EXISTS person_note (
  id INTEGER PRIMARY KEY,
  public_id TEXT NOT NULL UNIQUE CHECK(length(public_id) BETWEEN 1 AND 64),
  card_identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL CHECK(created_at >= 0),
  deleted_at INTEGER CHECK(deleted_at IS NULL OR deleted_at >= 0)
);
CREATE INDEX IF NOT EXISTS person_note_by_card ON person_note(card_identity_id, created_at);
CREATE TRIGGER IF NOT EXISTS immutable_person_note_update BEFORE UPDATE ON person_note WHEN NEW.id IS NOT OLD.id OR NEW.public_id IS NOT OLD.public_id OR NEW.card_identity_id IS NOT OLD.card_identity_id OR NEW.created_at IS NOT OLD.created_at OR (OLD.deleted_at IS NOT NULL AND NEW.deleted_at IS NOT NULL) OR (OLD.deleted_at IS NULL AND NEW.deleted_at IS NULL)
BEGIN
  SELECT RAISE(ABORT, 'person_note is immutable');
END;
CREATE TRIGGER IF NOT EXISTS immutable_person_note_delete BEFORE DELETE ON person_note WHEN EXISTS(SELECT 1 FROM source_identity WHERE id = OLD.card_identity_id)
BEGIN
  SELECT RAISE(ABORT, 'person_note is immutable');
END;
CREATE TABLE IF NOT EXISTS person_note_revision (
  id INTEGER PRIMARY KEY,
  public_id TEXT NOT NULL UNIQUE CHECK(length(public_id) BETWEEN 1 AND 64),
  note_id INTEGER NOT NULL REFERENCES person_note(id) ON DELETE CASCADE,
  revision INTEGER NOT NULL CHECK(revision >= 1),
  action TEXT NOT NULL CHECK(action IN ('write','delete','restore')),
  kind TEXT CHECK(kind IS NULL OR kind IN ('fact','how_met','observation','caution')),
  body TEXT NOT NULL CHECK(length(body) BETWEEN 1 AND 4000),
  polarity TEXT NOT NULL CHECK(polarity IN ('positive','neutral','negative')),
  created_at INTEGER NOT NULL CHECK(created_at >= 0),
  UNIQUE (note_id, revision)
);
CREATE TRIGGER IF NOT EXISTS immutable_person_note_revision_update BEFORE UPDATE ON person_note_revision
BEGIN
  SELECT RAISE(ABORT, 'person_note_revision is immutable');
END;
CREATE TRIGGER IF NOT EXISTS immutable_person_note_revision_delete BEFORE DELETE ON person_note_revision WHEN EXISTS(SELECT 1 FROM person_note WHERE id = OLD.note_id)
BEGIN
  SELECT RAISE(ABORT, 'person_note_revision is immutable');
END;
CREATE TABLE IF NOT EXISTS owner_rating_event (
  id INTEGER PRIMARY KEY,
  public_id TEXT NOT NULL UNIQUE CHECK(length(public_id) BETWEEN 1 AND 64),
  card_identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  dimension TEXT NOT NULL CHECK(dimension IN ('trust','reliability','punctuality', 'helpfulness','ease_of_agreement','competence','influence','publicity','my_interest')),
  value INTEGER CHECK(value IS NULL OR value BETWEEN -3 AND 3),
  question_version INTEGER NOT NULL CHECK(question_version >= 1),
  origin TEXT NOT NULL CHECK(origin IN ('owner','note_suggestion','labeling')),
  note_public_id TEXT CHECK(note_public_id IS NULL OR length(note_public_id) BETWEEN 1 AND 64),
  created_at INTEGER NOT NULL CHECK(created_at >= 0)
);
CREATE INDEX IF NOT EXISTS owner_rating_event_by_card ON owner_rating_event(card_identity_id, created_at, id);
CREATE TRIGGER IF NOT EXISTS immutable_owner_rating_event_update BEFORE UPDATE ON owner_rating_event
BEGIN
  SELECT RAISE(ABORT, 'owner_rating_event is immutable');
END;
CREATE TRIGGER IF NOT EXISTS immutable_owner_rating_event_delete BEFORE DELETE ON owner_rating_event WHEN EXISTS(SELECT 1 FROM source_identity WHERE id = OLD.card_identity_id)
BEGIN
  SELECT RAISE(ABORT, 'owner_rating_event is immutable');
END;
CREATE TABLE IF NOT EXISTS person_visibility_event (
  id INTEGER PRIMARY KEY,
  public_id TEXT NOT NULL UNIQUE CHECK(length(public_id) BETWEEN 1 AND 64),
  card_identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  state TEXT NOT NULL CHECK(state IN ('hidden','visible')),
  reason TEXT CHECK(reason IS NULL OR reason IN ('deceased','lost_contact','not_relevant','do_not_contact','other')),
  note TEXT CHECK(note IS NULL OR length(note) BETWEEN 1 AND 512),
  created_at INTEGER NOT NULL CHECK(created_at >= 0),
  CHECK((state = 'hidden' AND reason IS NOT NULL) OR (state = 'visible' AND reason IS NULL AND note IS NULL))
);
CREATE INDEX IF NOT EXISTS person_visibility_event_by_card ON person_visibility_event(card_identity_id, created_at, id);
CREATE TRIGGER IF NOT EXISTS immutable_person_visibility_event_update BEFORE UPDATE ON person_visibility_event
BEGIN
  SELECT RAISE(ABORT, 'person_visibility_event is immutable');
END;
CREATE TRIGGER IF NOT EXISTS immutable_person_visibility_event_delete BEFORE DELETE ON person_visibility_event WHEN EXISTS(SELECT 1 FROM source_identity WHERE id = OLD.card_identity_id)
BEGIN
  SELECT RAISE(ABORT, 'person_visibility_event is immutable');
END;
CREATE TABLE IF NOT EXISTS owner_suggestion_decision (
  id INTEGER PRIMARY KEY,
  public_id TEXT NOT NULL UNIQUE CHECK(length(public_id) BETWEEN 1 AND 64),
  card_identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK(kind IN ('sphere','rating','note_signal')),
  key TEXT NOT NULL CHECK(length(key) BETWEEN 1 AND 256),
  decision TEXT NOT NULL CHECK(decision IN ('accept','reject')),
  created_at INTEGER NOT NULL CHECK(created_at >= 0)
);
CREATE INDEX IF NOT EXISTS owner_suggestion_decision_by_card ON owner_suggestion_decision(card_identity_id, kind, key);
CREATE TRIGGER IF NOT EXISTS immutable_owner_suggestion_decision_update BEFORE UPDATE ON owner_suggestion_decision
BEGIN
  SELECT RAISE(ABORT, 'owner_suggestion_decision is immutable');
END;
CREATE TRIGGER IF NOT EXISTS immutable_owner_suggestion_decision_delete BEFORE DELETE ON owner_suggestion_decision WHEN EXISTS(SELECT 1 FROM source_identity WHERE id = OLD.card_identity_id)
BEGIN
  SELECT RAISE(ABORT, 'owner_suggestion_decision is immutable');
END;
CREATE TABLE IF NOT EXISTS person_owner_state (
  person_id INTEGER PRIMARY KEY REFERENCES person(id) ON DELETE CASCADE,
  spheres_mask INTEGER NOT NULL CHECK(spheres_mask BETWEEN 0 AND 255),
  closeness TEXT CHECK(closeness IS NULL OR closeness IN ('inner','close','acquaintance','distant')),
  hidden INTEGER NOT NULL CHECK(hidden IN (0, 1)),
  hidden_reason TEXT CHECK(hidden_reason IS NULL OR hidden_reason IN ('deceased','lost_contact','not_relevant','do_not_contact','other')),
  hidden_at INTEGER,
  r_trust INTEGER CHECK(r_trust IS NULL OR r_trust BETWEEN -3 AND 3),
  r_reliability INTEGER CHECK(r_reliability IS NULL OR r_reliability BETWEEN -3 AND 3),
  r_punctuality INTEGER CHECK(r_punctuality IS NULL OR r_punctuality BETWEEN -3 AND 3),
  r_helpfulness INTEGER CHECK(r_helpfulness IS NULL OR r_helpfulness BETWEEN -3 AND 3),
  r_ease_of_agreement INTEGER CHECK(r_ease_of_agreement IS NULL OR r_ease_of_agreement BETWEEN -3 AND 3),
  r_competence INTEGER CHECK(r_competence IS NULL OR r_competence BETWEEN -3 AND 3),
  r_influence INTEGER CHECK(r_influence IS NULL OR r_influence BETWEEN -3 AND 3),
  r_publicity INTEGER CHECK(r_publicity IS NULL OR r_publicity BETWEEN -3 AND 3),
  r_my_interest INTEGER CHECK(r_my_interest IS NULL OR r_my_interest BETWEEN -3 AND 3),
  rated_mask INTEGER NOT NULL CHECK(rated_mask BETWEEN 0 AND 511),
  note_count INTEGER NOT NULL CHECK(note_count >= 0),
  caution_count INTEGER NOT NULL CHECK(caution_count >= 0),
  last_owner_edit_at INTEGER,
  revision INTEGER NOT NULL CHECK(revision >= 1),
  circle_recommendation_dismissed INTEGER NOT NULL DEFAULT 0 CHECK(circle_recommendation_dismissed IN (0,1)),
  CHECK((hidden = 1 AND hidden_reason IS NOT NULL) OR (hidden = 0 AND hidden_reason IS NULL AND hidden_at IS NULL))
);
CREATE TABLE IF NOT EXISTS person_owner_tag (
  person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,
  tag_id INTEGER NOT NULL REFERENCES owner_tag(id) ON DELETE CASCADE,
  PRIMARY KEY (person_id, tag_id)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS person_owner_tag_by_tag ON person_owner_tag(tag_id, person_id);
CREATE TABLE IF NOT EXISTS person_model_observation (
  person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,
  dimension TEXT NOT NULL CHECK(dimension IN ('reliability','helpfulness','competence','influence','publicity')),
  value REAL NOT NULL CHECK(value BETWEEN -1 AND 1),
  confidence REAL NOT NULL CHECK(confidence BETWEEN 0 AND 1),
  sample INTEGER NOT NULL CHECK(sample >= 0),
  computed_at INTEGER NOT NULL,
  PRIMARY KEY (person_id, dimension)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS owner_card_binding (
  id INTEGER PRIMARY KEY,
  public_id TEXT NOT NULL UNIQUE CHECK(length(public_id) BETWEEN 1 AND 64),
  card_identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  platform TEXT NOT NULL CHECK(length(platform) BETWEEN 1 AND 32 AND platform <> 'manual'),
  account_external_id TEXT NOT NULL CHECK(length(account_external_id) BETWEEN 1 AND 512),
  identity_external_id TEXT NOT NULL CHECK(length(identity_external_id) BETWEEN 1 AND 512 AND identity_external_id NOT LIKE 'username:%' AND identity_external_id NOT LIKE 'ab:%'),
  original_actor TEXT NOT NULL CHECK(original_actor IN ('anchor','owner')),
  label_snapshot TEXT CHECK(label_snapshot IS NULL OR length(label_snapshot) BETWEEN 1 AND 512),
  created_at INTEGER NOT NULL CHECK(created_at >= 0),
  removed_at INTEGER CHECK(removed_at IS NULL OR removed_at >= created_at)
);
CREATE INDEX IF NOT EXISTS owner_card_binding_by_card ON owner_card_binding(card_identity_id, removed_at);
CREATE UNIQUE INDEX IF NOT EXISTS owner_card_binding_one_live ON owner_card_binding(card_identity_id, platform, account_external_id, identity_external_id) WHERE removed_at IS NULL;
CREATE INDEX IF NOT EXISTS owner_card_binding_by_key ON owner_card_binding(platform, identity_external_id, account_external_id);
CREATE TRIGGER IF NOT EXISTS immutable_owner_card_binding_update BEFORE UPDATE ON owner_card_binding WHEN NEW.id IS NOT OLD.id OR NEW.public_id IS NOT OLD.public_id OR NEW.card_identity_id IS NOT OLD.card_identity_id OR NEW.platform IS NOT OLD.platform OR NEW.account_external_id IS NOT OLD.account_external_id OR NEW.identity_external_id IS NOT OLD.identity_external_id OR NEW.original_actor IS NOT OLD.original_actor OR NEW.created_at IS NOT OLD.created_at OR (OLD.removed_at IS NOT NULL AND NEW.removed_at IS NOT OLD.removed_at)
BEGIN
  SELECT RAISE(ABORT, 'owner_card_binding is immutable');
END;
CREATE TRIGGER IF NOT EXISTS immutable_owner_card_binding_delete BEFORE DELETE ON owner_card_binding WHEN EXISTS(SELECT 1 FROM source_identity WHERE id = OLD.card_identity_id)
BEGIN
  SELECT RAISE(ABORT, 'owner_card_binding is immutable');
END;
DROP TRIGGER IF EXISTS contact_projection_owner_binding_insert;
CREATE TRIGGER contact_projection_owner_binding_insert AFTER INSERT ON owner_card_binding WHEN NEW.label_snapshot IS NOT NULL AND NOT EXISTS( SELECT 1 FROM source_identity card JOIN source_identity member ON member.person_id = card.person_id WHERE card.id = NEW.card_identity_id AND member.account_id <> card.account_id)
BEGIN
  UPDATE contact_projection_revision SET revision = revision + 1 WHERE id = 'default';
END;
DROP TRIGGER IF EXISTS contact_projection_owner_binding_label;
CREATE TRIGGER contact_projection_owner_binding_label AFTER UPDATE OF label_snapshot, removed_at ON owner_card_binding WHEN (NEW.label_snapshot IS NOT OLD.label_snapshot OR NEW.removed_at IS NOT OLD.removed_at) AND NOT EXISTS( SELECT 1 FROM source_identity card JOIN source_identity member ON member.person_id = card.person_id WHERE card.id = NEW.card_identity_id AND member.account_id <> card.account_id)
BEGIN
  UPDATE contact_projection_revision SET revision = revision + 1 WHERE id = 'default';
END;
CREATE TABLE IF NOT EXISTS owner_cannot_link_binding (
  id INTEGER PRIMARY KEY,
  a_platform TEXT NOT NULL CHECK(length(a_platform) BETWEEN 1 AND 32),
  a_account_external_id TEXT NOT NULL CHECK(length(a_account_external_id) BETWEEN 1 AND 512),
  a_identity_external_id TEXT NOT NULL CHECK(length(a_identity_external_id) BETWEEN 1 AND 512),
  b_platform TEXT NOT NULL CHECK(length(b_platform) BETWEEN 1 AND 32),
  b_account_external_id TEXT NOT NULL CHECK(length(b_account_external_id) BETWEEN 1 AND 512),
  b_identity_external_id TEXT NOT NULL CHECK(length(b_identity_external_id) BETWEEN 1 AND 512),
  created_at INTEGER NOT NULL CHECK(created_at >= 0),
  CHECK((a_platform, a_account_external_id, a_identity_external_id) < (b_platform, b_account_external_id, b_identity_external_id)),
  UNIQUE (a_platform, a_account_external_id, a_identity_external_id, b_platform, b_account_external_id, b_identity_external_id)
);
CREATE TRIGGER IF NOT EXISTS immutable_owner_cannot_link_binding_update BEFORE UPDATE ON owner_cannot_link_binding
BEGIN
  SELECT RAISE(ABORT, 'owner_cannot_link_binding is immutable');
END;
CREATE TRIGGER IF NOT EXISTS mesh_search_hidden_insert AFTER INSERT ON person_owner_state WHEN NEW.hidden = 1
BEGIN
  UPDATE mesh_search_profile_state SET revision = revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER IF NOT EXISTS mesh_search_hidden_update AFTER UPDATE OF hidden ON person_owner_state WHEN NEW.hidden IS NOT OLD.hidden
BEGIN
  UPDATE mesh_search_profile_state SET revision = revision + 1 WHERE id = 'default';
END;
CREATE TRIGGER IF NOT EXISTS mesh_search_hidden_delete AFTER DELETE ON person_owner_state WHEN OLD.hidden = 1
BEGIN
  UPDATE mesh_search_profile_state SET revision = revision + 1 WHERE id = 'default';
END;
)SQL";

// The roster and current-card lookups of address-book cards.
const std::string_view kAddressBookCardIndexes = R"SQL(CREATE INDEX IF NOT EXISTS address_book_card_roster ON address_book_card(stable_key,account_id);
CREATE INDEX IF NOT EXISTS address_book_card_current ON address_book_card(account_id,observation_state,dedup_key);
)SQL";

// The origin lock of owner notes, owner overrides of card notes, and the
// full-text index of address-book notes with the triggers that keep it.
const std::string_view kAddressBookNoteObjects = R"SQL(CREATE TRIGGER IF NOT EXISTS immutable_person_note_origin BEFORE UPDATE OF origin ON person_note WHEN NEW.origin IS NOT OLD.origin
BEGIN
  SELECT RAISE(ABORT, 'person_note origin is immutable');
END;
CREATE TABLE IF NOT EXISTS address_book_note_override (
  card_id INTEGER PRIMARY KEY REFERENCES address_book_card(id) ON DELETE CASCADE,
  note_public_id TEXT NOT NULL UNIQUE REFERENCES person_note(public_id) ON DELETE CASCADE,
  source_note_digest TEXT NOT NULL CHECK(length(source_note_digest)=64),
  created_at INTEGER NOT NULL CHECK(created_at>=0)
);
CREATE VIRTUAL TABLE IF NOT EXISTS address_book_note_fts USING fts5( note_key UNINDEXED, text, tokenize='unicode61' );
CREATE TRIGGER IF NOT EXISTS address_book_note_fts_card_update AFTER UPDATE OF current_revision_id,observation_state ON address_book_card
BEGIN
  DELETE FROM address_book_note_fts WHERE rowid=NEW.id;
  INSERT INTO address_book_note_fts(rowid,note_key,text) SELECT NEW.id,'source:'||NEW.id,json_extract(r.fields_json,'$.fields.owner_note') FROM address_book_card_revision r WHERE r.id=NEW.current_revision_id AND NEW.observation_state='current' AND json_valid(r.fields_json) AND json_type(r.fields_json,'$.fields.owner_note')='text' AND length(json_extract(r.fields_json,'$.fields.owner_note')) BETWEEN 1 AND 16384;
END;
CREATE TRIGGER IF NOT EXISTS address_book_note_fts_card_delete AFTER DELETE ON address_book_card
BEGIN
  DELETE FROM address_book_note_fts WHERE rowid=OLD.id;
END;
CREATE TRIGGER IF NOT EXISTS address_book_note_fts_owner_revision AFTER INSERT ON person_note_revision WHEN EXISTS(SELECT 1 FROM person_note n WHERE n.id=NEW.note_id AND n.origin='address_book')
BEGIN
  DELETE FROM address_book_note_fts WHERE rowid=-NEW.note_id;
  INSERT INTO address_book_note_fts(rowid,note_key,text) SELECT -n.id,'owner:'||n.public_id,NEW.body FROM person_note n WHERE n.id=NEW.note_id AND n.deleted_at IS NULL AND NEW.action IN('write','restore');
END;
CREATE TRIGGER IF NOT EXISTS address_book_note_fts_owner_delete AFTER DELETE ON person_note WHEN OLD.origin='address_book'
BEGIN
  DELETE FROM address_book_note_fts WHERE rowid=-OLD.id;
END;
)SQL";

// One strategy outcome per action is no longer enforced; outcomes are
// append-only; a new context version advances the context sequence unless it
// is planning progress of a goal.
const std::string_view kStrategyOutcomeAndContextTriggers = R"SQL(DROP INDEX IF EXISTS one_strategy_outcome_per_action;
CREATE INDEX IF NOT EXISTS strategy_outcomes_by_action ON strategy_action_outcome(action_id);
DROP TRIGGER IF EXISTS intelligence_context_advance;
CREATE TRIGGER intelligence_context_advance AFTER INSERT ON intelligence_context_version WHEN NEW.kind != 'goal' OR COALESCE(json_extract(NEW.payload_json,'$.schema_version'),'') NOT IN ('planning-progress.v1')
BEGIN
  UPDATE intelligence_context_state SET seq=seq+1 WHERE id='default';
END;
CREATE TRIGGER IF NOT EXISTS immutable_strategy_action_outcome_update BEFORE UPDATE ON strategy_action_outcome
BEGIN
  SELECT RAISE(ABORT, 'strategy outcome is immutable');
END;
CREATE TRIGGER IF NOT EXISTS immutable_strategy_action_outcome_delete BEFORE DELETE ON strategy_action_outcome
BEGIN
  SELECT RAISE(ABORT, 'strategy outcome is immutable');
END;
)SQL";

// Per-artifact contact occurrence counters and the message ranges of an
// import still pending per chat.
const std::string_view kImportBookkeepingTables = R"SQL(CREATE TABLE IF NOT EXISTS import_contact_counter (
  artifact_id TEXT NOT NULL REFERENCES artifact_blob(id) ON DELETE CASCADE,
  row_digest BLOB NOT NULL,
  next_occurrence INTEGER NOT NULL,
  PRIMARY KEY (artifact_id,row_digest)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS import_pending_range (
  chat_id INTEGER NOT NULL REFERENCES chat(id) ON DELETE CASCADE,
  artifact_id TEXT NOT NULL REFERENCES artifact_blob(id) ON DELETE CASCADE,
  min_message_id INTEGER NOT NULL,
  max_message_id INTEGER NOT NULL,
  min_occurred_at INTEGER,
  max_occurred_at INTEGER,
  PRIMARY KEY (chat_id,artifact_id),
  CHECK(min_message_id<=max_message_id)
);
CREATE INDEX IF NOT EXISTS import_pending_range_by_artifact ON import_pending_range(artifact_id);
)SQL";


// The owner's cannot-link decisions in portable form: both sides as (platform
// of the account, external id of the account, external id of the identity),
// side a the smaller triple. Pairs whose triples are equal say nothing
// portable and are skipped.
const std::string_view kOwnerCannotLinkPortableCopy = R"SQL(INSERT OR IGNORE INTO owner_cannot_link_binding(a_platform,a_account_external_id,a_identity_external_id,b_platform,b_account_external_id,b_identity_external_id,created_at)
SELECT
  CASE WHEN (pa,aa,ia) < (pb,ab,ib) THEN pa ELSE pb END,
  CASE WHEN (pa,aa,ia) < (pb,ab,ib) THEN aa ELSE ab END,
  CASE WHEN (pa,aa,ia) < (pb,ab,ib) THEN ia ELSE ib END,
  CASE WHEN (pa,aa,ia) < (pb,ab,ib) THEN pb ELSE pa END,
  CASE WHEN (pa,aa,ia) < (pb,ab,ib) THEN ab ELSE aa END,
  CASE WHEN (pa,aa,ia) < (pb,ab,ib) THEN ib ELSE ia END,
  max(created_at,0)
FROM (
  SELECT account_a.platform AS pa, account_a.external_id AS aa, identity_a.external_id AS ia,
         account_b.platform AS pb, account_b.external_id AS ab, identity_b.external_id AS ib,
         decision.created_at AS created_at
  FROM cannot_link decision
  JOIN source_identity identity_a ON identity_a.id = decision.identity_a
  JOIN source_account account_a ON account_a.id = identity_a.account_id
  JOIN source_identity identity_b ON identity_b.id = decision.identity_b
  JOIN source_account account_b ON account_b.id = identity_b.account_id
)
WHERE (pa,aa,ia) <> (pb,ab,ib)
ORDER BY 1,2,3,4,5,6)SQL";

const std::string_view kAddressBookObservationStateColumn =
    "TEXT NOT NULL DEFAULT 'not_observed' CHECK(observation_state IN ('current','not_observed'))";
const std::string_view kAddressBookLastObservedAtColumn =
    "INTEGER CHECK(last_observed_at IS NULL OR last_observed_at >= 0)";
const std::string_view kAddressBookLastSeenRunColumn = "TEXT";
const std::string_view kAddressBookSourceModifiedAtColumn = "INTEGER";
const std::string_view kAddressBookSourceModificationCookieColumn =
    "TEXT CHECK(source_modification_cookie IS NULL OR length(source_modification_cookie)=16)";
const std::string_view kAddressBookSourceGroupsDigestColumn =
    "TEXT CHECK(source_groups_digest IS NULL OR length(source_groups_digest)=64)";
const std::string_view kVcardProjectionVersionColumn = "INTEGER NOT NULL DEFAULT 1 CHECK(projection_version IN (1,2))";
const std::string_view kPersonNoteOriginColumn = "TEXT NOT NULL DEFAULT 'owner' CHECK(origin IN ('owner','address_book'))";

// The same 25 regions, in the same order, as the region columns of
// identity_identifier.
const std::string_view kOwnerPhoneRegionColumn =
    "TEXT CHECK(owner_phone_region IS NULL OR owner_phone_region IN ('RU','UA','KZ','US','GB','DE','IL','BY','PL','GE',"
    "'AM','AZ','UZ','KG','MD','AE','TR','ES','FR','IT','NL','PT','CY','TH','ID'))";

}  // namespace velk::graph::schema
