#include "velk-graph/src/storage/migration/schema_runner.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/storage/migration/base_schema.h"
#include "velk-graph/tests/support/store_fixture.h"

namespace velk::graph {
namespace {

using velk::testing::TempDir;

// A small schema standing in for the full piece sequence: the runner's own
// rules (transaction, version, log mode, foreign keys, version gates) do not
// depend on what the pieces create.
StoreStatus small_table(Connection& c, std::int64_t) {
  return c.exec("CREATE TABLE parent(id INTEGER PRIMARY KEY); CREATE TABLE child(id INTEGER PRIMARY KEY,"
                " parent_id INTEGER REFERENCES parent(id))");
}
StoreStatus gated_table(Connection& c, std::int64_t) { return c.exec("CREATE TABLE from_250(x)"); }
StoreStatus dangling_row(Connection& c, std::int64_t) { return c.exec("INSERT INTO child(parent_id) VALUES(42)"); }
StoreStatus failing_piece(Connection& c, std::int64_t) {
  if (auto s = c.exec("CREATE TABLE half_done(x)"); !s) return s;
  return fail(piece_not_built("test piece"));
}

const CreationPiece kSmall[] = {{0, "small", &small_table}, {250, "gated", &gated_table}};
const CreationPiece kDangling[] = {{0, "small", &small_table}, {0, "dangling", &dangling_row}};
const CreationPiece kFailing[] = {{0, "small", &small_table}, {0, "failing", &failing_piece}};

class RunnerFile : public ::testing::Test {
 protected:
  PooledConnection open() {
    auto conn = store.connection();
    EXPECT_TRUE(conn) << conn.error().describe();
    return std::move(*conn);
  }
  std::string bytes() { return velk::testing::read_file(path); }
  TempDir dir;
  std::filesystem::path path = dir.file("workspace.db");
  Store store = test::make_store(path, test::kRawKey);
};

TEST_F(RunnerFile, TargetsOutsideTheCreatableRangeAreSchemaErrors) {
  auto conn = open();
  for (std::int64_t target : {0, 230, 273}) {
    auto created = initialize_empty_workspace(*conn, target);
    ASSERT_FALSE(created) << target;
    EXPECT_EQ(created.error().kind, StoreErrorKind::schema_error) << target;
  }
  EXPECT_EQ(read_user_version(*conn).value(), 0);
}

TEST_F(RunnerFile, CreationRecordsTheVersionGatesPiecesAndLeavesWalAndForeignKeysOn) {
  struct Case {
    std::int64_t target;
    bool gated_present;
  };
  for (auto c : {Case{231, false}, Case{249, false}, Case{250, true}, Case{272, true}}) {
    TempDir fresh;
    auto store = test::make_store(fresh.file("w.db"), test::kRawKey);
    auto conn = store.connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(initialize_empty_workspace_from_pieces(**conn, c.target, kSmall)) << c.target;
    EXPECT_EQ(read_user_version(**conn).value(), c.target);
    EXPECT_EQ((*conn)->query_text("PRAGMA journal_mode").value(), "wal");
    EXPECT_EQ((*conn)->query_int64("PRAGMA foreign_keys").value(), 1);
    EXPECT_EQ((*conn)->query_bool("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE name='from_250')").value(),
              c.gated_present)
        << c.target;
    // A database that already holds objects is not created again.
    auto again = initialize_empty_workspace_from_pieces(**conn, c.target, kSmall);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, StoreErrorKind::workspace_schema_obsolete);
  }
}

TEST_F(RunnerFile, AFailedCreationLeavesTheFileByteForByte) {
  {
    auto conn = open();  // the keyed, empty file now exists
  }
  auto before = bytes();
  for (auto pieces : {std::span<const CreationPiece>(kFailing), std::span<const CreationPiece>(kDangling)}) {
    auto conn = open();
    auto created = initialize_empty_workspace_from_pieces(*conn, 272, pieces);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().kind, StoreErrorKind::schema_error);  // not built / foreign-key violation
    EXPECT_EQ(conn->query_int64("PRAGMA foreign_keys").value(), 1);
    EXPECT_TRUE(conn->autocommit());
    EXPECT_EQ(conn->query_int64("SELECT COUNT(*) FROM sqlite_master").value(), 0);
  }
  EXPECT_EQ(bytes(), before);
}

TEST_F(RunnerFile, ANewFileGetsTheCurrentSchema) {
  auto conn = open();
  auto migrated = migrate_to_current(*conn, false, kCurrentSchemaVersion);
  ASSERT_TRUE(migrated) << migrated.error().describe();
  EXPECT_FALSE(*migrated);
  EXPECT_EQ(read_user_version(*conn).value(), 272);
  EXPECT_EQ(conn->query_text("PRAGMA journal_mode").value(), "wal");
  EXPECT_EQ(conn->query_int64("PRAGMA foreign_keys").value(), 1);
  EXPECT_EQ(conn->query_text("PRAGMA integrity_check").value(), "ok");
  EXPECT_EQ(conn->query_int64("SELECT COUNT(*) FROM pragma_foreign_key_check").value(), 0);
  // Creation builds the optional claim-run index in its canonical form.
  EXPECT_TRUE(claim_run_index_state(*conn).value());
  EXPECT_TRUE(missing_singleton_rows(*conn).value().empty());
}

TEST_F(RunnerFile, MigrationRefusesFilesOfAnotherVersionWithoutTouchingThem) {
  {
    auto conn = open();
  }
  auto empty = bytes();
  struct Case {
    const char* name;
    std::int64_t version;  // 0 = leave the file empty
    bool existing_file;
    std::int64_t expected;
    StoreErrorKind kind;
  };
  const Case cases[] = {
      {"empty existing file", 0, true, 272, StoreErrorKind::workspace_schema_obsolete},
      {"empty file, no expected version", 0, false, 0, StoreErrorKind::workspace_schema_obsolete},
      {"older file", 271, true, 272, StoreErrorKind::workspace_schema_obsolete},
      {"newer file", 273, true, 272, StoreErrorKind::workspace_schema_obsolete},
  };
  for (const auto& c : cases) {
    TempDir fresh;
    auto store = test::make_store(fresh.file("w.db"), test::kRawKey);
    {
      auto conn = store.connection();
      if (c.version != 0) {
        ASSERT_TRUE((*conn)->exec("CREATE TABLE t(x); PRAGMA user_version = " + std::to_string(c.version)));
      }
    }
    auto before = velk::testing::read_file(fresh.file("w.db"));
    auto conn = store.connection();
    auto migrated = migrate_to_current(**conn, c.existing_file, c.expected);
    ASSERT_FALSE(migrated) << c.name;
    EXPECT_EQ(migrated.error().kind, c.kind) << c.name;
    EXPECT_EQ(velk::testing::read_file(fresh.file("w.db")), before) << c.name;
  }
  EXPECT_EQ(bytes(), empty);
}

TEST_F(RunnerFile, AForeignClaimRunIndexIsASchemaErrorBeforeAnyTransaction) {
  auto conn = open();
  ASSERT_TRUE(conn->exec("CREATE TABLE intelligence_claim(id INTEGER PRIMARY KEY, run_id INTEGER);"
                         "CREATE INDEX intelligence_claim_run ON intelligence_claim(id, run_id);"
                         "PRAGMA user_version = 272;"));
  EXPECT_EQ(claim_run_index_state(*conn).error().kind, StoreErrorKind::schema_error);
  auto migrated = migrate_to_current(*conn, true, 272);
  ASSERT_FALSE(migrated);
  EXPECT_EQ(migrated.error().kind, StoreErrorKind::schema_error);
  EXPECT_TRUE(conn->autocommit());

  ASSERT_TRUE(conn->exec("DROP INDEX intelligence_claim_run; " + std::string(kClaimRunIndexSql)));
  EXPECT_TRUE(claim_run_index_state(*conn).value());
  ASSERT_TRUE(conn->exec("DROP INDEX intelligence_claim_run"));
  EXPECT_FALSE(claim_run_index_state(*conn).value());
}

TEST(ClaimRunIndexState, LooksAtEveryObjectBearingTheIndexName) {
  // Triggers have their own name space: an index and a trigger can share a name.
  const std::string table = "CREATE TABLE intelligence_claim(id INTEGER PRIMARY KEY, run_id INTEGER);";
  const std::string canonical = std::string(kClaimRunIndexSql) + ";";
  const std::string trigger =
      "CREATE TRIGGER intelligence_claim_run AFTER INSERT ON intelligence_claim BEGIN SELECT 1; END;";
  struct Case {
    const char* what;
    std::string schema;
    std::optional<bool> state;  // nothing: "schema_error"
  };
  const Case cases[] = {
      {"no object of that name", table, false},
      {"the canonical index", table + canonical, true},
      {"the canonical index, then a trigger of the same name", table + canonical + trigger, std::nullopt},
      {"a trigger of the same name, then the canonical index", table + trigger + canonical, std::nullopt},
      {"only a trigger of that name", table + trigger, std::nullopt},
      {"a view of that name", table + "CREATE VIEW intelligence_claim_run AS SELECT 1;", std::nullopt},
  };
  for (const auto& c : cases) {
    auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec(c.schema + "PRAGMA user_version = 272;")) << c.what;
    auto state = claim_run_index_state(*conn);
    if (c.state) {
      ASSERT_TRUE(state) << c.what << ": " << state.error().describe();
      EXPECT_EQ(*state, *c.state) << c.what;
      continue;
    }
    ASSERT_FALSE(state) << c.what;
    EXPECT_EQ(state.error().kind, StoreErrorKind::schema_error) << c.what;
    // The runner refuses such a file before it begins any transaction.
    auto migrated = migrate_to_current(*conn, true, 272);
    ASSERT_FALSE(migrated) << c.what;
    EXPECT_EQ(migrated.error().kind, StoreErrorKind::schema_error) << c.what;
    EXPECT_TRUE(conn->autocommit()) << c.what;
  }
}

TEST(SchemaEngine, DoubleQuotedLiteralsAreRefused) {
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn);
  EXPECT_FALSE(conn->exec("CREATE TABLE t(kind TEXT CHECK(kind IN (\"a\",\"b\")))"));
  EXPECT_TRUE(conn->exec("CREATE TABLE t(kind TEXT CHECK(kind IN ('a','b')))"));
}

TEST(BaseSchema, DefinesTheExpectedObjects) {
  TempDir dir;
  auto store = test::make_store(dir.file("w.db"), test::kRawKey);
  auto conn = store.connection();
  ASSERT_TRUE(conn);
  ASSERT_TRUE((*conn)->exec("PRAGMA foreign_keys=OFF; BEGIN IMMEDIATE;"));
  ASSERT_TRUE(schema::run_base_schema(**conn));
  ASSERT_TRUE((*conn)->exec("COMMIT; PRAGMA foreign_keys=ON;"));
  struct Case {
    const char* what;
    const char* sql;
    std::int64_t count;
  };
  const Case cases[] = {
      {"ordinary tables",
       "SELECT COUNT(*) FROM pragma_table_list WHERE schema='main' AND type='table' AND name NOT LIKE 'sqlite_%'", 89},
      {"full-text tables", "SELECT COUNT(*) FROM pragma_table_list WHERE schema='main' AND type='virtual'", 1},
      {"indexes", "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%'", 74},
      {"triggers", "SELECT COUNT(*) FROM sqlite_master WHERE type='trigger'", 26},
      {"foreign-key violations", "SELECT COUNT(*) FROM pragma_foreign_key_check", 0},
  };
  for (const auto& c : cases) EXPECT_EQ((*conn)->query_int64(c.sql).value(), c.count) << c.what;
}

TEST(SingletonRows, InsertedWhereTablesExistAndReportedWhenMissing) {
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec("PRAGMA foreign_keys=OFF"));
  ASSERT_TRUE(schema::run_base_schema(*conn));
  auto missing = missing_singleton_rows(*conn);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->empty());
  EXPECT_TRUE(ensure_singleton_rows(*conn).value());
  EXPECT_TRUE(missing_singleton_rows(*conn).value().empty());
  EXPECT_FALSE(ensure_singleton_rows(*conn).value());  // nothing left to insert
  EXPECT_EQ(conn->query_int64("SELECT COUNT(*) FROM settings_task_route").value(), 6);
  EXPECT_EQ(conn->query_text("SELECT model_id FROM settings_task_route WHERE task_kind='embeddings'").value(),
            "intfloat/multilingual-e5-small");
  ASSERT_TRUE(conn->exec("DELETE FROM workspace_preferences; DELETE FROM settings_task_route WHERE task_kind='goal_routing'"));
  EXPECT_EQ(missing_singleton_rows(*conn).value(),
            (std::vector<std::string>{"workspace_preferences", "settings_task_route"}));
  EXPECT_TRUE(ensure_singleton_rows(*conn).value());
  EXPECT_TRUE(missing_singleton_rows(*conn).value().empty());
}

}  // namespace
}  // namespace velk::graph
