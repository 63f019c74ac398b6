// Copying a table's rows between two databases: common columns only, values
// unchanged, the row-size guard before the first insert, the label axis
// rename, row ids of the full-text table, and cancellation per row.
#include "velk-graph/src/storage/table_copy.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph {
namespace {

// Joins texts (one place for the SQL built from pieces in these tests).
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto part : parts) out.append(part);
  return out;
}

// A plain in-memory database with `schema` and then `rows` run on it.
Connection memory_db(std::string_view schema, std::string_view rows = "") {
  auto c = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(c) << c.error().describe();
  EXPECT_TRUE(c->exec(schema)) << schema;
  if (!rows.empty()) {
    EXPECT_TRUE(c->exec(rows)) << rows.substr(0, 200);
  }
  return std::move(*c);
}

StoreStatus copy(Connection& source, Connection& target, std::string_view table, bool with_rowid = false) {
  return copy_table_rows(source, target, table, std::nullopt, CancellationDecider{}, with_rowid);
}

void expect_kind(const StoreStatus& status, StoreErrorKind kind, const char* what) {
  ASSERT_FALSE(status) << what;
  EXPECT_EQ(status.error().kind, kind) << what << ": " << status.error().describe();
}

TEST(CopyTableRows, CopiesCommonColumnsWithTheirExactValues) {
  // The source has a column the target lacks; the target has one the source
  // lacks (it takes its default) and a generated one (never written).
  Connection source = memory_db(
      "CREATE TABLE identifier(id INTEGER PRIMARY KEY, \"odd\"\"name\" ANY, kind, dropped TEXT, "
      "hidden_sum INTEGER GENERATED ALWAYS AS (id*2) VIRTUAL);"
      "INSERT INTO identifier(id,\"odd\"\"name\",kind,dropped) VALUES"
      "(1,42,'a','x'),(2,4.5,'b','y'),(3,'text','c','z'),(4,x'00ff10','d',NULL),(5,NULL,'e','w')");
  Connection target = memory_db(
      "CREATE TABLE identifier(kind, id INTEGER PRIMARY KEY, added TEXT NOT NULL DEFAULT 'dflt', "
      "\"odd\"\"name\" ANY, hidden_sum INTEGER GENERATED ALWAYS AS (id*3) STORED)");
  auto copied = copy(source, target, "identifier");
  ASSERT_TRUE(copied) << copied.error().describe();
  EXPECT_EQ(test::query_rows(target, "SELECT id,kind,added,typeof(\"odd\"\"name\"),quote(\"odd\"\"name\"),"
                                     "hidden_sum FROM identifier ORDER BY id"),
            "1|a|dflt|integer|42|3;2|b|dflt|real|4.5|6;3|c|dflt|text|'text'|9;4|d|dflt|blob|X'00FF10'|12;"
            "5|e|dflt|null|NULL|15;");
}

TEST(CopyTableRows, RefusesUnknownTablesAndTablesWithoutCommonColumns) {
  Connection source = memory_db("CREATE TABLE person(a); CREATE TABLE scratch(a); INSERT INTO scratch VALUES(1)");
  Connection target = memory_db("CREATE TABLE person(b); CREATE TABLE scratch(a)");
  expect_kind(copy(source, target, "scratch"), StoreErrorKind::schema_error, "table outside the workspace lists");
  expect_kind(copy(source, target, "person\" WHERE 0 --"), StoreErrorKind::schema_error, "spliced name");
  expect_kind(copy(source, target, "person"), StoreErrorKind::schema_error, "no common column");
  expect_kind(copy(source, target, "chat"), StoreErrorKind::schema_error, "table in neither database");
  EXPECT_EQ(target.query_int64("SELECT COUNT(*) FROM scratch").value(), 0);
}

TEST(CopyTableRows, RowSizeLimitsStopTheWholeTable) {
  constexpr std::string_view k16MiBText = "substr(hex(zeroblob(8388608)),1)";
  struct Case {
    const char* what;
    std::string values;  // of the columns a to e of the second row
    bool refused;
  };
  constexpr std::string_view mib15 = "zeroblob(15728640)";
  constexpr std::string_view mib16 = "zeroblob(16777216)";
  const Case cases[] = {
      {"one text column at the limit", cat({k16MiBText, ",NULL,NULL,NULL,NULL"}), false},
      {"one text column a byte above",
       "substr(hex(zeroblob(8388609)),2),NULL,NULL,NULL,NULL", true},
      {"one blob column a byte above", "zeroblob(16777217),NULL,NULL,NULL,NULL", true},
      // The id "2" counts one byte.
      {"exactly the row limit", cat({mib16, ",", mib16, ",", mib16, ",zeroblob(16777215),NULL"}), false},
      {"a byte above the row limit", cat({mib16, ",", mib16, ",", mib16, ",", mib16, ",NULL"}), true},
      {"five 15 MiB columns, 75 MiB in all", cat({mib15, ",", mib15, ",", mib15, ",", mib15, ",", mib15}), true},
  };
  const char* schema = "CREATE TABLE chat(id INTEGER PRIMARY KEY, a, b, c, d, e)";
  for (const auto& c : cases) {
    Connection source =
        memory_db(schema, cat({"INSERT INTO chat(id,a) VALUES(1,'small'); INSERT INTO chat VALUES(2,", c.values, ")"}));
    Connection target = memory_db(schema);
    auto copied = copy(source, target, "chat");
    if (c.refused) {
      expect_kind(copied, StoreErrorKind::record_limit, c.what);
      EXPECT_EQ(target.query_int64("SELECT COUNT(*) FROM chat").value(), 0) << c.what;
    } else {
      ASSERT_TRUE(copied) << c.what << ": " << copied.error().describe();
      EXPECT_EQ(target.query_int64("SELECT length(a) FROM chat WHERE id=2").value(), 16777216) << c.what;
    }
  }
}

TEST(CheckRowSizes, NeedsColumnsAndAKnownTable) {
  Connection db = memory_db("CREATE TABLE chat(a); CREATE TABLE scratch(a)");
  std::vector<std::string> none;
  std::vector<std::string> one = {"a"};
  expect_kind(check_row_sizes(db, "chat", none), StoreErrorKind::schema_error, "no column");
  expect_kind(check_row_sizes(db, "scratch", one), StoreErrorKind::schema_error, "unknown table");
  EXPECT_TRUE(check_row_sizes(db, "chat", one));
}

TEST(CopyTableRows, StoredCircleAxisBecomesCloseness) {
  const char* schema = "CREATE TABLE owner_label_event(id INTEGER PRIMARY KEY, axis TEXT, value TEXT)";
  Connection source = memory_db(schema,
                                "INSERT INTO owner_label_event VALUES(1,'circle','close'),(2,'sphere','work'),"
                                "(3,'closeness','inner'),(4,'tag',NULL)");
  Connection target = memory_db(schema);
  ASSERT_TRUE(copy(source, target, "owner_label_event"));
  EXPECT_EQ(test::query_rows(target, "SELECT id,axis,value FROM owner_label_event ORDER BY id"),
            "1|closeness|close;2|sphere|work;3|closeness|inner;4|tag|<null>;");

  // Other tables keep such a value as it is.
  Connection other_source = memory_db("CREATE TABLE owner_tag(axis); INSERT INTO owner_tag VALUES('circle')");
  Connection other_target = memory_db("CREATE TABLE owner_tag(axis)");
  ASSERT_TRUE(copy(other_source, other_target, "owner_tag"));
  EXPECT_EQ(test::query_rows(other_target, "SELECT axis FROM owner_tag"), "circle;");
}

TEST(CopyTableRows, FullTextRowIdsAreKeptOnlyWhereAsked) {
  const char* schema = "CREATE VIRTUAL TABLE context_memory_search_fts USING fts5(title, body)";
  Connection source = memory_db(schema,
                                "INSERT INTO context_memory_search_fts(rowid,title,body) VALUES"
                                "(70,'b','second'),(5,'a','first'),(900,'c','third')");
  Connection target = memory_db(schema);
  ASSERT_TRUE(copy(source, target, "context_memory_search_fts", true));
  EXPECT_EQ(test::query_rows(target, "SELECT rowid,title,body FROM context_memory_search_fts ORDER BY rowid"),
            "5|a|first;70|b|second;900|c|third;");
  EXPECT_EQ(test::query_rows(target, "SELECT rowid FROM context_memory_search_fts WHERE "
                                     "context_memory_search_fts MATCH 'third'"),
            "900;");

  Connection plain_source = memory_db("CREATE TABLE chat(a); INSERT INTO chat VALUES(1)");
  Connection plain_target = memory_db("CREATE TABLE chat(a)");
  expect_kind(copy(plain_source, plain_target, "chat", true), StoreErrorKind::schema_error, "rowid on chat");
}

TEST(CopyTableRows, CancellationIsCheckedBeforeEachRow) {
  const char* schema = "CREATE TABLE chat(id INTEGER PRIMARY KEY)";
  Connection source = memory_db(schema,
                                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<5) "
                                "INSERT INTO chat SELECT i FROM n");
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto parent = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::shared_ptr<std::atomic<bool>>> chain = {flag, parent};

  {  // A set parent stops the copy before the first row.
    Connection target = memory_db(schema);
    parent->store(true);
    auto copied = copy_table_rows(source, target, "chat", CancellationChain(chain), {}, false);
    expect_kind(copied, StoreErrorKind::cancelled, "parent set");
    EXPECT_EQ(target.query_int64("SELECT COUNT(*) FROM chat").value(), 0);
    parent->store(false);
  }
  {  // Nothing set: every row.
    Connection target = memory_db(schema);
    ASSERT_TRUE(copy_table_rows(source, target, "chat", CancellationChain(chain), {}, false));
    EXPECT_EQ(target.query_int64("SELECT COUNT(*) FROM chat").value(), 5);
  }
  {  // The callback decides and its error is returned; rows before it stay.
    Connection target = memory_db(schema);
    int calls = 0;
    CancellationDecider decide = [&](CancellationChain flags) -> StoreStatus {
      EXPECT_EQ(flags.size(), 2u);
      if (++calls == 3) return fail(StoreErrorKind::busy);
      return {};
    };
    auto copied = copy_table_rows(source, target, "chat", CancellationChain(chain), decide, false);
    expect_kind(copied, StoreErrorKind::busy, "callback");
    EXPECT_EQ(test::query_rows(target, "SELECT id FROM chat ORDER BY id"), "1;2;");
  }
  {  // Without flags the callback is never asked.
    Connection target = memory_db(schema);
    CancellationDecider refuse = [](CancellationChain) -> StoreStatus { return fail(StoreErrorKind::cancelled); };
    ASSERT_TRUE(copy_table_rows(source, target, "chat", std::nullopt, refuse, false));
    EXPECT_EQ(target.query_int64("SELECT COUNT(*) FROM chat").value(), 5);
  }
}

TEST(CopyTableRows, TargetFailuresComeBackAsEngineErrors) {
  Connection source = memory_db("CREATE TABLE chat(id INTEGER PRIMARY KEY, a); INSERT INTO chat VALUES(1,NULL)");
  Connection target = memory_db("CREATE TABLE chat(id INTEGER PRIMARY KEY, a NOT NULL)");
  expect_kind(copy(source, target, "chat"), StoreErrorKind::database_error, "constraint");
}

}  // namespace
}  // namespace velk::graph
