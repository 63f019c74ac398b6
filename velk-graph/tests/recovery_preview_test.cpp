#include "velk-graph/src/storage/recovery_preview.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/storage/migration/base_schema.h"
#include "velk-graph/src/storage/recovery_backup.h"
#include "velk-graph/tests/support/store_fixture.h"

namespace velk::graph {
namespace {

namespace fs = std::filesystem;
using velk::testing::TempDir;

std::string code_of(const StoreResult<RecoveryPreview>& result) {
  return result ? "ok" : std::string(result.error().code());
}

fs::path g_probed;
std::optional<std::uint64_t> g_free;
std::optional<std::uint64_t> stub_free_space(const fs::path& directory) {
  g_probed = directory;
  return g_free;
}

// A small encrypted candidate: the account and message tables and the
// live-client tables of the schema, at the given user_version.
struct Candidate {
  TempDir dir;
  fs::path path = dir.file("candidate.db");
  KeyRecord key{SecretString(test::kRawKey)};

  explicit Candidate(std::int64_t version, const char* extra = "") {
    EXPECT_TRUE(create_private_file(path));
    auto db = open_keyed_file(path, key, false);
    EXPECT_TRUE(db);
    EXPECT_TRUE(db->exec("CREATE TABLE source_account(id INTEGER PRIMARY KEY, external_id TEXT);"
                         "CREATE TABLE message(id INTEGER PRIMARY KEY, body TEXT);"));
    EXPECT_TRUE(db->exec(schema::kBaseLiveClient));
    EXPECT_TRUE(db->exec("PRAGMA user_version = " + std::to_string(version)));
    if (*extra) {
      EXPECT_TRUE(db->exec(extra)) << extra;
    }
  }

  StoreResult<RecoveryPreview> probe(std::uint64_t declared, std::uint8_t flag = 0) {
    return probe_recovery_candidate(path, key, declared, flag, dir.path(), stub_free_space);
  }
};

TEST(RecoveryPreview, OnlyVersionsThisBuildOpensAreProbed) {
  struct Case {
    std::uint64_t version;
    std::uint8_t flag;
    bool accepted;
  };
  // 26 and 100-250 are older layouts this build cannot open; 272 needs the
  // format flag that allows the current version.
  const Case cases[] = {
      {25, 0, false},  {26, 0, false},  {26, 2, false},  {27, 2, false},  {99, 2, false},  {100, 0, false},
      {250, 2, false}, {251, 0, true},  {251, 2, true},  {260, 1, true},  {271, 0, true},  {271, 2, true},
      {272, 0, false}, {272, 1, false}, {272, 3, false}, {272, 2, true},  {273, 2, false},
      {std::uint64_t{1} << 32 | 260, 2, false},
  };
  TempDir dir;
  KeyRecord key{SecretString(test::kRawKey)};
  for (const auto& c : cases) {
    EXPECT_EQ(recovery_version_accepted(c.version, c.flag), c.accepted) << c.version << "/" << int(c.flag);
    // An accepted version goes on to open the (missing) file; a refused one
    // never looks at it.
    auto result = probe_recovery_candidate(dir.file("missing.db"), key, c.version, c.flag, dir.path(), stub_free_space);
    EXPECT_EQ(code_of(result), c.accepted ? "invalid_selection" : "workspace_recovery_unsupported")
        << c.version << "/" << int(c.flag);
  }
}

TEST(RecoveryPreview, EmptyCandidateReportsZeros) {
  Candidate candidate(272);
  g_free = 123456;
  auto preview = candidate.probe(272, 2);
  ASSERT_TRUE(preview) << preview.error().describe();
  EXPECT_EQ(preview->accounts, 0u);
  EXPECT_EQ(preview->messages, 0u);
  EXPECT_EQ(preview->live_rows, 0u);
  EXPECT_EQ(preview->file_size, fs::file_size(candidate.path));
  EXPECT_EQ(preview->free_space, std::optional<std::uint64_t>(123456));
  EXPECT_EQ(g_probed, candidate.dir.path());
}

TEST(RecoveryPreview, CountsRowsAndMeasuresTheLog) {
  Candidate candidate(260,
                      "INSERT INTO source_account(external_id) VALUES ('a'),('b');"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<300)"
                      " INSERT INTO message(body) SELECT 'm'||i FROM n;"
                      "INSERT INTO live_rate_usage VALUES ('s','b',1,1),('s','b',2,1);"
                      "INSERT INTO live_flood_state(scope_hash,strikes) VALUES ('s',0);"
                      "INSERT INTO live_auth_attempts VALUES ('s','send_code',1);"
                      "INSERT INTO live_connection_attempts VALUES ('s',1,NULL);"
                      "INSERT INTO live_request_log VALUES ('s','b',1);"
                      "INSERT INTO live_auth_retry VALUES ('s','qr_login',5);"
                      "INSERT INTO live_rate_event VALUES ('s','flood',1,2);");
  // Rows still only in the write-ahead log count towards the size.
  KeyRecord key{SecretString(test::kRawKey)};
  auto writer = open_keyed_file(candidate.path, key, false);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                           "INSERT INTO message(body) VALUES (zeroblob(20000));"));
  g_free = std::nullopt;
  auto preview = candidate.probe(260);
  ASSERT_TRUE(preview) << preview.error().describe();
  EXPECT_EQ(preview->accounts, 2u);
  EXPECT_EQ(preview->messages, 301u);
  EXPECT_EQ(preview->live_rows, 8u);
  const auto wal = fs::file_size(fs::path(candidate.path) += "-wal");
  EXPECT_GT(wal, 20000u);
  EXPECT_EQ(preview->file_size, fs::file_size(candidate.path) + wal);
  EXPECT_EQ(preview->free_space, std::nullopt);
}

TEST(RecoveryPreview, RefusesCandidatesThatDoNotMatch) {
  {
    Candidate candidate(261);
    EXPECT_EQ(code_of(candidate.probe(260)), "workspace_recovery_unsupported");
  }
  {
    Candidate candidate(265, "ALTER TABLE live_flood_state DROP COLUMN last_failure_at_ms");
    EXPECT_EQ(code_of(candidate.probe(265)), "workspace_recovery_unsupported");
  }
  {
    Candidate candidate(265);
    KeyRecord wrong{SecretString("x'" + std::string(64, '1') + "'")};
    auto result = probe_recovery_candidate(candidate.path, wrong, 265, 0, candidate.dir.path(), stub_free_space);
    EXPECT_EQ(code_of(result), "database_key_error");
  }
}

}  // namespace
}  // namespace velk::graph
