// The small maintenance queries every opening of an existing workspace runs.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "velk-graph/src/identity/identity_change_watch.h"
#include "velk-graph/src/layers/group_tier_layers.h"

namespace velk::graph {
namespace {

Connection memory_db(std::string_view schema) {
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(conn);
  auto made = conn->exec(schema);
  EXPECT_TRUE(made) << made.error().describe();
  return std::move(*conn);
}

TEST(IdentityChangeWatch, ClearingDropsTheJournalOnlyWithAWatch) {
  auto db = memory_db(
      "CREATE TABLE identity_change_watch (id TEXT PRIMARY KEY, token INTEGER NOT NULL);"
      "CREATE TABLE identity_change_journal (seq INTEGER PRIMARY KEY, identity_id INTEGER);"
      "INSERT INTO identity_change_journal(identity_id) VALUES (1), (2);");
  ASSERT_TRUE(clear_identity_change_watch(db));
  EXPECT_EQ(db.query_int64("SELECT COUNT(*) FROM identity_change_journal").value(), 2);

  ASSERT_TRUE(db.exec("INSERT INTO identity_change_watch VALUES ('default', 3)"));
  ASSERT_TRUE(clear_identity_change_watch(db));
  EXPECT_EQ(db.query_int64("SELECT COUNT(*) FROM identity_change_watch").value(), 0);
  EXPECT_EQ(db.query_int64("SELECT COUNT(*) FROM identity_change_journal").value(), 0);

  auto missing = memory_db("");
  auto failed = clear_identity_change_watch(missing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, StoreErrorKind::database_error);
}

struct StaleCase {
  std::string name;
  std::string rows;
  bool stale;
};

TEST(PersonGroupLayer, StaleOnlyWithGroupSourcesAndNoStateOfTheCurrentSequence) {
  const std::vector<StaleCase> cases = {
      {"nothing to aggregate", "", false},
      {"a Telegram chat only", "INSERT INTO chat(kind) VALUES ('telegram_private');", false},
      {"an X conversation, never built", "INSERT INTO chat(kind) VALUES ('twitter_conversation');", true},
      {"a Facebook conversation, never built", "INSERT INTO chat(kind) VALUES ('facebook_conversation');", true},
      {"a mail, never built", "INSERT INTO gmail_mail DEFAULT VALUES;", true},
      {"built from the current sequence",
       "INSERT INTO gmail_mail DEFAULT VALUES;"
       "INSERT INTO derived_layer_state VALUES ('person_group_aggregate', 14, 8);",
       false},
      {"built from an older sequence",
       "INSERT INTO gmail_mail DEFAULT VALUES;"
       "INSERT INTO derived_layer_state VALUES ('person_group_aggregate', 14, 7);",
       true},
      {"built by an older layer version",
       "INSERT INTO chat(kind) VALUES ('twitter_conversation');"
       "INSERT INTO derived_layer_state VALUES ('person_group_aggregate', 13, 8);",
       true},
      {"another layer is current",
       "INSERT INTO chat(kind) VALUES ('twitter_conversation');"
       "INSERT INTO derived_layer_state VALUES ('person_tier', 14, 8);",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = memory_db(
        "CREATE TABLE chat (id INTEGER PRIMARY KEY, kind TEXT NOT NULL);"
        "CREATE TABLE gmail_mail (id INTEGER PRIMARY KEY);"
        "CREATE TABLE derived_layer_state (layer TEXT PRIMARY KEY, version INTEGER NOT NULL,"
        " source_change_seq INTEGER NOT NULL);"
        "CREATE TABLE source_change_state (id TEXT PRIMARY KEY, seq INTEGER NOT NULL);"
        "INSERT INTO source_change_state VALUES ('default', 8);" +
        c.rows);
    auto stale = person_group_layer_stale(db);
    ASSERT_TRUE(stale) << stale.error().describe();
    EXPECT_EQ(*stale, c.stale);
  }
}

}  // namespace
}  // namespace velk::graph
