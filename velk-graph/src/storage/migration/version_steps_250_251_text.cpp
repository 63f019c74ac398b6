// Schema text: a file format; change only with a migration. Upgraded files
// and new ones must end with the same stored texts, and later steps find
// and replace fragments of them.
#include "velk-graph/src/storage/migration/version_steps_250_254.h"

namespace velk::graph::schema {

// The verified flag of cold-mail candidates, the verdict validity marker, and
// the triggers that clear it when mail, parties, classifications, overrides,
// accounts or identifiers change.
const std::string_view kMailColdVerdictStateBatch1 = R"SQL(ALTER TABLE mail_cold_candidate ADD COLUMN verified INTEGER NOT NULL DEFAULT 0 CHECK(verified IN (0, 1));
CREATE TABLE mail_cold_verdict_state (
  id INTEGER PRIMARY KEY CHECK(id = 1),
  valid_version INTEGER
);
CREATE INDEX gmail_party_identity_role ON gmail_mail_party(identity_id, role, revision_id);
CREATE TRIGGER mail_cold_verdict_party_insert AFTER INSERT ON gmail_mail_party
BEGIN
  UPDATE mail_cold_verdict_state SET valid_version = NULL WHERE id = 1 AND valid_version IS NOT NULL;
END;
CREATE TRIGGER mail_cold_verdict_party_update AFTER UPDATE ON gmail_mail_party
BEGIN
  UPDATE mail_cold_verdict_state SET valid_version = NULL WHERE id = 1 AND valid_version IS NOT NULL;
END;
CREATE TRIGGER mail_cold_verdict_party_delete AFTER DELETE ON gmail_mail_party
BEGIN
  UPDATE mail_cold_verdict_state SET valid_version = NULL WHERE id = 1 AND valid_version IS NOT NULL;
END;
CREATE TRIGGER mail_cold_verdict_mail_insert AFTER INSERT ON gmail_mail
BEGIN
  UPDATE mail_cold_verdict_state SET valid_version = NULL WHERE id = 1 AND valid_version IS NOT NULL;
END;
CREATE TRIGGER mail_cold_verdict_mail_update AFTER UPDATE ON gmail_mail
BEGIN
  UPDATE mail_cold_verdict_state SET valid_version = NULL WHERE id = 1 AND valid_version IS NOT NULL;
END;
CREATE TRIGGER mail_cold_verdict_mail_delete AFTER DELETE ON gmail_mail
BEGIN
  UPDATE mail_cold_verdict_state SET valid_version = NULL WHERE id = 1 AND valid_version IS NOT NULL;
END;
CREATE TRIGGER mail_cold_verdict_revision_insert AFTER INSERT ON gmail_mail_revision
BEGIN
  UPDATE mail_cold_verdict_state SET valid_version = NULL WHERE id = 1 AND valid_version IS NOT NULL;
END;
CREATE TRIGGER mail_cold_verdict_revision_update AFTER UPDATE ON gmail_mail_revision
BEGIN
  UPDATE mail_cold_verdict_state SET valid_version = NULL WHERE id = 1 AND valid_version IS NOT NULL;
END;
CREATE TRIGGER mail_cold_verdict_revision_delete AFTER DELETE ON gmail_mail_revision
BEGIN
  UPDATE mail_cold_verdict_state SET valid_version = NULL WHERE id = 1 AND valid_version IS NOT NULL;
END;
CREATE TRIGGER mail_cold_verdict_class_insert AFTER INSERT ON gmail_mail_classification
BEGIN
  UPDATE mail_cold_verdict_state SET valid_version = NULL WHERE id = 1 AND valid_version IS NOT NULL;
END;
CREATE TRIGGER mail_cold_verdict_class_update AFTER UPDATE ON gmail_mail_classification
BEGIN
  UPDATE mail_cold_verdict_state SET valid_version = NULL WHERE id = 1 AND valid_version IS NOT NULL;
END;
CREATE TRIGGER mail_cold_verdict_class_delete AFTER DELETE ON gmail_mail_classification
BEGIN
  UPDATE mail_cold_verdict_state SET valid_version = NULL WHERE id = 1 AND valid_version IS NOT NULL;
END;
CREATE TRIGGER mail_cold_verdict_mail_override_insert AFTER INSERT ON gmail_mail_owner_override
BEGIN
  UPDATE mail_cold_verdict_state SET valid_version = NULL WHERE id = 1 AND valid_version IS NOT NULL;
END;
CREATE TRIGGER mail_cold_verdict_mail_override_update AFTER UPDATE ON gmail_mail_owner_override
BEGIN
  UPDATE mail_cold_verdict_state SET valid_version = NULL WHERE id = 1 AND valid_version IS NOT NULL;
END;
CREATE TRIGGER mail_cold_verdict_mail_override_delete AFTER DELETE ON gmail_mail_owner_override
BEGIN
  UPDATE mail_cold_verdict_state SET valid_version = NULL WHERE id = 1 AND valid_version IS NOT NULL;
END;
CREATE TRIGGER mail_cold_verdict_sender_override_insert AFTER INSERT ON gmail_correspondent_override
BEGIN
  UPDATE mail_cold_verdict_state SET valid_version = NULL WHERE id = 1 AND valid_version IS NOT NULL;
END;
CREATE TRIGGER mail_cold_verdict_sender_override_update AFTER UPDATE ON gmail_correspondent_override
BEGIN
  UPDATE mail_cold_verdict_state SET valid_version = NULL WHERE id = 1 AND valid_version IS NOT NULL;
END;
CREATE TRIGGER mail_cold_verdict_sender_override_delete AFTER DELETE ON gmail_correspondent_override
BEGIN
  UPDATE mail_cold_verdict_state SET valid_version = NULL WHERE id = 1 AND valid_version IS NOT NULL;
END;
CREATE TRIGGER mail_cold_verdict_account_insert AFTER INSERT ON source_account
BEGIN
  UPDATE mail_cold_verdict_state SET valid_version = NULL WHERE id = 1 AND valid_version IS NOT NULL;
END;
CREATE TRIGGER mail_cold_verdict_account_update AFTER UPDATE OF id, platform, external_id ON source_account WHEN NEW.id IS NOT OLD.id OR NEW.platform IS NOT OLD.platform OR NEW.external_id IS NOT OLD.external_id
BEGIN
  UPDATE mail_cold_verdict_state SET valid_version = NULL WHERE id = 1 AND valid_version IS NOT NULL;
END;
CREATE TRIGGER mail_cold_verdict_account_delete AFTER DELETE ON source_account
BEGIN
  UPDATE mail_cold_verdict_state SET valid_version = NULL WHERE id = 1 AND valid_version IS NOT NULL;
END;
CREATE TRIGGER mail_cold_verdict_identifier_update AFTER UPDATE OF id, kind, value_norm ON identifier WHEN NEW.id IS NOT OLD.id OR NEW.kind IS NOT OLD.kind OR NEW.value_norm IS NOT OLD.value_norm
BEGIN
  UPDATE mail_cold_verdict_state SET valid_version = NULL WHERE id = 1 AND valid_version IS NOT NULL;
END;
CREATE TRIGGER mail_cold_verdict_identifier_delete AFTER DELETE ON identifier
BEGIN
  UPDATE mail_cold_verdict_state SET valid_version = NULL WHERE id = 1 AND valid_version IS NOT NULL;
END;
)SQL";

// Identity and link changes clear the marker only when they can touch the
// verdict: a link of an identity that sent mail, an owner identity, or a
// non-owner identity of a Gmail account.
const std::string_view kMailColdVerdictStateBatch2 = R"SQL(CREATE TRIGGER mail_cold_verdict_link_insert AFTER INSERT ON identity_identifier WHEN EXISTS (SELECT 1 FROM gmail_mail verdict_mail WHERE verdict_mail.from_identity_id = NEW.identity_id)
BEGIN
  UPDATE mail_cold_verdict_state SET valid_version = NULL WHERE id = 1 AND valid_version IS NOT NULL;
END;
CREATE TRIGGER mail_cold_verdict_link_update AFTER UPDATE ON identity_identifier WHEN EXISTS (SELECT 1 FROM gmail_mail verdict_mail WHERE verdict_mail.from_identity_id = NEW.identity_id) OR EXISTS (SELECT 1 FROM gmail_mail verdict_mail WHERE verdict_mail.from_identity_id = OLD.identity_id)
BEGIN
  UPDATE mail_cold_verdict_state SET valid_version = NULL WHERE id = 1 AND valid_version IS NOT NULL;
END;
CREATE TRIGGER mail_cold_verdict_link_delete AFTER DELETE ON identity_identifier WHEN EXISTS (SELECT 1 FROM gmail_mail verdict_mail WHERE verdict_mail.from_identity_id = OLD.identity_id)
BEGIN
  UPDATE mail_cold_verdict_state SET valid_version = NULL WHERE id = 1 AND valid_version IS NOT NULL;
END;
CREATE TRIGGER mail_cold_verdict_identity_insert AFTER INSERT ON source_identity WHEN NEW.is_owner = 1 OR EXISTS (SELECT 1 FROM source_identity verdict_gmail JOIN source_account verdict_mailbox ON verdict_mailbox.id = verdict_gmail.account_id WHERE verdict_gmail.person_id = NEW.person_id AND verdict_gmail.is_owner = 0 AND verdict_mailbox.platform = 'gmail')
BEGIN
  UPDATE mail_cold_verdict_state SET valid_version = NULL WHERE id = 1 AND valid_version IS NOT NULL;
END;
CREATE TRIGGER mail_cold_verdict_identity_update AFTER UPDATE OF person_id, account_id, is_owner ON source_identity WHEN (NEW.person_id IS NOT OLD.person_id OR NEW.account_id IS NOT OLD.account_id OR NEW.is_owner IS NOT OLD.is_owner) AND (NEW.is_owner = 1 OR OLD.is_owner = 1 OR (OLD.is_owner = 0 AND EXISTS (SELECT 1 FROM source_account verdict_old_mailbox WHERE verdict_old_mailbox.id = OLD.account_id AND verdict_old_mailbox.platform = 'gmail')) OR EXISTS (SELECT 1 FROM source_identity verdict_gmail JOIN source_account verdict_mailbox ON verdict_mailbox.id = verdict_gmail.account_id WHERE verdict_gmail.person_id = OLD.person_id AND verdict_gmail.is_owner = 0 AND verdict_mailbox.platform = 'gmail') OR EXISTS (SELECT 1 FROM source_identity verdict_gmail JOIN source_account verdict_mailbox ON verdict_mailbox.id = verdict_gmail.account_id WHERE verdict_gmail.person_id = NEW.person_id AND verdict_gmail.is_owner = 0 AND verdict_mailbox.platform = 'gmail') OR EXISTS (SELECT 1 FROM source_identity verdict_owner WHERE verdict_owner.person_id = OLD.person_id AND verdict_owner.is_owner = 1) OR EXISTS (SELECT 1 FROM source_identity verdict_owner WHERE verdict_owner.person_id = NEW.person_id AND verdict_owner.is_owner = 1))
BEGIN
  UPDATE mail_cold_verdict_state SET valid_version = NULL WHERE id = 1 AND valid_version IS NOT NULL;
END;
CREATE TRIGGER mail_cold_verdict_identity_delete AFTER DELETE ON source_identity WHEN OLD.is_owner = 1 OR (OLD.is_owner = 0 AND EXISTS (SELECT 1 FROM source_account verdict_old_mailbox WHERE verdict_old_mailbox.id = OLD.account_id AND verdict_old_mailbox.platform = 'gmail')) OR EXISTS (SELECT 1 FROM source_identity verdict_gmail JOIN source_account verdict_mailbox ON verdict_mailbox.id = verdict_gmail.account_id WHERE verdict_gmail.person_id = OLD.person_id AND verdict_gmail.is_owner = 0 AND verdict_mailbox.platform = 'gmail') OR EXISTS (SELECT 1 FROM source_identity verdict_owner WHERE verdict_owner.person_id = OLD.person_id AND verdict_owner.is_owner = 1)
BEGIN
  UPDATE mail_cold_verdict_state SET valid_version = NULL WHERE id = 1 AND valid_version IS NOT NULL;
END;
)SQL";

// The message high-water mark, and the dirty-marking triggers of messages
// replaced by forms that respect it (an insert below a larger existing id
// still counts).
const std::string_view kAnalysisCursorBatch = R"SQL(CREATE TABLE intelligence_analysis_cursor (
  kind TEXT NOT NULL PRIMARY KEY CHECK(kind='message'),
  high_water INTEGER NOT NULL DEFAULT 0 CHECK(high_water>=0)
) WITHOUT ROWID;
INSERT INTO intelligence_analysis_cursor(kind,high_water) VALUES('message',COALESCE((SELECT MAX(id) FROM message),0));
DROP TRIGGER intelligence_dirty_message_insert;
DROP TRIGGER intelligence_dirty_message_update;
DROP TRIGGER intelligence_dirty_revision_insert;
CREATE TRIGGER intelligence_dirty_message_insert AFTER INSERT ON message WHEN NEW.id<=(SELECT high_water FROM intelligence_analysis_cursor WHERE kind='message') OR EXISTS(SELECT 1 FROM message later WHERE later.id>NEW.id)
BEGIN
  INSERT INTO intelligence_analysis_dirty(kind,entity_key,changed_at) VALUES('message',CAST(NEW.id AS TEXT),unixepoch()) ON CONFLICT(kind,entity_key) DO UPDATE SET version=version+1,cursor_id=0,changed_at=excluded.changed_at;
END;
CREATE TRIGGER intelligence_dirty_message_update AFTER UPDATE OF current_revision_id,deleted_observed_at,author_identity_id ON message WHEN (NEW.current_revision_id IS NOT OLD.current_revision_id OR NEW.deleted_observed_at IS NOT OLD.deleted_observed_at OR NEW.author_identity_id IS NOT OLD.author_identity_id) AND NEW.id<=(SELECT high_water FROM intelligence_analysis_cursor WHERE kind='message')
BEGIN
  INSERT INTO intelligence_analysis_dirty(kind,entity_key,changed_at) VALUES('message',CAST(NEW.id AS TEXT),unixepoch()) ON CONFLICT(kind,entity_key) DO UPDATE SET version=version+1,cursor_id=0,changed_at=excluded.changed_at;
END;
CREATE TRIGGER intelligence_dirty_revision_insert AFTER INSERT ON message_revision WHEN NEW.message_id<=(SELECT high_water FROM intelligence_analysis_cursor WHERE kind='message')
BEGIN
  INSERT INTO intelligence_analysis_dirty(kind,entity_key,changed_at) VALUES('message',CAST(NEW.message_id AS TEXT),unixepoch()) ON CONFLICT(kind,entity_key) DO UPDATE SET version=version+1,cursor_id=0,changed_at=excluded.changed_at;
END;
)SQL";

// A message that gains its first revision as its current one invalidates the
// analytics builds that depended on it and makes what was drawn from it stale.
const std::string_view kFirstRevisionCurrentTrigger = R"SQL(CREATE TRIGGER message_first_revision_current AFTER INSERT ON message_revision WHEN NEW.revision_no=1 AND NEW.id IS (SELECT current_revision_id FROM message WHERE id=NEW.message_id)
BEGIN
  UPDATE context_memory_analytics_build SET invalidated=1 WHERE invalidated=0 AND job_id IN (SELECT d.job_id FROM context_memory_analytics_dependency d JOIN message_revision r ON r.id=d.source_row_id WHERE d.source_kind='message' AND r.message_id=NEW.message_id);
  UPDATE intelligence_memory_episode SET state='stale' WHERE id IN (SELECT es.episode_id FROM intelligence_memory_episode_source es JOIN intelligence_unit_source s ON s.id=es.source_id JOIN intelligence_analysis_unit u ON u.id=s.unit_id WHERE u.canonical_message_id=NEW.message_id);
  UPDATE intelligence_claim SET status='stale' WHERE id IN (SELECT e.claim_id FROM intelligence_claim_evidence e JOIN intelligence_unit_source s ON s.id=e.source_id JOIN intelligence_analysis_unit u ON u.id=s.unit_id WHERE u.canonical_message_id=NEW.message_id);
  UPDATE intelligence_open_loop SET state='stale' WHERE id IN (SELECT e.loop_id FROM intelligence_open_loop_evidence e JOIN intelligence_unit_source s ON s.id=e.source_id JOIN intelligence_analysis_unit u ON u.id=s.unit_id WHERE u.canonical_message_id=NEW.message_id);
  UPDATE intelligence_observed_edge SET state='stale' WHERE message_id=NEW.message_id OR target_message_id=NEW.message_id;
END;
)SQL";

// While a watch row exists, every change of the identity graph appends a
// journal row naming the identity, person or identifier concerned.
const std::string_view kIdentityChangeJournal = R"SQL(CREATE TABLE identity_change_watch (
  id TEXT PRIMARY KEY CHECK(id = 'default'),
  token INTEGER NOT NULL
) STRICT;
CREATE TABLE identity_change_journal (
  seq INTEGER PRIMARY KEY,
  identity_id INTEGER,
  person_id INTEGER,
  identifier_id INTEGER
) STRICT;
CREATE TRIGGER identity_journal_identity_insert AFTER INSERT ON source_identity WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(identity_id,person_id) VALUES(NEW.id,NEW.person_id);
END;
CREATE TRIGGER identity_journal_identity_update AFTER UPDATE ON source_identity WHEN EXISTS(SELECT 1 FROM identity_change_watch) AND (NEW.person_id IS NOT OLD.person_id OR NEW.account_id IS NOT OLD.account_id OR NEW.external_id IS NOT OLD.external_id OR NEW.label IS NOT OLD.label OR NEW.is_owner IS NOT OLD.is_owner OR NEW.strength IS NOT OLD.strength OR NEW.id IS NOT OLD.id)
BEGIN
  INSERT INTO identity_change_journal(identity_id,person_id) VALUES(OLD.id,OLD.person_id);
  INSERT INTO identity_change_journal(identity_id,person_id) VALUES(NEW.id,NEW.person_id);
END;
CREATE TRIGGER identity_journal_identity_delete AFTER DELETE ON source_identity WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(identity_id,person_id) VALUES(OLD.id,OLD.person_id);
END;
CREATE TRIGGER identity_journal_person_insert AFTER INSERT ON person WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(person_id) VALUES(NEW.id);
END;
CREATE TRIGGER identity_journal_person_update AFTER UPDATE ON person WHEN EXISTS(SELECT 1 FROM identity_change_watch) AND (NEW.kind IS NOT OLD.kind OR NEW.status IS NOT OLD.status OR NEW.id IS NOT OLD.id)
BEGIN
  INSERT INTO identity_change_journal(person_id) VALUES(OLD.id);
  INSERT INTO identity_change_journal(person_id) VALUES(NEW.id);
END;
CREATE TRIGGER identity_journal_person_delete AFTER DELETE ON person WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(person_id) VALUES(OLD.id);
END;
CREATE TRIGGER identity_journal_link_insert AFTER INSERT ON person_identity_link WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(identity_id,person_id) VALUES(NEW.identity_id,NEW.person_id);
END;
CREATE TRIGGER identity_journal_link_update AFTER UPDATE ON person_identity_link WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(identity_id,person_id) VALUES(OLD.identity_id,OLD.person_id);
  INSERT INTO identity_change_journal(identity_id,person_id) VALUES(NEW.identity_id,NEW.person_id);
END;
CREATE TRIGGER identity_journal_link_delete AFTER DELETE ON person_identity_link WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(identity_id,person_id) VALUES(OLD.identity_id,OLD.person_id);
END;
CREATE TRIGGER identity_journal_identifier_insert AFTER INSERT ON identifier WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(identifier_id) VALUES(NEW.id);
END;
CREATE TRIGGER identity_journal_identifier_update AFTER UPDATE ON identifier WHEN EXISTS(SELECT 1 FROM identity_change_watch) AND (NEW.kind IS NOT OLD.kind OR NEW.value_norm IS NOT OLD.value_norm OR NEW.norm_version IS NOT OLD.norm_version OR NEW.policy_generic IS NOT OLD.policy_generic OR NEW.frequency_generic IS NOT OLD.frequency_generic OR NEW.id IS NOT OLD.id)
BEGIN
  INSERT INTO identity_change_journal(identifier_id) VALUES(OLD.id);
  INSERT INTO identity_change_journal(identifier_id) VALUES(NEW.id);
END;
CREATE TRIGGER identity_journal_identifier_delete AFTER DELETE ON identifier WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(identifier_id) VALUES(OLD.id);
END;
CREATE TRIGGER identity_journal_observation_insert AFTER INSERT ON identity_identifier WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(identity_id,identifier_id) VALUES(NEW.identity_id,NEW.identifier_id);
END;
CREATE TRIGGER identity_journal_observation_update AFTER UPDATE ON identity_identifier WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(identity_id,identifier_id) VALUES(OLD.identity_id,OLD.identifier_id);
  INSERT INTO identity_change_journal(identity_id,identifier_id) VALUES(NEW.identity_id,NEW.identifier_id);
END;
CREATE TRIGGER identity_journal_observation_delete AFTER DELETE ON identity_identifier WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(identity_id,identifier_id) VALUES(OLD.identity_id,OLD.identifier_id);
END;
CREATE TRIGGER identity_journal_merge_event_insert AFTER INSERT ON merge_event WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(person_id) VALUES(NEW.survivor_person_id);
END;
CREATE TRIGGER identity_journal_merge_event_update AFTER UPDATE ON merge_event WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(person_id) VALUES(OLD.survivor_person_id);
  INSERT INTO identity_change_journal(person_id) VALUES(NEW.survivor_person_id);
END;
CREATE TRIGGER identity_journal_merge_event_delete AFTER DELETE ON merge_event WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(person_id) VALUES(OLD.survivor_person_id);
END;
CREATE TRIGGER identity_journal_cannot_link_insert AFTER INSERT ON cannot_link WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(identity_id) VALUES(NEW.identity_a);
  INSERT INTO identity_change_journal(identity_id) VALUES(NEW.identity_b);
END;
CREATE TRIGGER identity_journal_cannot_link_update AFTER UPDATE ON cannot_link WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(identity_id) VALUES(OLD.identity_a);
  INSERT INTO identity_change_journal(identity_id) VALUES(OLD.identity_b);
  INSERT INTO identity_change_journal(identity_id) VALUES(NEW.identity_a);
  INSERT INTO identity_change_journal(identity_id) VALUES(NEW.identity_b);
END;
CREATE TRIGGER identity_journal_cannot_link_delete AFTER DELETE ON cannot_link WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(identity_id) VALUES(OLD.identity_a);
  INSERT INTO identity_change_journal(identity_id) VALUES(OLD.identity_b);
END;
CREATE TRIGGER identity_journal_candidate_insert AFTER INSERT ON merge_candidate WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(identity_id,person_id) VALUES(NEW.anchor_a,NEW.person_a);
  INSERT INTO identity_change_journal(identity_id,person_id) VALUES(NEW.anchor_b,NEW.person_b);
END;
CREATE TRIGGER identity_journal_candidate_update AFTER UPDATE ON merge_candidate WHEN EXISTS(SELECT 1 FROM identity_change_watch) AND (NEW.state IS NOT OLD.state OR NEW.person_a IS NOT OLD.person_a OR NEW.person_b IS NOT OLD.person_b OR NEW.anchor_a IS NOT OLD.anchor_a OR NEW.anchor_b IS NOT OLD.anchor_b OR NEW.rule_id IS NOT OLD.rule_id OR NEW.resolver_version IS NOT OLD.resolver_version OR NEW.id IS NOT OLD.id)
BEGIN
  INSERT INTO identity_change_journal(identity_id,person_id) VALUES(OLD.anchor_a,OLD.person_a);
  INSERT INTO identity_change_journal(identity_id,person_id) VALUES(OLD.anchor_b,OLD.person_b);
  INSERT INTO identity_change_journal(identity_id,person_id) VALUES(NEW.anchor_a,NEW.person_a);
  INSERT INTO identity_change_journal(identity_id,person_id) VALUES(NEW.anchor_b,NEW.person_b);
END;
CREATE TRIGGER identity_journal_candidate_delete AFTER DELETE ON merge_candidate WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(identity_id,person_id) VALUES(OLD.anchor_a,OLD.person_a);
  INSERT INTO identity_change_journal(identity_id,person_id) VALUES(OLD.anchor_b,OLD.person_b);
END;
CREATE TRIGGER identity_journal_card_insert AFTER INSERT ON address_book_card WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(identity_id) VALUES(NEW.identity_id);
END;
CREATE TRIGGER identity_journal_card_update AFTER UPDATE ON address_book_card WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(identity_id) VALUES(OLD.identity_id);
  INSERT INTO identity_change_journal(identity_id) VALUES(NEW.identity_id);
END;
CREATE TRIGGER identity_journal_card_delete AFTER DELETE ON address_book_card WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(identity_id) VALUES(OLD.identity_id);
END;
CREATE TRIGGER identity_journal_card_revision_delete AFTER DELETE ON address_book_card_revision WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(identity_id) SELECT identity_id FROM address_book_card WHERE id = OLD.card_id;
END;
CREATE TRIGGER identity_journal_attribute_insert AFTER INSERT ON identity_attribute_observation WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(identity_id) VALUES(NEW.identity_id);
END;
CREATE TRIGGER identity_journal_attribute_update AFTER UPDATE ON identity_attribute_observation WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(identity_id) VALUES(OLD.identity_id);
  INSERT INTO identity_change_journal(identity_id) VALUES(NEW.identity_id);
END;
CREATE TRIGGER identity_journal_attribute_delete AFTER DELETE ON identity_attribute_observation WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(identity_id) VALUES(OLD.identity_id);
END;
CREATE TRIGGER identity_journal_live_name_insert AFTER INSERT ON account_observation WHEN NEW.field = 'display_name' AND NEW.scope = '' AND EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(identity_id) SELECT id FROM source_identity WHERE account_id = NEW.account_id AND external_id = NEW.subject;
END;
CREATE TRIGGER identity_journal_live_name_update AFTER UPDATE ON account_observation WHEN (OLD.field = 'display_name' OR NEW.field = 'display_name') AND EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(identity_id) SELECT id FROM source_identity WHERE (account_id = OLD.account_id AND external_id = OLD.subject) OR (account_id = NEW.account_id AND external_id = NEW.subject);
END;
CREATE TRIGGER identity_journal_live_name_delete AFTER DELETE ON account_observation WHEN OLD.field = 'display_name' AND OLD.scope = '' AND EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(identity_id) SELECT id FROM source_identity WHERE account_id = OLD.account_id AND external_id = OLD.subject;
END;
CREATE TRIGGER identity_journal_account_update AFTER UPDATE ON source_account WHEN EXISTS(SELECT 1 FROM identity_change_watch) AND (NEW.platform IS NOT OLD.platform OR NEW.external_id IS NOT OLD.external_id OR NEW.id IS NOT OLD.id)
BEGIN
  INSERT INTO identity_change_journal(seq) VALUES(NULL);
END;
CREATE TRIGGER identity_journal_account_delete AFTER DELETE ON source_account WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(seq) VALUES(NULL);
END;
CREATE TRIGGER identity_journal_policy_insert AFTER INSERT ON identity_resolution_policy WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(seq) VALUES(NULL);
END;
CREATE TRIGGER identity_journal_policy_update AFTER UPDATE ON identity_resolution_policy WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(seq) VALUES(NULL);
END;
CREATE TRIGGER identity_journal_policy_delete AFTER DELETE ON identity_resolution_policy WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(seq) VALUES(NULL);
END;
)SQL";

}  // namespace velk::graph::schema
