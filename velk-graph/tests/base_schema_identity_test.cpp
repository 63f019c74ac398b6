// Constraints and triggers of the identity core: artifacts, accounts,
// persons, identities, links, merges and the append-only logs.
#include <gtest/gtest.h>

#include "velk-graph/tests/support/base_schema_cases.h"

namespace velk::graph {
namespace {

using test::SchemaCase;

class BaseSchemaIdentity : public test::BaseSchemaDatabase {
 protected:
  // Identity 2 has a closed link (to person 3) and an open one (to person 2).
  // Identity 2 anchors a pending and a rejected candidate; identity 3 anchors
  // two pending ones (once as anchor_b, once as anchor_a).
  const char* seed() const override {
    return R"SQL(
INSERT INTO source_account(id, platform, external_id, owner_label, created_at) VALUES (1, 'telegram', 'tg-1', 'Me', 100);
INSERT INTO person(id, public_id, kind, created_at, updated_at) VALUES
  (1, 'p-1', 'owner', 100, 100), (2, 'p-2', 'contact', 100, 100),
  (3, 'p-3', 'contact', 100, 100), (4, 'p-4', 'contact', 100, 100);
INSERT INTO source_identity(id, public_id, account_id, external_id, person_id) VALUES
  (1, 'i-1', 1, 'u1', 1), (2, 'i-2', 1, 'u2', 2), (3, 'i-3', 1, 'u3', 3), (4, 'i-4', 1, 'u4', 4);
INSERT INTO artifact_blob(id, content_hash, byte_size, state, created_at) VALUES
  ('a-open', NULL, 0, 'capturing', 100), ('a-done', 'h-done', 3, 'ready', 100);
INSERT INTO artifact_blob_chunk(artifact_id, ordinal, data) VALUES ('a-done', 0, x'010203');
INSERT INTO merge_event(id, kind, actor, payload_json, created_at) VALUES (1, 'merge', 'system', '{}', 100);
INSERT INTO person_identity_link(id, identity_id, person_id, method, evidence_strength, actor, valid_from, valid_to) VALUES
  (1, 1, 1, 'bootstrap', 1, 'system', 100, NULL),
  (2, 2, 3, 'identifier', 0.5, 'system', 100, 150),
  (3, 2, 2, 'manual', 1, 'owner', 150, NULL);
INSERT INTO merge_candidate(id, person_a, person_b, anchor_a, anchor_b, rule_id, review_rank, reasons_json, state,
                            resolver_version, created_at, decided_at) VALUES
  (1, 2, 3, 2, 3, 'r', 0.9, '[]', 'pending', 1, 100, NULL),
  (2, 2, 4, 2, 4, 'r', 0.5, '[]', 'rejected', 1, 100, 120),
  (3, 3, 4, 3, 4, 'r', 0.4, '[]', 'pending', 1, 100, NULL);
INSERT INTO identifier(id, kind, value_norm, norm_version) VALUES (1, 'phone', '+4915112345678', 1);
INSERT INTO identity_attribute_observation(id, identity_id, field, value, provenance, recorded_at, observation_key)
  VALUES (1, 4, 'display_name', 'Ann', 'archive', 100, 'k1');
INSERT INTO account_observation(id, account_id, subject, field, event, value, as_of, provenance, recorded_at)
  VALUES (1, 1, 'self', 'bio', 'observed', 'hi', 100, 'archive', 100);
INSERT INTO account_observation_override(id, account_id, subject, field, action, value, set_at)
  VALUES (1, 1, 'self', 'bio', 'set', 'hello', 100);
)SQL";
  }
};

#define NEW_PERSON "INSERT INTO person(public_id, kind, status, merged_into, created_at, updated_at) VALUES "
#define NEW_LINK "INSERT INTO person_identity_link(identity_id, person_id, method, evidence_strength, actor, valid_from) VALUES "
#define NEW_CANDIDATE                                                                                       \
  "INSERT INTO merge_candidate(person_a, person_b, anchor_a, anchor_b, rule_id, review_rank, reasons_json, " \
  "state, resolver_version, created_at) VALUES "
#define NEW_IDENTIFIER "INSERT INTO identifier(kind, value_norm, norm_version, policy_generic, frequency_generic) VALUES "
// Region rules: (source_region, hint_region, region_origin, hint_parsed, international_digits).
#define NEW_PHONE_OBSERVATION                                                                                      \
  "INSERT INTO identity_identifier(identity_id, identifier_id, provenance, display_value, observation_key, "        \
  "source_region, hint_region, region_origin, hint_parsed, international_digits) VALUES (1, 1, 'archive', '+49', " \
  "'k', "
#define NEW_ACCOUNT_OBSERVATION \
  "INSERT INTO account_observation(account_id, subject, field, event, value, as_of, provenance, recorded_at) VALUES "
#define NEW_OVERRIDE \
  "INSERT INTO account_observation_override(account_id, subject, field, action, value, set_at) VALUES "

// Candidates with their anchors and a decision time: "now" for the current
// time (within generous bounds), the stored number otherwise.
constexpr const char* kCandidates =
    "SELECT id, state, anchor_a, anchor_b, CASE WHEN decided_at IS NULL THEN 'open' "
    "WHEN typeof(decided_at) = 'integer' AND abs(decided_at - CAST(strftime('%s','now') AS INTEGER)) < 600 "
    "THEN 'now' ELSE decided_at END FROM merge_candidate ORDER BY id";

TEST_F(BaseSchemaIdentity, ConstraintsAndTriggers) {
  const SchemaCase cases[] = {
      // Persons: one owner at most; "merged" exactly when merged_into is set.
      {"a second owner", NEW_PERSON "('p-9', 'owner', 'active', NULL, 1, 1)", "UNIQUE constraint failed: person.kind"},
      {"more contacts", NEW_PERSON "('p-9', 'contact', 'active', NULL, 1, 1), ('p-10', 'contact', 'active', NULL, 1, 1)"},
      {"merged without a target", NEW_PERSON "('p-9', 'contact', 'merged', NULL, 1, 1)",
       "CHECK constraint failed: (status = 'merged') = (merged_into IS NOT NULL)"},
      {"a target while active", "UPDATE person SET merged_into = 3 WHERE id = 4",
       "CHECK constraint failed: (status = 'merged') = (merged_into IS NOT NULL)"},
      {"merged into another person", "UPDATE person SET status = 'merged', merged_into = 3 WHERE id = 4"},
      {"merged into a missing person", "UPDATE person SET status = 'merged', merged_into = 99 WHERE id = 4",
       "FOREIGN KEY constraint failed"},
      {"redirect to itself", "INSERT INTO person_redirect VALUES (2, 2, 1)",
       "CHECK constraint failed: from_person_id <> to_person_id"},

      // Source identities and accounts.
      {"same external id twice in an account",
       "INSERT INTO source_identity(public_id, account_id, external_id) VALUES ('i-9', 1, 'u1')",
       "UNIQUE constraint failed: source_identity.account_id, source_identity.external_id"},
      {"identity of a missing account",
       "INSERT INTO source_identity(public_id, account_id, external_id) VALUES ('i-9', 9, 'u9')",
       "FOREIGN KEY constraint failed"},
      {"unknown platform",
       "INSERT INTO source_account(platform, external_id, owner_label, created_at) VALUES ('fax', 'x', 'Me', 1)",
       "CHECK constraint failed: platform IN"},
      {"cannot-link pair out of order", "INSERT INTO cannot_link VALUES (3, 2, 1)",
       "CHECK constraint failed: identity_a < identity_b"},
      {"cannot-link with itself", "INSERT INTO cannot_link VALUES (2, 2, 1)",
       "CHECK constraint failed: identity_a < identity_b"},
      {"cannot-link in order", "INSERT INTO cannot_link VALUES (2, 3, 1)"},

      // Links: append-only except that valid_to is set once; one open link per identity.
      {"closing an open link", "UPDATE person_identity_link SET valid_to = 200 WHERE id = 1", nullptr,
       "SELECT valid_to FROM person_identity_link WHERE id = 1", "200;"},
      {"closing a closed link again", "UPDATE person_identity_link SET valid_to = 300 WHERE id = 2",
       "person_identity_link already closed"},
      {"closing twice", "UPDATE person_identity_link SET valid_to = 200 WHERE id = 1;"
                        "UPDATE person_identity_link SET valid_to = 201 WHERE id = 1",
       "person_identity_link already closed", "SELECT valid_to FROM person_identity_link WHERE id = 1", "200;"},
      {"reopening a closed link", "UPDATE person_identity_link SET valid_to = NULL WHERE id = 2",
       "person_identity_link already closed"},
      {"moving a closed link to another person", "UPDATE person_identity_link SET person_id = 4 WHERE id = 2",
       "person_identity_link is append-only"},
      {"moving an open link to another person", "UPDATE person_identity_link SET person_id = 4 WHERE id = 1",
       "person_identity_link is append-only"},
      {"rewriting the method", "UPDATE person_identity_link SET method = 'manual' WHERE id = 1",
       "person_identity_link is append-only"},
      {"rewriting the evidence", "UPDATE person_identity_link SET evidence_json = '{\"a\":1}' WHERE id = 1",
       "person_identity_link is append-only"},
      {"rewriting valid_from", "UPDATE person_identity_link SET valid_from = 1 WHERE id = 3",
       "person_identity_link is append-only"},
      {"a second open link", NEW_LINK "(1, 2, 'manual', 1, 'owner', 200)",
       "UNIQUE constraint failed: person_identity_link.identity_id"},
      {"a new open link after closing the old one",
       "UPDATE person_identity_link SET valid_to = 200 WHERE id = 1;" NEW_LINK "(1, 2, 'manual', 1, 'owner', 200)",
       nullptr, "SELECT person_id, valid_to FROM person_identity_link WHERE identity_id = 1 ORDER BY id",
       "1|200;2|<null>;"},
      {"evidence strength above 1", NEW_LINK "(4, 4, 'manual', 1.5, 'owner', 200)",
       "CHECK constraint failed: evidence_strength BETWEEN 0 AND 1"},
      {"a method the base text does not know", NEW_LINK "(4, 4, 'cohort_replay', 1, 'system', 200)",
       "CHECK constraint failed: method IN"},

      // Merge events are append-only.
      {"updating a merge event", "UPDATE merge_event SET rule_id = 'x' WHERE id = 1", "merge_event is append-only"},
      {"deleting a merge event", "DELETE FROM merge_event WHERE id = 1", "merge_event is append-only"},
      {"a further merge event",
       "INSERT INTO merge_event(kind, actor, payload_json, undoes_event_id, created_at) VALUES ('undo', 'owner', '{}', 1, 2)"},

      // Merge candidates: ordered pair, distinct anchors.
      {"candidate pair with itself", NEW_CANDIDATE "(3, 3, NULL, NULL, 'r2', 0.5, '[]', 'pending', 1, 1)",
       "CHECK constraint failed: person_a < person_b"},
      {"candidate pair out of order", NEW_CANDIDATE "(4, 2, 4, 2, 'r2', 0.5, '[]', 'pending', 1, 1)",
       "CHECK constraint failed: person_a < person_b"},
      {"candidate with equal anchors", NEW_CANDIDATE "(2, 4, 2, 2, 'r2', 0.5, '[]', 'pending', 1, 1)",
       "CHECK constraint failed: anchor_a IS NULL OR anchor_b IS NULL OR anchor_a <> anchor_b"},
      {"candidate with one anchor", NEW_CANDIDATE "(2, 4, 2, NULL, 'r2', 0.5, '[]', 'pending', 1, 1)"},
      {"candidate without anchors", NEW_CANDIDATE "(2, 4, NULL, NULL, 'r2', 0.5, '[]', 'pending', 1, 1)"},
      {"rank above 1", NEW_CANDIDATE "(2, 4, 2, 4, 'r2', 1.01, '[]', 'pending', 1, 1)",
       "CHECK constraint failed: review_rank BETWEEN 0 AND 1"},
      {"unknown state", NEW_CANDIDATE "(2, 4, 2, 4, 'r2', 0.5, '[]', 'open', 1, 1)",
       "CHECK constraint failed: state IN"},
      {"same pair, rule and resolver version", NEW_CANDIDATE "(2, 3, 2, 3, 'r', 0.1, '[]', 'pending', 1, 1)",
       "UNIQUE constraint failed: merge_candidate.person_a, merge_candidate.person_b, merge_candidate.rule_id, "
       "merge_candidate.resolver_version"},
      {"same pair under a newer resolver", NEW_CANDIDATE "(2, 3, 2, 3, 'r', 0.1, '[]', 'pending', 2, 1)"},

      // Deleting an anchoring identity supersedes only pending candidates and
      // clears the anchor; its links go with it.
      {"deleting the anchor_a identity", "DELETE FROM source_identity WHERE id = 2", nullptr, kCandidates,
       "1|superseded|<null>|3|now;2|rejected|<null>|4|120;3|pending|3|4|open;"},
      {"deleting the anchor_b identity", "DELETE FROM source_identity WHERE id = 3", nullptr, kCandidates,
       "1|superseded|2|<null>|now;2|rejected|2|4|120;3|superseded|<null>|4|now;"},
      {"links of a deleted identity", "DELETE FROM source_identity WHERE id = 2", nullptr,
       "SELECT id FROM person_identity_link ORDER BY id", "1;"},
      {"deleting an identity no candidate names", "DELETE FROM source_identity WHERE id = 1", nullptr, kCandidates,
       "1|pending|2|3|open;2|rejected|2|4|120;3|pending|3|4|open;"},

      // Artifacts: the content hash is filled once; chunk data never changes.
      {"filling the content hash", "UPDATE artifact_blob SET content_hash = 'h-open' WHERE id = 'a-open'", nullptr,
       "SELECT content_hash FROM artifact_blob WHERE id = 'a-open'", "h-open;"},
      {"changing a filled content hash",
       "UPDATE artifact_blob SET content_hash = 'h-open' WHERE id = 'a-open';"
       "UPDATE artifact_blob SET content_hash = 'h-other' WHERE id = 'a-open'",
       "artifact_blob content_hash is immutable", "SELECT content_hash FROM artifact_blob WHERE id = 'a-open'",
       "h-open;"},
      {"clearing a content hash", "UPDATE artifact_blob SET content_hash = NULL WHERE id = 'a-done'",
       "artifact_blob content_hash is immutable"},
      {"writing the same content hash again", "UPDATE artifact_blob SET content_hash = 'h-done' WHERE id = 'a-done'"},
      {"other columns of a hashed artifact", "UPDATE artifact_blob SET state = 'ready', chats_count = 2 WHERE id = 'a-done'"},
      {"two artifacts with one hash", "UPDATE artifact_blob SET content_hash = 'h-done' WHERE id = 'a-open'",
       "UNIQUE constraint failed: artifact_blob.content_hash"},
      {"changing chunk data", "UPDATE artifact_blob_chunk SET data = x'09' WHERE artifact_id = 'a-done'",
       "artifact_blob_chunk data is immutable"},
      {"rewriting chunk data unchanged", "UPDATE artifact_blob_chunk SET data = data WHERE artifact_id = 'a-done'",
       "artifact_blob_chunk data is immutable"},
      {"chunks go with their artifact", "DELETE FROM artifact_blob WHERE id = 'a-done'", nullptr,
       "SELECT count(*) FROM artifact_blob_chunk", "0;"},
      {"address book count below -1",
       "INSERT INTO artifact_blob(id, byte_size, state, created_at, address_book_observation_count) "
       "VALUES ('a-9', 0, 'ready', 1, -2)",
       "CHECK constraint failed: address_book_observation_count >= -1"},

      // Identifiers: is_generic follows the two flags.
      {"generic flags", NEW_IDENTIFIER "('email', 'a@x', 1, 1, 0), ('email', 'b@x', 1, 0, 1), ('email', 'c@x', 1, 0, 0)",
       nullptr, "SELECT value_norm, is_generic FROM identifier WHERE kind = 'email' ORDER BY value_norm",
       "a@x|1;b@x|1;c@x|0;"},
      {"generic flag follows an update", "UPDATE identifier SET frequency_generic = 1 WHERE id = 1", nullptr,
       "SELECT is_generic FROM identifier WHERE id = 1", "1;"},
      {"writing the generated column",
       "INSERT INTO identifier(kind, value_norm, norm_version, is_generic) VALUES ('email', 'a@x', 1, 1)",
       "cannot INSERT into generated column"},
      {"empty normalised value", NEW_IDENTIFIER "('email', '', 1, 0, 0)", "CHECK constraint failed: length(value_norm) > 0"},
      {"norm version 0", NEW_IDENTIFIER "('email', 'a@x', 0, 0, 0)", "CHECK constraint failed: norm_version > 0"},
      {"same identifier twice", NEW_IDENTIFIER "('phone', '+4915112345678', 2, 0, 0)",
       "UNIQUE constraint failed: identifier.kind, identifier.value_norm"},

      // Identifier observations: the region rules.
      {"hint without an origin", NEW_PHONE_OBSERVATION "NULL, 'DE', NULL, 0, 0)",
       "CHECK constraint failed: hint_region IS NULL OR (region_origin IS NOT NULL"},
      {"hint with a postal origin", NEW_PHONE_OBSERVATION "'DE', 'DE', 'postal', 0, 0)",
       "CHECK constraint failed: hint_region IS NULL OR (region_origin IS NOT NULL"},
      {"owner-home origin without a hint", NEW_PHONE_OBSERVATION "NULL, NULL, 'owner_home', 0, 0)",
       "CHECK constraint failed: region_origin IS NULL OR region_origin NOT IN"},
      {"postal origin without a source region", NEW_PHONE_OBSERVATION "NULL, NULL, 'postal', 0, 0)",
       "CHECK constraint failed: region_origin IS NULL OR region_origin != 'postal'"},
      {"parsed hint with a source region", NEW_PHONE_OBSERVATION "'US', 'DE', 'locale', 1, 0)",
       "CHECK constraint failed: hint_parsed = 0 OR"},
      {"parsed hint with international digits", NEW_PHONE_OBSERVATION "NULL, 'DE', 'locale', 1, 1)",
       "CHECK constraint failed: hint_parsed = 0 OR"},
      {"parsed hint without a hint region", NEW_PHONE_OBSERVATION "NULL, NULL, NULL, 1, 0)",
       "CHECK constraint failed: hint_parsed = 0 OR"},
      {"unknown source region", NEW_PHONE_OBSERVATION "'XX', NULL, NULL, 0, 0)",
       "CHECK constraint failed: source_region IS NULL OR source_region IN"},
      {"parsed locale hint", NEW_PHONE_OBSERVATION "NULL, 'DE', 'locale', 1, 0)"},
      {"postal source region", NEW_PHONE_OBSERVATION "'US', NULL, 'postal', 0, 1)"},
      {"owner-home hint beside a source region", NEW_PHONE_OBSERVATION "'US', 'DE', 'owner_home', 0, 0)"},
      {"no region at all", NEW_PHONE_OBSERVATION "NULL, NULL, NULL, 0, 0)"},
      {"same observation twice",
       NEW_PHONE_OBSERVATION "NULL, NULL, NULL, 0, 0);" NEW_PHONE_OBSERVATION "NULL, NULL, NULL, 0, 0)",
       "UNIQUE constraint failed: identity_identifier.identity_id, identity_identifier.provenance, "
       "identity_identifier.observation_key"},

      // Attribute observations: no update, no delete.
      {"updating an attribute observation", "UPDATE identity_attribute_observation SET value = 'Bob' WHERE id = 1",
       "identity_attribute_observation is append-only"},
      {"deleting an attribute observation", "DELETE FROM identity_attribute_observation WHERE id = 1",
       "identity_attribute_observation is append-only"},

      // Account observations: a value exactly for "observed"; no update.
      {"observed without a value", NEW_ACCOUNT_OBSERVATION "(1, 'self', 'bio', 'observed', NULL, 1, 'live', 1)",
       "CHECK constraint failed: (event = 'observed') = (value IS NOT NULL)"},
      {"withdrawn with a value", NEW_ACCOUNT_OBSERVATION "(1, 'self', 'bio', 'withdrawn', 'x', 1, 'live', 1)",
       "CHECK constraint failed: (event = 'observed') = (value IS NOT NULL)"},
      {"confirmed and withdrawn without a value",
       NEW_ACCOUNT_OBSERVATION "(1, 'self', 'bio', 'confirmed', NULL, 1, 'live', 1), "
                               "(1, 'self', 'bio', 'withdrawn', NULL, 2, 'live', 2)",
       nullptr, "SELECT DISTINCT scope FROM account_observation", ";"},
      {"unknown account field", NEW_ACCOUNT_OBSERVATION "(1, 'self', 'email', 'observed', 'x', 1, 'live', 1)",
       "CHECK constraint failed: field IN"},
      {"updating an account observation", "UPDATE account_observation SET value = 'bye' WHERE id = 1",
       "account_observation is append-only"},
      {"deleting an account observation", "DELETE FROM account_observation WHERE id = 1"},
      {"override cleared with a value", NEW_OVERRIDE "(1, 'self', 'bio', 'cleared', 'x', 1)",
       "CHECK constraint failed: action = 'set' OR value IS NULL"},
      {"override cleared and set without a value",
       NEW_OVERRIDE "(1, 'self', 'bio', 'cleared', NULL, 1), (1, 'self', 'bio', 'set', NULL, 2)"},
      {"updating an override", "UPDATE account_observation_override SET value = 'x' WHERE id = 1",
       "account_observation_override is append-only"},
  };
  run_cases(cases);
}

}  // namespace
}  // namespace velk::graph
