#include "velk-graph/src/storage/migration/goal_steps.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/migration/agent_proposal_steps.h"
#include "velk-graph/src/storage/migration/circle_steps.h"
#include "velk-graph/src/storage/migration/mail_work_steps.h"
#include "velk-graph/src/storage/migration/schema_runner.h"
#include "velk-graph/src/storage/migration/step_helpers.h"
#include "velk-graph/tests/support/creation_through_search_map.h"
#include "velk-graph/tests/support/creation_through_touch_steps.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph {
namespace {

using test::query_rows;

void must(const StoreStatus& status, const std::string& what) {
  ASSERT_TRUE(status.has_value()) << what << ": " << status.error().describe();
}

std::string message_of(const StoreStatus& status) {
  if (status || !status.error().source) return "";
  return status.error().source->message;
}

Connection copy_of(Connection& source) {
  Connection copy = test::open_memory_database();
  sqlite3_backup* backup = sqlite3_backup_init(copy.handle(), "main", source.handle(), "main");
  EXPECT_NE(backup, nullptr);
  if (backup) {
    EXPECT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE);
    sqlite3_backup_finish(backup);
  }
  return copy;
}

// The schema as a build holds it when the step to 236 runs: everything up to
// the touch events and the inner chain, the mail work tables, the agent
// proposal tables and the circle steps to 235. Built once; each test gets a
// copy with foreign keys off.
Connection open_before_goal_step() {
  static Connection built = [] {
    Connection db = test::open_through_backup_and_touch_steps();
    if (!db) return db;
    must(schema::run_mail_work_steps(db), "mail work steps");
    must(schema::run_agent_proposal_steps(db), "agent proposal steps");
    for (auto step : {&schema::step_to_232, &schema::step_to_233, &schema::step_to_234, &schema::step_to_235}) {
      must(step(db), "circle step");
    }
    return db;
  }();
  return copy_of(built);
}

Connection open_after_goal_step() {
  static Connection built = [] {
    Connection db = open_before_goal_step();
    if (!db) return db;
    must(schema::step_to_236(db), "step to 236");
    return db;
  }();
  return copy_of(built);
}

// A statement and the engine error message it must give (empty: it succeeds);
// `check` (optional) is read after the statement and must give `rows`.
struct Case {
  const char* what;
  std::string sql;
  const char* error = "";
  const char* check = nullptr;
  std::string rows = "";
};

// Runs every case inside a savepoint that is rolled back afterwards.
void run_cases(Connection& db, std::span<const Case> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(db.exec("SAVEPOINT goal_case"));
    auto done = db.exec(c.sql);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(done.has_value()) << c.sql << "\n  -> " << message_of(done);
    } else {
      EXPECT_NE(message_of(done).find(c.error), std::string::npos)
          << c.sql << "\n  error: " << message_of(done) << "\n  expected to contain: " << c.error;
    }
    if (c.check != nullptr) {
      EXPECT_EQ(query_rows(db, c.check), c.rows) << c.check;
    }
    ASSERT_TRUE(db.exec("ROLLBACK TO goal_case; RELEASE goal_case"));
  }
}

bool has_object(Connection& db, const std::string& name) {
  return db.query_bool("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE name=?1)", name).value_or(false);
}

// A 64-digit lower-case hexadecimal anchor key ending in `last`.
std::string anchor_key(char last) {
  std::string key(64, '0');
  key.back() = last;
  return key;
}

// Two goal steps of one sequence: "s1" to a target with two anchor keys,
// "s2" to the owner, without anchors.
const std::string kGoalSeed =
    "INSERT INTO goal_sequence VALUES ('q1', 'g1', 'a1', '[\"" + anchor_key('a') +
    "\"]', 'direct', 'ap1', 'direct_v1', 1, 'active', 0);"
    "INSERT INTO goal_step(step_id, sequence_id, template_version, ordinal, action, recipient_kind, "
    "recipient_anchor, depends_on, branch_guard, cadence_days, template_node, semantic_digest, state, created_at) "
    "VALUES ('s1', 'q1', 1, 1, 'message', 'target', '[\"" +
    anchor_key('a') + "\",\"" + anchor_key('b') +
    "\"]', '[]', 'none', 0, 'n1', '0123456789abcdef', 'planned', 0),"
    "('s2', 'q1', 1, 2, 'meet_prep', 'owner', NULL, '[\"s1\"]', 'none', 3, 'n2', 'fedcba9876543210', 'planned', 0);"
    "INSERT INTO identifier(id, kind, value_norm, norm_version) VALUES (1, 'email', 'friend@example.org', 1);";

// A touch event "t1" of step `step` (SQL text or NULL) with its own anchor
// `anchor` (SQL text or NULL).
std::string touch(const std::string& step, const std::string& anchor) {
  return "INSERT INTO person_touch_event(id, person_public_id, anchor_identity_public_id, identifier_id, medium, "
         "author_id, occurred_at, created_at, step_id, person_anchor) VALUES ('t1', 'p1', 'i1', 1, 'email', "
         "'owner:workspace', 0, 0, " +
         step + ", " + anchor + ")";
}

TEST(GoalSteps, TouchEventsTakeTheirOwnAnchorsOrElseTheirStepsAnchors) {
  Connection db = open_after_goal_step();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys=ON"));
  must(db.exec(kGoalSeed), "seed");
  const char* keys = "SELECT anchor_key FROM person_touch_anchor_key WHERE touch_id='t1' ORDER BY 1";
  const std::string a = anchor_key('a') + ";";
  const std::string b = anchor_key('b') + ";";
  const std::string c = anchor_key('c') + ";";
  const std::string own = "'[\"" + anchor_key('c') + "\"]'";
  const std::string own_twice = "'[\"" + anchor_key('c') + "\",\"" + anchor_key('c') + "\"]'";
  const Case cases[] = {
      {"own anchor, whatever the step has", touch("'s1'", own), "", keys, c},
      {"no own anchor: the step's", touch("'s1'", "NULL"), "", keys, a + b},
      {"no own anchor, a step without anchors", touch("'s2'", "NULL"), "", keys, ""},
      {"no own anchor, no step", touch("NULL", "NULL"), "", keys, ""},
      {"a key repeated in the anchor is kept once", touch("NULL", own_twice), "", keys, c},
      {"a recipient role outside target and bridge",
       "INSERT INTO person_touch_event(id, person_public_id, anchor_identity_public_id, identifier_id, medium, "
       "author_id, occurred_at, created_at, recipient_role) VALUES ('t2', 'p1', 'i1', 1, 'email', "
       "'owner:workspace', 0, 0, 'group')",
       "CHECK constraint failed"},
  };
  run_cases(db, cases);
}

// A contact grant given at 1000 that expires at `expires_at`.
std::string grant(std::int64_t expires_at, const std::string& revoked_at = "NULL") {
  return "INSERT INTO agent_contact_grant VALUES ('" + anchor_key('1') + "', 1, 'g1', 's1', '[\"" + anchor_key('a') +
         "\"]', 1, 1000, " + std::to_string(expires_at) + ", " + revoked_at + ")";
}

TEST(GoalSteps, GoalTablesKeepTheirRules) {
  Connection db = open_after_goal_step();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys=ON"));
  must(db.exec(kGoalSeed), "seed");
  must(db.exec("INSERT INTO goal_event(goal_logical_id, at, kind, actor, payload_json, idempotency_key) "
               "VALUES ('g1', 0, 'goal_created', 'owner', '{}', 'k1')"),
       "event");
  const std::string step_head =
      "INSERT INTO goal_step(step_id, sequence_id, template_version, ordinal, action, recipient_kind, "
      "recipient_anchor, group_subject, depends_on, branch_guard, cadence_days, template_node, semantic_digest, "
      "state, done_at, done_via, created_at) VALUES ('s3', 'q1', 1, 3, 'message', ";
  const Case cases[] = {
      {"a grant of exactly one day", grant(1000 + 86400)},
      {"a grant of one day and a second", grant(1000 + 86401), "CHECK constraint failed"},
      {"a grant that expires when given", grant(1000), "CHECK constraint failed"},
      {"a grant revoked before it was given", grant(2000, "999"), "CHECK constraint failed"},
      {"a grant for an identifier that does not exist",
       "INSERT INTO agent_contact_grant VALUES ('" + anchor_key('2') + "', 1, 'g1', 's1', '[\"x\"]', 9, 0, 10, NULL)",
       "FOREIGN KEY constraint failed"},
      {"a goal event changed", "UPDATE goal_event SET at=1", "goal_event is immutable"},
      {"a goal event deleted", "DELETE FROM goal_event", "goal_event is immutable"},
      {"a goal event key used twice",
       "INSERT INTO goal_event(goal_logical_id, at, kind, actor, payload_json, idempotency_key) "
       "VALUES ('g1', 1, 'goal_revised', 'owner', '{}', 'k1')",
       "UNIQUE constraint failed"},
      {"a done step with its time and way",
       step_head + "'owner', NULL, NULL, '[]', 'none', 0, 'n3', '0123456789abcdef', 'done', 5, 'owner', 0)"},
      {"a done step without its time",
       step_head + "'owner', NULL, NULL, '[]', 'none', 0, 'n3', '0123456789abcdef', 'done', NULL, NULL, 0)",
       "CHECK constraint failed"},
      {"a target step without an anchor",
       step_head + "'target', NULL, NULL, '[]', 'none', 0, 'n3', '0123456789abcdef', 'planned', NULL, NULL, 0)",
       "CHECK constraint failed"},
      {"a group step without a subject",
       step_head + "'group', NULL, NULL, '[]', 'none', 0, 'n3', '0123456789abcdef', 'planned', NULL, NULL, 0)",
       "CHECK constraint failed"},
      {"a template node used twice in a sequence",
       step_head + "'owner', NULL, NULL, '[]', 'none', 0, 'n1', '0123456789abcdef', 'planned', NULL, NULL, 0)",
       "UNIQUE constraint failed"},
      {"a calendar source event without its state",
       "INSERT INTO goal_source_event VALUES ('0123456789abcdef', 'calendar', 0, '[\"x\"]', 'acc', 'conv', NULL)",
       "CHECK constraint failed"},
      {"the consent row has the contact-sharing switch off", "SELECT 1", "",
       "SELECT share_contacts_on_grant FROM agent_access_consent", "0;"},
      {"a read id logged twice",
       "INSERT INTO mcp_read_log(client_label, tool, object_count, outcome, at, read_id) VALUES "
       "('c', 't', 0, 'ok', 0, printf('%032x', 1)), ('c', 't', 0, 'ok', 1, printf('%032x', 1))",
       "UNIQUE constraint failed"},
  };
  run_cases(db, cases);
}

TEST(GoalSteps, ProposalTablesKeepTheirRowsAndTakeTheGoalKinds) {
  Connection db = open_before_goal_step();
  ASSERT_TRUE(db);
  must(db.exec("INSERT INTO agent_proposal(id, revision, client_label, client_key, kind, payload_json, "
               "evidence_json, status, level_at_ingest, created_at, ingested_at) VALUES "
               "('p1', 1, 'agent', 'k1', 'circle.request', '{}', '[]', 'pending', 'confirm', 1, 1);"
               "INSERT INTO agent_proposal_event(id, proposal_id, revision, status, actor, at) "
               "VALUES (7, 'p1', 1, 'pending', 'ingest', 1);"
               "INSERT OR REPLACE INTO agent_write_policy VALUES ('circle.request', 'confirm', 3)"),
       "proposal rows");
  auto rows_of = [&] {
    return query_rows(db, "SELECT * FROM agent_proposal ORDER BY id") + "\n" +
           query_rows(db, "SELECT * FROM agent_proposal_event ORDER BY id");
  };
  const std::string proposals_before = rows_of();
  const std::string policy_before = query_rows(db, "SELECT * FROM agent_write_policy ORDER BY kind");
  must(schema::step_to_236(db), "step to 236");
  EXPECT_EQ(rows_of(), proposals_before);
  EXPECT_EQ(query_rows(db, "SELECT * FROM agent_write_policy ORDER BY kind"), policy_before);

  ASSERT_TRUE(db.exec("PRAGMA foreign_keys=ON"));
  const std::string proposal_head =
      "INSERT INTO agent_proposal(id, revision, client_label, client_key, kind, payload_json, evidence_json, status, "
      "level_at_ingest, created_at, ingested_at, target_kind, target_key) VALUES ('p2', 1, 'agent', 'k2', ";
  const Case cases[] = {
      {"a goal proposal on a goal step", proposal_head + "'step.outcome', '{}', '[]', 'pending', 'confirm', 1, 1, "
                                                         "'goal_step', 's1')"},
      {"a contact release on a contact grant",
       proposal_head + "'contact.release', '{}', '[]', 'pending', 'confirm', 1, 1, 'contact_grant', 'x')"},
      {"a circle request still", proposal_head + "'circle.request', '{}', '[]', 'pending', 'confirm', 1, 1, "
                                                 "'circle_task', 'x')"},
      {"an unknown kind", proposal_head + "'goal.delete', '{}', '[]', 'pending', 'confirm', 1, 1, NULL, NULL)",
       "CHECK constraint failed"},
      {"plan variants applied automatically", "INSERT OR REPLACE INTO agent_write_policy VALUES ('plan.variant', "
                                              "'auto', 0)",
       "CHECK constraint failed"},
      {"contact releases applied automatically",
       "INSERT OR REPLACE INTO agent_write_policy VALUES ('contact.release', 'auto', 0)", "CHECK constraint failed"},
      {"plan variants on confirmation", "INSERT OR REPLACE INTO agent_write_policy VALUES ('plan.variant', "
                                        "'confirm', 0)"},
      {"added steps applied automatically", "INSERT OR REPLACE INTO agent_write_policy VALUES ('step.add', 'auto', 0)"},
      {"proposal events stay immutable", "UPDATE agent_proposal_event SET at=2", "agent_proposal_event is immutable"},
  };
  run_cases(db, cases);
}

TEST(GoalSteps, TheGoalProposalTextWidensEachAnchorAsOftenAsItOccurs) {
  auto text = schema::goal_proposal_schema_text();
  ASSERT_TRUE(text.has_value()) << text.error().describe();
  auto count = [&](std::string_view fragment) {
    std::size_t n = 0;
    for (auto at = text->find(fragment); at != std::string::npos; at = text->find(fragment, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("'circle.cancel','step.outcome','step.add','step.reschedule','plan.variant','goal.member',"
                  "'contact.release')"),
            2u);
  EXPECT_EQ(count("'circle_task','goal_step','goal_sequence','contact_grant')"), 1u);
  EXPECT_EQ(count(",\n  CHECK(level <> 'auto' OR kind NOT IN ('plan.variant','contact.release'))\n) WITHOUT ROWID;"),
            1u);
}

TEST(GoalSteps, AgentRunsLearnTheGoalStepRecipeAndKeepTheirRows) {
  Connection db = open_before_goal_step();
  ASSERT_TRUE(db);
  must(db.exec("INSERT INTO agent_thread(id, project_id, title, created_at, updated_at) VALUES ('t', 'pr', 'T', 0, 0);"
               "INSERT INTO agent_message(id, thread_id, ordinal, role, kind, body_json, created_at) "
               "VALUES ('m', 't', 0, 'owner', 'question', '{}', 0);"
               "INSERT INTO agent_run(id, thread_id, trigger_message_id, engine, mode, recipe, state, max_steps, "
               "max_seconds, started_at) VALUES ('r', 't', 'm', 'local', 'recipe', 'goal_results', 'done', 5, 60, 9)"),
       "agent rows");
  const std::string runs_before = query_rows(db, "SELECT rowid, * FROM agent_run");
  must(schema::step_to_236(db), "step to 236");
  EXPECT_EQ(query_rows(db, "SELECT rowid, * FROM agent_run"), runs_before);
  for (const char* index : {"agent_run_thread", "agent_run_open", "agent_run_trigger"}) {
    EXPECT_TRUE(has_object(db, index)) << index;
  }
  must(db.exec("INSERT INTO agent_run(id, thread_id, trigger_message_id, engine, mode, recipe, state, max_steps, "
               "max_seconds, started_at) VALUES ('r2', 't', 'm', 'local', 'recipe', 'goal_step', 'quote', 5, 60, 10)"),
       "a goal step run");
}

TEST(GoalSteps, TheAgentDefaultRowsComeBackOnlyWithTheRebuild) {
  struct Variant {
    const char* what;
    const char* before;  // run on the fixture before the step (foreign keys off)
    bool rebuilt;
  };
  const Variant variants[] = {
      {"agent_run without the recipe", "", true},
      {"agent_run that already allows it", "REBUILD", false},
      {"no agent_run", "DROP TABLE agent_run", false},
  };
  for (const auto& v : variants) {
    SCOPED_TRACE(v.what);
    Connection db = open_before_goal_step();
    ASSERT_TRUE(db);
    if (std::string(v.before) == "REBUILD") {
      must(schema::rebuild_table_as(db, "agent_run", schema::kAgentRunGoalStepDefinition), "early rebuild");
    } else {
      must(db.exec(v.before), "prepare");
    }
    must(db.exec("DELETE FROM agent_permission_rule; DELETE FROM agent_settings"), "forget default rows");
    const auto run_text_before = db.query_text("SELECT sql FROM sqlite_master WHERE name='agent_run'");
    must(schema::step_to_236(db), "step to 236");
    EXPECT_EQ(query_rows(db, "SELECT COUNT(*) FROM agent_permission_rule"), v.rebuilt ? "5;" : "0;");
    EXPECT_EQ(query_rows(db, "SELECT id, max_steps, max_seconds FROM agent_settings"), v.rebuilt ? "1|12|180;" : "");
    const auto run_text_after = db.query_text("SELECT sql FROM sqlite_master WHERE name='agent_run'");
    if (!v.rebuilt) {
      EXPECT_EQ(run_text_after.has_value(), run_text_before.has_value());
      if (run_text_before && run_text_after) {
        EXPECT_EQ(*run_text_after, *run_text_before);
      }
    }
  }
}

TEST(GoalSteps, BackupPayloadsMayComeFromTheGoalTables) {
  Connection db = open_after_goal_step();
  ASSERT_TRUE(db);
  auto text = db.query_text("SELECT sql FROM sqlite_master WHERE type='table' AND name='backup_import_payload'");
  ASSERT_TRUE(text.has_value() && text->has_value());
  for (auto table : schema::kGoalBackupPayloadTables) {
    EXPECT_NE((*text)->find("'" + std::string(table) + "'"), std::string::npos) << table;
  }
  EXPECT_TRUE(has_object(db, "backup_import_payload_digest_content"));
}

// The goal tables exist from version 236 on; the late tables at every
// version. Needs every creation piece up to 236 (skipped until then).
TEST(GoalSteps, GoalTablesOnlyFromVersion236) {
  struct Target {
    std::int64_t version;
    bool goal_tables;
  };
  for (auto t : {Target{231, false}, Target{235, false}, Target{236, true}}) {
    SCOPED_TRACE(t.version);
    Connection db = test::open_memory_database();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db.exec("BEGIN IMMEDIATE"));
    auto created = create_schema_at_version(db, t.version);
    if (!created && created.error().source &&
        created.error().source->message.find("not built") != std::string::npos) {
      GTEST_SKIP() << created.error().describe();
    }
    ASSERT_TRUE(created.has_value()) << created.error().describe();
    for (const char* table : {"goal_sequence", "goal_step", "goal_event", "agent_contact_grant",
                              "person_touch_anchor_key"}) {
      EXPECT_EQ(has_object(db, table), t.goal_tables) << table;
    }
    for (const char* table : {"mail_agent_gate_state", "goal_understanding", "velk_send_intent",
                              "provider_observation"}) {
      EXPECT_TRUE(has_object(db, table)) << table;
    }
    ASSERT_TRUE(db.exec("ROLLBACK"));
  }
}

}  // namespace
}  // namespace velk::graph
