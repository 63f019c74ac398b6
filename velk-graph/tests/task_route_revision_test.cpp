#include "velk-graph/src/settings/task_route_revision.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace velk::graph {
namespace {

class TaskRouteRevisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(conn);
    db = std::move(*conn);
    ASSERT_TRUE(db.exec("CREATE TABLE settings_task_route(task_kind TEXT PRIMARY KEY, engine TEXT NOT NULL, "
                        "model_id TEXT NOT NULL, editable INTEGER NOT NULL, updated_at INTEGER NOT NULL DEFAULT 0)"));
  }
  void exec(const std::string& sql) { ASSERT_TRUE(db.exec(sql)) << sql; }
  std::uint64_t revision() {
    auto value = task_route_revision(db);
    EXPECT_TRUE(value) << value.error().describe();
    return value.value_or(0);
  }
  Connection db;
};

TEST_F(TaskRouteRevisionTest, DigestsTheCoveredRowsInTaskKindOrder) {
  // Expected values computed independently: SHA-256 over the framed rows,
  // the first 8 bytes read little-endian, kept to 53 bits (a JSON-safe number).
  EXPECT_EQ(revision(), 8159030233313507u);  // no rows: the digest of nothing
  exec("INSERT INTO settings_task_route(task_kind,engine,model_id,editable) VALUES"
       "('\xc3\xa9moji','local','m',1),('t2','velk_cloud','velk:t2',0),('agent','local','gemma',1)");
  EXPECT_EQ(revision(), 4323108339928821u);
  EXPECT_LT(revision(), std::uint64_t{1} << 53);

  // Rows the revision does not cover, and times, leave it alone.
  exec("INSERT INTO settings_task_route(task_kind,engine,model_id,editable) VALUES"
       "('context_extract_v2','local','on_device',0),('context_verify_v2','local','on_device',0),"
       "('context_resolve_v2','local','on_device',0),('mail_thread_v2','local','on_device',0),"
       "('query_parse','velk_cloud','velk:query_parse',0)");
  exec("UPDATE settings_task_route SET updated_at=99");
  EXPECT_EQ(revision(), 4323108339928821u);
}

TEST_F(TaskRouteRevisionTest, EveryCoveredValueMovesTheRevision) {
  exec("INSERT INTO settings_task_route(task_kind,engine,model_id,editable) VALUES"
       "('agent','local','gemma',1),('t2','local','ab',1)");
  const std::uint64_t base = revision();
  const char* changes[] = {
      "UPDATE settings_task_route SET editable=0 WHERE task_kind='t2'",
      "UPDATE settings_task_route SET engine='velk_cloud' WHERE task_kind='t2'",
      "UPDATE settings_task_route SET model_id='abc' WHERE task_kind='t2'",
      // Framing: moving a byte from one text to the next is a change.
      "UPDATE settings_task_route SET engine='localg', model_id='emma' WHERE task_kind='agent'",
      "DELETE FROM settings_task_route WHERE task_kind='t2'",
  };
  for (const char* change : changes) {
    ASSERT_TRUE(db.exec("SAVEPOINT change"));
    exec(change);
    EXPECT_NE(revision(), base) << change;
    ASSERT_TRUE(db.exec("ROLLBACK TO change; RELEASE change"));
  }
  EXPECT_EQ(revision(), base);
}

TEST_F(TaskRouteRevisionTest, MoreThan64CoveredRowsIsAPolicyError) {
  for (int i = 0; i < 64; ++i) {
    exec("INSERT INTO settings_task_route(task_kind,engine,model_id,editable) VALUES('k" + std::to_string(i) +
         "','local','m',1)");
  }
  exec("INSERT INTO settings_task_route(task_kind,engine,model_id,editable) VALUES('query_parse','local','m',0)");
  auto at_limit = task_route_revision(db);
  EXPECT_TRUE(at_limit) << at_limit.error().describe();
  exec("INSERT INTO settings_task_route(task_kind,engine,model_id,editable) VALUES('k64','local','m',1)");
  auto over = task_route_revision(db);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, StoreErrorKind::ai_policy_error);
}

}  // namespace
}  // namespace velk::graph
