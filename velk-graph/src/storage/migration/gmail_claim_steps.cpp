// Schema steps of the mail claim pipeline and the agent data revision.
// Schema text: a file format — later steps find and replace fragments of
// these CREATE texts, so change them only together with a migration.
#include "velk-graph/src/storage/migration/gmail_claim_steps.h"

#include <string>

#include "velk-graph/src/storage/migration/schema_probes.h"

namespace velk::graph::schema {

const std::string_view kClaimCorrectionEventBatch = R"SQL(CREATE TABLE intelligence_claim_correction_event (
  id TEXT PRIMARY KEY,
  claim_id TEXT NOT NULL,
  sequence INTEGER NOT NULL CHECK(sequence>0),
  previous_event_id TEXT,
  author_id TEXT NOT NULL CHECK(author_id='owner:workspace'),
  subject_person_public_id TEXT NOT NULL,
  predicate TEXT NOT NULL,
  original_review_token TEXT NOT NULL CHECK(length(original_review_token)=64),
  original_value_json TEXT NOT NULL CHECK(json_valid(original_value_json)),
  original_value_sha256 TEXT NOT NULL CHECK(length(original_value_sha256)=64),
  corrected_value_json TEXT NOT NULL CHECK(json_valid(corrected_value_json)),
  corrected_value_sha256 TEXT NOT NULL CHECK(length(corrected_value_sha256)=64),
  source_locators_json TEXT NOT NULL CHECK(json_valid(source_locators_json) AND json_type(source_locators_json)='array'),
  source_seq INTEGER NOT NULL CHECK(source_seq>=0),
  identity_revision INTEGER NOT NULL CHECK(identity_revision>=0),
  context_seq INTEGER NOT NULL CHECK(context_seq>=0),
  created_at INTEGER NOT NULL,
  UNIQUE (claim_id,sequence),
  CHECK((sequence=1 AND previous_event_id IS NULL) OR (sequence>1 AND previous_event_id IS NOT NULL))
);
CREATE INDEX intelligence_claim_correction_claim ON intelligence_claim_correction_event(claim_id,sequence DESC);
CREATE TRIGGER intelligence_claim_correction_chain BEFORE INSERT ON intelligence_claim_correction_event WHEN (NEW.sequence=1 AND EXISTS( SELECT 1 FROM intelligence_claim_correction_event WHERE claim_id=NEW.claim_id)) OR (NEW.sequence>1 AND NOT EXISTS( SELECT 1 FROM intelligence_claim_correction_event previous WHERE previous.claim_id=NEW.claim_id AND previous.sequence=NEW.sequence-1 AND previous.id=NEW.previous_event_id))
BEGIN
  SELECT RAISE(ABORT, 'invalid claim correction chain');
END;
CREATE TRIGGER intelligence_claim_correction_immutable_update BEFORE UPDATE ON intelligence_claim_correction_event
BEGIN
  SELECT RAISE(ABORT, 'immutable claim correction');
END;
CREATE TRIGGER intelligence_claim_correction_immutable_delete BEFORE DELETE ON intelligence_claim_correction_event
BEGIN
  SELECT RAISE(ABORT, 'immutable claim correction');
END;
)SQL";

const std::string_view kGmailAnalysisUnitBatch = R"SQL(CREATE TABLE IF NOT EXISTS intelligence_gmail_analysis_unit (
  id TEXT PRIMARY KEY CHECK(length(id)=64),
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  mail_id INTEGER NOT NULL REFERENCES gmail_mail(id) ON DELETE CASCADE,
  revision_id INTEGER NOT NULL REFERENCES gmail_mail_revision(id) ON DELETE CASCADE,
  import_run_id TEXT NOT NULL REFERENCES gmail_import_run(id) ON DELETE CASCADE,
  actor_identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  source_json TEXT NOT NULL CHECK(json_valid(source_json) AND json_type(source_json)='object'),
  source_text_sha256 TEXT NOT NULL CHECK(length(source_text_sha256)=64),
  segmentation_version INTEGER NOT NULL CHECK(segmentation_version>0),
  source_seq INTEGER NOT NULL CHECK(source_seq>=0),
  identity_revision INTEGER NOT NULL CHECK(identity_revision>=0),
  context_seq INTEGER NOT NULL CHECK(context_seq>=0),
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS intelligence_gmail_unit_revision ON intelligence_gmail_analysis_unit(mail_id,revision_id);
CREATE INDEX IF NOT EXISTS intelligence_unit_source_unit_id ON intelligence_unit_source(unit_id,id);
CREATE INDEX IF NOT EXISTS intelligence_claim_evidence_source_lookup ON intelligence_claim_evidence(source_id,claim_id) WHERE source_id IS NOT NULL;
)SQL";

const std::string_view kGmailClaimAndReviewBatch = R"SQL(CREATE TABLE IF NOT EXISTS intelligence_gmail_claim (
  id TEXT PRIMARY KEY CHECK(length(id)=64),
  unit_id TEXT NOT NULL REFERENCES intelligence_gmail_analysis_unit(id) ON DELETE CASCADE,
  subject_person_public_id TEXT NOT NULL,
  predicate TEXT NOT NULL,
  value_json TEXT NOT NULL CHECK(json_valid(value_json) AND json_type(value_json)='object'),
  polarity TEXT NOT NULL CHECK(polarity IN ('positive','negative')),
  support_byte_start INTEGER NOT NULL CHECK(support_byte_start>=0),
  support_byte_end INTEGER NOT NULL CHECK(support_byte_end>support_byte_start),
  support_sha256 TEXT NOT NULL CHECK(length(support_sha256)=64),
  source_seq INTEGER NOT NULL,
  identity_revision INTEGER NOT NULL,
  context_seq INTEGER NOT NULL,
  status TEXT NOT NULL CHECK(status IN ('review_only','rejected')),
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS intelligence_gmail_claim_review_page ON intelligence_gmail_claim(status,id);
CREATE TABLE IF NOT EXISTS intelligence_gmail_claim_review_event (
  id TEXT PRIMARY KEY CHECK(length(id)=64),
  claim_id TEXT NOT NULL UNIQUE,
  decision TEXT NOT NULL CHECK(decision='reject'),
  author_id TEXT NOT NULL CHECK(author_id='owner:workspace'),
  review_token TEXT NOT NULL CHECK(length(review_token)=64),
  created_at INTEGER NOT NULL
);
CREATE TRIGGER intelligence_gmail_claim_review_immutable_update BEFORE UPDATE ON intelligence_gmail_claim_review_event
BEGIN
  SELECT RAISE(ABORT, 'immutable gmail claim review');
END;
CREATE TRIGGER intelligence_gmail_claim_review_immutable_delete BEFORE DELETE ON intelligence_gmail_claim_review_event
BEGIN
  SELECT RAISE(ABORT, 'immutable gmail claim review');
END;
)SQL";

const std::string_view kGmailVerificationAttemptBatch = R"SQL(CREATE TABLE IF NOT EXISTS intelligence_gmail_claim_verification_attempt (
  id TEXT PRIMARY KEY CHECK(length(id)=64),
  claim_id TEXT NOT NULL REFERENCES intelligence_gmail_claim(id) ON DELETE CASCADE,
  binding_sha256 TEXT NOT NULL CHECK(length(binding_sha256)=64),
  source_body_sha256 TEXT NOT NULL CHECK(length(source_body_sha256)=64),
  expected_fingerprint_json TEXT NOT NULL CHECK(json_valid(expected_fingerprint_json) AND json_type(expected_fingerprint_json)='object'),
  source_seq INTEGER NOT NULL,
  identity_revision INTEGER NOT NULL,
  context_seq INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS intelligence_gmail_attempt_claim ON intelligence_gmail_claim_verification_attempt(claim_id,id);
CREATE TRIGGER intelligence_gmail_attempt_immutable_update BEFORE UPDATE ON intelligence_gmail_claim_verification_attempt
BEGIN
  SELECT RAISE(ABORT, 'immutable gmail verification attempt');
END;
CREATE TRIGGER intelligence_gmail_attempt_immutable_delete BEFORE DELETE ON intelligence_gmail_claim_verification_attempt WHEN EXISTS(SELECT 1 FROM intelligence_gmail_claim WHERE id=OLD.claim_id)
BEGIN
  SELECT RAISE(ABORT, 'immutable gmail verification attempt');
END;
)SQL";

const std::string_view kGmailWindowAttemptBatch = R"SQL(CREATE TABLE IF NOT EXISTS intelligence_gmail_window_attempt_v2 (
  id TEXT PRIMARY KEY CHECK(length(id)=64),
  claim_id TEXT NOT NULL REFERENCES intelligence_gmail_claim(id) ON DELETE CASCADE,
  binding_sha256 TEXT NOT NULL CHECK(length(binding_sha256)=64),
  full_body_sha256 TEXT NOT NULL CHECK(length(full_body_sha256)=64),
  window_sha256 TEXT NOT NULL CHECK(length(window_sha256)=64),
  source_revision_content_hash TEXT NOT NULL CHECK(length(source_revision_content_hash)=64),
  window_byte_start INTEGER NOT NULL CHECK(window_byte_start>=0),
  window_byte_end INTEGER NOT NULL CHECK(window_byte_end>window_byte_start AND window_byte_end-window_byte_start<=2000),
  support_byte_start INTEGER NOT NULL CHECK(support_byte_start>=window_byte_start),
  support_byte_end INTEGER NOT NULL CHECK(support_byte_end>support_byte_start AND support_byte_end<=window_byte_end),
  expected_fingerprint_json TEXT NOT NULL CHECK(json_valid(expected_fingerprint_json) AND json_type(expected_fingerprint_json)='object'),
  source_seq INTEGER NOT NULL,
  identity_revision INTEGER NOT NULL,
  context_seq INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS intelligence_gmail_window_attempt_claim_v2 ON intelligence_gmail_window_attempt_v2(claim_id,id);
CREATE TRIGGER intelligence_gmail_window_attempt_immutable_update_v2 BEFORE UPDATE ON intelligence_gmail_window_attempt_v2
BEGIN
  SELECT RAISE(ABORT, 'immutable gmail window attempt');
END;
CREATE TRIGGER intelligence_gmail_window_attempt_immutable_delete_v2 BEFORE DELETE ON intelligence_gmail_window_attempt_v2 WHEN EXISTS(SELECT 1 FROM intelligence_gmail_claim WHERE id=OLD.claim_id)
BEGIN
  SELECT RAISE(ABORT, 'immutable gmail window attempt');
END;
)SQL";

const std::string_view kGmailPropositionRegistryBatch = R"SQL(CREATE TABLE IF NOT EXISTS intelligence_gmail_proposition_registry (
  id TEXT PRIMARY KEY CHECK(length(id)=64),
  goal_version_id TEXT NOT NULL REFERENCES goal_version(id),
  project_id TEXT NOT NULL REFERENCES project(id),
  owner_context_version_id TEXT NOT NULL REFERENCES intelligence_context_version(id),
  project_context_version_id TEXT NOT NULL REFERENCES intelligence_context_version(id),
  offer_context_version_id TEXT NOT NULL REFERENCES intelligence_context_version(id),
  version INTEGER NOT NULL CHECK(version>0),
  context_sha256 TEXT NOT NULL CHECK(length(context_sha256)=64),
  mappings_json TEXT NOT NULL CHECK(json_valid(mappings_json) AND json_type(mappings_json)='object'),
  mappings_sha256 TEXT NOT NULL CHECK(length(mappings_sha256)=64),
  author_id TEXT NOT NULL CHECK(author_id='owner:workspace'),
  source_seq INTEGER NOT NULL CHECK(source_seq>=0),
  identity_revision INTEGER NOT NULL CHECK(identity_revision>=0),
  context_seq INTEGER NOT NULL CHECK(context_seq>=0),
  created_at INTEGER NOT NULL,
  UNIQUE (goal_version_id,version)
);
CREATE INDEX IF NOT EXISTS intelligence_gmail_registry_latest ON intelligence_gmail_proposition_registry(goal_version_id,version DESC);
CREATE TRIGGER intelligence_gmail_registry_immutable_update BEFORE UPDATE ON intelligence_gmail_proposition_registry
BEGIN
  SELECT RAISE(ABORT, 'immutable gmail proposition registry');
END;
CREATE TRIGGER intelligence_gmail_registry_immutable_delete BEFORE DELETE ON intelligence_gmail_proposition_registry
BEGIN
  SELECT RAISE(ABORT, 'immutable gmail proposition registry');
END;
CREATE TRIGGER intelligence_gmail_registry_advance_context AFTER INSERT ON intelligence_gmail_proposition_registry
BEGIN
  UPDATE intelligence_context_state SET seq=seq+1 WHERE id='default';
END;
)SQL";

const std::string_view kGmailVerifierJobPinBatch = R"SQL(CREATE TABLE IF NOT EXISTS intelligence_gmail_verifier_job_pin (
  job_id TEXT PRIMARY KEY REFERENCES intelligence_analysis_job(id) ON DELETE CASCADE,
  attempt_id TEXT NOT NULL REFERENCES intelligence_gmail_claim_verification_attempt(id) ON DELETE CASCADE,
  pin_json TEXT NOT NULL CHECK(json_valid(pin_json) AND json_type(pin_json)='object'),
  pin_sha256 TEXT NOT NULL CHECK(length(pin_sha256)=64),
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS intelligence_gmail_verifier_pin_attempt ON intelligence_gmail_verifier_job_pin(attempt_id);
CREATE TRIGGER intelligence_gmail_verifier_pin_immutable_update BEFORE UPDATE ON intelligence_gmail_verifier_job_pin
BEGIN
  SELECT RAISE(ABORT, 'immutable gmail verifier job pin');
END;
)SQL";

const std::string_view kGmailWindowVerifierPinBatch = R"SQL(CREATE TABLE IF NOT EXISTS intelligence_gmail_window_verifier_pin_v2 (
  job_id TEXT PRIMARY KEY REFERENCES intelligence_analysis_job(id) ON DELETE CASCADE,
  attempt_id TEXT NOT NULL REFERENCES intelligence_gmail_window_attempt_v2(id) ON DELETE CASCADE,
  pin_json TEXT NOT NULL CHECK(json_valid(pin_json) AND json_type(pin_json)='object'),
  pin_sha256 TEXT NOT NULL CHECK(length(pin_sha256)=64),
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS intelligence_gmail_window_pin_attempt_v2 ON intelligence_gmail_window_verifier_pin_v2(attempt_id);
CREATE TRIGGER intelligence_gmail_window_pin_immutable_update_v2 BEFORE UPDATE ON intelligence_gmail_window_verifier_pin_v2
BEGIN
  SELECT RAISE(ABORT, 'immutable gmail window pin');
END;
)SQL";

const std::string_view kGmailSemanticProofBatch = R"SQL(CREATE TABLE IF NOT EXISTS intelligence_gmail_semantic_proof_v2 (
  id TEXT PRIMARY KEY CHECK(length(id)=64),
  job_id TEXT NOT NULL UNIQUE REFERENCES intelligence_analysis_job(id) ON DELETE CASCADE,
  attempt_id TEXT NOT NULL REFERENCES intelligence_gmail_claim_verification_attempt(id) ON DELETE CASCADE,
  claim_id TEXT NOT NULL REFERENCES intelligence_gmail_claim(id) ON DELETE CASCADE,
  plan_id TEXT NOT NULL,
  goal_version_id TEXT NOT NULL,
  registry_id TEXT NOT NULL,
  registry_version INTEGER NOT NULL CHECK(registry_version>0),
  registry_mappings_sha256 TEXT NOT NULL CHECK(length(registry_mappings_sha256)=64),
  registry_context_sha256 TEXT NOT NULL CHECK(length(registry_context_sha256)=64),
  admission_manifest_sha256 TEXT NOT NULL CHECK(length(admission_manifest_sha256)=64),
  model_sha256 TEXT NOT NULL CHECK(length(model_sha256)=64),
  prompt_sha256 TEXT NOT NULL CHECK(length(prompt_sha256)=64),
  schema_sha256 TEXT NOT NULL CHECK(length(schema_sha256)=64),
  runtime_sha256 TEXT NOT NULL CHECK(length(runtime_sha256)=64),
  response_sha256 TEXT NOT NULL CHECK(length(response_sha256)=64),
  provenance_sha256 TEXT NOT NULL CHECK(length(provenance_sha256)=64),
  proposition_sha256 TEXT NOT NULL CHECK(length(proposition_sha256)=64),
  source_account_id INTEGER NOT NULL,
  source_import_run_id TEXT NOT NULL,
  source_mail_id INTEGER NOT NULL,
  source_revision_id INTEGER NOT NULL,
  source_revision_content_hash TEXT NOT NULL CHECK(length(source_revision_content_hash)=64),
  source_body_sha256 TEXT NOT NULL CHECK(length(source_body_sha256)=64),
  source_text_sha256 TEXT NOT NULL CHECK(length(source_text_sha256)=64),
  binding_sha256 TEXT NOT NULL CHECK(length(binding_sha256)=64),
  support_byte_start INTEGER NOT NULL CHECK(support_byte_start>=0),
  support_byte_end INTEGER NOT NULL CHECK(support_byte_end>support_byte_start AND (support_byte_end-support_byte_start)<=2000),
  support_sha256 TEXT NOT NULL CHECK(length(support_sha256)=64),
  source_seq INTEGER NOT NULL CHECK(source_seq>=0),
  identity_revision INTEGER NOT NULL CHECK(identity_revision>=0),
  context_seq INTEGER NOT NULL CHECK(context_seq>=0),
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS intelligence_gmail_proof_claim_v2 ON intelligence_gmail_semantic_proof_v2(claim_id,id);
CREATE TRIGGER intelligence_gmail_proof_immutable_update_v2 BEFORE UPDATE ON intelligence_gmail_semantic_proof_v2
BEGIN
  SELECT RAISE(ABORT, 'immutable gmail semantic proof');
END;
CREATE TRIGGER intelligence_gmail_proof_immutable_delete_v2 BEFORE DELETE ON intelligence_gmail_semantic_proof_v2 WHEN EXISTS(SELECT 1 FROM intelligence_gmail_claim WHERE id=OLD.claim_id)
BEGIN
  SELECT RAISE(ABORT, 'immutable gmail semantic proof');
END;
)SQL";

const std::string_view kGmailConfirmationFacetColumnsBatch = R"SQL(ALTER TABLE intelligence_gmail_claim_confirmation_v1 ADD COLUMN facet_predicate TEXT CHECK(facet_predicate IN ('organization_affiliation','recipient_need'));
ALTER TABLE intelligence_gmail_claim_confirmation_v1 ADD COLUMN facet_value_sha256 TEXT CHECK(facet_value_sha256 IS NULL OR length(facet_value_sha256)=64);
CREATE INDEX intelligence_gmail_confirmation_facet_v1 ON intelligence_gmail_claim_confirmation_v1(facet_predicate,facet_value_sha256,claim_id);
)SQL";

const std::string_view kGmailClaimConfirmationBatch = R"SQL(CREATE TABLE IF NOT EXISTS intelligence_gmail_claim_confirmation_v1 (
  id TEXT PRIMARY KEY CHECK(length(id)=64),
  claim_id TEXT NOT NULL UNIQUE REFERENCES intelligence_gmail_claim(id) ON DELETE CASCADE,
  proof_id TEXT NOT NULL UNIQUE REFERENCES intelligence_gmail_semantic_proof_v2(id) ON DELETE CASCADE,
  review_token TEXT NOT NULL CHECK(length(review_token)=64),
  author_id TEXT NOT NULL CHECK(author_id='owner:workspace'),
  source_seq INTEGER NOT NULL CHECK(source_seq>=0),
  identity_revision INTEGER NOT NULL CHECK(identity_revision>=0),
  context_seq INTEGER NOT NULL CHECK(context_seq>=0),
  facet_predicate TEXT CHECK(facet_predicate IN ('organization_affiliation','recipient_need')),
  facet_value_sha256 TEXT CHECK(facet_value_sha256 IS NULL OR length(facet_value_sha256)=64),
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS intelligence_gmail_confirmation_facet_v1 ON intelligence_gmail_claim_confirmation_v1(facet_predicate,facet_value_sha256,claim_id);
CREATE TRIGGER intelligence_gmail_confirmation_immutable_update_v1 BEFORE UPDATE ON intelligence_gmail_claim_confirmation_v1
BEGIN
  SELECT RAISE(ABORT, 'immutable gmail claim confirmation');
END;
CREATE TRIGGER intelligence_gmail_confirmation_immutable_delete_v1 BEFORE DELETE ON intelligence_gmail_claim_confirmation_v1 WHEN EXISTS(SELECT 1 FROM intelligence_gmail_claim WHERE id=OLD.claim_id)
BEGIN
  SELECT RAISE(ABORT, 'immutable gmail claim confirmation');
END;
)SQL";

const std::string_view kReplyIntentAnswerColumn = R"SQL(ALTER TABLE mesh_reply_intent ADD COLUMN approved_answer_json TEXT;
)SQL";

namespace {

// A batch and the table whose absence calls for it. The batches come in
// dependency order: claims need units, attempts and proofs need claims.
struct GuardedBatch {
  std::string_view table;
  const std::string_view* text;
};

const GuardedBatch kGuardedBatches[] = {
    {"intelligence_claim_correction_event", &kClaimCorrectionEventBatch},
    {"intelligence_gmail_analysis_unit", &kGmailAnalysisUnitBatch},
    {"intelligence_gmail_claim", &kGmailClaimAndReviewBatch},
    {"intelligence_gmail_claim_verification_attempt", &kGmailVerificationAttemptBatch},
    {"intelligence_gmail_window_attempt_v2", &kGmailWindowAttemptBatch},
    {"intelligence_gmail_proposition_registry", &kGmailPropositionRegistryBatch},
    {"intelligence_gmail_verifier_job_pin", &kGmailVerifierJobPinBatch},
    {"intelligence_gmail_window_verifier_pin_v2", &kGmailWindowVerifierPinBatch},
    {"intelligence_gmail_semantic_proof_v2", &kGmailSemanticProofBatch},
};

constexpr std::string_view kConfirmationTable = "intelligence_gmail_claim_confirmation_v1";

constexpr std::string_view kRevisionEvents[] = {"INSERT", "UPDATE", "DELETE"};

// The trigger text for one watched table and event. Both come from the
// closed lists above, never from outside input.
std::string agent_data_revision_trigger(std::string_view table, std::string_view event) {
  std::string sql = "CREATE TRIGGER IF NOT EXISTS agent_data_revision_";
  sql.append(table).append("_").append(event);
  sql.append(" AFTER ").append(event).append(" ON ").append(table);
  sql.append(
      "\nBEGIN\n  UPDATE workspace_agent_state SET data_revision = data_revision + 1 WHERE id = 'default';\nEND;\n");
  return sql;
}

}  // namespace

StoreStatus create_gmail_claim_tables(Connection& connection) {
  for (const auto& batch : kGuardedBatches) {
    auto exists = table_exists(connection, batch.table);
    if (!exists) return fail(exists.error());
    if (*exists) continue;
    if (auto ran = connection.exec(*batch.text); !ran) return ran;
  }

  auto confirmation_exists = table_exists(connection, kConfirmationTable);
  if (!confirmation_exists) return fail(confirmation_exists.error());
  if (!*confirmation_exists) return connection.exec(kGmailClaimConfirmationBatch);
  auto has_facet = table_has_column(connection, kConfirmationTable, "facet_value_sha256");
  if (!has_facet) return fail(has_facet.error());
  if (*has_facet) return {};
  return connection.exec(kGmailConfirmationFacetColumnsBatch);
}

StoreStatus ensure_agent_data_revision_triggers(Connection& connection) {
  for (std::string_view table : kAgentDataRevisionTables) {
    for (std::string_view event : kRevisionEvents) {
      if (auto ran = connection.exec(agent_data_revision_trigger(table, event)); !ran) return ran;
    }
  }
  return {};
}

StoreStatus ensure_reply_intent_answer_column(Connection& connection) {
  auto exists = table_exists(connection, "mesh_reply_intent");
  if (!exists) return fail(exists.error());
  if (!*exists) return {};
  auto has_column = table_has_column(connection, "mesh_reply_intent", "approved_answer_json");
  if (!has_column) return fail(has_column.error());
  if (*has_column) return {};
  return connection.exec(kReplyIntentAnswerColumn);
}

}  // namespace velk::graph::schema
