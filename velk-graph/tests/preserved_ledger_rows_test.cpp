#include "velk-graph/src/storage/preserved_ledger_rows.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "velk-graph/src/storage/migration/base_schema.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph {
namespace {

using test::query_rows;

// A plain in-memory database holding the live-client tables of the schema.
Connection ledger_database() {
  auto db = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(db.has_value());
  EXPECT_TRUE(db->exec(schema::kBaseLiveClient));
  return std::move(*db);
}

// Rows of every storage class the ledger columns can hold, in every table.
void fill_mixed_rows(Connection& db) {
  ASSERT_TRUE(db.exec(
      "INSERT INTO live_rate_usage VALUES ('s1','messages',100,1),('s2',x'00ff',101,2.5),('s1','b',99,3);"
      "INSERT INTO live_flood_state VALUES ('s1',NULL,0,NULL,NULL,NULL,0,NULL),('s2',500,3,400,600,450,2,1700000000123);"
      "INSERT INTO live_auth_attempts VALUES ('s1','send_code',10),('s1','qr_login',11);"
      "INSERT INTO live_connection_attempts VALUES ('s1',20,NULL),('s1',21,1);"
      "INSERT INTO live_request_log VALUES ('s1','get',1000),('s2','get',999);"
      "INSERT INTO live_auth_retry VALUES ('s1','send_code',70);"
      "INSERT INTO live_rate_event VALUES ('s1','flood',5000,1),('s1','connection',5001,4);"))
      << db.last_error().describe();
}

TEST(PreservedLedgerRows, SnapshotSurvivesCopyWithValuesAndOrderIntact) {
  auto source = ledger_database();
  fill_mixed_rows(source);
  // Row order is rowid order, not key order.
  ASSERT_TRUE(source.exec("DELETE FROM live_rate_usage WHERE cost=1; "
                          "INSERT INTO live_rate_usage VALUES ('s0','a',1,7)"));
  auto snapshot = read_preserved_rows(source);
  ASSERT_TRUE(snapshot) << snapshot.error().describe();
  EXPECT_EQ(snapshot->total_rows(), 14u);
  ASSERT_EQ(snapshot->tables[0].size(), 3u);
  EXPECT_EQ(snapshot->tables[0][0][1], LedgerValue(std::vector<std::uint8_t>{0x00, 0xff}));
  EXPECT_EQ(snapshot->tables[0][0][3], LedgerValue(2.5));
  EXPECT_EQ(snapshot->tables[0][2][0], LedgerValue(std::string("s0")));

  auto target = ledger_database();
  ASSERT_TRUE(insert_preserved_rows(target, *snapshot));
  auto copied = read_preserved_rows(target);
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, *snapshot);
  EXPECT_EQ(query_rows(target, "SELECT typeof(bucket), typeof(cost) FROM live_rate_usage ORDER BY rowid"),
            "blob|real;text|integer;text|integer;");
  EXPECT_TRUE(target.autocommit());
}

TEST(PreservedLedgerRows, SnapshotsDifferByTypeAndByOrder) {
  PreservedRowSnapshot a;
  a.tables[2] = {{LedgerValue(std::string("s")), LedgerValue(std::string("send_code")), LedgerValue(std::int64_t{1})}};
  PreservedRowSnapshot b = a;
  b.tables[2][0][2] = LedgerValue(1.0);
  EXPECT_NE(a, b);
  PreservedRowSnapshot c = a;
  c.tables[2].push_back(c.tables[2][0]);
  c.tables[2][1][2] = LedgerValue(std::int64_t{2});
  PreservedRowSnapshot d = c;
  std::swap(d.tables[2][0], d.tables[2][1]);
  EXPECT_NE(c, d);
}

TEST(PreservedLedgerRows, FailedInsertLeavesNoRowBehind) {
  auto target = ledger_database();
  PreservedRowSnapshot snapshot;
  snapshot.tables[0] = {{LedgerValue(std::string("s")), LedgerValue(std::string("b")), LedgerValue(std::int64_t{1}),
                         LedgerValue(std::int64_t{1})}};
  // A negative strike count breaks a check of the second table.
  snapshot.tables[1] = {{LedgerValue(std::string("s")), LedgerValue(), LedgerValue(std::int64_t{-1}), LedgerValue(),
                         LedgerValue(), LedgerValue(), LedgerValue(std::int64_t{0}), LedgerValue()}};
  auto status = insert_preserved_rows(target, snapshot);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind, StoreErrorKind::database_error);
  EXPECT_TRUE(target.autocommit());
  EXPECT_EQ(count_preserved_rows(target).value_or(99), 0u);
}

TEST(PreservedLedgerRows, CountsAndColumnCheck) {
  auto db = ledger_database();
  fill_mixed_rows(db);
  EXPECT_EQ(count_preserved_rows(db).value_or(0), 14u);
  EXPECT_EQ(count_table_rows(db, "live_auth_attempts").value_or(0), 2);
  EXPECT_TRUE(check_live_ledger_columns(db));

  struct Case {
    const char* name;
    const char* change;
  };
  const Case cases[] = {
      {"flood state without last_failure_at_ms",
       "ALTER TABLE live_flood_state DROP COLUMN last_failure_at_ms"},
      {"rate event table missing", "DROP TABLE live_rate_event"},
      {"usage table renamed", "ALTER TABLE live_rate_usage RENAME TO live_rate_usage_old"},
  };
  for (const auto& c : cases) {
    auto broken = ledger_database();
    ASSERT_TRUE(broken.exec(c.change)) << c.name;
    auto status = check_live_ledger_columns(broken);
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error().kind, StoreErrorKind::workspace_recovery_unsupported) << c.name;
  }
}

}  // namespace
}  // namespace velk::graph
