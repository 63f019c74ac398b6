#include "agent-mcp/src/token/navigation_key.h"

#include <gtest/gtest.h>

#include "test-support/src/temp_dir.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::agent {
namespace {

TEST(DatabaseFileIdentity, NamesTheFileNotItsContent) {
  velk::testing::TempDir dir;
  velk::testing::write_file(dir.file("a"), "same");
  velk::testing::write_file(dir.file("b"), "same");
  auto a = database_file_identity(dir.file("a"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size(), 64u);
  const auto identity = [&](const char* name) { return database_file_identity(dir.file(name)).value_or(""); };
  EXPECT_EQ(identity("a"), *a);
  EXPECT_NE(identity("b"), *a);
  // A file renamed in place keeps its identity; a copy put in its place does not.
  std::filesystem::rename(dir.file("a"), dir.file("c"));
  EXPECT_EQ(identity("c"), *a);
  std::filesystem::copy_file(dir.file("c"), dir.file("a"));
  EXPECT_NE(identity("a"), *a);

  EXPECT_EQ(database_file_identity(dir.path()).error().kind, graph::StoreErrorKind::invalid_selection);
  EXPECT_EQ(database_file_identity(dir.file("missing")).error().kind, graph::StoreErrorKind::io_error);
}

TEST(NavigationKeyForRead, TokensDieWithANewEpoch) {
  velk::testing::TempDir dir;
  graph::Store store = graph::test::make_current_workspace(dir);
  auto conn = store.connection();
  ASSERT_TRUE(conn);
  auto key = navigation_key_for_read(**conn, store.path());
  ASSERT_TRUE(key) << key.error().describe();
  auto token = seal_agent_token(*key, kCursorPrefix, "{}");
  ASSERT_TRUE(token);

  auto again = navigation_key_for_read(**conn, store.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(open_agent_token(*again, kCursorPrefix, *token), "{}");

  ASSERT_TRUE((*conn)->exec("UPDATE workspace_agent_state SET epoch='00000000000000000000000000000001'"));
  auto renewed = navigation_key_for_read(**conn, store.path());
  ASSERT_TRUE(renewed);
  EXPECT_EQ(open_agent_token(*renewed, kCursorPrefix, *token).error().code, "stale_cursor");
}

}  // namespace
}  // namespace velk::agent
