#include "velk-graph/src/storage/migration/backup_history_codec.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <string>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/migration/base_schema.h"
#include "velk-graph/src/storage/migration/creation_batches_backup.h"
#include "velk-graph/src/storage/migration/schema_probes.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph::schema {
namespace {

using test::query_rows;

std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  const auto at = out.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) out.replace(at, from.size(), to);
  return out;
}

Connection open_memory() {
  auto opened = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(opened.has_value());
  return opened ? std::move(*opened) : Connection();
}

// A workspace whose import history predates person rows: its source-table
// list is the current one without 'person' (plus `extra_names`). Foreign keys
// on and a transaction open, as the open-time chain has them.
Connection open_with_old_history(std::string_view extra_names = "") {
  Connection db = open_memory();
  EXPECT_TRUE(db.exec("PRAGMA foreign_keys=OFF").has_value());
  EXPECT_TRUE(run_base_schema(db).has_value());
  EXPECT_TRUE(db.exec("CREATE TABLE backup_import_provenance (id TEXT PRIMARY KEY);"
                      "INSERT INTO backup_import_provenance VALUES ('p1');")
                  .has_value());
  const auto old_text = replaced(kBackupImportHistoryBatch, "'person','person_identity_link'",
                                 std::string(extra_names) + "'person_identity_link'");
  EXPECT_TRUE(db.exec(old_text).has_value());
  EXPECT_TRUE(db.exec("INSERT INTO backup_import_history VALUES "
                      "(5, 'p1', 'merge_event', 'k1', '{}', '[]', 1, 10), "
                      "(9, 'p1', 'cannot_link', 'k2', '{\"a\":1}', '[\"x\"]', 1, 11)")
                  .has_value());
  EXPECT_TRUE(db.exec("PRAGMA foreign_keys=ON; BEGIN IMMEDIATE;").has_value());
  return db;
}

std::string history_objects(Connection& db) {
  return query_rows(db, "SELECT type, name, sql FROM sqlite_master WHERE tbl_name='backup_import_history' "
                        "ORDER BY type, name");
}

constexpr const char* kHistoryRows = "SELECT * FROM backup_import_history ORDER BY id";

std::string error_text(const StoreStatus& status) {
  return status || !status.error().source ? "" : status.error().source->message;
}

TEST(BackupHistoryCodecTest, RebuildsHistoryThatCannotHoldPersons) {
  Connection db = open_with_old_history();
  const auto rows = query_rows(db, kHistoryRows);

  auto ran = ensure_backup_history_codec(db);
  ASSERT_TRUE(ran.has_value()) << ran.error().describe();

  // The table now has exactly the current definition, with its page index.
  Connection fresh = open_memory();
  ASSERT_TRUE(fresh.exec(kBackupImportHistoryBatch).has_value());
  EXPECT_EQ(history_objects(db), history_objects(fresh));
  EXPECT_EQ(query_rows(db, kHistoryRows), rows);
  EXPECT_TRUE(db.exec("INSERT INTO backup_import_history VALUES (12, 'p1', 'person', 'k3', '{}', '[]', 1, 12)")
                  .has_value());
  EXPECT_FALSE(table_exists(db, "backup_history_person_codec_rows").value_or(true));
  // The savepoint is released; the caller's transaction is still open.
  EXPECT_FALSE(db.autocommit());
  EXPECT_NE(error_text(db.exec("RELEASE backup_history_person_codec")).find("no such savepoint"), std::string::npos);

  EXPECT_EQ(query_rows(db, "SELECT id, r10_enabled FROM identity_resolution_policy"), "default|1;");
  EXPECT_EQ(query_rows(db, "SELECT tbl_name, sql FROM sqlite_master WHERE name='chat_by_direct_peer'"),
            "chat|CREATE INDEX chat_by_direct_peer ON chat(direct_peer_identity_id, id);");
  EXPECT_TRUE(db.exec("COMMIT").has_value());
}

TEST(BackupHistoryCodecTest, SecondRunChangesNothing) {
  Connection db = open_with_old_history();
  ASSERT_TRUE(ensure_backup_history_codec(db).has_value());
  ASSERT_TRUE(db.exec("UPDATE identity_resolution_policy SET r10_enabled=0").has_value());
  const auto schema = query_rows(db, "SELECT type, name, sql FROM sqlite_master ORDER BY 1, 2");
  const auto rows = query_rows(db, kHistoryRows) + query_rows(db, "SELECT * FROM identity_resolution_policy");

  auto again = ensure_backup_history_codec(db);
  ASSERT_TRUE(again.has_value()) << again.error().describe();
  EXPECT_EQ(query_rows(db, "SELECT type, name, sql FROM sqlite_master ORDER BY 1, 2"), schema);
  EXPECT_EQ(query_rows(db, kHistoryRows) + query_rows(db, "SELECT * FROM identity_resolution_policy"), rows);
}

TEST(BackupHistoryCodecTest, FailedRebuildLeavesTheTableAsItWas) {
  // A row whose source table the current list no longer accepts cannot be
  // copied back.
  Connection db = open_with_old_history("'legacy_only',");
  ASSERT_TRUE(db.exec("INSERT INTO backup_import_history VALUES (20, 'p1', 'legacy_only', 'k9', '{}', '[]', 1, 9)")
                  .has_value());
  const auto objects = history_objects(db);
  const auto rows = query_rows(db, kHistoryRows);

  auto ran = ensure_backup_history_codec(db);
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().kind, StoreErrorKind::database_error);
  EXPECT_NE(error_text(ran).find("CHECK constraint failed"), std::string::npos) << error_text(ran);

  EXPECT_EQ(history_objects(db), objects);
  EXPECT_EQ(query_rows(db, kHistoryRows), rows);
  EXPECT_FALSE(table_exists(db, "backup_history_person_codec_rows").value_or(true));
  EXPECT_FALSE(table_exists(db, "identity_resolution_policy").value_or(true));
  EXPECT_FALSE(db.autocommit());
  EXPECT_NE(error_text(db.exec("RELEASE backup_history_person_codec")).find("no such savepoint"), std::string::npos);
  EXPECT_TRUE(db.exec("ROLLBACK").has_value());
}

TEST(BackupHistoryCodecTest, MissingHistoryIsADatabaseError) {
  Connection db = open_memory();
  ASSERT_TRUE(run_base_schema(db).has_value());
  auto ran = ensure_backup_history_codec(db);
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().kind, StoreErrorKind::database_error);
  EXPECT_FALSE(table_exists(db, "identity_resolution_policy").value_or(true));
}

// The quoted names of the source-table list of a payload CREATE text.
std::vector<std::string> payload_source_tables(std::string_view text) {
  constexpr std::string_view head = "CHECK(source_table IN (";
  const auto start = text.find(head);
  EXPECT_NE(start, std::string_view::npos);
  if (start == std::string_view::npos) return {};
  const auto end = text.find(')', start + head.size());
  auto list = text.substr(start + head.size(), end - start - head.size());
  std::vector<std::string> names;
  for (std::size_t at = 0; at < list.size();) {
    const auto open = list.find('\'', at);
    if (open == std::string_view::npos) break;
    const auto close = list.find('\'', open + 1);
    names.emplace_back(list.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  return names;
}

TEST(BackupHistoryCodecTest, PayloadTextAddsTheGoalTables) {
  const auto base = payload_source_tables(kBackupImportPayloadBaseText);
  ASSERT_EQ(base.size(), 108U);
  EXPECT_EQ(std::set<std::string>(base.begin(), base.end()).size(), 108U);
  EXPECT_EQ(base.back(), "owner_verdict_event");

  const auto text = backup_payload_create_text();
  auto expected = base;
  for (const char* name : {"goal_sequence", "goal_step", "goal_event", "goal_member_decision"}) {
    expected.emplace_back(name);
  }
  EXPECT_EQ(payload_source_tables(text), expected);
  // Nothing else moved: taking the names out gives the base text back.
  EXPECT_EQ(replaced(text, ",'goal_sequence','goal_step','goal_event','goal_member_decision'", ""),
            std::string(kBackupImportPayloadBaseText));
  // The allowlist upgrade cuts the text at these two places.
  for (const auto& t : {std::string(kBackupImportPayloadBaseText), text}) {
    EXPECT_EQ(t.find("CREATE TABLE IF NOT EXISTS backup_import_payload ("), 0U);
    EXPECT_NE(t.find("CREATE INDEX IF NOT EXISTS backup_import_payload_page"), std::string::npos);
  }
}

TEST(BackupHistoryCodecTest, PayloadTextsBuildTables) {
  struct Case {
    std::string text;
    const char* source_table;
    bool accepted;
  };
  const std::string goals = backup_payload_create_text();
  const std::vector<Case> cases = {
      {std::string(kBackupImportPayloadBaseText), "context_memory_object", true},
      {std::string(kBackupImportPayloadBaseText), "owner_verdict_event", true},
      {std::string(kBackupImportPayloadBaseText), "goal_sequence", false},
      {goals, "owner_verdict_event", true},
      {goals, "goal_member_decision", true},
      {goals, "owner_join_subject", false},
  };
  for (const auto& c : cases) {
    Connection db = open_memory();
    ASSERT_TRUE(db.exec(c.text).has_value());
    ASSERT_TRUE(db.exec(c.text).has_value()) << "runs twice";
    auto inserted = db.execute(
        "INSERT INTO backup_import_payload(provenance_id, source_table, source_key, codec_version, payload_state, "
        "original_row_json, remapped_references_json, recorded_at_ms) VALUES('p', ?1, 'k', 1, 'historical_stale', "
        "'{}', '[]', 0)",
        c.source_table);
    EXPECT_EQ(inserted.has_value(), c.accepted) << c.source_table;
  }
}

}  // namespace
}  // namespace velk::graph::schema
