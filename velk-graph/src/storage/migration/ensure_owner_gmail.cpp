// Owner affiliation, labeling, connection map and Gmail classification steps.
// Schema text is a file format: later steps find and replace fragments of
// these CREATE texts, so change them only together with a migration.
#include "velk-graph/src/storage/migration/ensure_owner_gmail.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velk-graph/src/storage/migration/creation_batches_backup.h"
#include "velk-graph/src/storage/migration/message_ids.h"
#include "velk-graph/src/storage/migration/schema_probes.h"

namespace velk::graph::schema {

// Triggers carry IF NOT EXISTS so that the batches can run again on a file
// that has them; the engine stores the text without it.
const std::string_view kOwnerAffiliationBatch = R"SQL(CREATE TABLE IF NOT EXISTS owner_affiliation (
  id INTEGER PRIMARY KEY,
  public_id TEXT NOT NULL UNIQUE CHECK(length(public_id) BETWEEN 1 AND 64),
  org_label TEXT NOT NULL CHECK(length(org_label) BETWEEN 1 AND 160),
  org_key TEXT NOT NULL CHECK(length(org_key) BETWEEN 1 AND 512),
  org_key_version TEXT NOT NULL CHECK(org_key_version = 'org-key-v1'),
  role TEXT CHECK(role IS NULL OR length(role) BETWEEN 1 AND 160),
  kind TEXT NOT NULL CHECK(kind IN ('employment','founder','board','advisor','investor','education','community')),
  started_on TEXT CHECK(started_on IS NULL OR (started_on GLOB '[0-9][0-9][0-9][0-9]' AND CAST(started_on AS INTEGER) BETWEEN 1 AND 9999) OR (started_on GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]' AND CAST(substr(started_on,1,4) AS INTEGER) BETWEEN 1 AND 9999 AND substr(started_on,6,2) BETWEEN '01' AND '12')),
  ended_on TEXT CHECK(ended_on IS NULL OR (ended_on GLOB '[0-9][0-9][0-9][0-9]' AND CAST(ended_on AS INTEGER) BETWEEN 1 AND 9999) OR (ended_on GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]' AND CAST(substr(ended_on,1,4) AS INTEGER) BETWEEN 1 AND 9999 AND substr(ended_on,6,2) BETWEEN '01' AND '12')),
  status TEXT NOT NULL CHECK(status IN ('confirmed','rejected')),
  source TEXT NOT NULL CHECK(source IN ('owner_settings','linkedin_import')),
  proposal_id TEXT CHECK(proposal_id IS NULL OR length(proposal_id) BETWEEN 1 AND 128),
  created_at INTEGER NOT NULL CHECK(typeof(created_at)='integer' AND created_at >= 0),
  updated_at INTEGER NOT NULL CHECK(typeof(updated_at)='integer' AND updated_at >= created_at),
  CHECK(started_on IS NULL OR ended_on IS NULL OR substr(ended_on,1,4) >= substr(started_on,1,4)),
  CHECK(started_on IS NULL OR ended_on IS NULL OR length(started_on)=4 OR length(ended_on)=4 OR ended_on >= started_on)
);
CREATE INDEX IF NOT EXISTS owner_affiliation_by_org ON owner_affiliation(status,org_key);
CREATE INDEX IF NOT EXISTS owner_affiliation_by_kind ON owner_affiliation(status,kind);
CREATE TRIGGER IF NOT EXISTS owner_affiliation_limit BEFORE INSERT ON owner_affiliation WHEN (SELECT COUNT(*) FROM owner_affiliation) >= 200
BEGIN
  SELECT RAISE(ABORT, 'owner affiliation limit');
END;
CREATE TABLE IF NOT EXISTS owner_topic (
  id INTEGER PRIMARY KEY,
  public_id TEXT NOT NULL UNIQUE CHECK(length(public_id) BETWEEN 1 AND 64),
  kind TEXT NOT NULL CHECK(kind IN ('expertise','interest','ask')),
  label TEXT NOT NULL CHECK(length(label) BETWEEN 1 AND 120),
  normalized TEXT NOT NULL CHECK(length(normalized) BETWEEN 1 AND 512),
  weight TEXT NOT NULL CHECK(weight IN ('primary','secondary')),
  status TEXT NOT NULL CHECK(status IN ('confirmed','rejected','closed')),
  source TEXT NOT NULL CHECK(source IN ('owner_settings','linkedin_skill','linkedin_profile','twitter_personalization')),
  expires_at INTEGER CHECK(expires_at IS NULL OR (kind='ask' AND typeof(expires_at)='integer' AND expires_at >= 0)),
  proposal_id TEXT CHECK(proposal_id IS NULL OR length(proposal_id) BETWEEN 1 AND 128),
  created_at INTEGER NOT NULL CHECK(typeof(created_at)='integer' AND created_at >= 0),
  updated_at INTEGER NOT NULL CHECK(typeof(updated_at)='integer' AND updated_at >= created_at),
  UNIQUE (kind,normalized)
);
CREATE INDEX IF NOT EXISTS owner_topic_by_status ON owner_topic(status,kind,expires_at);
CREATE TRIGGER IF NOT EXISTS owner_topic_limit BEFORE INSERT ON owner_topic WHEN (SELECT COUNT(*) FROM owner_topic) >= 300
BEGIN
  SELECT RAISE(ABORT, 'owner topic limit');
END;
CREATE TABLE IF NOT EXISTS owner_proposal_decision (
  proposal_id TEXT NOT NULL PRIMARY KEY CHECK(length(proposal_id) BETWEEN 1 AND 128),
  target TEXT NOT NULL CHECK(target IN ('card_field','affiliation','topic','identity_link')),
  decision TEXT NOT NULL CHECK(decision IN ('accepted','rejected')),
  decided_at INTEGER NOT NULL CHECK(typeof(decided_at)='integer' AND decided_at >= 0)
);
CREATE TABLE IF NOT EXISTS labeling_selected_slot (
  id INTEGER PRIMARY KEY,
  session_id TEXT NOT NULL CHECK(length(session_id)=36 AND length(replace(session_id,'-',''))=32 AND session_id NOT GLOB '*[^0-9a-f-]*' AND substr(session_id,9,1)='-' AND substr(session_id,14,1)='-' AND substr(session_id,19,1)='-' AND substr(session_id,24,1)='-'),
  slot_index INTEGER NOT NULL CHECK(typeof(slot_index)='integer' AND slot_index BETWEEN 1 AND 20),
  card_identity_id INTEGER REFERENCES source_identity(id) ON DELETE SET NULL,
  selected_at INTEGER NOT NULL CHECK(typeof(selected_at)='integer' AND selected_at>=0),
  seed_hex TEXT NOT NULL CHECK(length(seed_hex)=64 AND seed_hex NOT GLOB '*[^0-9a-f]*'),
  design_version TEXT NOT NULL CHECK(design_version='proportional-srswor.v1'),
  frame_population INTEGER NOT NULL CHECK(typeof(frame_population)='integer' AND frame_population>0),
  residual_population INTEGER NOT NULL CHECK(typeof(residual_population)='integer' AND residual_population>=0),
  residual_cell_counts_json TEXT NOT NULL CHECK(length(CAST(residual_cell_counts_json AS BLOB))<=1048576 AND json_valid(residual_cell_counts_json) AND json_type(residual_cell_counts_json)='array' AND json_array_length(residual_cell_counts_json)=132),
  priority_count INTEGER NOT NULL CHECK(typeof(priority_count)='integer' AND priority_count BETWEEN 0 AND 16),
  explore_count INTEGER NOT NULL CHECK(typeof(explore_count)='integer' AND explore_count BETWEEN 0 AND 20),
  stratum TEXT NOT NULL CHECK(stratum IN ('priority','explore')),
  cell TEXT NOT NULL CHECK(length(cell) BETWEEN 1 AND 64 AND substr(cell,1,instr(cell,':')-1) IN ('direct','group_interacted','group_co_member','observed') AND substr(cell,instr(cell,':')+1,instr(substr(cell,instr(cell,':')+1),':')-1) IN ('telegram','linkedin','facebook','twitter','gmail','whatsapp','vcard','apple','manual','mixed','unknown') AND substr(substr(cell,instr(cell,':')+1),instr(substr(cell,instr(cell,':')+1),':')+1) IN ('recent','old','unknown')),
  inclusion_probability REAL NOT NULL CHECK(typeof(inclusion_probability) IN ('real','integer') AND inclusion_probability>0 AND inclusion_probability<=1),
  invalidated_at INTEGER CHECK(invalidated_at IS NULL OR (typeof(invalidated_at)='integer' AND invalidated_at>=selected_at)),
  invalidation_reason TEXT CHECK(invalidation_reason IS NULL OR invalidation_reason IN ('merged','split','hidden','frame_changed')),
  CHECK((invalidated_at IS NULL)=(invalidation_reason IS NULL)),
  CHECK(card_identity_id IS NOT NULL OR invalidated_at IS NOT NULL),
  CHECK(frame_population-residual_population=priority_count AND residual_population<=frame_population),
  CHECK(priority_count+explore_count=min(20,frame_population) AND explore_count<=residual_population),
  CHECK(slot_index<=priority_count+explore_count),
  CHECK((stratum='priority' AND inclusion_probability=1) OR (stratum='explore' AND residual_population>0 AND inclusion_probability=CAST(explore_count AS REAL)/residual_population)),
  UNIQUE (session_id,slot_index),
  UNIQUE (session_id,card_identity_id)
);
CREATE INDEX IF NOT EXISTS labeling_selected_slot_by_card ON labeling_selected_slot(card_identity_id,session_id);
CREATE INDEX IF NOT EXISTS labeling_selected_session_recent ON labeling_selected_slot(selected_at DESC,id DESC) WHERE slot_index=1;
CREATE TRIGGER IF NOT EXISTS labeling_selected_slot_admission BEFORE INSERT ON labeling_selected_slot WHEN EXISTS(SELECT 1 FROM json_each(NEW.residual_cell_counts_json) WHERE type!='integer' OR typeof(value)!='integer' OR value<0) OR (SELECT sum(value) FROM json_each(NEW.residual_cell_counts_json))!=NEW.residual_population OR EXISTS(SELECT 1 FROM labeling_selected_slot s WHERE s.session_id=NEW.session_id AND NOT (s.selected_at IS NEW.selected_at AND s.seed_hex IS NEW.seed_hex AND s.design_version IS NEW.design_version AND s.frame_population IS NEW.frame_population AND s.residual_population IS NEW.residual_population AND s.residual_cell_counts_json IS NEW.residual_cell_counts_json AND s.priority_count IS NEW.priority_count AND s.explore_count IS NEW.explore_count AND s.invalidated_at IS NEW.invalidated_at AND s.invalidation_reason IS NEW.invalidation_reason))
BEGIN
  SELECT RAISE(ABORT, 'invalid labeling cohort');
END;
CREATE TRIGGER IF NOT EXISTS immutable_labeling_selected_slot_update BEFORE UPDATE ON labeling_selected_slot WHEN NOT (((OLD.invalidated_at IS NULL AND NEW.invalidated_at IS NOT NULL AND OLD.card_identity_id IS NEW.card_identity_id) OR (OLD.invalidated_at IS NOT NULL AND OLD.invalidated_at IS NEW.invalidated_at AND OLD.invalidation_reason IS NEW.invalidation_reason AND OLD.card_identity_id IS NOT NULL AND NEW.card_identity_id IS NULL AND NOT EXISTS(SELECT 1 FROM source_identity WHERE id=OLD.card_identity_id))) AND OLD.id IS NEW.id AND OLD.session_id IS NEW.session_id AND OLD.slot_index IS NEW.slot_index AND OLD.selected_at IS NEW.selected_at AND OLD.seed_hex IS NEW.seed_hex AND OLD.design_version IS NEW.design_version AND OLD.frame_population IS NEW.frame_population AND OLD.residual_population IS NEW.residual_population AND OLD.residual_cell_counts_json IS NEW.residual_cell_counts_json AND OLD.priority_count IS NEW.priority_count AND OLD.explore_count IS NEW.explore_count AND OLD.stratum IS NEW.stratum AND OLD.cell IS NEW.cell AND OLD.inclusion_probability IS NEW.inclusion_probability)
BEGIN
  SELECT RAISE(ABORT, 'labeling slot is immutable');
END;
CREATE TRIGGER IF NOT EXISTS immutable_labeling_selected_slot_delete BEFORE DELETE ON labeling_selected_slot
BEGIN
  SELECT RAISE(ABORT, 'labeling slot is immutable');
END;
CREATE TABLE IF NOT EXISTS labeling_exposure (
  id INTEGER PRIMARY KEY,
  card_identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  shown_at INTEGER NOT NULL CHECK(typeof(shown_at)='integer' AND shown_at >= 0),
  session_id TEXT NOT NULL CHECK(length(session_id) BETWEEN 1 AND 64),
  stratum TEXT NOT NULL CHECK(stratum IN ('priority','explore')),
  cell TEXT NOT NULL CHECK(length(cell) BETWEEN 1 AND 64 AND substr(cell,1,instr(cell,':')-1) IN ('direct','group_interacted','group_co_member','observed') AND substr(cell,instr(cell,':')+1,instr(substr(cell,instr(cell,':')+1),':')-1) IN ('telegram','linkedin','facebook','twitter','gmail','whatsapp','vcard','apple','manual','mixed','unknown') AND substr(substr(cell,instr(cell,':')+1),instr(substr(cell,instr(cell,':')+1),':')+1) IN ('recent','old','unknown')),
  inclusion_probability REAL NOT NULL CHECK(typeof(inclusion_probability) IN ('real','integer') AND inclusion_probability > 0 AND inclusion_probability <= 1),
  queue_version TEXT NOT NULL CHECK(length(queue_version) BETWEEN 1 AND 64)
);
CREATE INDEX IF NOT EXISTS labeling_exposure_by_card ON labeling_exposure(card_identity_id,shown_at);
CREATE INDEX IF NOT EXISTS labeling_exposure_by_time ON labeling_exposure(shown_at);
CREATE TABLE IF NOT EXISTS goal_candidate_judgement (
  id INTEGER PRIMARY KEY,
  public_id TEXT NOT NULL UNIQUE CHECK(length(public_id) BETWEEN 1 AND 64),
  goal_id TEXT NOT NULL CHECK(length(goal_id) BETWEEN 1 AND 128),
  plan_revision_ref TEXT CHECK(plan_revision_ref IS NULL OR length(plan_revision_ref) BETWEEN 1 AND 128),
  card_identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  judgement TEXT NOT NULL CHECK(judgement IN ('useful','not_useful','unsure')),
  reason_code TEXT CHECK(reason_code IS NULL OR reason_code IN ('wrong_role','no_relationship','not_relevant','already_contacted','other')),
  candidate_rank INTEGER CHECK(candidate_rank IS NULL OR (typeof(candidate_rank)='integer' AND candidate_rank BETWEEN 1 AND 10000)),
  strategy_version TEXT NOT NULL CHECK(length(strategy_version) BETWEEN 1 AND 64),
  created_at INTEGER NOT NULL CHECK(typeof(created_at)='integer' AND created_at >= 0),
  CHECK(reason_code IS NULL OR judgement='not_useful')
);
CREATE INDEX IF NOT EXISTS goal_candidate_judgement_by_card ON goal_candidate_judgement(card_identity_id,created_at);
CREATE INDEX IF NOT EXISTS goal_candidate_judgement_by_goal ON goal_candidate_judgement(goal_id,created_at);
CREATE TRIGGER IF NOT EXISTS labeling_exposure_manual_card BEFORE INSERT ON labeling_exposure WHEN NOT EXISTS(SELECT 1 FROM source_identity i JOIN source_account a ON a.id=i.account_id WHERE i.id=NEW.card_identity_id AND a.platform='manual' AND i.is_owner=0)
BEGIN
  SELECT RAISE(ABORT, 'manual contact card required');
END;
CREATE TRIGGER IF NOT EXISTS goal_candidate_judgement_manual_card BEFORE INSERT ON goal_candidate_judgement WHEN NOT EXISTS(SELECT 1 FROM source_identity i JOIN source_account a ON a.id=i.account_id WHERE i.id=NEW.card_identity_id AND a.platform='manual' AND i.is_owner=0)
BEGIN
  SELECT RAISE(ABORT, 'manual contact card required');
END;
CREATE TRIGGER IF NOT EXISTS immutable_labeling_exposure_update BEFORE UPDATE ON labeling_exposure
BEGIN
  SELECT RAISE(ABORT, 'labeling exposure is immutable');
END;
CREATE TRIGGER IF NOT EXISTS immutable_labeling_exposure_delete BEFORE DELETE ON labeling_exposure WHEN EXISTS(SELECT 1 FROM source_identity WHERE id=OLD.card_identity_id)
BEGIN
  SELECT RAISE(ABORT, 'labeling exposure is immutable');
END;
CREATE TRIGGER IF NOT EXISTS immutable_goal_candidate_judgement_update BEFORE UPDATE ON goal_candidate_judgement
BEGIN
  SELECT RAISE(ABORT, 'goal candidate judgement is immutable');
END;
CREATE TRIGGER IF NOT EXISTS immutable_goal_candidate_judgement_delete BEFORE DELETE ON goal_candidate_judgement WHEN EXISTS(SELECT 1 FROM source_identity WHERE id=OLD.card_identity_id)
BEGIN
  SELECT RAISE(ABORT, 'goal candidate judgement is immutable');
END;
CREATE INDEX IF NOT EXISTS idx_person_fact_owner_shared_current ON person_fact(person_id) WHERE extractor='k0.owner_shared_affiliation@1' AND status IN('confirmed','inferred');
CREATE INDEX IF NOT EXISTS idx_person_profile_card_version ON person_profile(card_version,person_id);
CREATE INDEX IF NOT EXISTS source_artifact_owner_share_recent ON source_artifact_row(artifact_id,subject_identity_id,occurred_at DESC,id DESC) WHERE semantic_kind='owner_share';
CREATE TRIGGER IF NOT EXISTS labeling_selected_slot_manual_card BEFORE INSERT ON labeling_selected_slot WHEN NOT EXISTS(SELECT 1 FROM source_identity i JOIN source_account a ON a.id=i.account_id WHERE i.id=NEW.card_identity_id AND a.platform='manual' AND i.is_owner=0)
BEGIN
  SELECT RAISE(ABORT, 'manual contact card required');
END;
)SQL";

const std::string_view kLabelingExposureLinkBatch = R"SQL(CREATE UNIQUE INDEX IF NOT EXISTS labeling_exposure_by_selected_slot ON labeling_exposure(selected_slot_id);
CREATE INDEX IF NOT EXISTS owner_label_event_by_exposure ON owner_label_event(labeling_exposure_id,axis,created_at,id);
CREATE INDEX IF NOT EXISTS owner_rating_event_by_exposure ON owner_rating_event(labeling_exposure_id,dimension,created_at,id);
CREATE TRIGGER IF NOT EXISTS labeling_exposure_selected_slot BEFORE INSERT ON labeling_exposure WHEN NEW.selected_slot_id IS NOT NULL AND NOT EXISTS(SELECT 1 FROM labeling_selected_slot s WHERE s.id=NEW.selected_slot_id AND s.card_identity_id=NEW.card_identity_id AND s.session_id=NEW.session_id AND s.stratum=NEW.stratum AND s.cell=NEW.cell AND s.inclusion_probability=NEW.inclusion_probability AND NEW.shown_at>=s.selected_at AND NEW.queue_version=s.design_version)
BEGIN
  SELECT RAISE(ABORT, 'invalid selected exposure');
END;
CREATE TRIGGER IF NOT EXISTS owner_label_event_exposure BEFORE INSERT ON owner_label_event WHEN NEW.labeling_exposure_id IS NOT NULL AND NOT (NEW.origin='labeling' AND EXISTS(SELECT 1 FROM labeling_exposure e WHERE e.id=NEW.labeling_exposure_id AND e.card_identity_id=NEW.card_identity_id AND NEW.created_at>=e.shown_at))
BEGIN
  SELECT RAISE(ABORT, 'invalid labeling answer');
END;
CREATE TRIGGER IF NOT EXISTS owner_rating_event_exposure BEFORE INSERT ON owner_rating_event WHEN NEW.labeling_exposure_id IS NOT NULL AND NOT (NEW.origin='labeling' AND EXISTS(SELECT 1 FROM labeling_exposure e WHERE e.id=NEW.labeling_exposure_id AND e.card_identity_id=NEW.card_identity_id AND NEW.created_at>=e.shown_at))
BEGIN
  SELECT RAISE(ABORT, 'invalid labeling answer');
END;
)SQL";

const std::string_view kOwnerIdentifierRebuildBatch = R"SQL(CREATE TABLE owner_identifier_new (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL CHECK(kind IN ('email','phone')),
  normalized_value TEXT NOT NULL CHECK(length(normalized_value) BETWEEN 3 AND 512),
  display_value TEXT NOT NULL CHECK(length(display_value) BETWEEN 1 AND 512),
  status TEXT NOT NULL CHECK(status IN ('confirmed','rejected')),
  source TEXT NOT NULL CHECK(source IN ('owner_settings','gmail_alias_prompt','gmail_import','linkedin_import')),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  UNIQUE (kind,normalized_value)
);
INSERT INTO owner_identifier_new SELECT * FROM owner_identifier;
DROP TABLE owner_identifier;
ALTER TABLE owner_identifier_new RENAME TO owner_identifier;
)SQL";

const std::string_view kConnectionMapBatch = R"SQL(CREATE INDEX IF NOT EXISTS person_fact_place ON person_fact(kind, normalized) WHERE kind IN ('postal_city','postal_country','city','location');
CREATE INDEX IF NOT EXISTS person_group_aggregate_by_chat_weight ON person_group_aggregate(platform, chat_external_id, message_count DESC, person_id);
CREATE TABLE IF NOT EXISTS connection_map_node_position (
  scope TEXT NOT NULL CHECK(scope IN ('map')),
  node_ref TEXT NOT NULL,
  x INTEGER NOT NULL,
  y INTEGER NOT NULL,
  PRIMARY KEY (scope, node_ref)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS connection_map_layout_revision (
  scope TEXT PRIMARY KEY CHECK(scope IN ('map')),
  revision INTEGER NOT NULL
);
)SQL";

const std::string_view kGmailClassificationBatch = R"SQL(CREATE TABLE IF NOT EXISTS gmail_mail_attachment (
  revision_id INTEGER NOT NULL REFERENCES gmail_mail_revision(id) ON DELETE CASCADE,
  position INTEGER NOT NULL CHECK(position BETWEEN 0 AND 255),
  filename TEXT CHECK(filename IS NULL OR length(CAST(filename AS BLOB)) BETWEEN 1 AND 1024),
  mime TEXT NOT NULL CHECK(length(CAST(mime AS BLOB)) <= 512),
  size_bytes INTEGER NOT NULL CHECK(size_bytes >= 0),
  inline INTEGER NOT NULL CHECK(inline IN (0,1)),
  PRIMARY KEY (revision_id,position)
);
CREATE TABLE IF NOT EXISTS gmail_mail_classification (
  revision_id INTEGER PRIMARY KEY REFERENCES gmail_mail_revision(id) ON DELETE CASCADE,
  classifier_version INTEGER NOT NULL CHECK(classifier_version > 0),
  basis TEXT NOT NULL CHECK(basis IN ('parsed','stored')),
  category TEXT NOT NULL CHECK(category IN ('personal','professional','transactional', 'newsletter','notification','social','forum','calendar','promotions','spam_trash')),
  retained_class TEXT NOT NULL CHECK(retained_class IN ('personal','review','technical')),
  reasons_json TEXT NOT NULL CHECK(json_valid(reasons_json) AND json_type(reasons_json) = 'array'),
  signals_json TEXT NOT NULL CHECK(json_valid(signals_json) AND json_type(signals_json) = 'array'),
  computed_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS gmail_correspondent_class (
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  identifier_id INTEGER NOT NULL REFERENCES identifier(id) ON DELETE CASCADE,
  class TEXT NOT NULL CHECK(class IN ('person','organization','service','list')),
  reasons_json TEXT NOT NULL CHECK(json_valid(reasons_json) AND json_type(reasons_json) = 'array'),
  signals_json TEXT NOT NULL CHECK(json_valid(signals_json) AND json_type(signals_json) = 'array'),
  classifier_version INTEGER NOT NULL CHECK(classifier_version > 0),
  computed_at INTEGER NOT NULL,
  PRIMARY KEY (account_id,identifier_id)
);
CREATE INDEX IF NOT EXISTS gmail_correspondent_class_identifier ON gmail_correspondent_class(identifier_id);
CREATE TABLE IF NOT EXISTS gmail_mail_owner_override (
  account_external_id TEXT NOT NULL CHECK(length(CAST(account_external_id AS BLOB)) BETWEEN 3 AND 512),
  stable_key TEXT NOT NULL CHECK(length(stable_key) = 64),
  verdict TEXT NOT NULL CHECK(verdict IN ('personal','professional','not_personal')),
  decided_at INTEGER NOT NULL,
  PRIMARY KEY (account_external_id,stable_key)
);
CREATE TABLE IF NOT EXISTS gmail_correspondent_override (
  account_external_id TEXT NOT NULL CHECK(account_external_id = '*' OR length(CAST(account_external_id AS BLOB)) BETWEEN 3 AND 512),
  normalized_address TEXT NOT NULL CHECK(length(CAST(normalized_address AS BLOB)) BETWEEN 3 AND 512),
  verdict TEXT NOT NULL CHECK(verdict IN ('person','service','personal','professional','not_personal')),
  decided_at INTEGER NOT NULL,
  PRIMARY KEY (account_external_id,normalized_address)
);
CREATE INDEX IF NOT EXISTS gmail_mail_by_time ON gmail_mail(occurred_at, id);
CREATE INDEX IF NOT EXISTS gmail_mail_message_id ON gmail_mail(account_id,message_id) WHERE message_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS gmail_revision_in_reply_to ON gmail_mail_revision(in_reply_to) WHERE in_reply_to IS NOT NULL;
)SQL";

const std::string_view kOwnerProfileConsentColumn =
    "ALTER TABLE agent_access_consent ADD COLUMN owner_profile INTEGER NOT NULL DEFAULT 0 CHECK(owner_profile IN "
    "(0,1) AND (owner_profile=0 OR version>=2));";

const std::string_view kOwnerIdentifiersConsentColumn =
    "ALTER TABLE agent_access_consent ADD COLUMN owner_identifiers INTEGER NOT NULL DEFAULT 0 "
    "CHECK(owner_identifiers IN (0,1) AND (owner_identifiers=0 OR owner_profile=1));";

const std::string_view kShareConnectionMapColumn =
    "ALTER TABLE agent_access_consent ADD COLUMN share_connection_map INTEGER NOT NULL DEFAULT 0 "
    "CHECK(share_connection_map IN (0, 1));";

namespace {

// Links from labeling answers to the exposure that asked them.
constexpr AddedColumn kExposureLinks[] = {
    {"labeling_exposure", "selected_slot_id",
     "ALTER TABLE labeling_exposure ADD COLUMN selected_slot_id INTEGER REFERENCES labeling_selected_slot(id);"},
    {"owner_label_event", "labeling_exposure_id",
     "ALTER TABLE owner_label_event ADD COLUMN labeling_exposure_id INTEGER REFERENCES labeling_exposure(id);"},
    {"owner_rating_event", "labeling_exposure_id",
     "ALTER TABLE owner_rating_event ADD COLUMN labeling_exposure_id INTEGER REFERENCES labeling_exposure(id);"},
};

constexpr AddedColumn kInReplyTo{
    "gmail_mail_revision", "in_reply_to",
    "ALTER TABLE gmail_mail_revision ADD COLUMN in_reply_to TEXT CHECK(in_reply_to IS NULL OR "
    "length(CAST(in_reply_to AS BLOB)) BETWEEN 3 AND 1000)"};
constexpr AddedColumn kReferencesJson{
    "gmail_mail_revision", "references_json",
    "ALTER TABLE gmail_mail_revision ADD COLUMN references_json TEXT CHECK(references_json IS NULL OR "
    "(json_valid(references_json) AND json_type(references_json) = 'array' AND json_array_length(references_json) "
    "BETWEEN 1 AND 100))"};
constexpr AddedColumn kDateSource{
    "gmail_mail_revision", "date_source",
    "ALTER TABLE gmail_mail_revision ADD COLUMN date_source TEXT CHECK(date_source IS NULL OR date_source IN "
    "('header','envelope'))"};
constexpr AddedColumn kPlainTextFlow{
    "gmail_mail_revision", "plain_text_flow",
    "ALTER TABLE gmail_mail_revision ADD COLUMN plain_text_flow INTEGER CHECK(plain_text_flow IN(0,1,2))"};
constexpr AddedColumn kHtmlTextFallback{
    "gmail_mail_revision", "html_text_fallback",
    "ALTER TABLE gmail_mail_revision ADD COLUMN html_text_fallback INTEGER CHECK(html_text_fallback IN (0,1))"};
constexpr AddedColumn kBasisRevisionId{
    "gmail_correspondent_class", "basis_revision_id",
    "ALTER TABLE gmail_correspondent_class ADD COLUMN basis_revision_id INTEGER NOT NULL DEFAULT 0 "
    "CHECK(basis_revision_id >= 0)"};

constexpr std::string_view kClassificationTableCount =
    "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN ('gmail_mail_attachment',"
    "'gmail_mail_classification','gmail_correspondent_class','gmail_mail_owner_override',"
    "'gmail_correspondent_override')";
constexpr std::int64_t kClassificationTables = 5;

constexpr std::string_view kHeaderDateSource =
    "UPDATE gmail_mail_revision SET date_source='header' WHERE occurred_at IS NOT NULL AND date_source IS NULL";
constexpr std::string_view kRevisionHeaderPage =
    "SELECT id,headers_json FROM gmail_mail_revision WHERE id > ?1 ORDER BY id LIMIT ?2";
constexpr std::int64_t kRevisionPageSize = 1000;
constexpr std::string_view kThreadingUpdate =
    "UPDATE gmail_mail_revision SET in_reply_to=?1,references_json=?2 WHERE id=?3 AND in_reply_to IS NULL AND "
    "references_json IS NULL";

// The stored CREATE text of `owner_identifier`; nothing when the table is
// absent. The statement is finished before this returns, so the caller may
// drop the table.
StoreResult<std::optional<std::string>> owner_identifier_definition(Connection& connection) {
  auto stmt = connection.cached("SELECT sql FROM sqlite_master WHERE type='table' AND name='owner_identifier'");
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>{};
  return stmt->column_text(0);
}

struct RevisionHeaders {
  std::int64_t id = 0;
  std::string headers_json;
};

// One page of revisions after `after_id`, read completely before any of them
// is written.
StoreResult<std::vector<RevisionHeaders>> revision_page(Connection& connection, std::int64_t after_id) {
  auto stmt = connection.cached(kRevisionHeaderPage);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(after_id, kRevisionPageSize); !b) return fail(b.error());
  std::vector<RevisionHeaders> page;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    page.push_back({stmt->column_int64(0), stmt->column_text_or_empty(1)});
  }
  return page;
}

}  // namespace

StoreResult<bool> ensure_owner_affiliation_tables(Connection& connection) {
  if (auto s = connection.exec(kOwnerAffiliationBatch); !s) return fail(s.error());
  for (const auto& link : kExposureLinks) {
    if (auto added = add_column_when_missing(connection, link); !added) return fail(added.error());
  }
  if (auto s = connection.exec(kLabelingExposureLinkBatch); !s) return fail(s.error());
  for (const auto& consent : {AddedColumn{"agent_access_consent", "owner_profile", kOwnerProfileConsentColumn},
                              AddedColumn{"agent_access_consent", "owner_identifiers",
                                          kOwnerIdentifiersConsentColumn}}) {
    if (auto added = add_column_when_missing(connection, consent); !added) return fail(added.error());
  }
  auto definition = owner_identifier_definition(connection);
  if (!definition) return fail(definition.error());
  if (!*definition || (*definition)->find("'linkedin_import'") != std::string::npos) return false;
  if (auto s = connection.exec(kOwnerIdentifierRebuildBatch); !s) return fail(s.error());
  return true;
}

StoreStatus ensure_connection_map_tables(Connection& connection) {
  if (auto s = connection.exec(kConnectionMapBatch); !s) return s;
  auto added = add_column_when_missing(connection, {"agent_access_consent", "share_connection_map",
                                                    kShareConnectionMapColumn});
  if (!added) return fail(added.error());
  return {};
}

StoreResult<bool> ensure_gmail_classification(Connection& connection) {
  auto tables_before = connection.query_int64(kClassificationTableCount);
  if (!tables_before) return fail(tables_before.error());

  auto in_reply_to_added = add_column_when_missing(connection, kInReplyTo);
  if (!in_reply_to_added) return fail(in_reply_to_added.error());
  for (const auto* column : {&kReferencesJson, &kDateSource}) {
    if (auto added = add_column_when_missing(connection, *column); !added) return fail(added.error());
  }
  auto plain_text_flow_added = add_column_when_missing(connection, kPlainTextFlow);
  if (!plain_text_flow_added) return fail(plain_text_flow_added.error());
  if (auto added = add_column_when_missing(connection, kHtmlTextFallback); !added) return fail(added.error());

  if (auto s = connection.exec(kGmailClassificationBatch); !s) return fail(s.error());
  if (auto added = add_column_when_missing(connection, kBasisRevisionId); !added) return fail(added.error());
  auto projection = table_exists(connection, "contact_projection");
  if (!projection) return fail(projection.error());
  if (*projection) {
    auto added = add_column_when_missing(connection, {"contact_projection", "is_service",
                                                      kContactProjectionServiceColumn});
    if (!added) return fail(added.error());
  }

  if (*in_reply_to_added) {
    if (auto s = backfill_mail_threading(connection); !s) return fail(s.error());
    return true;
  }
  return *plain_text_flow_added || *tables_before != kClassificationTables;
}

StoreStatus backfill_mail_threading(Connection& connection) {
  if (auto s = connection.execute(kHeaderDateSource); !s) return s;
  std::int64_t after_id = 0;
  for (;;) {
    auto page = revision_page(connection, after_id);
    if (!page) return fail(page.error());
    if (page->empty()) return {};
    for (const auto& revision : *page) {
      const auto headers = parse_header_pairs(revision.headers_json);
      const auto thread = derive_thread_headers(headers);
      if (!thread.in_reply_to && thread.references.empty()) continue;
      if (auto s = connection.execute(kThreadingUpdate, thread.in_reply_to, references_to_json(thread.references),
                                      revision.id);
          !s) {
        return s;
      }
    }
    after_id = page->back().id;
  }
}

}  // namespace velk::graph::schema
