// The agent read session: its limits, its read-only snapshot and its
// refusals of a replaced file or another schema version.
#include "velk-graph/src/agent_reads/agent_read_session.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/storage/migration/schema_runner.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::graph {
namespace {

using namespace std::chrono_literals;
using Tokens = std::vector<std::shared_ptr<const std::atomic<bool>>>;

struct SessionFixture {
  velk::testing::TempDir dir;
  Store store = test::make_current_workspace(dir);
};

TEST(AgentReadSession, TimeLimitsAndCancellation) {
  SessionFixture f;
  const struct {
    std::chrono::nanoseconds limit;
    std::optional<StoreErrorKind> error;
    std::int64_t busy_ms;
  } cases[] = {
      {30s, std::nullopt, 250},
      {30s + 1ns, StoreErrorKind::invalid_selection, 0},
      {0ns, StoreErrorKind::invalid_selection, 0},
#if !defined(__SANITIZE_ADDRESS__)
      // Under the sanitizers opening the session's connection alone can take
      // longer than 100 ms, so the short limit is only checked without them.
      {100ms, std::nullopt, 100},
#endif
      {10s, std::nullopt, 250},
  };
  for (const auto& c : cases) {
    auto session = open_agent_read_session(f.store, {}, c.limit);
    ASSERT_EQ(session.has_value(), !c.error) << c.limit.count();
    if (c.error) {
      EXPECT_EQ(session.error().kind, *c.error);
      continue;
    }
    EXPECT_EQ((*session)->connection().query_int64("PRAGMA busy_timeout").value_or(-1), c.busy_ms);
    EXPECT_EQ((*session)->file_identity(), *workspace_file_identity(f.store.path()));
  }
  auto cancelled = std::make_shared<std::atomic<bool>>(true);
  const auto users = f.store.pool().gate_users();
  auto refused = open_agent_read_session(f.store, Tokens{cancelled}, 10s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::cancelled);
  EXPECT_EQ(f.store.pool().gate_users(), users);
}

TEST(AgentReadSession, NothingIsWrittenAndTheSnapshotHolds) {
  SessionFixture f;
  auto writer = f.store.open_connection();
  ASSERT_TRUE(writer);
  {
    auto session = open_agent_read_session(f.store, {}, 10s);
    ASSERT_TRUE(session) << session.error().describe();
    Connection& read = (*session)->connection();
    EXPECT_FALSE(read.exec("INSERT INTO source_account(platform,external_id,owner_label,created_at) "
                           "VALUES('telegram','t','me',1)"));
    ASSERT_TRUE(writer->exec("INSERT INTO source_account(platform,external_id,owner_label,created_at) "
                             "VALUES('telegram','t2','me',1)"));
    // The session still sees the state it started on.
    EXPECT_EQ(read.query_int64("SELECT COUNT(*) FROM source_account").value_or(-1), 0);
    EXPECT_EQ(f.store.pool().gate_users(), 1);
  }
  EXPECT_EQ(f.store.pool().gate_users(), 0);
  EXPECT_EQ(writer->query_int64("SELECT COUNT(*) FROM source_account").value_or(-1), 1);

  // A held connection comes back outside a transaction with its settings.
  auto held = f.store.connection();
  ASSERT_TRUE(held);
  ASSERT_TRUE((*held)->set_busy_timeout_ms(1234));
  {
    auto session = open_agent_read_session_on(f.store, **held, {}, 5s);
    ASSERT_TRUE(session) << session.error().describe();
    EXPECT_FALSE((*held)->autocommit());
  }
  EXPECT_TRUE((*held)->autocommit());
  EXPECT_EQ((*held)->query_int64("PRAGMA query_only").value_or(-1), 0);
  EXPECT_EQ((*held)->query_int64("PRAGMA busy_timeout").value_or(-1), 1234);
}

TEST(AgentReadSession, PinnedSchemaVersionAndReplacedFiles) {
  SessionFixture f;
  auto pinned = pin_store_for_agent_reads(f.store);
  ASSERT_TRUE(pinned) << pinned.error().describe();
  auto writer = f.store.open_connection();
  ASSERT_TRUE(writer);
  for (const std::int64_t version : {kCurrentSchemaVersion + 1, kCurrentSchemaVersion - 1}) {
    ASSERT_TRUE(writer->exec("PRAGMA user_version=" + std::to_string(version)));
    auto session = open_agent_read_session(*pinned, {}, 10s);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind, StoreErrorKind::workspace_schema_obsolete);
    const bool newer = session.error().source && session.error().source->debug_name == "WorkspaceNewerThanBuild";
    EXPECT_EQ(newer, version > kCurrentSchemaVersion);
  }
  // An unpinned store does not look at the version.
  EXPECT_TRUE(open_agent_read_session(f.store, {}, 10s));

  // A file put in place of the workspace has another identity.
  const auto before = workspace_file_identity(f.store.path());
  ASSERT_TRUE(before);
  const auto copy = f.dir.file("copy.db");
  std::filesystem::copy_file(f.store.path(), copy);
  std::filesystem::rename(copy, f.store.path());
  const auto after = workspace_file_identity(f.store.path());
  ASSERT_TRUE(after);
  EXPECT_NE(*before, *after);
  auto directory = workspace_file_identity(f.dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().kind, StoreErrorKind::invalid_selection);
}

}  // namespace
}  // namespace velk::graph
