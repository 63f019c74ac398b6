#pragma once
// Workspace files for the reset tests: a current, empty workspace built once
// per test process (building the schema takes seconds) and copied per test,
// filled with 1,200 rate-ledger rows and some other content.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/storage/migration/base_schema.h"
#include "velk-graph/src/storage/preserved_ledger_rows.h"
#include "velk-graph/src/storage/recovery_backup.h"
#include "velk-graph/src/workspace/workspace_open.h"
#include "velk-graph/tests/support/store_fixture.h"

namespace velk::graph::test {

inline std::shared_ptr<KeyRecord> raw_key_record() {
  return std::make_shared<KeyRecord>(SecretString(kRawKey));
}

// The empty current workspace, opened twice (created, then opened as an
// existing file) and left outside write-ahead logging, so a plain file copy
// carries all of it.
inline const std::filesystem::path& empty_workspace_template() {
  static velk::testing::TempDir dir;
  static const std::filesystem::path path = [] {
    std::filesystem::path p = dir.file("template.db");
    for (int i = 0; i < 2; ++i) {
      auto store = open_workspace_store(p, raw_key_record(), static_upgrade_ladder());
      EXPECT_TRUE(store) << store.error().describe();
      if (store) invalidate_store_connection(store->pool());
    }
    auto key = raw_key_record();
    auto conn = open_keyed_file(p, *key, false);
    EXPECT_TRUE(conn);
    if (conn) {
      EXPECT_TRUE(checkpoint_and_leave_wal(*conn));
    }
    return p;
  }();
  return path;
}

inline void copy_empty_workspace(const std::filesystem::path& to) {
  std::filesystem::copy_file(empty_workspace_template(), to);
  std::filesystem::permissions(to, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

inline Connection open_test_file(const std::filesystem::path& path, bool read_only = false) {
  auto key = raw_key_record();
  auto conn = open_keyed_file(path, *key, read_only);
  EXPECT_TRUE(conn) << (conn ? "" : conn.error().describe());
  return conn ? std::move(*conn) : Connection();
}

// 1,200 rows over the seven ledger tables, with NULLs and both kinds.
inline constexpr std::uint64_t kLedgerRows = 1200;
inline void fill_ledger(Connection& db) {
  ASSERT_TRUE(db.exec(R"SQL(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<400)
INSERT INTO live_rate_usage(scope_hash,bucket,reserved_at,cost)
  SELECT 'scope'||(i%3),'bucket'||(i%5),1700000000+i,1+(i%4) FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<100)
INSERT INTO live_flood_state(scope_hash,flood_until,strikes,last_flood_at,locked_until,last_locked_at,failures,last_failure_at_ms)
  SELECT 'scope'||i,CASE WHEN i%2=0 THEN 1700000000+i END,i%5,CASE WHEN i%3=0 THEN 1700000000 END,NULL,NULL,i%3,
         CASE WHEN i%4=0 THEN 1700000000000+i END FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<200)
INSERT INTO live_auth_attempts(scope_hash,kind,attempted_at)
  SELECT 'scope'||(i%7),CASE WHEN i%2=0 THEN 'send_code' ELSE 'qr_login' END,1700000000+i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<150)
INSERT INTO live_connection_attempts(scope_hash,attempted_at,failed)
  SELECT 'scope'||(i%2),1700000000+i,CASE i%3 WHEN 0 THEN NULL WHEN 1 THEN 0 ELSE 1 END FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<250)
INSERT INTO live_request_log(scope_hash,bucket,reserved_at_ms)
  SELECT 'scope1','bucket'||(i%4),1700000000000+i*17 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<50)
INSERT INTO live_auth_retry(scope_hash,kind,retry_at) SELECT 'scope'||i,'send_code',1700000900+i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<50)
INSERT INTO live_rate_event(scope_hash,kind,at_ms,occurrences)
  SELECT 'scope1',CASE WHEN i%2=0 THEN 'flood' ELSE 'connection' END,1700000000000+i,1+(i%3) FROM n;
)SQL")) << db.last_error().describe();
}

// Content the reset must not carry over.
inline void add_other_content(Connection& db) {
  ASSERT_TRUE(db.exec("INSERT INTO source_account(platform,external_id,owner_label,created_at) "
                      "VALUES ('telegram','42','me',1)"))
      << db.last_error().describe();
}

// A workspace at `path` holding the ledger rows (and, when asked, other content).
inline void make_workspace(const std::filesystem::path& path, bool other_content) {
  copy_empty_workspace(path);
  auto db = open_test_file(path);
  fill_ledger(db);
  if (other_content) add_other_content(db);
}

// The same rows in a small stand-in of a current workspace (the accounts
// table and the live-client tables at version 272), for tests that never
// open it as a workspace: it costs milliseconds instead of seconds.
inline void make_small_workspace(const std::filesystem::path& path, bool other_content) {
  ASSERT_TRUE(create_private_file(path));
  auto db = open_test_file(path);
  ASSERT_TRUE(db.exec("CREATE TABLE source_account(id INTEGER PRIMARY KEY, platform TEXT, external_id TEXT,"
                      " owner_label TEXT, created_at INTEGER); PRAGMA user_version = 272;"));
  ASSERT_TRUE(db.exec(schema::kBaseLiveClient));
  fill_ledger(db);
  if (other_content) add_other_content(db);
}

inline PreservedRowSnapshot ledger_of(const std::filesystem::path& path) {
  auto db = open_test_file(path, true);
  auto rows = read_preserved_rows(db);
  EXPECT_TRUE(rows) << rows.error().describe();
  return rows ? *rows : PreservedRowSnapshot{};
}

inline std::int64_t int_of(Connection& db, const std::string& sql) {
  auto value = db.query_int64(sql);
  EXPECT_TRUE(value) << sql;
  return value.value_or(-1);
}

}  // namespace velk::graph::test
