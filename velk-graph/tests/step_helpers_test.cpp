#include "velk-graph/src/storage/migration/step_helpers.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/tests/support/query_rows.h"
#include "velk-graph/tests/support/step_helpers_fixture.h"

namespace velk::graph {
namespace {

using test::error_message;
using test::int_of;
using test::query_rows;

Connection open_plain() {
  auto opened = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(opened.has_value());
  return opened ? std::move(*opened) : Connection();
}

// ---- pragma switch ----

TEST(StepHelpersPragma, SetsOnlyPragmasOfTheClosedList) {
  Connection db = open_plain();
  ASSERT_TRUE(schema::set_pragma_integer(db, "legacy_alter_table", 1));
  EXPECT_EQ(int_of(db, "PRAGMA legacy_alter_table"), 1);
  ASSERT_TRUE(schema::set_pragma_integer(db, "legacy_alter_table", 0));
  EXPECT_EQ(int_of(db, "PRAGMA legacy_alter_table"), 0);
  ASSERT_TRUE(schema::set_pragma_integer(db, "foreign_keys", 1));
  EXPECT_EQ(int_of(db, "PRAGMA foreign_keys"), 1);

  for (const char* name : {"journal_mode", "user_version", "foreign_keys=0; DROP TABLE x", ""}) {
    auto refused = schema::set_pragma_integer(db, name, 5);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().kind, StoreErrorKind::internal_error);
  }
  EXPECT_EQ(int_of(db, "PRAGMA user_version"), 0);
}

TEST(StepHelpersPragma, LegacyAlterTableSwitchIsRestoredWhateverTheBodyReturns) {
  Connection db = open_plain();
  for (std::int64_t before : {0, 1}) {
    for (bool body_fails : {false, true}) {
      ASSERT_TRUE(schema::set_pragma_integer(db, "legacy_alter_table", before));
      std::int64_t seen = -1;
      auto result = schema::with_legacy_alter_table(db, [&]() -> StoreStatus {
        seen = int_of(db, "PRAGMA legacy_alter_table");
        if (body_fails) return fail(StoreErrorKind::schema_error);
        return {};
      });
      EXPECT_EQ(seen, 1);
      EXPECT_EQ(int_of(db, "PRAGMA legacy_alter_table"), before) << before << body_fails;
      EXPECT_EQ(result.has_value(), !body_fails);
      if (body_fails) {
        EXPECT_EQ(result.error().kind, StoreErrorKind::schema_error);
      }
    }
  }
}

// With the switch on, renaming a table leaves the references of other tables
// alone, which is what the callers rely on.
TEST(StepHelpersPragma, SwitchKeepsForeignKeyReferencesThroughARename) {
  Connection db = open_plain();
  ASSERT_TRUE(
      db.exec("CREATE TABLE parent (id INTEGER PRIMARY KEY); "
              "CREATE TABLE child (parent_id INTEGER REFERENCES parent(id));"));
  ASSERT_TRUE(schema::with_legacy_alter_table(db, [&] { return db.exec("ALTER TABLE parent RENAME TO parent_old;"); }));
  EXPECT_NE(query_rows(db, "SELECT sql FROM sqlite_schema WHERE name='child'").find("REFERENCES parent(id)"),
            std::string::npos);
}

// ---- fixed data statements ----

class StepHelpersDb : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::open_step_helper_db();
    ASSERT_TRUE(db_);
  }
  Connection db_;
};

TEST_F(StepHelpersDb, MarkIdentitiesForNameRuleAddsMissingRowsOnly) {
  ASSERT_TRUE(db_.exec(R"SQL(
INSERT INTO source_account(id,external_id,owner_label,created_at) VALUES (1,'acc','me',0);
INSERT INTO source_identity(id,public_id,account_id,external_id) VALUES (1,'i1',1,'u1'),(2,'i2',1,'u2'),(3,'i3',1,'u3');
INSERT INTO rule_merge_name(identity_id,revision,dirty,name_key) VALUES (2,zeroblob(16),0,'kept');
)SQL"));
  ASSERT_TRUE(schema::mark_identities_for_name_rule(db_));
  EXPECT_EQ(query_rows(db_, "SELECT identity_id,dirty,name_key,length(revision) FROM rule_merge_name ORDER BY 1"),
            "1|1|<null>|16;2|0|kept|16;3|1|<null>|16;");
  ASSERT_TRUE(schema::mark_identities_for_name_rule(db_));
  EXPECT_EQ(int_of(db_, "SELECT COUNT(*) FROM rule_merge_name"), 3);
}

TEST_F(StepHelpersDb, RecheckTelegramCallMetadataTouchesOnlyCheckedReadyTelegramArchives) {
  ASSERT_TRUE(db_.exec(R"SQL(
INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES (1,'telegram','t','me',0),(2,'whatsapp','w','me',0);
INSERT INTO artifact_blob(id,byte_size,state,created_at,account_id,source_family,telegram_call_metadata_checked) VALUES
  ('ready-archive',0,'ready',0,1,'archive',1),
  ('capturing',0,'capturing',0,1,'archive',1),
  ('live',0,'ready',0,1,'live',1),
  ('whatsapp',0,'ready',0,2,'archive',1),
  ('unchecked',0,'ready',0,1,'archive',0);
)SQL"));
  ASSERT_TRUE(schema::recheck_telegram_call_metadata(db_));
  EXPECT_EQ(query_rows(db_, "SELECT id,telegram_call_metadata_checked FROM artifact_blob ORDER BY id"),
            "capturing|1;live|1;ready-archive|0;unchecked|0;whatsapp|1;");
}

TEST_F(StepHelpersDb, ResolutionReadyIndexIsCreatedOnce) {
  ASSERT_TRUE(schema::create_resolution_ready_index(db_));
  ASSERT_TRUE(schema::create_resolution_ready_index(db_));
  EXPECT_EQ(
      query_rows(db_, "SELECT tbl_name,sql FROM sqlite_schema WHERE name='context_memory_resolution_ready_dirty'"),
      "intelligence_analysis_dirty|CREATE INDEX context_memory_resolution_ready_dirty ON "
      "intelligence_analysis_dirty(changed_at,entity_key) WHERE kind='context_object' AND cursor_id=0;");
}

// ---- generic rebuild ----

TEST(StepHelpersRebuild, ReadTableSqlGivesTheStoredTextOrNothing) {
  Connection db = open_plain();
  ASSERT_TRUE(db.exec("CREATE TABLE t (a INTEGER); CREATE INDEX t_a ON t(a);"));
  auto table = schema::read_table_sql(db, "t");
  ASSERT_TRUE(table);
  EXPECT_EQ(*table, std::optional<std::string>("CREATE TABLE t (a INTEGER)"));
  for (const char* name : {"missing", "t_a", "t' OR '1'='1"}) {
    auto absent = schema::read_table_sql(db, name);
    ASSERT_TRUE(absent) << name;
    EXPECT_FALSE(absent->has_value()) << name;
  }
}

TEST(StepHelpersRebuild, RebuildTableAsKeepsRowsInRowidOrderUnderTheNewText) {
  Connection db = open_plain();
  ASSERT_TRUE(db.exec(R"SQL(
CREATE TABLE agent_run (id TEXT PRIMARY KEY, state TEXT NOT NULL CHECK(state IN ('running','done')));
INSERT INTO agent_run(rowid,id,state) VALUES (7,'b','done'),(3,'a','running'),(9,'c','running');
)SQL"));
  ASSERT_TRUE(schema::rebuild_table_as(
      db, "agent_run",
      "CREATE TABLE agent_run_rebuild (id TEXT PRIMARY KEY, state TEXT NOT NULL CHECK(state IN "
      "('running','done','goal_step')));"));
  EXPECT_EQ(query_rows(db, "SELECT id,state FROM agent_run ORDER BY rowid"), "a|running;b|done;c|running;");
  EXPECT_EQ(query_rows(db, "SELECT name,sql FROM sqlite_schema"),
            "agent_run|CREATE TABLE \"agent_run\" (id TEXT PRIMARY KEY, state TEXT NOT NULL CHECK(state IN "
            "('running','done','goal_step')));"
            "sqlite_autoindex_agent_run_1|<null>;");
  EXPECT_TRUE(db.exec("INSERT INTO agent_run VALUES ('d','goal_step')"));

  auto refused = schema::rebuild_table_as(db, "agent_run\"; DROP TABLE agent_run; --", "SELECT 1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::internal_error);
}

TEST(StepHelpersRebuild, RebuildTableAsStopsAtAFailingCreateText) {
  Connection db = open_plain();
  ASSERT_TRUE(db.exec("CREATE TABLE agent_run (id TEXT); INSERT INTO agent_run VALUES ('a');"));
  auto failed = schema::rebuild_table_as(db, "agent_run", "CREATE TABLE agent_run_rebuild (id TEXT, extra TEXT)");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, StoreErrorKind::database_error);
  EXPECT_EQ(query_rows(db, "SELECT id FROM agent_run"), "a;");
}

// ---- profile vectors and task routes ----

TEST_F(StepHelpersDb, ProfileVectorRebuildKeepsRowsAndRowidsAndWidensFacets) {
  ASSERT_TRUE(db_.exec(R"SQL(
INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES (1,'p1','contact',0,0),(2,'p2','contact',0,0);
INSERT INTO person_profile_vector(rowid,person_id,facet,generation_id,dimension,text_sha256,scale,vector_int8) VALUES
  (11,2,'owner','g1',4,printf('%064d',1),0.5,x'01020304'),
  (4,1,'identity','g1',4,printf('%064d',2),0.25,x'05060708');
)SQL"));
  ASSERT_TRUE(schema::rebuild_profile_vector_table(db_, schema::kStep254ProfileVectorFacets));
  EXPECT_EQ(query_rows(db_,
                       "SELECT rowid,person_id,facet,scale,hex(vector_int8),freshness_weight "
                       "FROM person_profile_vector ORDER BY rowid"),
            "4|1|identity|0.25|05060708|1.0;11|2|owner|0.5|01020304|1.0;");
  EXPECT_EQ(query_rows(db_, "SELECT sql FROM sqlite_schema WHERE name='idx_person_profile_vector_person'"),
            "CREATE INDEX idx_person_profile_vector_person ON person_profile_vector(person_id);");
  EXPECT_EQ(int_of(db_, "SELECT COUNT(*) FROM sqlite_schema WHERE name LIKE 'person_profile_vector_rebuild%'"), 0);

  struct Case {
    const char* insert;
    bool accepted;
  };
  const Case cases[] = {
      {"INSERT INTO person_profile_vector VALUES (1,'general','g2',4,printf('%064d',3),1,x'00',0.5)", true},
      {"INSERT INTO person_profile_vector(person_id,facet,generation_id,dimension,text_sha256,scale,vector_int8) "
       "VALUES (1,'language','g2',4,printf('%064d',3),1,x'00')",
       true},
      {"INSERT INTO person_profile_vector VALUES (1,'hobby','g2',4,printf('%064d',3),1,x'00',0.5)", false},
      {"INSERT INTO person_profile_vector VALUES (1,'role','g2',4,printf('%064d',3),1,x'00',1.5)", false},
      {"INSERT INTO person_profile_vector VALUES (1,'seeks','g2',0,printf('%064d',3),1,x'00',0.5)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db_.exec(c.insert).has_value(), c.accepted) << c.insert;
  }
  EXPECT_EQ(int_of(db_, "SELECT freshness_weight FROM person_profile_vector WHERE facet='language'"), 1);
}

TEST_F(StepHelpersDb, TaskRouteRebuildKeepsRowidsAndEnforcesHostedModels) {
  const std::string before = query_rows(db_, "SELECT rowid,* FROM settings_task_route ORDER BY rowid");
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(db_.exec("DELETE FROM settings_task_route WHERE rowid=2"));
  const std::string kept = query_rows(db_, "SELECT rowid,* FROM settings_task_route ORDER BY rowid");
  ASSERT_TRUE(schema::rebuild_task_route_table(db_, schema::kStep254HostedTaskKinds));
  EXPECT_EQ(query_rows(db_, "SELECT rowid,* FROM settings_task_route ORDER BY rowid"), kept);

  struct Case {
    const char* kind;
    const char* engine;
    const char* model;
    bool accepted;
  };
  const Case cases[] = {
      {"agent", "velk_cloud", "velk:agent_turn", true},
      {"agent", "velk_cloud", "velk:agent", false},
      {"t2", "velk_cloud", "velk:t2", true},
      {"query_parse", "velk_cloud", "velk:query_parse", true},
      {"mail_thread_v2", "velk_cloud", "velk:mail_thread", false},
      {"embeddings", "velk_cloud", "velk:embeddings", false},
      {"embeddings", "local", "anything", true},
      {"t5", "codex", "gpt", true},
      {"t7", "openrouter", "x", false},
  };
  for (const auto& c : cases) {
    auto written = db_.execute(
        "INSERT INTO settings_task_route(task_kind,engine,model_id,editable,updated_at) VALUES (?1,?2,?3,1,0) "
        "ON CONFLICT(task_kind) DO UPDATE SET engine=excluded.engine,model_id=excluded.model_id",
        c.kind, c.engine, c.model);
    EXPECT_EQ(written.has_value(), c.accepted) << c.kind << " " << c.engine << " " << c.model;
  }
}

TEST_F(StepHelpersDb, ReplaceTaskRouteTableKeepsRowidsUnderTheGivenText) {
  ASSERT_TRUE(db_.exec("DELETE FROM settings_task_route WHERE rowid=1"));
  const std::string before = query_rows(db_, "SELECT rowid,* FROM settings_task_route ORDER BY rowid");
  const char* create =
      "CREATE TABLE settings_task_route (\n  task_kind TEXT PRIMARY KEY,\n  engine TEXT NOT NULL CHECK(engine IN "
      "('local','codex')),\n  model_id TEXT NOT NULL,\n  editable INTEGER NOT NULL CHECK(editable IN (0,1)),\n  "
      "updated_at INTEGER NOT NULL\n);";
  ASSERT_TRUE(schema::replace_task_route_table(db_, create));
  EXPECT_EQ(query_rows(db_, "SELECT rowid,* FROM settings_task_route ORDER BY rowid"), before);
  EXPECT_EQ(*schema::read_table_sql(db_, "settings_task_route").value(), std::string(create, std::strlen(create) - 1));
  EXPECT_FALSE(schema::read_table_sql(db_, "settings_task_route_227").value().has_value());
  EXPECT_FALSE(db_.exec("UPDATE settings_task_route SET engine='claude_code'"));
}

TEST_F(StepHelpersDb, ReplaceCommitmentTableCopiesByIdAndRecreatesItsTwoIndexes) {
  ASSERT_TRUE(db_.exec(R"SQL(
CREATE INDEX commitment_extra ON commitment(text);
INSERT INTO commitment VALUES (9,'k9',1,'owner_owes','later',NULL,'t5_brief','message_revision',1,5,1,2,'open');
INSERT INTO commitment VALUES (2,'k2',1,'contact_owes','sooner',100,'mail_thread','gmail_revision',3,NULL,1,2,'done');
)SQL"));
  const std::string before = query_rows(db_, "SELECT * FROM commitment ORDER BY id");
  std::string create(*schema::read_table_sql(db_, "commitment").value());
  const std::string old_list = "'t5_brief','mail_thread','w1_open_loop')";
  create.replace(create.find(old_list), old_list.size(), "'t5_brief','mail_thread','w1_open_loop','agent')");
  ASSERT_TRUE(schema::replace_commitment_table(db_, create));

  EXPECT_EQ(query_rows(db_, "SELECT * FROM commitment ORDER BY id"), before);
  EXPECT_EQ(query_rows(db_,
                       "SELECT name,sql FROM sqlite_schema WHERE type='index' AND tbl_name='commitment' "
                       "AND sql IS NOT NULL ORDER BY name"),
            "commitment_by_subject|CREATE INDEX commitment_by_subject ON commitment(subject_identity_id, status);"
            "commitment_open_by_due|CREATE INDEX commitment_open_by_due ON commitment(status, due_at, occurred_at);");
  EXPECT_FALSE(schema::read_table_sql(db_, "commitment_rebuilt").value().has_value());
  EXPECT_TRUE(
      db_.exec("INSERT INTO commitment VALUES (10,'k10',1,'owner_owes','x',NULL,'agent','message_revision',"
               "1,NULL,1,2,'open')"));
}

// ---- proposal tables ----

// The proposal schema before the circle kinds, as the creation step writes it.
constexpr const char* kProposalSchema = R"SQL(CREATE TABLE agent_proposal (
  id TEXT PRIMARY KEY CHECK(length(id) BETWEEN 1 AND 64),
  revision INTEGER NOT NULL CHECK(revision >= 1),
  client_label TEXT NOT NULL CHECK(length(client_label) BETWEEN 1 AND 64),
  client_key TEXT NOT NULL CHECK(length(client_key) BETWEEN 1 AND 64 AND NOT client_key GLOB '*[^A-Za-z0-9._-]*'),
  kind TEXT NOT NULL CHECK(kind IN ('goal.create','goal.revise','plan.build','step.transition','planning_context.set','person.fact','person.sphere','person.same_as','mail.task','commitment','mail.topic_goal','work.request')),
  payload_json TEXT NOT NULL CHECK(length(payload_json) <= 16384 AND json_valid(payload_json)),
  evidence_json TEXT NOT NULL CHECK(length(evidence_json) <= 8192 AND json_valid(evidence_json) AND json_type(evidence_json) = 'array'),
  status TEXT NOT NULL CHECK(status IN ('pending','applied','rejected','stale','withdrawn','failed','reverted')),
  created_at INTEGER NOT NULL CHECK(created_at >= 0),
  final_payload_json TEXT CHECK(final_payload_json IS NULL OR (length(final_payload_json) <= 16384 AND json_valid(final_payload_json))),
  target_kind TEXT CHECK(target_kind IS NULL OR target_kind IN ('goal','plan','action','planning_context','person_fact','person_sphere','person_merge','mail_task','commitment','mail_topic','work')),
  target_key TEXT CHECK(target_key IS NULL OR length(target_key) BETWEEN 1 AND 256),
  UNIQUE (client_label, client_key),
  CHECK((target_kind IS NULL) = (target_key IS NULL))
);
CREATE INDEX agent_proposal_by_status ON agent_proposal(status, kind, created_at);
CREATE TABLE agent_proposal_event (
  id INTEGER PRIMARY KEY,
  proposal_id TEXT NOT NULL REFERENCES agent_proposal(id),
  revision INTEGER NOT NULL CHECK(revision >= 1),
  status TEXT NOT NULL,
  at INTEGER NOT NULL CHECK(at >= 0),
  UNIQUE (proposal_id, revision)
);
CREATE TRIGGER immutable_agent_proposal_event_update BEFORE UPDATE ON agent_proposal_event
BEGIN
  SELECT RAISE(ABORT, 'agent_proposal_event is immutable');
END;
CREATE TRIGGER immutable_agent_proposal_event_delete BEFORE DELETE ON agent_proposal_event
BEGIN
  SELECT RAISE(ABORT, 'agent_proposal_event is immutable');
END;
CREATE TABLE agent_write_policy (
  kind TEXT PRIMARY KEY CHECK(kind IN ('goal.create','goal.revise','plan.build','step.transition','planning_context.set','person.fact','person.sphere','person.same_as','mail.task','commitment','mail.topic_goal','work.request')),
  level TEXT NOT NULL CHECK(level IN ('off','confirm','auto')),
  updated_at INTEGER NOT NULL CHECK(updated_at >= 0)
) WITHOUT ROWID;
)SQL";

std::size_t count_of(const std::string& text, std::string_view fragment) {
  std::size_t count = 0;
  for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + fragment.size())) {
    ++count;
  }
  return count;
}

TEST(StepHelpersProposals, CircleSchemaTextReplacesEveryFragment) {
  const std::string text = schema::circle_proposal_schema_text(kProposalSchema);
  EXPECT_EQ(count_of(text, "'work.request','circle.request','circle.clarify','circle.cancel')"), 2u);
  EXPECT_EQ(count_of(text, "'mail_topic','work','circle_task')"), 1u);
  EXPECT_EQ(count_of(text,
                     "length(CAST(payload_json AS BLOB)) <= CASE WHEN kind IN "
                     "('circle.request','circle.clarify','circle.cancel') THEN 32768 ELSE 16384 END"),
            1u);
  EXPECT_EQ(count_of(text,
                     "length(CAST(final_payload_json AS BLOB)) <= CASE WHEN kind IN "
                     "('circle.request','circle.clarify','circle.cancel') THEN 32768 ELSE 16384 END"),
            1u);
  EXPECT_EQ(count_of(text, "<= 16384 AND"), 0u);
}

TEST(StepHelpersProposals, ReplaceProposalTablesKeepsRowsAndAllowsLargerCircleProposals) {
  Connection db = open_plain();
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys=OFF"));
  ASSERT_TRUE(db.exec(kProposalSchema));
  ASSERT_TRUE(db.exec(R"SQL(
INSERT INTO agent_proposal VALUES ('p1',2,'c','k1','goal.create','{}','[]','applied',5,NULL,'goal','g1');
INSERT INTO agent_proposal VALUES ('p2',1,'c','k2','work.request','{"a":1}','[]','pending',6,NULL,NULL,NULL);
INSERT INTO agent_proposal_event VALUES (4,'p1',1,'pending',5),(8,'p1',2,'applied',7),(9,'p2',1,'pending',6);
INSERT INTO agent_write_policy VALUES ('goal.create','confirm',1),('work.request','auto',2);
)SQL"));
  const char* dumps[] = {"SELECT * FROM agent_proposal ORDER BY id", "SELECT * FROM agent_proposal_event ORDER BY id",
                         "SELECT * FROM agent_write_policy ORDER BY kind"};
  std::string before;
  for (const char* dump : dumps) before += query_rows(db, dump);

  ASSERT_TRUE(schema::replace_proposal_tables(db, schema::circle_proposal_schema_text(kProposalSchema)));
  std::string after;
  for (const char* dump : dumps) after += query_rows(db, dump);
  EXPECT_EQ(after, before);
  EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM sqlite_temp_schema"), 0);
  EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM sqlite_schema WHERE type='trigger' AND tbl_name='agent_proposal_event'"),
            2);
  EXPECT_EQ(error_message(db.exec("DELETE FROM agent_proposal_event")), "agent_proposal_event is immutable");

  // 20000 bytes: above the old limit, within the circle limit.
  const std::string payload = "printf('{\"t\":\"%s\"}', printf('%.19992c', 'x'))";
  struct Case {
    const char* id;
    const char* kind;
    std::string payload;
    bool accepted;
  };
  const Case cases[] = {
      {"c1", "circle.request", payload, true},
      {"c2", "circle.cancel", payload, true},
      {"g1", "goal.create", payload, false},
      {"c3", "circle.clarify", "printf('{\"t\":\"%s\"}', printf('%.32761c', 'x'))", false},
      // 6000 three-byte characters: 18000 bytes though only 6000 characters.
      {"g2", "goal.create", "printf('{\"t\":\"%s\"}', replace(printf('%.6000c', 'x'), 'x', char(8364)))", false},
      {"g3", "goal.create", "printf('{\"t\":\"%s\"}', printf('%.16000c', 'x'))", true},
  };
  for (const auto& c : cases) {
    const std::string insert = "INSERT INTO agent_proposal VALUES ('" + std::string(c.id) + "',1,'c','" + c.id + "','" +
                               c.kind + "'," + c.payload + ",'[]','pending',1,NULL,NULL,NULL)";
    EXPECT_EQ(db.exec(insert).has_value(), c.accepted) << c.id;
  }
  EXPECT_TRUE(db.exec("INSERT INTO agent_write_policy VALUES ('circle.request','confirm',1)"));
  EXPECT_TRUE(db.exec("UPDATE agent_proposal SET target_kind='circle_task',target_key='t' WHERE id='c1'"));
}

}  // namespace
}  // namespace velk::graph
