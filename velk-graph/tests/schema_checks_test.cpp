#include "velk-graph/src/storage/migration/schema_checks.h"

#include <gtest/gtest.h>

#include "velk-graph/tests/support/query_rows.h"
#include <sqlite3.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph {
namespace {

Connection memory_database() {
  auto opened = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(opened.has_value());
  return std::move(*opened);
}

class SchemaChecks : public ::testing::Test {
 protected:
  void SetUp() override { db = memory_database(); }
  void run(const std::string& sql) { run_on(db, sql); }
  static void run_on(Connection& connection, const std::string& sql) {
    auto done = connection.exec(sql);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().describe();
  }
  // Every row of a query, columns joined by "|", rows by ";".
  std::string rows(const std::string& sql) { return test::query_rows(db, sql); }
  std::string column_names(const std::string& table) {
    return rows("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
  }
  // The statements the connection starts while `body` runs.
  std::vector<std::string> traced(const std::function<void()>& body) {
    std::vector<std::string> seen;
    sqlite3_trace_v2(
        db.handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* context, void* statement, void*) {
          static_cast<std::vector<std::string>*>(context)->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
          return 0;
        },
        &seen);
    body();
    sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr);
    return seen;
  }

  // The number of column probes among traced statements; -1 when anything
  // else than a probe (or the pragma a probe reads) ran.
  static int probes_only(const std::vector<std::string>& statements) {
    int probes = 0;
    for (const auto& sql : statements) {
      if (sql.rfind("SELECT EXISTS(SELECT 1 FROM pragma_table_info(", 0) == 0) {
        ++probes;
      } else if (sql.rfind("PRAGMA table_info=", 0) != 0) {
        ADD_FAILURE() << "unexpected statement: " << sql;
        return -1;
      }
    }
    return probes;
  }

  Connection db;
};

TEST_F(SchemaChecks, TableSpecificColumnProbes) {
  run("CREATE TABLE profile_snapshot(a); CREATE TABLE llm_task(b); CREATE TABLE ai_execution_stage(c);"
      "CREATE TABLE ai_task_run(d);");
  using Probe = StoreResult<bool> (*)(Connection&, std::string_view);
  struct Case {
    Probe probe;
    const char* column;
    bool expected;
  };
  const Case cases[] = {
      {profile_snapshot_has_column, "a", true},    {profile_snapshot_has_column, "b", false},
      {llm_task_has_column, "b", true},            {llm_task_has_column, "a", false},
      {execution_stage_has_column, "c", true},     {execution_stage_has_column, "d", false},
      {task_run_has_column, "d", true},            {task_run_has_column, "c", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.probe(db, c.column), c.expected) << c.column;

  EXPECT_EQ(preview_has_execution_expiry(db), false);
  run("CREATE TABLE ai_execution_preview(id INTEGER PRIMARY KEY, execution_expires_at INTEGER);");
  EXPECT_EQ(preview_has_execution_expiry(db), true);
}

TEST_F(SchemaChecks, TaskRouteEnginesCurrentNeedsBothQuotedEngines) {
  auto missing = task_route_engines_current(db);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, StoreErrorKind::database_error);

  const std::pair<const char*, bool> cases[] = {
      {"engine TEXT CHECK(engine IN ('local','openrouter','codex'))", false},
      {"engine TEXT CHECK(engine IN ('local','claude_code'))", false},
      {"engine TEXT CHECK(engine IN ('local','claude_code')), codex TEXT", false},
      {"engine TEXT CHECK(engine IN ('local','claude_code','codex'))", true},
  };
  for (const auto& [columns, expected] : cases) {
    run("DROP TABLE IF EXISTS settings_task_route;");
    run(std::string("CREATE TABLE settings_task_route(task_kind TEXT PRIMARY KEY, ") + columns + ");");
    EXPECT_EQ(task_route_engines_current(db), expected) << columns;
  }
}

TEST_F(SchemaChecks, RebuildSettingsTaskRouteKeepsRowsAndRowids) {
  run("CREATE TABLE settings_task_route(task_kind TEXT PRIMARY KEY, engine TEXT NOT NULL "
      "CHECK(engine IN ('local','openrouter')), model_id TEXT NOT NULL, editable INTEGER NOT NULL, "
      "updated_at INTEGER NOT NULL);"
      "INSERT INTO settings_task_route(rowid,task_kind,engine,model_id,editable,updated_at) VALUES"
      "(9,'t2','openrouter','m2',1,20),(2,'agent','local','m1',0,10),(5,'goal','local','m3',1,30);");
  ASSERT_EQ(task_route_engines_current(db), false);

  ASSERT_TRUE(rebuild_settings_task_route(db, "'local','openrouter','claude_code','codex'").has_value());

  EXPECT_EQ(task_route_engines_current(db), true);
  EXPECT_EQ(rows("SELECT rowid,task_kind,engine,model_id,editable,updated_at FROM settings_task_route ORDER BY rowid"),
            "2|agent|local|m1|0|10;5|goal|local|m3|1|30;9|t2|openrouter|m2|1|20;");
  EXPECT_EQ(rows("SELECT name FROM sqlite_schema WHERE name LIKE 'settings_task_route%' ORDER BY name"),
            "settings_task_route;");
  run("INSERT INTO settings_task_route VALUES('t5','codex','x',1,0);");
  EXPECT_FALSE(db.exec("INSERT INTO settings_task_route VALUES('t7','bogus','x',1,0);").has_value());
  EXPECT_FALSE(db.exec("INSERT INTO settings_task_route VALUES('t7','local','x',2,0);").has_value());
}

TEST_F(SchemaChecks, RebuildTaskBudgetPolicyKeepsRowsAndRowids) {
  auto missing = task_budget_policy_sql(db);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, StoreErrorKind::database_error);

  run(task_budget_policy_table_sql("'t2','t3'"));
  run("INSERT INTO ai_execution_task_budget_policy(rowid,task_kind,monthly_hard_microusd,updated_at) "
      "VALUES(7,'t3',500,1),(3,'t2',0,2);");
  auto before = task_budget_policy_sql(db);
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->find("'zez_plan'"), std::string::npos);

  ASSERT_TRUE(rebuild_task_budget_policy(db, "'t2','t3','zez_plan'").has_value());

  auto after = task_budget_policy_sql(db);
  ASSERT_TRUE(after.has_value());
  EXPECT_NE(after->find("task_kind IN('t2','t3','zez_plan')"), std::string::npos) << *after;
  EXPECT_EQ(rows("SELECT rowid,task_kind,monthly_hard_microusd,updated_at FROM ai_execution_task_budget_policy "
                 "ORDER BY rowid"),
            "3|t2|0|2;7|t3|500|1;");
  run("INSERT INTO ai_execution_task_budget_policy(task_kind,updated_at) VALUES('zez_plan',0);");
  EXPECT_EQ(rows("SELECT monthly_hard_microusd FROM ai_execution_task_budget_policy WHERE task_kind='zez_plan'"), "0;");
  EXPECT_FALSE(db.exec("INSERT INTO ai_execution_task_budget_policy VALUES('t9',0,0);").has_value());
  EXPECT_FALSE(db.exec("INSERT INTO ai_execution_task_budget_policy VALUES('t2x',100000000001,0);").has_value());
  EXPECT_EQ(rows("SELECT count(*) FROM sqlite_schema WHERE name='ai_execution_task_budget_policy_rebuild'"), "0;");
}

TEST_F(SchemaChecks, MeshIncomingIndexOnlyWithAnalysisColumns) {
  run("CREATE TABLE mesh_incoming(account_id TEXT, device_id TEXT, workspace_generation INTEGER, "
      "ticket_id TEXT, state TEXT, request_json TEXT, reply_expires_at INTEGER);");
  ASSERT_TRUE(ensure_mesh_incoming_analysis_index(db).has_value());
  EXPECT_EQ(rows("SELECT name FROM sqlite_schema WHERE type='index'"), "");

  run("ALTER TABLE mesh_incoming ADD COLUMN analysis_state TEXT;");
  ASSERT_TRUE(ensure_mesh_incoming_analysis_index(db).has_value());
  ASSERT_TRUE(ensure_mesh_incoming_analysis_index(db).has_value());
  EXPECT_EQ(rows("SELECT name,partial FROM pragma_index_list('mesh_incoming')"), "mesh_incoming_analysis_pending|1;");
  EXPECT_EQ(rows("SELECT name FROM pragma_index_info('mesh_incoming_analysis_pending') ORDER BY seqno"),
            "account_id;device_id;workspace_generation;reply_expires_at;ticket_id;");
}

TEST_F(SchemaChecks, BudgetRedactionColumnsAddedWhereMissing) {
  run("CREATE TABLE ai_budget_policy(id TEXT PRIMARY KEY, model_redaction_json TEXT NOT NULL DEFAULT 'null', "
      "redaction_updated_at INTEGER NOT NULL DEFAULT 0);"
      "INSERT INTO ai_budget_policy(id) VALUES('default');");
  ASSERT_TRUE(ensure_budget_redaction_columns(db).has_value());
  EXPECT_EQ(column_names("ai_budget_policy"),
            "id;model_redaction_json;redaction_updated_at;model_redaction_revision;mcp_redaction_json;"
            "mcp_redaction_revision;model_redaction_loosening_epoch;");
  EXPECT_EQ(rows("SELECT mcp_redaction_json,json_type(mcp_redaction_json),model_redaction_revision,"
                 "mcp_redaction_revision,model_redaction_loosening_epoch FROM ai_budget_policy"),
            "null|null|0|0|0;");
  const char* rejected[] = {
      "UPDATE ai_budget_policy SET mcp_redaction_json='{'",
      "UPDATE ai_budget_policy SET mcp_redaction_json=json_array(printf('%.300c','x'))",
      "UPDATE ai_budget_policy SET model_redaction_revision=-1",
      "UPDATE ai_budget_policy SET mcp_redaction_revision=9007199254740992",
      "UPDATE ai_budget_policy SET model_redaction_loosening_epoch=-1",
  };
  for (const char* sql : rejected) EXPECT_FALSE(db.exec(sql).has_value()) << sql;

  auto second = traced([&] { ASSERT_TRUE(ensure_budget_redaction_columns(db).has_value()); });
  EXPECT_EQ(probes_only(second), 6);
}

TEST_F(SchemaChecks, DigestColumnsAddedWhereMissingThenOnlyProbed) {
  run("CREATE TABLE llm_fact_extraction(id INTEGER PRIMARY KEY);"
      "CREATE TABLE relationship_brief(id INTEGER PRIMARY KEY);"
      "CREATE TABLE merge_candidate_assessment(id INTEGER PRIMARY KEY, input_policy_digest TEXT);");
  ASSERT_TRUE(ensure_execution_digest_columns(db).has_value());
  EXPECT_EQ(column_names("llm_fact_extraction"),
            "id;execution_profile_digest;input_policy_digest;source_scope_digest;");
  EXPECT_EQ(column_names("relationship_brief"), "id;execution_profile_digest;input_policy_digest;source_scope_digest;");
  EXPECT_EQ(column_names("merge_candidate_assessment"),
            "id;input_policy_digest;execution_profile_digest;source_scope_digest;");

  const std::string hex(64, 'a');
  run("INSERT INTO relationship_brief(source_scope_digest) VALUES(NULL),('" + hex + "'),('" +
      std::string(32, '0') + std::string(32, 'f') + "');");
  for (const std::string& bad : {std::string(64, 'A'), std::string(63, 'a'), std::string(65, 'a'),
                                 std::string(63, 'a') + "g"}) {
    EXPECT_FALSE(db.exec("INSERT INTO relationship_brief(execution_profile_digest) VALUES('" + bad + "');").has_value())
        << bad;
  }

  auto second = traced([&] { ASSERT_TRUE(ensure_execution_digest_columns(db).has_value()); });
  EXPECT_EQ(probes_only(second), 9);
}

TEST_F(SchemaChecks, DigestColumnsStopAtTheFirstFailure) {
  run("CREATE TABLE llm_fact_extraction(id INTEGER PRIMARY KEY);"
      "CREATE TABLE merge_candidate_assessment(id INTEGER PRIMARY KEY);");
  auto result = ensure_execution_digest_columns(db);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, StoreErrorKind::database_error);
  EXPECT_EQ(column_names("llm_fact_extraction"),
            "id;execution_profile_digest;input_policy_digest;source_scope_digest;");
  EXPECT_EQ(column_names("merge_candidate_assessment"), "id;");
}

// ---- call projection ----

class TelegramCallBackfill : public SchemaChecks {
 protected:
  void SetUp() override {
    SchemaChecks::SetUp();
    run("CREATE TABLE source_account(id INTEGER PRIMARY KEY, platform TEXT NOT NULL);"
        "CREATE TABLE source_identity(id INTEGER PRIMARY KEY, account_id INTEGER NOT NULL, "
        "is_owner INTEGER NOT NULL DEFAULT 0);"
        "CREATE TABLE chat(id INTEGER PRIMARY KEY, account_id INTEGER NOT NULL, external_id TEXT NOT NULL, "
        "kind TEXT NOT NULL, container_kind TEXT NOT NULL, direct_peer_identity_id INTEGER);"
        "CREATE TABLE message(id INTEGER PRIMARY KEY, account_id INTEGER NOT NULL, chat_id INTEGER NOT NULL, "
        "external_id TEXT NOT NULL, message_type TEXT NOT NULL, author_identity_id INTEGER, occurred_at INTEGER, "
        "current_revision_id INTEGER, deleted_observed_at INTEGER);"
        "CREATE TABLE message_revision(id INTEGER PRIMARY KEY, message_id INTEGER NOT NULL, "
        "payload_metadata_json TEXT NOT NULL DEFAULT '{}', evidence_status TEXT NOT NULL);"
        "CREATE TABLE telegram_call(account_id INTEGER NOT NULL, external_id TEXT NOT NULL, "
        "chat_id INTEGER NOT NULL, message_id INTEGER PRIMARY KEY, revision_id INTEGER NOT NULL, "
        "peer_identity_id INTEGER NOT NULL, occurred_at INTEGER, "
        "duration_seconds INTEGER CHECK(duration_seconds BETWEEN 0 AND 2147483647), "
        "discard_reason TEXT CHECK(length(CAST(discard_reason AS BLOB))<=64), "
        "direction TEXT NOT NULL CHECK(direction IN ('incoming','outgoing')), "
        "state TEXT NOT NULL CHECK(state IN ('completed','missed','not_connected','other')), "
        "medium TEXT NOT NULL CHECK(medium IN ('telegram_audio','telegram_video')), UNIQUE(account_id,external_id));"
        "INSERT INTO source_account VALUES(1,'telegram'),(2,'whatsapp');"
        // 10 owns account 1; 12 owns account 2; 11 and 13 are peers.
        "INSERT INTO source_identity VALUES(10,1,1),(11,1,0),(12,2,1),(13,2,0);"
        "INSERT INTO chat VALUES(100,1,'chatX','personal_chat','dm',11),(101,1,'grp','personal_chat','group',11),"
        "(102,1,'nopeer','personal_chat','dm',NULL),(103,2,'wa','personal_chat','dm',13),"
        "(104,1,'ch2','group_chat','dm',11),(105,1,'çü','personal_chat','dm',11);");
  }

  struct Message {
    int id;
    std::string payload;
    int chat = 100;
    int author = 11;
    std::string type = "service";
    std::string evidence = "complete";
    bool deleted = false;
    bool current = true;
  };

  void add(const Message& m) {
    auto account = m.chat == 103 ? 2 : 1;
    auto stmt = db.prepare("INSERT INTO message_revision(id,message_id,payload_metadata_json,evidence_status) "
                           "VALUES(?1,?2,?3,?4)");
    ASSERT_TRUE(stmt.has_value());
    ASSERT_TRUE(stmt->bind_all(m.id * 10, m.id, m.payload, m.evidence).has_value());
    ASSERT_TRUE(stmt->run().has_value());
    auto message = db.prepare(
        "INSERT INTO message(id,account_id,chat_id,external_id,message_type,author_identity_id,occurred_at,"
        "current_revision_id,deleted_observed_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9)");
    ASSERT_TRUE(message.has_value());
    std::optional<int> deleted;
    if (m.deleted) deleted = 5;
    ASSERT_TRUE(message
                    ->bind_all(m.id, account, m.chat, "m" + std::to_string(m.id), m.type, m.author, 1000 + m.id,
                               m.current ? m.id * 10 : m.id * 10 + 1, deleted)
                    .has_value());
    ASSERT_TRUE(message->run().has_value());
  }

  // message_id → "state|duration|reason|medium|direction", "" when not projected.
  std::map<int, std::string> project(const std::string& scope, bool require_metadata) {
    run("DELETE FROM telegram_call;");
    run(telegram_call_backfill_sql(scope, require_metadata));
    std::map<int, std::string> out;
    auto stmt = db.prepare(
        "SELECT message_id,state,duration_seconds,discard_reason,medium,direction FROM telegram_call");
    EXPECT_TRUE(stmt.has_value());
    while (stmt->step().value_or(false)) {
      std::string row;
      for (int i = 1; i < 6; ++i) row += (i > 1 ? "|" : "") + stmt->column_text(i).value_or("-");
      out[static_cast<int>(stmt->column_int64(0))] = row;
    }
    return out;
  }
};

TEST_F(TelegramCallBackfill, ClassifiesCallsWithAndWithoutRequiredMetadata) {
  struct Case {
    Message message;
    const char* without_metadata;  // require_metadata false
    const char* with_metadata;     // require_metadata true
  };
  const std::string long_reason(65, 'r');
  const std::string max_reason(64, 'r');
  const Case cases[] = {
      {{1, R"j({"action":"phone_call","duration_seconds":42})j"}, "completed|42|-|telegram_audio|incoming",
       "completed|42|-|telegram_audio|incoming"},
      {{2, R"j({"action":"phone_call","discard_reason":"missed"})j"}, "missed|-|missed|telegram_audio|incoming",
       "missed|-|missed|telegram_audio|incoming"},
      {{3, R"j({"action":"phone_call","discard_reason":"busy"})j"}, "not_connected|-|busy|telegram_audio|incoming",
       "not_connected|-|busy|telegram_audio|incoming"},
      {{4, R"j({"action":"phone_call","duration_seconds":0,"discard_reason":"busy"})j"},
       "other|0|busy|telegram_audio|incoming", "not_connected|0|busy|telegram_audio|incoming"},
      {{5, R"j({"action":"phone_call","duration_seconds":0,"discard_reason":"disconnect","video":true})j"},
       "other|0|disconnect|telegram_video|incoming", "not_connected|0|disconnect|telegram_video|incoming"},
      {{6, R"j({"action":"phone_call"})j"}, "other|-|-|telegram_audio|incoming", ""},
      {{7, R"j({"action":"phone_call","video":false})j"}, "other|-|-|telegram_audio|incoming",
       "other|-|-|telegram_audio|incoming"},
      {{8, R"j({"action":"phone_call","video":"yes"})j"}, "other|-|-|telegram_audio|incoming", ""},
      {{9, R"j({"action":"phone_call","duration_seconds":"42"})j"}, "other|-|-|telegram_audio|incoming",
       "other|-|-|telegram_audio|incoming"},
      {{10, R"j({"action":"phone_call","duration_seconds":3000000000})j"}, "other|-|-|telegram_audio|incoming",
       "other|-|-|telegram_audio|incoming"},
      {{11, R"j({"action":"phone_call","duration_seconds":-1})j"}, "other|-|-|telegram_audio|incoming",
       "other|-|-|telegram_audio|incoming"},
      {{12, R"j({"action":"phone_call","duration_seconds":1.5})j"}, "other|-|-|telegram_audio|incoming",
       "other|-|-|telegram_audio|incoming"},
      {{13, R"j({"action":"phone_call","discard_reason":")j" + long_reason + "\"}"}, "other|-|-|telegram_audio|incoming",
       "other|-|-|telegram_audio|incoming"},
      {{14, R"j({"action":"phone_call","discard_reason":")j" + max_reason + "\"}"},
       nullptr, nullptr},  // a reason of exactly 64 bytes is kept: see case14 below
      {{15, R"j({"action":"phone_call","duration_seconds":5})j", 100, 10}, "completed|5|-|telegram_audio|outgoing",
       "completed|5|-|telegram_audio|outgoing"},
      // An owner of another account is not the owner here.
      {{16, R"j({"action":"phone_call","duration_seconds":5})j", 100, 12}, "completed|5|-|telegram_audio|incoming",
       "completed|5|-|telegram_audio|incoming"},
      {{17, R"j({"action":"phone_call","duration_seconds":5})j", 100, 0}, "completed|5|-|telegram_audio|incoming",
       "completed|5|-|telegram_audio|incoming"},
      {{18, R"j({"action":"chat_created"})j"}, "", ""},
      {{19, "not json {"}, "", ""},
      {{20, R"j({"action":"phone_call","duration_seconds":5})j", 101}, "", ""},
      {{21, R"j({"action":"phone_call","duration_seconds":5})j", 102}, "", ""},
      {{22, R"j({"action":"phone_call","duration_seconds":5})j", 103, 13}, "", ""},
      {{23, R"j({"action":"phone_call","duration_seconds":5})j", 104}, "", ""},
      {{24, R"j({"action":"phone_call","duration_seconds":5})j", 100, 11, "text"}, "", ""},
      {{25, R"j({"action":"phone_call","duration_seconds":5})j", 100, 11, "service", "rebuild_required"}, "", ""},
      {{26, R"j({"action":"phone_call","duration_seconds":5})j", 100, 11, "service", "complete", true}, "", ""},
      {{27, R"j({"action":"phone_call","duration_seconds":5})j", 100, 11, "service", "complete", false, false}, "", ""},
  };
  const std::string case14 = "other|-|" + max_reason + "|telegram_audio|incoming";
  for (const auto& c : cases) add(c.message);

  auto plain = project("1", false);
  auto covered = project("1", true);
  for (const auto& c : cases) {
    const int id = c.message.id;
    const std::string want_plain = id == 14 ? case14 : c.without_metadata;
    const std::string want_covered = id == 14 ? case14 : c.with_metadata;
    EXPECT_EQ(plain.contains(id) ? plain[id] : "", want_plain) << "metadata not required, message " << id;
    EXPECT_EQ(covered.contains(id) ? covered[id] : "", want_covered) << "metadata required, message " << id;
  }
  EXPECT_EQ(rows("SELECT external_id,account_id,chat_id,revision_id,peer_identity_id,occurred_at FROM telegram_call "
                 "WHERE message_id=1"),
            "5:chatXm1|1|100|10|11|1001;");
}

TEST_F(TelegramCallBackfill, ScopeLimitsTheProjectionAndLengthsAreInBytes) {
  add({1, R"j({"action":"phone_call","duration_seconds":1})j"});
  add({2, R"j({"action":"phone_call","duration_seconds":2})j", 105});
  auto projected = project("m.chat_id=105", false);
  ASSERT_EQ(projected.size(), 1u);
  EXPECT_TRUE(projected.contains(2));
  EXPECT_EQ(rows("SELECT external_id FROM telegram_call"), "4:çüm2;");
}

TEST_F(TelegramCallBackfill, WorksInsideATriggerBody) {
  run("CREATE TRIGGER telegram_call_message_insert AFTER INSERT ON message WHEN NEW.message_type='service' "
      "BEGIN DELETE FROM telegram_call WHERE message_id=NEW.id; " +
      telegram_call_backfill_sql("m.id=NEW.id", true) + "; END;");
  add({1, R"j({"action":"phone_call","duration_seconds":0,"discard_reason":"busy"})j"});
  add({2, "not json {"});  // must not fail the message insert
  add({3, R"j({"action":"phone_call"})j"});
  EXPECT_EQ(rows("SELECT message_id,state FROM telegram_call ORDER BY message_id"), "1|not_connected;");
}

// ---- reference comparison ----

constexpr const char* kReferenceSchema =
    "CREATE TABLE intelligence_claim(id INTEGER PRIMARY KEY, run_id INTEGER);"
    "CREATE INDEX intelligence_claim_run ON intelligence_claim(run_id,id);"
    "CREATE TABLE graph_edge_aggregate(account_id INTEGER, target_chat_id INTEGER, edge_kind TEXT, "
    "source_identity_id INTEGER, UNIQUE(edge_kind));"
    "CREATE UNIQUE INDEX graph_edge_unique ON "
    "graph_edge_aggregate(account_id,target_chat_id,edge_kind,source_identity_id);"
    "CREATE TRIGGER claim_touch AFTER INSERT ON intelligence_claim BEGIN SELECT 1; END;"
    "CREATE VIEW claim_view AS SELECT id FROM intelligence_claim;";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(CompareWithReferenceSchema, AcceptsOnlyTheToleratedDifferences) {
  const std::string base = kReferenceSchema;
  const std::string no_claim_index =
      replaced(base, "CREATE INDEX intelligence_claim_run ON intelligence_claim(run_id,id);", "");
  const std::string spaced_edge_index =
      replaced(base, "graph_edge_unique ON graph_edge_aggregate(account_id,target_chat_id,edge_kind,source_identity_id)",
               "graph_edge_unique\n  ON graph_edge_aggregate(account_id, target_chat_id, edge_kind, source_identity_id)");
  struct Case {
    const char* what;
    std::string live;
    std::string reference;
    bool ok;
    bool live_has_claim_index;
  };
  const Case cases[] = {
      {"identical", base, base, true, true},
      {"live lacks the optional index", no_claim_index, base, true, false},
      {"reference lacks the claim index", no_claim_index, no_claim_index, false, false},
      {"live claim index with another text",
       replaced(base, "intelligence_claim(run_id,id)", "intelligence_claim(run_id, id)"), base, false, false},
      {"spaced graph_edge_unique", spaced_edge_index, base, true, true},
      {"spaced graph_edge_unique, one blank more", replaced(spaced_edge_index, "edge_kind, ", "edge_kind,  "), base,
       false, false},
      {"graph_edge_unique without its line break",
       replaced(base, "graph_edge_unique ON graph_edge_aggregate(account_id,target_chat_id,edge_kind,source_identity_id)",
                "graph_edge_unique ON graph_edge_aggregate(account_id, target_chat_id, edge_kind, source_identity_id)"),
       base, false, false},
      {"reference without graph_edge_unique", spaced_edge_index,
       replaced(base,
                "CREATE UNIQUE INDEX graph_edge_unique ON "
                "graph_edge_aggregate(account_id,target_chat_id,edge_kind,source_identity_id);",
                ""),
       false, false},
      {"extra trigger", base + "CREATE TRIGGER extra AFTER DELETE ON intelligence_claim BEGIN SELECT 2; END;", base,
       false, false},
      {"extra index", base + "CREATE INDEX claim_by_run ON intelligence_claim(run_id);", base, false, false},
      {"missing view", replaced(base, "CREATE VIEW claim_view AS SELECT id FROM intelligence_claim;", ""), base, false,
       false},
      {"table text differs", replaced(base, "run_id INTEGER)", "run_id INTEGER NOT NULL)"), base, false, false},
  };
  for (const auto& c : cases) {
    auto live = memory_database();
    auto reference = memory_database();
    ASSERT_TRUE(live.exec(c.live).has_value()) << c.what;
    ASSERT_TRUE(reference.exec(c.reference).has_value()) << c.what;
    auto result = compare_with_reference_schema(live, reference);
    EXPECT_EQ(result.has_value(), c.ok) << c.what;
    if (result) {
      EXPECT_EQ(*result, c.live_has_claim_index) << c.what;
    } else {
      EXPECT_EQ(result.error().kind, StoreErrorKind::schema_error) << c.what;
    }
  }
}

TEST(CompareWithReferenceSchema, TableNameColumnAloneIsNotCompared) {
  auto live = memory_database();
  auto reference = memory_database();
  ASSERT_TRUE(live.exec(kReferenceSchema).has_value());
  ASSERT_TRUE(reference.exec(kReferenceSchema).has_value());
  ASSERT_TRUE(live.exec("PRAGMA writable_schema=ON;"
                        "UPDATE sqlite_schema SET tbl_name='elsewhere' WHERE name='claim_view';"
                        "PRAGMA writable_schema=OFF;")
                  .has_value());
  ASSERT_EQ(live.query_text("SELECT tbl_name FROM sqlite_schema WHERE name='claim_view'")->value_or(""), "elsewhere");
  EXPECT_EQ(compare_with_reference_schema(live, reference), true);
}

}  // namespace
}  // namespace velk::graph
