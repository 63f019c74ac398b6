#include "velk-graph/src/storage/migration/late_steps.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <set>
#include <span>
#include <string>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/migration/mail_work_steps.h"
#include "velk-graph/tests/support/creation_through_search_map.h"
#include "velk-graph/tests/support/creation_through_touch_steps.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph {
namespace {

using test::query_rows;
using test::schema_objects;

void must(const StoreStatus& status, const std::string& what) {
  ASSERT_TRUE(status.has_value()) << what << ": " << status.error().describe();
}

// The schema as a build holds it when the late steps run (everything they
// watch or reference exists by then: identities, identifiers, accounts, the
// owner state of persons, the Gmail overrides, topic grants, the task
// queue), with the late steps run. Built once; each test gets a copy with
// foreign keys off (the cases switch them on, as a workspace runs).
Connection open_with_late_steps() {
  static Connection built = [] {
    Connection db = test::open_through_backup_and_touch_steps();
    if (!db) return db;
    must(schema::run_mail_work_steps(db), "mail work steps");
    must(schema::run_late_steps(db), "late steps");
    return db;
  }();
  Connection copy = test::open_memory_database();
  sqlite3_backup* backup = sqlite3_backup_init(copy.handle(), "main", built.handle(), "main");
  EXPECT_NE(backup, nullptr);
  if (backup) {
    EXPECT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE);
    sqlite3_backup_finish(backup);
  }
  return copy;
}

std::string message_of(const StoreStatus& status) {
  if (status || !status.error().source) return "";
  return status.error().source->message;
}

// A statement and the engine error message it must give (empty: it succeeds).
struct Case {
  const char* what;
  const char* sql;
  const char* error = "";
};

// Runs every case inside a savepoint that is rolled back afterwards.
void run_cases(Connection& db, std::span<const Case> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(db.exec("SAVEPOINT late_case"));
    auto done = db.exec(c.sql);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(done.has_value()) << c.sql << "\n  -> " << message_of(done);
    } else {
      EXPECT_NE(message_of(done).find(c.error), std::string::npos)
          << c.sql << "\n  error: " << message_of(done) << "\n  expected to contain: " << c.error;
    }
    ASSERT_TRUE(db.exec("ROLLBACK TO late_case; RELEASE late_case"));
  }
}

TEST(LateSteps, TheMailAgentGateHasNineteenTriggersNamedAfterTableAndEvent) {
  const std::set<std::string> expected = {
      "mail_agent_gate_gmail_correspondent_override_delete", "mail_agent_gate_gmail_correspondent_override_insert",
      "mail_agent_gate_gmail_correspondent_override_update", "mail_agent_gate_gmail_mail_owner_override_delete",
      "mail_agent_gate_gmail_mail_owner_override_insert",    "mail_agent_gate_gmail_mail_owner_override_update",
      "mail_agent_gate_identifier_update",                   "mail_agent_gate_identity_identifier_delete",
      "mail_agent_gate_identity_identifier_insert",          "mail_agent_gate_identity_identifier_update",
      "mail_agent_gate_mail_topic_access_delete",            "mail_agent_gate_mail_topic_access_insert",
      "mail_agent_gate_mail_topic_access_update",            "mail_agent_gate_person_owner_state_delete",
      "mail_agent_gate_person_owner_state_insert",           "mail_agent_gate_person_owner_state_update",
      "mail_agent_gate_source_account_delete",               "mail_agent_gate_source_account_update",
      "mail_agent_gate_source_identity_update",
  };
  Connection db = open_with_late_steps();
  ASSERT_TRUE(db);
  auto stmt = db.prepare("SELECT name FROM sqlite_master WHERE type='trigger' AND name LIKE 'mail\\_agent\\_gate\\_%' "
                         "ESCAPE '\\'");
  ASSERT_TRUE(stmt.has_value());
  std::set<std::string> found;
  while (stmt->step().value_or(false)) found.insert(stmt->column_text_or_empty(0));
  EXPECT_EQ(found, expected);

  // The stored form (the engine keeps no "IF NOT EXISTS"): the head, the
  // condition as written (its missing blanks included) and the upsert body.
  EXPECT_EQ(db.query_text("SELECT sql FROM sqlite_master WHERE name='mail_agent_gate_source_identity_update'").value(),
            "CREATE TRIGGER mail_agent_gate_source_identity_update AFTER UPDATE OF is_owner,person_id "
            "ON source_identity WHEN OLD.is_owner IS NOT NEW.is_owner OR(OLD.person_id IS NOT NEW.person_id AND "
            "EXISTS(SELECT 1 FROM person_owner_state mag_hidden WHERE mag_hidden.person_id "
            "IN(OLD.person_id,NEW.person_id)AND mag_hidden.hidden=1)) BEGIN INSERT INTO "
            "mail_agent_gate_state(id,revision) VALUES(1,1) ON CONFLICT(id) DO UPDATE SET revision=revision+1; END");
  EXPECT_EQ(db.query_text("SELECT sql FROM sqlite_master WHERE name='mail_agent_gate_source_account_delete'").value(),
            "CREATE TRIGGER mail_agent_gate_source_account_delete AFTER DELETE ON source_account BEGIN "
            "INSERT INTO mail_agent_gate_state(id,revision) VALUES(1,1) ON CONFLICT(id) DO UPDATE SET "
            "revision=revision+1; END");
}

// Persons 1 (no owner state), 2 (hidden) and 3 (shown); identities of
// persons 1 and 3; an address named by a correspondent override, one that
// is not, and a phone number, all three linked to identity 1; a second
// account without identities.
constexpr const char* kGateSeed = R"SQL(
INSERT INTO source_account(id, platform, external_id, owner_label, created_at) VALUES
  (1, 'gmail', 'me@example.org', 'me', 0), (2, 'telegram', '42', 'tg', 0);
INSERT INTO person(id, public_id, kind, created_at, updated_at) VALUES
  (1, 'p1', 'contact', 0, 0), (2, 'p2', 'contact', 0, 0), (3, 'p3', 'contact', 0, 0), (4, 'p4', 'contact', 0, 0);
INSERT INTO person_owner_state(person_id, spheres_mask, hidden, hidden_reason, rated_mask, note_count,
                               caution_count, revision) VALUES (2, 0, 1, 'other', 0, 0, 0, 1);
INSERT INTO person_owner_state(person_id, spheres_mask, hidden, rated_mask, note_count, caution_count, revision)
  VALUES (3, 0, 0, 0, 0, 0, 1);
INSERT INTO source_identity(id, public_id, account_id, external_id, label, person_id) VALUES
  (1, 'i1', 1, 'friend', 'Friend', 1), (3, 'i3', 1, 'shown', 'Shown', 3);
INSERT INTO identifier(id, kind, value_norm, norm_version) VALUES
  (1, 'email', 'friend@example.org', 1), (2, 'email', 'other@example.org', 1), (3, 'phone', '+15550100', 1);
INSERT INTO gmail_correspondent_override(account_external_id, normalized_address, verdict, decided_at)
  VALUES ('*', 'friend@example.org', 'person', 0);
INSERT INTO identity_identifier(id, identity_id, identifier_id, provenance, display_value, observation_key) VALUES
  (1, 1, 1, 'archive', 'friend@example.org', 'k1'), (2, 1, 2, 'archive', 'other@example.org', 'k2'),
  (3, 1, 3, 'archive', '+15550100', 'k3');
)SQL";

std::int64_t gate_revision(Connection& db) {
  return db.query_int64("SELECT COALESCE((SELECT revision FROM mail_agent_gate_state WHERE id=1), 0)").value_or(-1);
}

TEST(LateSteps, TheMailAgentGateRisesOnlyForChangesOfMailAccess) {
  Connection db = open_with_late_steps();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys=ON"));
  must(db.exec(kGateSeed), "seed");

  struct GateCase {
    const char* what;
    const char* sql;
    std::int64_t rise;
  };
  const GateCase cases[] = {
      {"correspondent override added",
       "INSERT INTO gmail_correspondent_override VALUES('*', 'new@example.org', 'service', 1)", 1},
      {"correspondent override changed", "UPDATE gmail_correspondent_override SET verdict='service'", 1},
      {"correspondent override removed", "DELETE FROM gmail_correspondent_override", 1},
      {"mail owner override added",
       "INSERT INTO gmail_mail_owner_override VALUES('me@example.org', printf('%064d', 7), 'personal', 0)", 1},
      {"topic access granted",
       "INSERT INTO mail_topic_access(topic_key, thread_keys, granted_at, state) "
       "VALUES (printf('%064d', 1), '[]', 0, 'active')",
       1},
      {"account deleted", "DELETE FROM source_account WHERE id=2", 1},
      {"account address changed", "UPDATE source_account SET external_id='new@example.org' WHERE id=1", 1},
      {"account label changed", "UPDATE source_account SET owner_label='work' WHERE id=1", 0},
      {"hidden owner state inserted",
       "INSERT INTO person_owner_state(person_id, spheres_mask, hidden, hidden_reason, rated_mask, note_count, "
       "caution_count, revision) VALUES (1, 0, 1, 'other', 0, 0, 0, 1)",
       1},
      {"shown owner state inserted",
       "INSERT INTO person_owner_state(person_id, spheres_mask, hidden, rated_mask, note_count, caution_count, "
       "revision) VALUES (1, 0, 0, 0, 0, 0, 1)",
       0},
      {"person hidden", "UPDATE person_owner_state SET hidden=1, hidden_reason='other' WHERE person_id=3", 1},
      {"hidden person's notes counted", "UPDATE person_owner_state SET note_count=2 WHERE person_id=2", 0},
      {"hidden owner state deleted", "DELETE FROM person_owner_state WHERE person_id=2", 1},
      {"shown owner state deleted", "DELETE FROM person_owner_state WHERE person_id=3", 0},
      {"identity label changed", "UPDATE source_identity SET label='Old friend' WHERE id=1", 0},
      {"identity owner flag changed", "UPDATE source_identity SET is_owner=1 WHERE id=1", 1},
      {"identity moved between shown persons", "UPDATE source_identity SET person_id=4 WHERE id=1", 0},
      {"identity moved to a hidden person", "UPDATE source_identity SET person_id=2 WHERE id=1", 1},
      {"identity moved away from a hidden person",
       "UPDATE person_owner_state SET hidden=1, hidden_reason='other' WHERE person_id=3; "
       "UPDATE source_identity SET person_id=1 WHERE id=3",
       2},
      {"overridden address renormalised", "UPDATE identifier SET value_norm='friend@example.com' WHERE id=1", 1},
      {"other address renormalised", "UPDATE identifier SET value_norm='other@example.com' WHERE id=2", 0},
      {"overridden address, other column", "UPDATE identifier SET norm_version=2 WHERE id=1", 0},
      {"overridden address linked",
       "INSERT INTO identity_identifier(identity_id, identifier_id, provenance, display_value, observation_key) "
       "VALUES (3, 1, 'archive', 'friend@example.org', 'k4')",
       1},
      {"other address linked",
       "INSERT INTO identity_identifier(identity_id, identifier_id, provenance, display_value, observation_key) "
       "VALUES (3, 2, 'archive', 'other@example.org', 'k5')",
       0},
      {"phone linked",
       "INSERT INTO identity_identifier(identity_id, identifier_id, provenance, display_value, observation_key) "
       "VALUES (3, 3, 'archive', '+15550100', 'k6')",
       0},
      {"overridden address link changed", "UPDATE identity_identifier SET label='work' WHERE id=1", 1},
      {"link moved onto the overridden address", "UPDATE identity_identifier SET identifier_id=1 WHERE id=2", 1},
      {"other address link changed", "UPDATE identity_identifier SET label='work' WHERE id=2", 0},
      {"overridden address unlinked", "DELETE FROM identity_identifier WHERE id=1", 1},
      {"phone unlinked", "DELETE FROM identity_identifier WHERE id=3", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(db.exec("SAVEPOINT gate_case"));
    const std::int64_t before = gate_revision(db);
    auto done = db.exec(c.sql);
    EXPECT_TRUE(done.has_value()) << c.sql << "\n  -> " << message_of(done);
    EXPECT_EQ(gate_revision(db) - before, c.rise) << c.sql;
    ASSERT_TRUE(db.exec("ROLLBACK TO gate_case; RELEASE gate_case"));
  }
}

TEST(LateSteps, TheFirstGateChangeCreatesTheRowAtRevisionOne) {
  Connection db = open_with_late_steps();
  ASSERT_TRUE(db);
  EXPECT_EQ(query_rows(db, "SELECT id, revision FROM mail_agent_gate_state"), "");
  must(db.exec("INSERT INTO mail_topic_access(topic_key, thread_keys, granted_at, state) "
               "VALUES (printf('%064d', 1), '[]', 0, 'active')"),
       "grant");
  EXPECT_EQ(query_rows(db, "SELECT id, revision FROM mail_agent_gate_state"), "1|1;");
  must(db.exec("UPDATE mail_topic_access SET state='needs_reconfirmation'"), "reconfirm");
  EXPECT_EQ(query_rows(db, "SELECT id, revision FROM mail_agent_gate_state"), "1|2;");
}

TEST(LateSteps, TheGuardedStepsChangeNothingTheSecondTime) {
  Connection db = open_with_late_steps();
  ASSERT_TRUE(db);
  const std::string before = schema_objects(db);
  StoreStatus (*const guarded[])(Connection&) = {
      &schema::create_mail_agent_gate_state, &schema::create_mail_agent_gate_triggers,
      &schema::create_goal_understanding, &schema::create_send_intent};
  for (auto step : guarded) must(step(db), "second run");
  EXPECT_EQ(schema_objects(db), before);
}

TEST(LateSteps, ProviderObservationsTakeTheSplicedListsAndAreAppendOnly) {
  const std::string batch = schema::provider_observation_batch();
  EXPECT_NE(batch.find("CHECK(request_key_kind IN ('linkedin_url','email','name_company','phone'))"),
            std::string::npos);
  EXPECT_NE(batch.find("CHECK(field IN ('position','education','skill','location','headline'))"), std::string::npos);
  EXPECT_EQ(batch.find('@'), std::string::npos);

  Connection db = open_with_late_steps();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys=ON"));
  must(db.exec("INSERT INTO source_account(id, platform, external_id, owner_label, created_at) "
               "VALUES (1, 'linkedin', 'me', 'me', 0);"
               "INSERT INTO source_identity(id, public_id, account_id, external_id) VALUES (1, 'i1', 1, 'x');"
               "INSERT INTO provider_observation(id, identity_id, provider, request_key_kind, fetch_key, field, "
               "ordinal, value, fetched_at, recorded_at) VALUES (1, 1, 'prov', 'email', 'k', 'skill', 0, 'C++', 5, 5)"),
       "seed");
  constexpr const char* kInsertHead =
      "INSERT INTO provider_observation(identity_id, provider, request_key_kind, fetch_key, field, ordinal, value, "
      "fetched_at, recorded_at) VALUES ";
  const std::string known = std::string(kInsertHead) + "(1, 'prov', 'phone', 'k2', 'headline', 0, 'Engineer', 6, 6)";
  const std::string unknown_field = std::string(kInsertHead) + "(1, 'prov', 'phone', 'k2', 'hobby', 0, 'Chess', 6, 6)";
  const std::string unknown_kind = std::string(kInsertHead) + "(1, 'prov', 'fax', 'k2', 'skill', 0, 'Go', 6, 6)";
  const std::string repeated = std::string(kInsertHead) + "(1, 'prov', 'email', 'k', 'skill', 0, 'Rust', 6, 6)";
  const Case cases[] = {
      {"a known field and key kind", known.c_str()},
      {"an unknown field", unknown_field.c_str(), "CHECK constraint failed"},
      {"an unknown key kind", unknown_kind.c_str(), "CHECK constraint failed"},
      {"the same identity, fetch, field and ordinal again", repeated.c_str(), "UNIQUE constraint failed"},
      {"any update", "UPDATE provider_observation SET value='Go' WHERE id=1", "provider_observation is append-only"},
      {"a delete while the identity exists", "DELETE FROM provider_observation WHERE id=1",
       "provider_observation is append-only"},
  };
  run_cases(db, cases);

  // Once the identity goes, its observations go with it.
  must(db.exec("DELETE FROM source_identity WHERE id=1"), "identity deleted");
  EXPECT_EQ(query_rows(db, "SELECT COUNT(*) FROM provider_observation"), "0;");
}

TEST(LateSteps, GoalUnderstandingAndSendIntentsKeepTheirShape) {
  Connection db = open_with_late_steps();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys=ON"));
  must(db.exec("INSERT INTO person(id, public_id, kind, created_at, updated_at) VALUES (1, 'p1', 'contact', 0, 0);"
               "INSERT INTO llm_task(id, kind, person_id, priority_class, model_key, prompt_version, created_at, "
               "updated_at) VALUES (1, 't2', 1, 1, 'm', 'v1', 0, 0)"),
       "seed");
  constexpr const char* kHash = "printf('%064d', 0)";
  const std::string understanding = std::string("INSERT INTO goal_understanding VALUES ('g1', 1, ") + kHash +
                                    ", 'semantic', 0, '{}')";
  const std::string bad_stage = std::string("INSERT INTO goal_understanding VALUES ('g1', 1, ") + kHash +
                                ", 'draft', 0, '{}')";
  const std::string array_payload = std::string("INSERT INTO goal_understanding VALUES ('g1', 1, ") + kHash +
                                    ", 'judged', 0, '[]')";
  const std::string version_zero = std::string("INSERT INTO goal_understanding VALUES ('g1', 0, ") + kHash +
                                   ", 'judged', 0, '{}')";
  constexpr const char* kRequestId = "'0190a5b4-7c3e-7d1f-8a2b-3c4d5e6f7a8b'";
  const std::string intent =
      std::string("INSERT INTO velk_send_intent VALUES (1, 0, ") + kRequestId + ", 'sending', 0)";
  const Case cases[] = {
      {"an understanding", understanding.c_str()},
      {"an unknown stage", bad_stage.c_str(), "CHECK constraint failed"},
      {"a payload that is not an object", array_payload.c_str(), "CHECK constraint failed"},
      {"goal version 0", version_zero.c_str(), "CHECK constraint failed"},
      {"a send intent", intent.c_str()},
      {"a request id of 35 characters",
       "INSERT INTO velk_send_intent VALUES (1, 0, '0190a5b4-7c3e-7d1f-8a2b-3c4d5e6f7a8', 'sending', 0)",
       "CHECK constraint failed"},
      {"call 65536", "INSERT INTO velk_send_intent VALUES (1, 65536, '0190a5b4-7c3e-7d1f-8a2b-3c4d5e6f7a8b', "
                     "'sending', 0)",
       "CHECK constraint failed"},
      {"an intent of a task that does not exist",
       "INSERT INTO velk_send_intent VALUES (2, 0, '0190a5b4-7c3e-7d1f-8a2b-3c4d5e6f7a8b', 'sending', 0)",
       "FOREIGN KEY constraint failed"},
  };
  run_cases(db, cases);

  // Intents go with their task.
  must(db.exec(intent), "intent");
  must(db.exec("DELETE FROM llm_task WHERE id=1"), "task deleted");
  EXPECT_EQ(query_rows(db, "SELECT COUNT(*) FROM velk_send_intent"), "0;");
}

}  // namespace
}  // namespace velk::graph
