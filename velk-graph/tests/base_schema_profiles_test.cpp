// Constraints and triggers of profiles, relationships and derived-layer
// bookkeeping: immutable profile content, append-only feedback and context
// overrides, owner choices, and the source-change counter that drives the
// identity-resolution revision.
#include <gtest/gtest.h>

#include "velk-graph/tests/support/base_schema_cases.h"

namespace velk::graph {
namespace {

class BaseSchemaProfiles : public test::BaseSchemaDatabase {
 protected:
  const char* seed() const override {
    return R"SQL(
INSERT INTO source_account(id, external_id, owner_label, created_at) VALUES (1, 'acc', 'me', 0);
INSERT INTO person(id, public_id, kind, created_at, updated_at) VALUES (1, 'p-1', 'contact', 0, 0);
INSERT INTO source_identity(id, public_id, account_id, external_id, person_id) VALUES
  (1, 'i-1', 1, 'ext-1', 1),
  (2, 'i-2', 1, 'ext-2', 1);
INSERT INTO identity_attribute_observation(id, identity_id, field, value, provenance, recorded_at, observation_key)
  VALUES (1, 1, 'display_name', 'Ann', 'archive', 0, 'k1');
INSERT INTO chat(id, public_id, account_id, external_id, kind) VALUES (1, 'chat-1', 1, 'c1', 'private');
INSERT INTO profile_snapshot(id, person_id, version, model_id, task_id, task_version, state, summary, is_current,
                             created_at) VALUES
  ('snap-1', 1, 1, 'model', 'task', 'v1', 'complete', 'old', 0, 0),
  ('snap-2', 1, 2, 'model', 'task', 'v1', 'complete', 'new', 1, 1);
INSERT INTO profile_observation(id, snapshot_id, person_id, facet, value, value_fingerprint, confidence, status,
                                model_id, task_id, task_version, created_at)
  VALUES ('obs', 'snap-2', 1, 'expertise', 'databases', 'fp', 0.8, 'observed', 'model', 'task', 'v1', 1);
INSERT INTO profile_feedback(id, identity_id, observation_id, facet, action, created_at)
  VALUES ('fb', 1, 'obs', 'expertise', 'confirm', 2);
INSERT INTO relationship_context_override(id, identity_id, context, created_at) VALUES (1, 1, 'work', 0);
INSERT INTO source_change_state(id, seq, covered_seq) VALUES ('default', 5, 5);
INSERT INTO identity_resolution_state(id, revision) VALUES ('default', 0);
)SQL";
  }
};

// last_uncovered_seq and the identity-resolution revision, in this order.
constexpr const char* kCounters =
    "SELECT (SELECT last_uncovered_seq FROM source_change_state), (SELECT revision FROM identity_resolution_state)";

TEST_F(BaseSchemaProfiles, ConstraintsAndTriggers) {
  const test::SchemaCase cases[] = {
      // The source-change counter and the identity-resolution revision.
      {"a new seq beyond the covered one is uncovered and raises the revision",
       "UPDATE source_change_state SET seq = 6 WHERE id = 'default'", nullptr, kCounters, "6|1;"},
      {"each change of seq raises the revision by one",
       "UPDATE source_change_state SET seq = 6; UPDATE source_change_state SET seq = 7", nullptr, kCounters, "7|2;"},
      {"an update that keeps seq does neither", "UPDATE source_change_state SET seq = 5", nullptr, kCounters, "0|0;"},
      {"an update of other columns does neither", "UPDATE source_change_state SET covered_seq = 4", nullptr,
       kCounters, "0|0;"},
      {"a seq covered in the same update is not uncovered but still raises the revision",
       "UPDATE source_change_state SET seq = 6, covered_seq = 6", nullptr, kCounters, "0|1;"},
      {"the counter row is the only one",
       "INSERT INTO source_change_state(id, seq) VALUES ('other', 0)", "CHECK constraint failed: id = 'default'"},
      {"the revision row is the only one",
       "INSERT INTO identity_resolution_state(id, revision) VALUES ('other', 0)",
       "CHECK constraint failed: id = 'default'"},
      {"the revision row is there once", "INSERT INTO identity_resolution_state(id, revision) VALUES ('default', 3)",
       "UNIQUE constraint failed: identity_resolution_state.id"},

      // Snapshots: content fixed, one current per person.
      {"changing a snapshot's summary aborts", "UPDATE profile_snapshot SET summary = 'edited' WHERE id = 'snap-2'",
       "profile_snapshot content is immutable", "SELECT summary FROM profile_snapshot WHERE id = 'snap-2'", "new;"},
      {"changing a snapshot's state aborts", "UPDATE profile_snapshot SET state = 'partial'",
       "profile_snapshot content is immutable"},
      {"the current flag moves from one snapshot to another",
       "UPDATE profile_snapshot SET is_current = 0 WHERE id = 'snap-2';"
       "UPDATE profile_snapshot SET is_current = 1 WHERE id = 'snap-1'",
       nullptr, "SELECT id FROM profile_snapshot WHERE is_current = 1", "snap-1;"},
      {"a second current snapshot for a person is refused",
       "UPDATE profile_snapshot SET is_current = 1 WHERE id = 'snap-1'",
       "UNIQUE constraint failed: profile_snapshot.person_id"},

      // Observations: content fixed, only stale_at may be set.
      {"an observation may be marked stale", "UPDATE profile_observation SET stale_at = 9", nullptr,
       "SELECT stale_at FROM profile_observation", "9;"},
      {"changing an observation's value aborts", "UPDATE profile_observation SET value = 'networks'",
       "profile_observation content is immutable"},
      {"changing an observation's confidence aborts", "UPDATE profile_observation SET confidence = 0.1",
       "profile_observation content is immutable"},

      // Feedback is append-only.
      {"updating feedback aborts", "UPDATE profile_feedback SET reason = 'changed my mind'",
       "profile_feedback is append-only"},
      {"deleting feedback aborts", "DELETE FROM profile_feedback", "profile_feedback is append-only",
       "SELECT count(*) FROM profile_feedback", "1;"},
      {"new feedback is appended",
       "INSERT INTO profile_feedback(id, identity_id, observation_id, facet, action, corrected_value, created_at)"
       " VALUES ('fb-2', 1, 'obs', 'expertise', 'override', 'storage engines', 3)",
       nullptr, "SELECT count(*), min(reason) FROM profile_feedback", "2|;"},

      // Context overrides: append-only, one active per identity.
      {"a second active override for an identity is refused",
       "INSERT INTO relationship_context_override(identity_id, context, created_at) VALUES (1, 'family', 1)",
       "UNIQUE constraint failed: relationship_context_override.identity_id"},
      {"retiring the active override makes room for a new one",
       "UPDATE relationship_context_override SET superseded_at = 1 WHERE id = 1;"
       "INSERT INTO relationship_context_override(id, identity_id, context, created_at) VALUES (2, 1, 'family', 1)",
       nullptr, "SELECT id, context FROM relationship_context_override WHERE superseded_at IS NULL", "2|family;"},
      {"another identity has its own active override",
       "INSERT INTO relationship_context_override(identity_id, context, created_at) VALUES (2, 'client', 1)"},
      {"an override's context is fixed", "UPDATE relationship_context_override SET context = 'client'",
       "relationship_context_override is append-only"},
      {"an override's note is fixed", "UPDATE relationship_context_override SET note = 'met at work'",
       "relationship_context_override is append-only"},

      // An owner choice points to an override or to an attribute observation, never both.
      {"a context choice points to an override",
       "INSERT INTO person_owner_choice(person_id, field, context_override_id, created_at)"
       " VALUES (1, 'relationship_context', 1, 0)"},
      {"a context choice with an attribute observation is refused",
       "INSERT INTO person_owner_choice(person_id, field, attribute_observation_id, created_at)"
       " VALUES (1, 'relationship_context', 1, 0)",
       "CHECK constraint failed"},
      {"a context choice with both references is refused",
       "INSERT INTO person_owner_choice(person_id, field, attribute_observation_id, context_override_id, created_at)"
       " VALUES (1, 'relationship_context', 1, 1, 0)",
       "CHECK constraint failed"},
      {"a name choice points to an attribute observation",
       "INSERT INTO person_owner_choice(person_id, field, attribute_observation_id, created_at)"
       " VALUES (1, 'display_name', 1, 0)"},
      {"a name choice with an override is refused",
       "INSERT INTO person_owner_choice(person_id, field, context_override_id, created_at)"
       " VALUES (1, 'display_name', 1, 0)",
       "CHECK constraint failed"},
      {"a choice without any reference is refused",
       "INSERT INTO person_owner_choice(person_id, field, created_at) VALUES (1, 'job_title', 0)",
       "CHECK constraint failed"},
      {"a choice goes when its override goes",
       "INSERT INTO person_owner_choice(person_id, field, context_override_id, created_at)"
       " VALUES (1, 'relationship_context', 1, 0);"
       "DELETE FROM relationship_context_override WHERE id = 1",
       nullptr, "SELECT count(*) FROM person_owner_choice", "0;"},

      // Recompute requests and dirty marks.
      {"a recompute request starts pending",
       "INSERT INTO profile_recompute_request(person_id, reason, enqueued_at, updated_at)"
       " VALUES (1, 'identity_changed', 0, 0)",
       nullptr, "SELECT state FROM profile_recompute_request", "pending;"},
      {"a person has one recompute request",
       "INSERT INTO profile_recompute_request(person_id, reason, enqueued_at, updated_at)"
       " VALUES (1, 'identity_changed', 0, 0);"
       "INSERT INTO profile_recompute_request(person_id, reason, enqueued_at, updated_at)"
       " VALUES (1, 'synchronized_messages', 1, 1)",
       "UNIQUE constraint failed: profile_recompute_request.person_id"},
      {"a dirty mark is kept once per person and layer",
       "INSERT INTO person_dirty_layer(person_id, layer) VALUES (1, 'topics')"
       " ON CONFLICT(person_id, layer) DO NOTHING;"
       "INSERT INTO person_dirty_layer(person_id, layer) VALUES (1, 'topics')"
       " ON CONFLICT(person_id, layer) DO NOTHING;"
       "INSERT INTO chat_dirty_layer(chat_id, layer) VALUES (1, 'edge') ON CONFLICT(chat_id, layer) DO NOTHING;"
       "INSERT INTO chat_dirty_layer(chat_id, layer) VALUES (1, 'edge') ON CONFLICT(chat_id, layer) DO NOTHING",
       nullptr, "SELECT (SELECT count(*) FROM person_dirty_layer), (SELECT count(*) FROM chat_dirty_layer)",
       "1|1;"},
      {"a person layer outside the list is refused",
       "INSERT INTO person_dirty_layer(person_id, layer) VALUES (1, 'episode')", "CHECK constraint failed"},
      {"a chat layer outside the list is refused",
       "INSERT INTO chat_dirty_layer(chat_id, layer) VALUES (1, 'topics')", "CHECK constraint failed"},
  };
  run_cases(cases);
}

}  // namespace
}  // namespace velk::graph
