// Schema text: a file format; change only with a migration. Upgraded files
// and new ones must end with the same stored texts, and later steps find
// and replace fragments of them.
#include "velk-graph/src/storage/migration/version_steps_250_254.h"

namespace velk::graph::schema {

// Partial indexes over the profile fields the context claims read.
const std::string_view kContextClaimTablesBatch1 = R"SQL(CREATE INDEX account_observation_profile_bio ON account_observation(id) WHERE field='bio' AND scope='' AND event='observed';
CREATE INDEX identity_attribute_profile_field ON identity_attribute_observation(id) WHERE field IN ('headline','bio') AND provenance<>'owner';
CREATE INDEX source_artifact_owner_profile ON source_artifact_row(id) WHERE semantic_kind='owner_profile';
)SQL";

// Sets `commitment` aside for its rebuild.
const std::string_view kContextClaimTablesBatch2 = R"SQL(DROP INDEX commitment_by_subject;
DROP INDEX commitment_open_by_due;
DROP INDEX commitment_context_source;
DROP INDEX commitment_exact_group;
ALTER TABLE commitment RENAME TO commitment_253;
)SQL";

// The span and group-digest columns of the rebuilt `commitment`, every row
// but intro claims copied back by position, and two of its indexes.
const std::string_view kContextClaimTablesBatch3 = R"SQL(ALTER TABLE commitment ADD COLUMN source_byte_start INTEGER CHECK(source_byte_start IS NULL OR source_byte_start>=0);
ALTER TABLE commitment ADD COLUMN source_byte_end INTEGER CHECK((source_byte_start IS NULL AND source_byte_end IS NULL) OR (source_byte_start IS NOT NULL AND source_byte_end>source_byte_start));
ALTER TABLE commitment ADD COLUMN source_group_sha256 TEXT CHECK(source_group_sha256 IS NULL OR length(source_group_sha256)=64);
INSERT INTO commitment SELECT * FROM commitment_253 WHERE source_kind<>'intro_claim';
DROP TABLE commitment_253;
CREATE INDEX commitment_context_source ON commitment(source_kind,id);
CREATE INDEX commitment_exact_group ON commitment(source_group_sha256,source_kind,commitment_key);
)SQL";

// The other two indexes of `commitment`.
const std::string_view kContextClaimTablesBatch4 = R"SQL(CREATE INDEX commitment_by_subject ON commitment(subject_identity_id, status);
CREATE INDEX commitment_open_by_due ON commitment(status, due_at, occurred_at);
)SQL";

// The knowledge categories an agent may see (four bits).
const std::string_view kContextClaimTablesBatch5 = R"SQL(ALTER TABLE workspace_agent_state ADD COLUMN knowledge_categories INTEGER NOT NULL DEFAULT 0 CHECK(knowledge_categories BETWEEN 0 AND 15);
)SQL";

// The band consent of context memory, owner launch limits of job inputs and
// the completions of version-2 windows.
const std::string_view kContextClaimTablesBatch6 = R"SQL(CREATE TABLE settings_context_memory_band_consent (
  id TEXT NOT NULL PRIMARY KEY CHECK(id='default'),
  band INTEGER CHECK(band BETWEEN 0 AND 4),
  origin TEXT NOT NULL CHECK(origin IN ('velk_cloud_preset','data_settings')),
  revision INTEGER NOT NULL CHECK(revision>0),
  scope TEXT NOT NULL DEFAULT 'personal' CHECK(scope IN ('personal','personal_with_intros','participating_groups')),
  CHECK(origin<>'velk_cloud_preset' OR (band IS NOT NULL AND band=0 AND scope='personal'))
) STRICT;
ALTER TABLE context_memory_job_input ADD COLUMN owner_launch_revision INTEGER CHECK(owner_launch_revision>0);
ALTER TABLE context_memory_job_input ADD COLUMN owner_launch_until INTEGER CHECK(owner_launch_until>0);
ALTER TABLE context_memory_job_input ADD COLUMN owner_launch_limit TEXT CHECK(owner_launch_limit IS NULL OR (json_valid(owner_launch_limit) AND json_type(owner_launch_limit)='object' AND length(owner_launch_limit)<=256));
CREATE TABLE context_memory_v2_completion (
  window_key TEXT NOT NULL PRIMARY KEY CHECK(length(window_key)=64),
  account_hash TEXT NOT NULL CHECK(length(account_hash)=64)
) STRICT;
CREATE INDEX context_memory_v2_completion_account ON context_memory_v2_completion(account_hash);
)SQL";

// Context claims with their quote anchors, bindings and owner decisions.
const std::string_view kContextClaimTablesBatch7 = R"SQL(CREATE TABLE context_claim (
  claim_key TEXT PRIMARY KEY CHECK(length(claim_key)=64),
  account_hash TEXT NOT NULL CHECK(length(account_hash)=64),
  source_code TEXT NOT NULL CHECK(source_code IN ('telegram','whatsapp','linkedin','x','facebook', 'imessage','gmail','apple_mail','vcard','address_book','platform_profile')),
  quote_count INTEGER NOT NULL CHECK(quote_count BETWEEN 1 AND 4),
  speaker_hash TEXT CHECK(length(speaker_hash)=64),
  subject_hash TEXT NOT NULL CHECK(length(subject_hash)=64),
  kind TEXT NOT NULL CHECK(length(kind) BETWEEN 1 AND 64),
  payload_version INTEGER NOT NULL CHECK(payload_version=1),
  kind_payload_json TEXT NOT NULL CHECK(length(CAST(kind_payload_json AS BLOB))<=65536 AND json_valid(kind_payload_json) AND json_type(kind_payload_json)='object' AND coalesce(json_extract(kind_payload_json,'$.type')=kind,0)),
  facet TEXT NOT NULL CHECK(length(facet) BETWEEN 1 AND 64),
  label TEXT NOT NULL CHECK(length(label) BETWEEN 1 AND 2048),
  phrase TEXT NOT NULL CHECK(length(phrase) BETWEEN 1 AND 32768),
  entities_json TEXT NOT NULL DEFAULT '[]' CHECK(json_valid(entities_json) AND json_type(entities_json)='array'),
  act TEXT NOT NULL DEFAULT 'statement' CHECK(act IN ('statement','question','request','offer','promise')),
  modality TEXT NOT NULL CHECK(modality IN ('asserted_fact','plan','conditional','quoted_third_party','unknown')),
  polarity TEXT NOT NULL CHECK(polarity IN ('positive','negative','unknown')),
  said_at INTEGER,
  valid_from INTEGER,
  valid_to INTEGER,
  temporal_state TEXT NOT NULL DEFAULT 'unknown' CHECK(temporal_state IN ('now','past','plan','unknown')),
  temporal_json TEXT NOT NULL DEFAULT '{}' CHECK(json_valid(temporal_json) AND json_type(temporal_json)='object'),
  origin TEXT NOT NULL CHECK(origin IN ('speaker','platform')),
  category TEXT NOT NULL CHECK(category IN ('professional','soft_personal')),
  verification_status TEXT NOT NULL CHECK(verification_status IN ('candidate','confirmed','rejected','unknown','stale')),
  semantic_verdict TEXT NOT NULL CHECK(semantic_verdict IN ('supported','contradicted','insufficient','unchecked')),
  producer_kind TEXT NOT NULL CHECK(producer_kind IN ('model','rule','platform')),
  producer_task TEXT NOT NULL CHECK(length(producer_task) BETWEEN 1 AND 128),
  producer_route TEXT NOT NULL CHECK(length(producer_route) BETWEEN 1 AND 256),
  producer_model TEXT CHECK(length(producer_model) BETWEEN 1 AND 256),
  contract_version TEXT NOT NULL CHECK(length(contract_version) BETWEEN 1 AND 128),
  superseded_by TEXT CHECK(length(superseded_by)=64 AND superseded_by<>claim_key),
  withdrawn_at INTEGER,
  withdraw_reason TEXT CHECK(withdraw_reason IN ('quote_mismatch','live_delete','source_deleted','person_deleted','reset_discarded')),
  CHECK(valid_to IS NULL OR valid_from IS NULL OR valid_to>=valid_from),
  CHECK(origin='platform' OR speaker_hash IS NOT NULL),
  CHECK(verification_status<>'confirmed' OR (producer_kind<>'model' AND semantic_verdict='supported')),
  CHECK((withdrawn_at IS NULL)=(withdraw_reason IS NULL))
) STRICT;
CREATE INDEX context_claim_source ON context_claim(account_hash,claim_key);
CREATE INDEX context_claim_source_inventory ON context_claim(source_code,claim_key) WHERE withdrawn_at IS NULL;
CREATE INDEX context_claim_subject ON context_claim(subject_hash,claim_key);
CREATE INDEX context_claim_speaker ON context_claim(speaker_hash) WHERE speaker_hash IS NOT NULL;
CREATE TABLE context_claim_anchor (
  claim_key TEXT NOT NULL REFERENCES context_claim(claim_key) ON DELETE CASCADE,
  quote_ordinal INTEGER NOT NULL CHECK(quote_ordinal BETWEEN 0 AND 3),
  source_kind TEXT NOT NULL CHECK(source_kind IN ('message','mail','attribute')),
  record_hash TEXT NOT NULL CHECK(length(record_hash)=64),
  source_sha256 TEXT NOT NULL CHECK(length(source_sha256)=64),
  byte_start INTEGER NOT NULL CHECK(byte_start>=0),
  byte_end INTEGER NOT NULL CHECK(byte_end>byte_start AND byte_end-byte_start<=32768),
  fragment_sha256 TEXT NOT NULL CHECK(length(fragment_sha256)=64),
  speaker_hash TEXT NOT NULL CHECK(length(speaker_hash)=64),
  PRIMARY KEY (claim_key,quote_ordinal)
) STRICT;
CREATE INDEX context_claim_anchor_record ON context_claim_anchor(record_hash,claim_key);
CREATE TABLE context_claim_binding (
  claim_key TEXT PRIMARY KEY REFERENCES context_claim(claim_key) ON DELETE CASCADE,
  speaker_identity_id INTEGER REFERENCES source_identity(id) ON DELETE CASCADE,
  subject_identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  speaker_person_link_id INTEGER REFERENCES person_identity_link(id) ON DELETE CASCADE,
  subject_person_link_id INTEGER REFERENCES person_identity_link(id) ON DELETE CASCADE,
  run_id TEXT REFERENCES intelligence_analysis_run(id) ON DELETE SET NULL,
  CHECK(speaker_person_link_id IS NULL OR speaker_identity_id IS NOT NULL)
) STRICT;
CREATE INDEX context_claim_binding_speaker ON context_claim_binding(speaker_identity_id);
CREATE INDEX context_claim_binding_subject ON context_claim_binding(subject_identity_id);
CREATE INDEX context_claim_binding_speaker_link ON context_claim_binding(speaker_person_link_id);
CREATE INDEX context_claim_binding_subject_link ON context_claim_binding(subject_person_link_id);
CREATE INDEX context_claim_binding_run ON context_claim_binding(run_id);
CREATE TABLE context_claim_quote_binding (
  claim_key TEXT NOT NULL REFERENCES context_claim_binding(claim_key) ON DELETE CASCADE,
  quote_ordinal INTEGER NOT NULL,
  speaker_identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  message_revision_id INTEGER REFERENCES message_revision(id) ON DELETE CASCADE,
  mail_revision_id INTEGER REFERENCES gmail_mail_revision(id) ON DELETE CASCADE,
  attribute_observation_id INTEGER REFERENCES identity_attribute_observation(id) ON DELETE CASCADE,
  PRIMARY KEY (claim_key,quote_ordinal),
  FOREIGN KEY (claim_key,quote_ordinal) REFERENCES context_claim_anchor(claim_key,quote_ordinal) ON DELETE CASCADE,
  CHECK((message_revision_id IS NOT NULL)+(mail_revision_id IS NOT NULL)+(attribute_observation_id IS NOT NULL)=1)
) STRICT;
CREATE INDEX context_claim_quote_binding_speaker ON context_claim_quote_binding(speaker_identity_id);
CREATE INDEX context_claim_quote_binding_message ON context_claim_quote_binding(message_revision_id);
CREATE INDEX context_claim_quote_binding_mail ON context_claim_quote_binding(mail_revision_id);
CREATE INDEX context_claim_quote_binding_attribute ON context_claim_quote_binding(attribute_observation_id);
CREATE TABLE context_claim_owner_decision (
  id TEXT PRIMARY KEY CHECK(length(id)=36),
  claim_key TEXT NOT NULL CHECK(length(claim_key)=64),
  basis_key TEXT NOT NULL CHECK(length(basis_key)=64),
  decision TEXT NOT NULL CHECK(decision IN ('hide','correct','confirm','no_longer_current')),
  correction_json TEXT CHECK(json_valid(correction_json) AND json_type(correction_json)='object'),
  created_at INTEGER NOT NULL,
  undone_at INTEGER CHECK(undone_at>=created_at),
  CHECK((correction_json IS NOT NULL)=(decision='correct'))
) STRICT;
CREATE INDEX context_claim_owner_decision_claim ON context_claim_owner_decision(claim_key,created_at DESC,id);
CREATE INDEX context_claim_owner_decision_basis ON context_claim_owner_decision(basis_key,claim_key);
)SQL";

// Verification of version-2 windows, stage intents and claim resolutions.
const std::string_view kContextClaimTablesBatch8 = R"SQL(ALTER TABLE context_memory_v2_completion ADD COLUMN verification_complete INTEGER NOT NULL DEFAULT 1 CHECK(verification_complete IN (0,1));
CREATE TABLE context_memory_v2_stage_intent (
  window_key TEXT NOT NULL CHECK(length(window_key)=64),
  stage INTEGER NOT NULL CHECK(stage BETWEEN 0 AND 33),
  account_hash TEXT NOT NULL CHECK(length(account_hash)=64),
  request_id TEXT NOT NULL CHECK(length(request_id)=36),
  request_sha256 TEXT NOT NULL CHECK(length(request_sha256)=64),
  settled INTEGER NOT NULL DEFAULT 0 CHECK(settled IN (0,1)),
  PRIMARY KEY (window_key,stage)
) STRICT;
CREATE INDEX context_memory_v2_stage_intent_account ON context_memory_v2_stage_intent(account_hash);
CREATE TABLE context_claim_resolution (
  left_claim TEXT NOT NULL REFERENCES context_claim(claim_key) ON DELETE CASCADE,
  left_slot INTEGER NOT NULL CHECK(left_slot>=-1),
  right_claim TEXT NOT NULL REFERENCES context_claim(claim_key) ON DELETE CASCADE,
  right_slot INTEGER NOT NULL CHECK(right_slot>=-1),
  left_term TEXT NOT NULL CHECK(length(left_term)=64),
  right_term TEXT NOT NULL CHECK(length(right_term)=64),
  relation TEXT NOT NULL CHECK(relation IN ('equivalent','broader','narrower','related','distinct')),
  PRIMARY KEY (left_claim,left_slot,right_claim,right_slot),
  CHECK(left_claim<>right_claim)
) STRICT;
CREATE INDEX context_claim_resolution_right_claim ON context_claim_resolution(right_claim,right_slot);
CREATE INDEX context_claim_resolution_left_term ON context_claim_resolution(left_term) WHERE relation='equivalent';
CREATE INDEX context_claim_resolution_right_term ON context_claim_resolution(right_term) WHERE relation='equivalent';
)SQL";

// Claim vectors.
const std::string_view kContextClaimTablesBatch9 = R"SQL(CREATE TABLE context_claim_vector (
  generation_id TEXT NOT NULL REFERENCES embedding_generation(id) ON DELETE CASCADE,
  claim_key TEXT NOT NULL REFERENCES context_claim_binding(claim_key) ON DELETE CASCADE,
  dimension INTEGER NOT NULL CHECK(dimension>0),
  text_sha256 TEXT NOT NULL CHECK(length(text_sha256)=64),
  scale REAL NOT NULL CHECK(scale>0),
  vector_int8 BLOB NOT NULL CHECK(length(vector_int8)=dimension),
  PRIMARY KEY (generation_id,claim_key)
) STRICT;
CREATE INDEX context_claim_vector_claim ON context_claim_vector(claim_key);
)SQL";

// Full-text search over claims, emptied for a claim when it changes.
const std::string_view kContextClaimTablesBatch10 = R"SQL(CREATE TABLE context_claim_fts_map (
  id INTEGER PRIMARY KEY,
  claim_key TEXT NOT NULL UNIQUE REFERENCES context_claim_binding(claim_key) ON DELETE CASCADE
) STRICT;
CREATE VIRTUAL TABLE context_claim_fts USING fts5(label, phrase, tokenize='unicode61 remove_diacritics 0');
CREATE TRIGGER context_claim_fts_map_delete AFTER DELETE ON context_claim_fts_map
BEGIN
  DELETE FROM context_claim_fts WHERE rowid=OLD.id;
END;
CREATE TRIGGER context_claim_fts_invalidate AFTER UPDATE OF withdrawn_at,superseded_by,category, label,phrase,verification_status,semantic_verdict,polarity,modality ON context_claim
BEGIN
  DELETE FROM context_claim_fts_map WHERE claim_key=NEW.claim_key;
END;
CREATE TRIGGER context_claim_fts_quote_delete AFTER DELETE ON context_claim_quote_binding
BEGIN
  DELETE FROM context_claim_fts_map WHERE claim_key=OLD.claim_key;
END;
)SQL";

// Portraits, introductions, companies and relations built from claims.
const std::string_view kContextClaimTablesBatch11 = R"SQL(CREATE TABLE context_portrait (
  person_id INTEGER PRIMARY KEY REFERENCES person(id) ON DELETE CASCADE,
  revision BLOB NOT NULL CHECK(length(revision)=16),
  dirty INTEGER NOT NULL DEFAULT 1 CHECK(dirty IN (0,1)),
  claim_keys_json TEXT CHECK(json_valid(claim_keys_json) AND json_type(claim_keys_json)='array'),
  recheck_at INTEGER,
  build_json TEXT CHECK(json_valid(build_json) AND json_type(build_json)='object')
) STRICT;
CREATE INDEX context_portrait_dirty ON context_portrait(person_id) WHERE dirty=1;
CREATE INDEX context_portrait_recheck ON context_portrait(recheck_at,person_id) WHERE recheck_at IS NOT NULL AND dirty=0;
CREATE TABLE context_intro (
  intro_key TEXT PRIMARY KEY CHECK(length(intro_key)=64),
  requester_identity_id INTEGER REFERENCES source_identity(id) ON DELETE CASCADE,
  first_identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  second_identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  promiser_identity_id INTEGER REFERENCES source_identity(id) ON DELETE CASCADE,
  first_consent TEXT NOT NULL DEFAULT 'unknown' CHECK(first_consent IN ('unknown','granted','declined')),
  second_consent TEXT NOT NULL DEFAULT 'unknown' CHECK(second_consent IN ('unknown','granted','declined')),
  status TEXT NOT NULL CHECK(status IN ('requested','promised','done','stalled','agreed','made','declined')),
  as_of INTEGER,
  requested_at INTEGER,
  CHECK(first_identity_id<>second_identity_id)
) STRICT;
CREATE INDEX context_intro_requester ON context_intro(requester_identity_id);
CREATE INDEX context_intro_first ON context_intro(first_identity_id);
CREATE INDEX context_intro_second ON context_intro(second_identity_id);
CREATE INDEX context_intro_promiser ON context_intro(promiser_identity_id);
CREATE TABLE context_intro_evidence (
  intro_key TEXT NOT NULL REFERENCES context_intro(intro_key) ON DELETE CASCADE,
  claim_key TEXT NOT NULL REFERENCES context_claim(claim_key) ON DELETE CASCADE,
  field TEXT NOT NULL CHECK(field IN ('requester','first_party','second_party','promiser','first_consent','second_consent','status','requested_at')),
  PRIMARY KEY (intro_key,claim_key,field)
) STRICT;
CREATE INDEX context_intro_evidence_claim ON context_intro_evidence(claim_key);
CREATE TABLE context_intro_step (
  commitment_key TEXT PRIMARY KEY REFERENCES commitment(commitment_key) ON DELETE CASCADE,
  intro_key TEXT NOT NULL REFERENCES context_intro(intro_key) ON DELETE CASCADE,
  claim_key TEXT NOT NULL REFERENCES context_claim(claim_key) ON DELETE CASCADE
) STRICT;
CREATE INDEX context_intro_step_intro ON context_intro_step(intro_key);
CREATE INDEX context_intro_step_claim ON context_intro_step(claim_key);
CREATE TABLE context_case_claim (
  case_id INTEGER NOT NULL REFERENCES mail_case(id) ON DELETE CASCADE,
  claim_key TEXT NOT NULL REFERENCES context_claim(claim_key) ON DELETE CASCADE,
  stage TEXT NOT NULL CHECK(stage IN ('contact','replied','meeting','proposal','negotiation','won','lost','not_now')),
  at INTEGER NOT NULL CHECK(at>=0),
  PRIMARY KEY (case_id,claim_key)
) STRICT;
CREATE INDEX context_case_claim_source ON context_case_claim(claim_key);
CREATE TABLE context_company (
  organisation_key TEXT PRIMARY KEY CHECK(length(organisation_key)>0),
  name TEXT NOT NULL CHECK(length(name) BETWEEN 1 AND 512),
  industry TEXT,
  stage TEXT
) STRICT;
CREATE TABLE context_company_evidence (
  organisation_key TEXT NOT NULL REFERENCES context_company(organisation_key) ON DELETE CASCADE,
  claim_key TEXT NOT NULL REFERENCES context_claim(claim_key) ON DELETE CASCADE,
  field TEXT NOT NULL CHECK(field IN ('name','industry','stage')),
  PRIMARY KEY (organisation_key,claim_key,field)
) STRICT;
CREATE INDEX context_company_evidence_claim ON context_company_evidence(claim_key);
CREATE TABLE context_relation (
  relation_key TEXT PRIMARY KEY CHECK(length(relation_key)=64),
  from_identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  to_identity_id INTEGER REFERENCES source_identity(id) ON DELETE CASCADE,
  organisation_key TEXT REFERENCES context_company(organisation_key) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK(kind IN ('worked_together','co_founders','introduced','vouched','invested','role')),
  valid_from INTEGER,
  valid_to INTEGER,
  role_title TEXT,
  role_function TEXT,
  role_seniority TEXT,
  CHECK((to_identity_id IS NULL)<>(organisation_key IS NULL)),
  CHECK(to_identity_id IS NULL OR from_identity_id<>to_identity_id),
  CHECK(kind<>'role' OR organisation_key IS NOT NULL),
  CHECK(kind='role' OR (role_title IS NULL AND role_function IS NULL AND role_seniority IS NULL)),
  CHECK(valid_to IS NULL OR valid_from IS NULL OR valid_to>=valid_from)
) STRICT;
CREATE INDEX context_relation_from ON context_relation(from_identity_id,kind);
CREATE INDEX context_relation_to ON context_relation(to_identity_id,kind);
CREATE INDEX context_relation_company ON context_relation(organisation_key,kind);
CREATE TABLE context_relation_evidence (
  relation_key TEXT NOT NULL REFERENCES context_relation(relation_key) ON DELETE CASCADE,
  claim_key TEXT NOT NULL REFERENCES context_claim(claim_key) ON DELETE CASCADE,
  PRIMARY KEY (relation_key,claim_key)
) STRICT;
CREATE INDEX context_relation_evidence_claim ON context_relation_evidence(claim_key);
)SQL";

// The soft-personal switch, pending local keys of completions and stored
// answers of stage intents.
const std::string_view kContextClaimTablesBatch12Columns = R"SQL(ALTER TABLE workspace_preferences ADD COLUMN soft_personal_enabled INTEGER NOT NULL DEFAULT 1 CHECK(soft_personal_enabled IN (0,1));
ALTER TABLE context_memory_v2_completion ADD COLUMN pending_local_json TEXT CHECK(pending_local_json IS NULL OR (json_valid(pending_local_json) AND json_type(pending_local_json)='array' AND json_array_length(pending_local_json) BETWEEN 1 AND 32));
ALTER TABLE context_memory_v2_stage_intent ADD COLUMN answer_json TEXT CHECK(answer_json IS NULL OR (length(CAST(answer_json AS BLOB))<=1048576 AND json_valid(answer_json) AND json_type(answer_json)='object'));
)SQL";

// Each stage intent takes the answer whose prepared request it made: the
// answered payload with the digest of its window's frozen profiles, or NULL
// when there is none within 1048576 bytes.
const std::string_view kStageAnswerRewrite = R"SQL(UPDATE context_memory_v2_stage_intent SET answer_json=(SELECT answer.value FROM (SELECT json_extract(prepared.payload_json,'$.payload.request_id') AS request_id, json_object('window_digest',(SELECT CASE WHEN json_valid(json_extract(input.payload_json,'$.frozen_profiles_json')) THEN json_extract(json_extract(input.payload_json,'$.frozen_profiles_json'),'$.digest') END FROM context_memory_job_input input WHERE input.job_id=answered.job_id),'payload',answered.payload_json->'$.payload') AS value, answered.job_id AS job_id, answered.sequence AS sequence FROM intelligence_analysis_job_result answered JOIN intelligence_analysis_job_result prepared ON prepared.job_id=answered.job_id AND prepared.sequence=answered.sequence-1 AND prepared.kind=answered.kind AND prepared.unit_id=answered.unit_id WHERE answered.kind='context_v2_stage.v1' AND json_extract(answered.payload_json,'$.state')='answered' AND json_extract(prepared.payload_json,'$.state')='prepared') answer WHERE answer.request_id=context_memory_v2_stage_intent.request_id AND length(CAST(answer.value AS BLOB))<=1048576 ORDER BY answer.job_id,answer.sequence LIMIT 1);
)SQL";

// An unverified completion takes the pending local keys of the latest window
// result of the job that prepared its answered stage-0 intent.
const std::string_view kPendingLocalRewrite = R"SQL(UPDATE context_memory_v2_completion SET pending_local_json=(SELECT win.payload_json->'$.pending_local' FROM context_memory_v2_stage_intent intent JOIN intelligence_analysis_job_result prepared ON prepared.kind='context_v2_stage.v1' AND prepared.unit_id='context-v2-stage-0' AND json_extract(prepared.payload_json,'$.state')='prepared' AND json_extract(prepared.payload_json,'$.payload.request_id')=intent.request_id JOIN intelligence_analysis_job_result win ON win.job_id=prepared.job_id AND win.kind='context_v2_window.v1' AND win.sequence=(SELECT MAX(latest.sequence) FROM intelligence_analysis_job_result latest WHERE latest.job_id=prepared.job_id AND latest.kind='context_v2_window.v1') WHERE intent.window_key=context_memory_v2_completion.window_key AND intent.stage=0 AND intent.answer_json IS NOT NULL AND json_type(win.payload_json,'$.pending_local')='array' AND json_array_length(win.payload_json,'$.pending_local') BETWEEN 1 AND 32 ORDER BY prepared.job_id,prepared.sequence LIMIT 1) WHERE verification_complete=0;
)SQL";

// The owner launch limit of hosted analysis runs.
const std::string_view kContextClaimTablesBatch13 = R"SQL(ALTER TABLE hosted_analysis_run ADD COLUMN owner_launch_limit TEXT CHECK(owner_launch_limit IS NULL OR (json_valid(owner_launch_limit) AND json_type(owner_launch_limit) = 'object'));
)SQL";

}  // namespace velk::graph::schema
