#include "velk-graph/src/storage/migration/version_steps_271_272.h"

#include <gtest/gtest.h>

#include <string>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/migration/schema_probes.h"
#include "velk-graph/tests/support/creation_through_search_map.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph {
namespace {

using test::error_message;
using test::query_rows;

class VersionSteps271272 : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::open_through_search_map();
    ASSERT_TRUE(db_);
  }
  Connection db_;
};

TEST_F(VersionSteps271272, Step271MarksFallbackTasksThatGoWithTheirTask) {
  ASSERT_TRUE(schema::step_to_271(db_));
  EXPECT_EQ(query_rows(db_, "SELECT sql FROM sqlite_schema WHERE name='llm_memory_fallback_task'"),
            "CREATE TABLE llm_memory_fallback_task (\n  task_id INTEGER PRIMARY KEY REFERENCES llm_task(id) ON DELETE "
            "CASCADE\n);");
  ASSERT_TRUE(db_.exec(R"SQL(
PRAGMA foreign_keys=ON;
INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES (1,'p1','contact',0,0);
INSERT INTO llm_task(id,kind,person_id,priority_class,model_key,prompt_version,created_at,updated_at)
  VALUES (1,'t2',1,1,'m','v',0,0),(2,'t5',1,1,'m','v',0,0);
INSERT INTO llm_memory_fallback_task VALUES (1),(2);
)SQL"));
  EXPECT_FALSE(db_.exec("INSERT INTO llm_memory_fallback_task VALUES (3)"));  // no such task
  ASSERT_TRUE(db_.exec("DELETE FROM llm_task WHERE id=1"));
  EXPECT_EQ(query_rows(db_, "SELECT task_id FROM llm_memory_fallback_task"), "2;");
}

TEST_F(VersionSteps271272, Step272AddsTakeoutColumnsThatExistingRunsGetEmpty) {
  ASSERT_TRUE(db_.exec(R"SQL(
INSERT INTO source_account(id,external_id,owner_label,created_at) VALUES (1,'acc','me',0);
INSERT INTO live_sync_run(id,account_id,kind,phase,started_at,updated_at) VALUES ('run1',1,'backfill','walking',1,2);
)SQL"));
  auto before = table_columns(db_, "live_sync_run");
  ASSERT_TRUE(before);
  ASSERT_TRUE(schema::step_to_272(db_));
  auto after = table_columns(db_, "live_sync_run");
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), before->size() + 6);
  std::string added;
  for (std::size_t i = before->size(); i < after->size(); ++i) {
    const auto& column = (*after)[i];
    added += column.name + " " + column.type + " " + std::to_string(column.notnull) + " " +
             column.dflt_value.value_or("-") + ";";
  }
  EXPECT_EQ(added,
            "takeout_requested_at INTEGER 0 -;takeout_ready_at INTEGER 0 -;takeout_confirm_available_at INTEGER 0 -;"
            "takeout_auto_retry_at INTEGER 0 -;pause_cause TEXT 0 -;recent_plain_pages INTEGER 1 0;");
  EXPECT_EQ(query_rows(db_,
                       "SELECT takeout_requested_at,takeout_ready_at,takeout_confirm_available_at,"
                       "takeout_auto_retry_at,pause_cause,recent_plain_pages FROM live_sync_run"),
            "<null>|<null>|<null>|<null>|<null>|0;");

  struct Case {
    const char* set;
    bool accepted;
  };
  const Case cases[] = {
      {"pause_cause='takeout_slot'", true},    {"pause_cause='telegram_flood'", true},
      {"pause_cause='network_backoff'", true}, {"pause_cause=NULL", true},
      {"pause_cause='flood'", false},          {"pause_cause='Takeout_slot'", false},
      {"recent_plain_pages=150", true},        {"recent_plain_pages=-1", false},
      {"recent_plain_pages=NULL", false},      {"takeout_ready_at=99,takeout_auto_retry_at=100", true},
  };
  for (const auto& c : cases) {
    auto updated = db_.exec("UPDATE live_sync_run SET " + std::string(c.set) + " WHERE id='run1'");
    EXPECT_EQ(updated.has_value(), c.accepted) << c.set << " " << error_message(updated);
  }
}

}  // namespace
}  // namespace velk::graph
