#include "velk-graph/src/storage/migration/schema_probes.h"

#include <gtest/gtest.h>

#include "velk-graph/tests/support/query_rows.h"
#include <sqlite3.h>

#include <string>
#include <vector>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph {
namespace {

class SchemaProbes : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(opened.has_value());
    db = std::move(*opened);
  }
  void run(const std::string& sql) {
    auto done = db.exec(sql);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().describe();
  }
  std::string text(const std::string& sql) {
    auto value = db.query_text(sql);
    EXPECT_TRUE(value.has_value()) << sql;
    return value && *value ? **value : std::string("<null>");
  }
  // Every row of a query, columns joined by "|", rows by ";".
  std::string rows(const std::string& sql) { return test::query_rows(db, sql); }
  std::int64_t total_changes() { return sqlite3_total_changes64(db.handle()); }

  Connection db;
};

TEST_F(SchemaProbes, TableAndColumnProbes) {
  run("CREATE TABLE item(id INTEGER PRIMARY KEY, label TEXT);"
      "CREATE VIEW item_view AS SELECT id FROM item;"
      "CREATE VIRTUAL TABLE item_fts USING fts5(body);");
  struct Case {
    const char* table;
    bool exists;
  };
  for (auto c : {Case{"item", true}, Case{"item_view", false}, Case{"missing", false}, Case{"item_fts", true},
                 Case{"ITEM", false}}) {
    EXPECT_EQ(table_exists(db, c.table), c.exists) << c.table;
  }
  EXPECT_EQ(table_has_column(db, "item", "label"), true);
  EXPECT_EQ(table_has_column(db, "item", "nope"), false);
  EXPECT_EQ(table_has_column(db, "missing", "label"), false);
  // A quote in a name is just a value: it is bound, never spliced.
  EXPECT_EQ(table_has_column(db, "item') OR 1 --", "id"), false);
}

TEST_F(SchemaProbes, TableColumnsReportsEveryColumnInOrder) {
  run("CREATE TABLE shape(id INTEGER PRIMARY KEY, w REAL NOT NULL DEFAULT 1.5, label TEXT DEFAULT 'x', "
      "area REAL GENERATED ALWAYS AS (w * w) STORED, half REAL AS (w / 2));"
      "CREATE VIRTUAL TABLE note_fts USING fts5(body);");
  auto columns = table_columns(db, "shape");
  ASSERT_TRUE(columns.has_value());
  const std::vector<ColumnInfo> expected = {
      {"id", "INTEGER", 0, std::nullopt, 1, 0},    {"w", "REAL", 1, "1.5", 0, 0},
      {"label", "TEXT", 0, "'x'", 0, 0},           {"area", "REAL", 0, std::nullopt, 0, 3},
      {"half", "REAL", 0, std::nullopt, 0, 2},
  };
  EXPECT_EQ(*columns, expected);

  auto fts = table_columns(db, "note_fts");
  ASSERT_TRUE(fts.has_value());
  ASSERT_EQ(fts->size(), 3u);
  EXPECT_EQ((*fts)[0].name, "body");
  EXPECT_EQ((*fts)[0].hidden, 0);
  EXPECT_NE((*fts)[1].hidden, 0);
  EXPECT_NE((*fts)[2].hidden, 0);

  auto none = table_columns(db, "missing");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST_F(SchemaProbes, RebuildKeepsRowsRowidsIndexesAndTriggers) {
  run("CREATE TABLE job(id INTEGER PRIMARY KEY, kind TEXT NOT NULL CHECK(kind IN ('a','b')), note TEXT);"
      "CREATE INDEX job_by_kind ON job(kind, id) WHERE note IS NOT NULL;"
      "CREATE UNIQUE INDEX job_note ON job(note);"
      "CREATE TABLE job_log(job_id INTEGER, kind TEXT);"
      "CREATE TRIGGER job_logged AFTER INSERT ON job BEGIN INSERT INTO job_log VALUES(NEW.id, NEW.kind); END;"
      "INSERT INTO job VALUES(3,'a','x'),(10,'b',NULL),(42,'a','y');"
      "DELETE FROM job_log;");
  const std::string dependents_before =
      rows("SELECT type,name,sql FROM sqlite_master WHERE tbl_name='job' AND type<>'table' ORDER BY name");

  ASSERT_TRUE(rebuild_table_definition(db, "job", "'a','b'", "'a','b','c'").has_value());

  EXPECT_EQ(rows("SELECT rowid,kind,note FROM job ORDER BY rowid"), "3|a|x;10|b|<null>;42|a|y;");
  EXPECT_EQ(rows("SELECT type,name,sql FROM sqlite_master WHERE tbl_name='job' AND type<>'table' ORDER BY name"),
            dependents_before);
  EXPECT_NE(text("SELECT sql FROM sqlite_master WHERE name='job'").find("CHECK(kind IN ('a','b','c'))"),
            std::string::npos);
  EXPECT_EQ(table_exists(db, "job_apple178"), false);
  // The new value is allowed, the trigger still fires, the unique index still holds.
  run("INSERT INTO job VALUES(50,'c','z');");
  EXPECT_EQ(rows("SELECT job_id,kind FROM job_log"), "50|c;");
  EXPECT_FALSE(db.exec("INSERT INTO job VALUES(51,'a','z');").has_value());
  EXPECT_FALSE(db.exec("INSERT INTO job VALUES(52,'d',NULL);").has_value());

  // Second call with the same fragments: nothing to do, no row is copied.
  const auto changes = total_changes();
  EXPECT_TRUE(rebuild_table_definition(db, "job", "'a','b'", "'a','b','c'").has_value());
  EXPECT_EQ(total_changes(), changes);
}

TEST_F(SchemaProbes, RebuildOfATableNamedInQuotes) {
  run("CREATE TABLE \"route\"(id INTEGER PRIMARY KEY, engine TEXT CHECK(engine IN ('local')));"
      "INSERT INTO route VALUES(7,'local');");
  ASSERT_TRUE(rebuild_table_definition(db, "route", "('local')", "('local','cloud')").has_value());
  EXPECT_EQ(rows("SELECT id,engine FROM route"), "7|local;");
  run("INSERT INTO route VALUES(8,'cloud');");
  EXPECT_EQ(table_exists(db, "route_apple178"), false);
}

TEST_F(SchemaProbes, RebuildRecomputesGeneratedColumns) {
  run("CREATE TABLE box(id INTEGER PRIMARY KEY, w INTEGER NOT NULL, "
      "area INTEGER GENERATED ALWAYS AS (w * 2) STORED, half INTEGER AS (w / 2));"
      "INSERT INTO box(id, w) VALUES(1, 10),(5, 4);");
  ASSERT_TRUE(rebuild_table_definition(db, "box", "(w * 2) STORED", "(w * 3) STORED").has_value());
  EXPECT_EQ(rows("SELECT id,w,area,half FROM box ORDER BY id"), "1|10|30|5;5|4|12|2;");
}

TEST_F(SchemaProbes, RebuildDecidesFromWhichFragmentsThePresentTextHolds) {
  struct Case {
    const char* what;
    const char* create;
    const char* old_fragment;
    const char* new_fragment;
    bool ok;
    bool rebuilt;
    const char* check_after;  // a fragment the stored text must hold afterwards
  };
  const Case cases[] = {
      {"new equals old", "CREATE TABLE t(k TEXT CHECK(k IN ('a')))", "'a'", "'a'", true, false, "('a')"},
      {"new holds old and is present", "CREATE TABLE t(k TEXT CHECK(k IN ('a','b')))", "'a'", "'a','b'", true, false,
       "('a','b')"},
      {"new present, old gone", "CREATE TABLE t(k TEXT CHECK(k IN ('z')))", "'y'", "'z'", true, false, "('z')"},
      {"both present, new lacks old", "CREATE TABLE t(k TEXT CHECK(k IN ('x','y')), m TEXT CHECK(m IN ('y')))",
       "'x'", "'y'", true, true, "CHECK(k IN ('y','y')), m TEXT CHECK(m IN ('y'))"},
      {"neither present", "CREATE TABLE t(k TEXT CHECK(k IN ('a')))", "'q'", "'r'", false, false, "('a')"},
      {"empty old, new absent", "CREATE TABLE t(k TEXT CHECK(k IN ('a')))", "", "'r'", false, false, "('a')"},
  };
  for (const auto& c : cases) {
    run("DROP TABLE IF EXISTS t;");
    run(std::string(c.create) + "; INSERT INTO t(rowid, k) VALUES(9, NULL);");
    const auto changes = total_changes();
    auto result = rebuild_table_definition(db, "t", c.old_fragment, c.new_fragment);
    EXPECT_EQ(result.has_value(), c.ok) << c.what;
    if (!result) {
      EXPECT_EQ(result.error().kind, StoreErrorKind::schema_error) << c.what;
    }
    EXPECT_EQ(total_changes() != changes, c.rebuilt) << c.what;
    EXPECT_NE(text("SELECT sql FROM sqlite_master WHERE name='t'").find(c.check_after), std::string::npos) << c.what;
  }
}

TEST_F(SchemaProbes, RebuildOfAMissingTableIsASchemaError) {
  auto result = rebuild_table_definition(db, "ghost", "a", "b");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, StoreErrorKind::schema_error);
  run("CREATE VIEW ghost AS SELECT 1 AS a;");
  result = rebuild_table_definition(db, "ghost", "1", "2");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, StoreErrorKind::schema_error);
}

}  // namespace
}  // namespace velk::graph
