// Schema text: a file format; change only with a migration. The trigger
// texts below end up in workspace files and in the reference schemas that
// files are compared with.
#include "velk-graph/src/storage/migration/context_memory_triggers.h"

namespace velk::graph::schema {

const std::string_view kContextAggregateInvalidatedTrigger =
    R"SQL(CREATE TRIGGER context_aggregate_invalidated AFTER UPDATE OF invalidated ON context_memory_analytics_build WHEN OLD.invalidated=0 AND NEW.invalidated=1
BEGIN
  DELETE FROM context_memory_analytics_state WHERE job_id=NEW.job_id;
  UPDATE context_memory_analytics_build SET invalidated=1 WHERE invalidated=0 AND root_job_id=NEW.job_id;
END;
)SQL";

namespace {

constexpr AnalyticsInvalidationTrigger kInvalidationTriggers[] = {
    // Dependencies of a build: the messages, revisions, mail, mail revisions,
    // attribute observations, identities and chats its rows were read from, and
    // the labels of the objects it counted.
    {"context_aggregate_message_change", "BEFORE UPDATE", "message",
     "OLD.current_revision_id IS NOT NEW.current_revision_id OR OLD.author_identity_id IS NOT "
     "NEW.author_identity_id OR OLD.occurred_at IS NOT NEW.occurred_at OR OLD.deleted_observed_at IS NOT "
     "NEW.deleted_observed_at",
     "job_id IN(SELECT d.job_id FROM context_memory_analytics_dependency d JOIN message_revision r ON "
     "r.id=d.source_row_id WHERE d.source_kind='message' AND r.message_id=OLD.id)"},
    {"context_aggregate_message_remove", "BEFORE DELETE", "message",
     "1",
     "job_id IN(SELECT d.job_id FROM context_memory_analytics_dependency d JOIN message_revision r ON "
     "r.id=d.source_row_id WHERE d.source_kind='message' AND r.message_id=OLD.id)"},
    {"context_aggregate_message_revision_change", "BEFORE UPDATE", "message_revision",
     "OLD.content_hash IS NOT NEW.content_hash OR OLD.content_text IS NOT NEW.content_text OR OLD.is_current "
     "IS NOT NEW.is_current OR OLD.evidence_status IS NOT NEW.evidence_status OR OLD.payload_metadata_json IS "
     "NOT NEW.payload_metadata_json",
     "job_id IN(SELECT job_id FROM context_memory_analytics_dependency WHERE source_kind='message' AND "
     "source_row_id=OLD.id)"},
    {"context_aggregate_message_revision_remove", "BEFORE DELETE", "message_revision",
     "1",
     "job_id IN(SELECT job_id FROM context_memory_analytics_dependency WHERE source_kind='message' AND "
     "source_row_id=OLD.id)"},
    {"context_aggregate_mail_change", "BEFORE UPDATE", "gmail_mail",
     "OLD.current_revision_id IS NOT NEW.current_revision_id OR OLD.from_identity_id IS NOT "
     "NEW.from_identity_id OR OLD.occurred_at IS NOT NEW.occurred_at",
     "job_id IN(SELECT d.job_id FROM context_memory_analytics_dependency d JOIN gmail_mail_revision r ON "
     "r.id=d.source_row_id WHERE d.source_kind='mail' AND r.mail_id=OLD.id)"},
    {"context_aggregate_mail_remove", "BEFORE DELETE", "gmail_mail",
     "1",
     "job_id IN(SELECT d.job_id FROM context_memory_analytics_dependency d JOIN gmail_mail_revision r ON "
     "r.id=d.source_row_id WHERE d.source_kind='mail' AND r.mail_id=OLD.id)"},
    {"context_aggregate_mail_revision_change", "BEFORE UPDATE", "gmail_mail_revision",
     "OLD.raw_digest IS NOT NEW.raw_digest OR OLD.body_text IS NOT NEW.body_text OR OLD.headers_json IS NOT "
     "NEW.headers_json OR OLD.labels_json IS NOT NEW.labels_json OR OLD.classifier_version IS NOT "
     "NEW.classifier_version",
     "job_id IN(SELECT job_id FROM context_memory_analytics_dependency WHERE source_kind='mail' AND "
     "source_row_id=OLD.id)"},
    {"context_aggregate_mail_revision_remove", "BEFORE DELETE", "gmail_mail_revision",
     "1",
     "job_id IN(SELECT job_id FROM context_memory_analytics_dependency WHERE source_kind='mail' AND "
     "source_row_id=OLD.id)"},
    {"context_aggregate_attribute_change", "BEFORE UPDATE", "identity_attribute_observation",
     "1",
     "job_id IN(SELECT job_id FROM context_memory_analytics_dependency WHERE source_kind='attribute' AND "
     "source_row_id=OLD.id)"},
    {"context_aggregate_attribute_remove", "BEFORE DELETE", "identity_attribute_observation",
     "1",
     "job_id IN(SELECT job_id FROM context_memory_analytics_dependency WHERE source_kind='attribute' AND "
     "source_row_id=OLD.id)"},
    {"context_aggregate_identity_change", "BEFORE UPDATE", "source_identity",
     "OLD.person_id IS NOT NEW.person_id OR OLD.is_owner IS NOT NEW.is_owner OR OLD.account_id IS NOT "
     "NEW.account_id OR OLD.external_id IS NOT NEW.external_id OR OLD.label IS NOT NEW.label",
     "job_id IN(SELECT job_id FROM context_memory_analytics_dependency WHERE actor_identity_id=OLD.id)"},
    {"context_aggregate_identity_remove", "BEFORE DELETE", "source_identity",
     "1",
     "job_id IN(SELECT job_id FROM context_memory_analytics_dependency WHERE actor_identity_id=OLD.id)"},
    {"context_aggregate_chat_change", "BEFORE UPDATE", "chat",
     "OLD.direct_peer_identity_id IS NOT NEW.direct_peer_identity_id OR OLD.container_kind IS NOT "
     "NEW.container_kind",
     "job_id IN(SELECT d.job_id FROM context_memory_analytics_dependency d JOIN message_revision r ON "
     "r.id=d.source_row_id JOIN message m ON m.id=r.message_id WHERE d.source_kind='message' AND "
     "m.chat_id=OLD.id)"},
    {"context_aggregate_label_change", "BEFORE UPDATE", "context_memory_label",
     "OLD.name IS NOT NEW.name OR OLD.definition IS NOT NEW.definition",
     "job_id IN(SELECT job_id FROM context_memory_analytics_occurrence WHERE object_id=OLD.object_id)"},
    {"context_aggregate_label_remove", "BEFORE DELETE", "context_memory_label",
     "1",
     "job_id IN(SELECT job_id FROM context_memory_analytics_occurrence WHERE object_id=OLD.object_id)"},
    // Owner decisions, deletion observations, person redirects and visibility
    // events change what every build may show.
    {"context_aggregate_all_message_deletion_observation_INSERT", "BEFORE INSERT", "message_deletion_observation",
     "",
     ""},
    {"context_aggregate_all_message_deletion_observation_UPDATE", "BEFORE UPDATE", "message_deletion_observation",
     "",
     ""},
    {"context_aggregate_all_message_deletion_observation_DELETE", "BEFORE DELETE", "message_deletion_observation",
     "",
     ""},
    {"context_aggregate_all_person_redirect_INSERT", "BEFORE INSERT", "person_redirect",
     "",
     ""},
    {"context_aggregate_all_person_redirect_UPDATE", "BEFORE UPDATE", "person_redirect",
     "",
     ""},
    {"context_aggregate_all_person_redirect_DELETE", "BEFORE DELETE", "person_redirect",
     "",
     ""},
    {"context_aggregate_all_context_memory_decision_INSERT", "BEFORE INSERT", "context_memory_decision",
     "",
     ""},
    {"context_aggregate_all_person_visibility_event_INSERT", "BEFORE INSERT", "person_visibility_event",
     "",
     ""},
    // Parties of a mail revision a build depends on (the new row for an insert).
    {"context_aggregate_party_INSERT", "BEFORE INSERT", "gmail_mail_party",
     "",
     "job_id IN(SELECT job_id FROM context_memory_analytics_dependency WHERE source_kind='mail' AND "
     "source_row_id=NEW.revision_id)"},
    {"context_aggregate_party_UPDATE", "BEFORE UPDATE", "gmail_mail_party",
     "",
     "job_id IN(SELECT job_id FROM context_memory_analytics_dependency WHERE source_kind='mail' AND "
     "source_row_id=OLD.revision_id)"},
    {"context_aggregate_party_DELETE", "BEFORE DELETE", "gmail_mail_party",
     "",
     "job_id IN(SELECT job_id FROM context_memory_analytics_dependency WHERE source_kind='mail' AND "
     "source_row_id=OLD.revision_id)"},
    // Names and identifiers of persons the owner hid: every build, but only for
    // a real change (an insert that repeats an existing row does not count).
    {"context_aggregate_hidden_identity_attribute_observation_INSERT", "BEFORE INSERT", "identity_attribute_observation",
     "EXISTS(SELECT 1 FROM source_identity identity JOIN person_owner_state state ON "
     "state.person_id=identity.person_id WHERE identity.id=NEW.identity_id AND state.hidden=1)AND NEW.field "
     "IN('display_name','given_name','family_name')AND NOT EXISTS(SELECT 1 FROM identity_attribute_observation "
     "prior WHERE prior.identity_id=NEW.identity_id AND prior.field=NEW.field AND prior.value=NEW.value)",
     ""},
    {"context_aggregate_hidden_identity_attribute_observation_UPDATE", "BEFORE UPDATE", "identity_attribute_observation",
     "EXISTS(SELECT 1 FROM source_identity identity JOIN person_owner_state state ON "
     "state.person_id=identity.person_id WHERE identity.id=OLD.identity_id AND state.hidden=1)AND OLD.field "
     "IN('display_name','given_name','family_name')AND(OLD.identity_id IS NOT NEW.identity_id OR OLD.field IS "
     "NOT NEW.field OR OLD.value IS NOT NEW.value)",
     ""},
    {"context_aggregate_hidden_identity_attribute_observation_DELETE", "BEFORE DELETE", "identity_attribute_observation",
     "EXISTS(SELECT 1 FROM source_identity identity JOIN person_owner_state state ON "
     "state.person_id=identity.person_id WHERE identity.id=OLD.identity_id AND state.hidden=1)AND OLD.field "
     "IN('display_name','given_name','family_name')",
     ""},
    {"context_aggregate_hidden_identity_identifier_INSERT", "BEFORE INSERT", "identity_identifier",
     "EXISTS(SELECT 1 FROM source_identity identity JOIN person_owner_state state ON "
     "state.person_id=identity.person_id WHERE identity.id=NEW.identity_id AND state.hidden=1)AND NOT "
     "EXISTS(SELECT 1 FROM identity_identifier prior WHERE prior.identity_id=NEW.identity_id AND "
     "prior.identifier_id=NEW.identifier_id AND prior.display_value IS NEW.display_value)",
     ""},
    {"context_aggregate_hidden_identity_identifier_UPDATE", "BEFORE UPDATE", "identity_identifier",
     "EXISTS(SELECT 1 FROM source_identity identity JOIN person_owner_state state ON "
     "state.person_id=identity.person_id WHERE identity.id=OLD.identity_id AND "
     "state.hidden=1)AND(OLD.identity_id IS NOT NEW.identity_id OR OLD.identifier_id IS NOT NEW.identifier_id "
     "OR OLD.display_value IS NOT NEW.display_value)",
     ""},
    {"context_aggregate_hidden_identity_identifier_DELETE", "BEFORE DELETE", "identity_identifier",
     "EXISTS(SELECT 1 FROM source_identity identity JOIN person_owner_state state ON "
     "state.person_id=identity.person_id WHERE identity.id=OLD.identity_id AND state.hidden=1)",
     ""},
    // Hidden persons, counted persons and identities, accounts, superseded or
    // removed observations, revoked runs and changed claims.
    {"context_aggregate_hidden_identifier_changed", "BEFORE UPDATE", "identifier",
     "EXISTS(SELECT 1 FROM identity_identifier observation JOIN source_identity identity ON "
     "identity.id=observation.identity_id JOIN person_owner_state state ON state.person_id=identity.person_id "
     "WHERE observation.identifier_id=OLD.id AND state.hidden=1)",
     ""},
    {"context_aggregate_person_change", "BEFORE UPDATE", "person",
     "OLD.status IS NOT NEW.status OR OLD.kind IS NOT NEW.kind OR OLD.merged_into IS NOT NEW.merged_into",
     "job_id IN(SELECT job_id FROM context_memory_analytics_occurrence WHERE person_id=OLD.id)"},
    {"context_aggregate_identity_participant_change", "BEFORE UPDATE", "source_identity",
     "OLD.person_id IS NOT NEW.person_id OR OLD.is_owner IS NOT NEW.is_owner",
     "job_id IN(SELECT d.job_id FROM context_memory_analytics_dependency d JOIN message_revision r ON "
     "r.id=d.source_row_id JOIN message m ON m.id=r.message_id JOIN chat ON chat.id=m.chat_id WHERE "
     "d.source_kind='message' AND chat.direct_peer_identity_id=OLD.id UNION SELECT d.job_id FROM "
     "context_memory_analytics_dependency d JOIN gmail_mail_party p ON p.revision_id=d.source_row_id WHERE "
     "d.source_kind='mail' AND p.identity_id=OLD.id)"},
    {"context_aggregate_hidden_name_changed", "BEFORE UPDATE", "source_identity",
     "(OLD.label IS NOT NEW.label OR OLD.person_id IS NOT NEW.person_id)AND EXISTS(SELECT 1 FROM "
     "person_owner_state WHERE person_id IN(OLD.person_id,NEW.person_id)AND hidden=1)",
     ""},
    {"context_aggregate_hidden_identity_added", "AFTER INSERT", "source_identity",
     "EXISTS(SELECT 1 FROM person_owner_state WHERE person_id=NEW.person_id AND hidden=1)",
     ""},
    {"context_aggregate_source_account_changed", "BEFORE UPDATE", "source_account",
     "OLD.platform IS NOT NEW.platform OR OLD.external_id IS NOT NEW.external_id",
     ""},
    {"context_aggregate_observation_superseded", "AFTER INSERT", "context_memory_observation",
     "",
     "job_id IN(SELECT occurrence.job_id FROM context_memory_analytics_occurrence occurrence JOIN "
     "context_memory_observation previous ON previous.logical_id=occurrence.observation_id WHERE "
     "previous.logical_id=NEW.logical_id AND previous.claim_id<>NEW.claim_id)"},
    {"context_aggregate_observation_removed", "BEFORE DELETE", "context_memory_observation",
     "",
     "watermark>=OLD.rowid"},
    {"context_aggregate_run_revoked", "BEFORE UPDATE", "intelligence_analysis_run",
     "OLD.state='published' AND NEW.state IS NOT OLD.state",
     ""},
    {"context_aggregate_run_removed", "BEFORE DELETE", "intelligence_analysis_run",
     "OLD.state='published'",
     ""},
    {"context_aggregate_claim_changed", "BEFORE UPDATE", "intelligence_claim",
     "(OLD.status IS NOT NEW.status OR OLD.semantic_verdict IS NOT NEW.semantic_verdict OR OLD.value_json IS "
     "NOT NEW.value_json)AND EXISTS(SELECT 1 FROM context_memory_observation WHERE claim_id=OLD.id)",
     "job_id IN(SELECT occurrence.job_id FROM context_memory_analytics_occurrence occurrence JOIN "
     "context_memory_observation observation ON observation.logical_id=occurrence.observation_id WHERE "
     "observation.claim_id=OLD.id)"},
    // Broader and equivalent relations of a counted object.
    {"context_aggregate_relation_INSERT", "BEFORE INSERT", "context_memory_relation",
     "NEW.kind IN('broader','equivalent')",
     "job_id IN(SELECT job_id FROM context_memory_analytics_occurrence WHERE object_id "
     "IN(NEW.from_id,NEW.to_id))"},
    {"context_aggregate_relation_UPDATE", "BEFORE UPDATE", "context_memory_relation",
     "OLD.kind IN('broader','equivalent')",
     "job_id IN(SELECT job_id FROM context_memory_analytics_occurrence WHERE object_id "
     "IN(OLD.from_id,OLD.to_id))"},
    {"context_aggregate_relation_DELETE", "BEFORE DELETE", "context_memory_relation",
     "OLD.kind IN('broader','equivalent')",
     "job_id IN(SELECT job_id FROM context_memory_analytics_occurrence WHERE object_id "
     "IN(OLD.from_id,OLD.to_id))"},
};

}  // namespace

const std::span<const AnalyticsInvalidationTrigger> kAnalyticsInvalidationTriggers = kInvalidationTriggers;

const std::string_view kContextMemoryUnitIndexes =
    R"SQL(CREATE INDEX context_memory_priority_units ON context_unit(author_identity_id, last_at DESC, id DESC) WHERE source_kind = 'chat' AND noise_only = 0 AND stale = 0;
CREATE INDEX context_memory_actor_units ON context_unit(author_identity_id, stale, id) WHERE source_kind = 'chat';
)SQL";

const std::string_view kContextMemoryWithdrawalObjects =
    R"SQL(CREATE INDEX context_memory_withdrawn_messages ON message(id) WHERE deleted_observed_at IS NOT NULL;
CREATE TRIGGER context_memory_retained_message_withdrawal AFTER UPDATE OF deleted_observed_at ON message WHEN NEW.deleted_observed_at IS NOT NULL
BEGIN
  DELETE FROM profile_decision_cache WHERE cache_key IN ('context-memory-resolution-sweep:v1','context-memory-resolution-lexical:v1');
  UPDATE context_memory_retained_meaning SET descriptor_json=NULL WHERE id IN(SELECT b.snapshot_id FROM context_memory_retained_basis b JOIN context_memory_source_binding s ON s.record_hash=b.record_hash AND s.source_sha256=b.source_sha256 AND s.actor_hash=b.actor_hash JOIN message_revision r ON r.id=s.source_row_id WHERE s.source_kind='message' AND r.message_id=NEW.id);
END;
CREATE TRIGGER context_memory_retained_observation_withdrawal AFTER INSERT ON message_deletion_observation
BEGIN
  DELETE FROM profile_decision_cache WHERE cache_key IN ('context-memory-resolution-sweep:v1','context-memory-resolution-lexical:v1');
  UPDATE context_memory_retained_meaning SET descriptor_json=NULL WHERE id IN(SELECT b.snapshot_id FROM context_memory_retained_basis b JOIN context_memory_source_binding s ON s.record_hash=b.record_hash AND s.source_sha256=b.source_sha256 AND s.actor_hash=b.actor_hash JOIN message_revision r ON r.id=s.source_row_id WHERE s.source_kind='message' AND r.message_id=NEW.message_id);
END;
CREATE TRIGGER context_definition_sweep_message_delete AFTER DELETE ON message_revision
BEGIN
  DELETE FROM profile_decision_cache WHERE cache_key IN ('context-memory-resolution-sweep:v1','context-memory-resolution-lexical:v1');
END;
CREATE TRIGGER context_definition_sweep_mail_delete AFTER DELETE ON gmail_mail_revision
BEGIN
  DELETE FROM profile_decision_cache WHERE cache_key IN ('context-memory-resolution-sweep:v1','context-memory-resolution-lexical:v1');
END;
)SQL";

const std::string_view kContextMemorySourceUnitScanIndex =
    R"SQL(CREATE INDEX context_memory_source_unit_scan ON context_unit(source_kind, stale, id);
)SQL";

}  // namespace velk::graph::schema
