// Schema text: a file format — later steps find and replace fragments of
// these CREATE texts, so change them only together with a migration.
#include "velk-graph/src/storage/migration/late_steps.h"

namespace velk::graph::schema {

const std::string_view kMailAgentGateStateTable = R"SQL(CREATE TABLE IF NOT EXISTS mail_agent_gate_state (
  id INTEGER PRIMARY KEY CHECK(id = 1),
  revision INTEGER NOT NULL CHECK(revision >= 0 AND typeof(revision) = 'integer')
);
)SQL";

const std::array<MailAgentGateTrigger, 19> kMailAgentGateTriggers = {{
    {"gmail_correspondent_override", "DELETE", "", ""},
    {"gmail_correspondent_override", "INSERT", "", ""},
    {"gmail_correspondent_override", "UPDATE", "", ""},
    {"gmail_mail_owner_override", "DELETE", "", ""},
    {"gmail_mail_owner_override", "INSERT", "", ""},
    {"gmail_mail_owner_override", "UPDATE", "", ""},
    {"identifier", "UPDATE", "value_norm,kind",
     "EXISTS(SELECT 1 FROM gmail_correspondent_override mag_override WHERE "
         "mag_override.normalized_address IN(OLD.value_norm,NEW.value_norm))"},
    {"identity_identifier", "DELETE", "",
     "EXISTS(SELECT 1 FROM identifier mag_address JOIN gmail_correspondent_override "
         "mag_override ON mag_override.normalized_address=mag_address.value_norm WHERE "
         "mag_address.id=OLD.identifier_id AND mag_address.kind='email')"},
    {"identity_identifier", "INSERT", "",
     "EXISTS(SELECT 1 FROM identifier mag_address JOIN gmail_correspondent_override "
         "mag_override ON mag_override.normalized_address=mag_address.value_norm WHERE "
         "mag_address.id=NEW.identifier_id AND mag_address.kind='email')"},
    {"identity_identifier", "UPDATE", "",
     "EXISTS(SELECT 1 FROM identifier mag_address JOIN gmail_correspondent_override "
         "mag_override ON mag_override.normalized_address=mag_address.value_norm WHERE "
         "mag_address.id=OLD.identifier_id AND mag_address.kind='email')OR EXISTS(SELECT 1 FROM "
         "identifier mag_address JOIN gmail_correspondent_override mag_override ON "
         "mag_override.normalized_address=mag_address.value_norm WHERE "
         "mag_address.id=NEW.identifier_id AND mag_address.kind='email')"},
    {"mail_topic_access", "DELETE", "", ""},
    {"mail_topic_access", "INSERT", "", ""},
    {"mail_topic_access", "UPDATE", "", ""},
    {"person_owner_state", "DELETE", "", "OLD.hidden=1"},
    {"person_owner_state", "INSERT", "", "NEW.hidden=1"},
    {"person_owner_state", "UPDATE", "hidden", "OLD.hidden IS NOT NEW.hidden"},
    {"source_account", "DELETE", "", ""},
    {"source_account", "UPDATE", "external_id", ""},
    {"source_identity", "UPDATE", "is_owner,person_id",
     "OLD.is_owner IS NOT NEW.is_owner OR(OLD.person_id IS NOT NEW.person_id AND EXISTS(SELECT "
         "1 FROM person_owner_state mag_hidden WHERE mag_hidden.person_id "
         "IN(OLD.person_id,NEW.person_id)AND mag_hidden.hidden=1))"},
}};

const std::string_view kMailAgentGateBump =
    "INSERT INTO mail_agent_gate_state(id,revision) VALUES(1,1) ON CONFLICT(id) DO UPDATE SET revision=revision+1;";

const std::string_view kGoalUnderstandingTable = R"SQL(CREATE TABLE IF NOT EXISTS goal_understanding (
  goal_logical_id TEXT NOT NULL CHECK(length(goal_logical_id) BETWEEN 1 AND 128),
  goal_version INTEGER NOT NULL CHECK(goal_version > 0),
  input_hash TEXT NOT NULL CHECK(length(input_hash) = 64 AND NOT input_hash GLOB '*[^0-9a-f]*'),
  stage TEXT NOT NULL CHECK(stage IN ('semantic','judged')),
  built_at INTEGER NOT NULL CHECK(built_at >= 0),
  payload TEXT NOT NULL CHECK(length(payload) <= 1048576 AND json_valid(payload) AND json_type(payload) = 'object'),
  PRIMARY KEY (goal_logical_id, goal_version)
) WITHOUT ROWID;
)SQL";

const std::string_view kSendIntentTable = R"SQL(CREATE TABLE IF NOT EXISTS velk_send_intent (
  task_id INTEGER NOT NULL REFERENCES llm_task(id) ON DELETE CASCADE,
  call INTEGER NOT NULL CHECK(call BETWEEN 0 AND 65535),
  request_id TEXT NOT NULL CHECK(length(request_id) = 36),
  state TEXT NOT NULL CHECK(state IN ('sending','unknown','answered')),
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (task_id, call)
);
)SQL";

// The two value lists are written in by `provider_observation_batch`.
extern const std::string_view kProviderObservationTemplate;
const std::string_view kProviderObservationTemplate = R"SQL(CREATE TABLE provider_observation (
  id INTEGER PRIMARY KEY,
  identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  provider TEXT NOT NULL CHECK(length(provider) BETWEEN 1 AND 32),
  profile_ref TEXT CHECK(profile_ref IS NULL OR length(profile_ref) BETWEEN 1 AND 128),
  request_key_kind TEXT NOT NULL CHECK(request_key_kind IN (@request_key_kinds@)),
  fetch_key TEXT NOT NULL CHECK(length(fetch_key) BETWEEN 1 AND 64),
  field TEXT NOT NULL CHECK(field IN (@fields@)),
  ordinal INTEGER NOT NULL CHECK(ordinal >= 0),
  value TEXT NOT NULL CHECK(length(value) BETWEEN 1 AND 4096),
  as_of INTEGER,
  fetched_at INTEGER NOT NULL,
  recorded_at INTEGER NOT NULL,
  UNIQUE (identity_id, fetch_key, field, ordinal)
) STRICT;
CREATE INDEX provider_observation_by_identity ON provider_observation(identity_id, field, fetched_at);
CREATE TRIGGER immutable_provider_observation_update BEFORE UPDATE ON provider_observation
BEGIN
  SELECT RAISE(ABORT, 'provider_observation is append-only');
END;
CREATE TRIGGER immutable_provider_observation_delete BEFORE DELETE ON provider_observation WHEN EXISTS(SELECT 1 FROM source_identity WHERE id = OLD.identity_id)
BEGIN
  SELECT RAISE(ABORT, 'provider_observation is append-only');
END;
)SQL";

}  // namespace velk::graph::schema
