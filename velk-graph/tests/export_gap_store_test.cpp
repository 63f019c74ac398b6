// The export gaps of one Telegram account: the open-gap listing with its
// channel flag and peers, page advances and the run's page sum, unreachable
// chats, forgotten peers and the all-or-nothing dialog listing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "velk-graph/src/storage/rate_ledger/export_gap_store.h"
#include "velk-graph/tests/support/ledger_workspace.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph {
namespace {

constexpr std::int64_t kNow = 1'700'000'000;

template <class T>
std::string code(const LiveResult<T>& result) {
  return result ? "ok" : std::string(result.error().code());
}

class ExportGapStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Account 1 is the owner's; account 2 is another Telegram account with a
    // gap of the same chat id, which no operation of account 1 may touch.
    workspace.exec(R"SQL(
INSERT INTO source_account(id, platform, external_id, owner_label, created_at) VALUES
  (1, 'telegram', '1001', 'owner', 0), (2, 'telegram', '2002', 'other', 0), (3, 'manual', '3003', 'not telegram', 0);
INSERT INTO chat(id, public_id, account_id, external_id, kind) VALUES
  (1, 'chat-1', 1, 'c-chan', 'private_channel'), (2, 'chat-2', 1, 'c-group', 'group'),
  (3, 'chat-3', 2, 'c-free', 'public_channel');
INSERT INTO live_export_gap(account_id, chat_external_id, gap_after, gap_before, next_before, state, updated_at) VALUES
  (1, 'c-chan', 100, 200, 200, 'open', 0),
  (1, 'c-chan', 300, 400, 400, 'open', 0),
  (1, 'c-free', 10, 20, 20, 'open', 0),
  (1, 'c-group', 1, 5, 5, 'closed', 0),
  (1, 'c-gone', 1, 5, 5, 'unreachable', 0),
  (2, 'c-chan', 100, 200, 200, 'open', 0);
)SQL");
  }

  std::string rows(const std::string& sql) {
    auto conn = workspace.store.connection();
    EXPECT_TRUE(conn);
    return conn ? test::query_rows(**conn, sql) : "";
  }
  std::string gap_rows(const std::string& columns) {
    return rows("SELECT account_id, chat_external_id, gap_after, " + columns +
                " FROM live_export_gap ORDER BY account_id, chat_external_id, gap_after");
  }

  test::LedgerWorkspace workspace;
  std::int64_t now = kNow;
  PersistentExportGapStore gaps{workspace.store, "1001", [this] { return now; }};
};

TEST_F(ExportGapStoreTest, ListsOpenGapsByChatLatestStretchFirst) {
  auto listed = gaps.list_open_export_gaps();
  ASSERT_TRUE(listed) << listed.error().code();
  const std::vector<ExportGap> expected = {
      {"c-chan", 300, 400, 400, 0, true, std::nullopt},
      {"c-chan", 100, 200, 200, 0, true, std::nullopt},
      {"c-free", 10, 20, 20, 0, false, std::nullopt},  // its chat is only in the other account
  };
  EXPECT_EQ(*listed, expected);

  // A listing stores peers on open gaps only, and its time on every gap of the account.
  const std::vector<ListedPeer> peers = {
      {"c-chan", "channel", "private_channel", 77, -5},
      {"c-group", "chat", "group", 78, 0},
      {"c-unknown", "user", "user", 79, 1},
  };
  ASSERT_TRUE(gaps.record_dialog_listing(peers, kNow - 50));
  EXPECT_EQ(gap_rows("state, peer_kind, peer_id, access_hash, chat_kind, listed_at"),
            "1|c-chan|100|open|channel|77|-5|private_channel|1699999950;"
            "1|c-chan|300|open|channel|77|-5|private_channel|1699999950;"
            "1|c-free|10|open|<null>|<null>|<null>|<null>|1699999950;"
            "1|c-gone|1|unreachable|<null>|<null>|<null>|<null>|1699999950;"
            "1|c-group|1|closed|<null>|<null>|<null>|<null>|1699999950;"
            "2|c-chan|100|open|<null>|<null>|<null>|<null>|<null>;");
  listed = gaps.list_open_export_gaps();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].peer, (ExportGapPeer{"channel", 77, -5, "private_channel"}));
  EXPECT_EQ((*listed)[2].peer, std::nullopt);
  EXPECT_EQ(gaps.latest_dialog_listing().value(), kNow - 50);

  // An unknown peer kind refuses the whole listing: no peer, no time.
  const std::vector<ListedPeer> with_bot = {{"c-free", "user", "user", 80, 2}, {"c-chan", "bot", "user", 81, 3}};
  EXPECT_EQ(code(gaps.record_dialog_listing(with_bot, kNow)), "invalid_selection");
  EXPECT_EQ(gaps.latest_dialog_listing().value(), kNow - 50);
  EXPECT_EQ(rows("SELECT count(*) FROM live_export_gap WHERE peer_id IN (80, 81)"), "0;");

  // A failing entry rolls back the entries before it and the time.
  const std::vector<ListedPeer> too_long = {{"c-free", "user", "user", 82, 2},
                                            {"c-chan", "channel", std::string(65, 'k'), 83, 3}};
  EXPECT_EQ(code(gaps.record_dialog_listing(too_long, kNow)), "database_error");
  EXPECT_EQ(gaps.latest_dialog_listing().value(), kNow - 50);
  EXPECT_EQ(rows("SELECT count(*) FROM live_export_gap WHERE peer_id IN (82, 83)"), "0;");

  // The peer of a chat is forgotten on its open gaps.
  now = kNow + 5;
  ASSERT_TRUE(gaps.clear_export_gap_peer("c-chan"));
  EXPECT_EQ(rows("SELECT account_id, gap_after, peer_kind, peer_id, access_hash, chat_kind, updated_at FROM "
                 "live_export_gap WHERE chat_external_id = 'c-chan' ORDER BY account_id, gap_after"),
            "1|100|<null>|<null>|<null>|<null>|1700000005;1|300|<null>|<null>|<null>|<null>|1700000005;"
            "2|100|<null>|<null>|<null>|<null>|0;");
}

TEST_F(ExportGapStoreTest, AdvancesGapsPageByPageAndSumsTheRunsPages) {
  const ExportGapKey older{"c-chan", 100, 200};
  const ExportGapKey newer{"c-chan", 300, 400};
  EXPECT_EQ(gaps.sum_run_pages("run-a").value(), 0);

  // A page with ids 150..199 leaves the gap open at 150.
  now = kNow + 1;
  EXPECT_EQ(gaps.advance_export_gap(older, true, 150, "run-a").value(), true);
  // A page whose smallest id is 101 closes it at gap_after + 1.
  now = kNow + 2;
  EXPECT_EQ(gaps.advance_export_gap(older, false, 101, "run-a").value(), true);
  // A closed gap is not advanced again.
  EXPECT_EQ(gaps.advance_export_gap(older, true, 120, "run-a").value(), false);
  // Another run starts its own page count on the gap it reads.
  EXPECT_EQ(gaps.advance_export_gap(newer, true, 390, "run-a").value(), true);
  EXPECT_EQ(gaps.advance_export_gap(newer, true, 380, "run-b").value(), true);
  EXPECT_EQ(gap_rows("next_before, state, pages_read, run_id, run_pages, updated_at"),
            "1|c-chan|100|101|closed|2|run-a|2|1700000002;"
            "1|c-chan|300|380|open|2|run-b|1|1700000002;"
            "1|c-free|10|20|open|0|<null>|0|0;"
            "1|c-gone|1|5|unreachable|0|<null>|0|0;"
            "1|c-group|1|5|closed|0|<null>|0|0;"
            "2|c-chan|100|200|open|0|<null>|0|0;");
  EXPECT_EQ(gaps.sum_run_pages("run-a").value(), 2);
  EXPECT_EQ(gaps.sum_run_pages("run-b").value(), 1);
  EXPECT_EQ(gaps.sum_run_pages("run-unknown").value(), 0);

  // Where the next page starts must lie inside the gap; nothing is written otherwise.
  for (std::int64_t bad : {300, 401, -1}) {
    EXPECT_EQ(code(gaps.advance_export_gap(newer, true, bad, "run-b")), "invalid_selection") << bad;
  }
  EXPECT_EQ(gaps.advance_export_gap(newer, true, 400, "run-b").value(), true);  // the upper bound is allowed
  EXPECT_EQ(rows("SELECT pages_read, run_pages FROM live_export_gap WHERE account_id = 1 AND gap_after = 300"),
            "3|2;");

  // A chat found unreachable leaves only its open gaps, and only this account's.
  now = kNow + 3;
  ASSERT_TRUE(gaps.mark_export_gaps_unreachable("c-chan"));
  EXPECT_EQ(rows("SELECT account_id, gap_after, state, updated_at FROM live_export_gap WHERE chat_external_id = "
                 "'c-chan' ORDER BY account_id, gap_after"),
            "1|100|closed|1700000002;1|300|unreachable|1700000003;2|100|open|0;");
  EXPECT_EQ(gaps.list_open_export_gaps().value().size(), 1u);
  EXPECT_EQ(gaps.latest_dialog_listing().value(), std::nullopt);
}

TEST_F(ExportGapStoreTest, EveryOperationNeedsTheTelegramAccount) {
  for (const char* external_id : {"9999", "3003"}) {  // absent, and an account of another platform
    SCOPED_TRACE(external_id);
    PersistentExportGapStore missing(workspace.store, external_id);
    EXPECT_EQ(code(missing.list_open_export_gaps()), "invalid_selection");
    EXPECT_EQ(code(missing.advance_export_gap({"c-chan", 100, 200}, true, 150, "r")), "invalid_selection");
    EXPECT_EQ(code(missing.mark_export_gaps_unreachable("c-chan")), "invalid_selection");
    EXPECT_EQ(code(missing.clear_export_gap_peer("c-chan")), "invalid_selection");
    EXPECT_EQ(code(missing.sum_run_pages("r")), "invalid_selection");
    EXPECT_EQ(code(missing.record_dialog_listing({}, kNow)), "invalid_selection");
    EXPECT_EQ(code(missing.latest_dialog_listing()), "invalid_selection");
  }
  EXPECT_EQ(rows("SELECT count(*) FROM live_export_gap WHERE state <> 'open' OR listed_at IS NOT NULL "
                 "OR pages_read > 0"),
            "2;");
}

TEST(ExportGapRow, ReadsTheListingColumns) {
  auto db = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db);
  struct Case {
    const char* what;
    const char* values;  // the ten listing columns
    std::optional<ExportGap> gap;  // none: "database_error"
  };
  const Case cases[] = {
      {"a gap without a peer", "'c', 1, 9, 9, 0, 0, NULL, NULL, NULL, NULL",
       ExportGap{"c", 1, 9, 9, 0, false, std::nullopt}},
      {"a full peer", "'c', 1, 9, 5, 3, 1, 'user', 42, -7, 'user'",
       ExportGap{"c", 1, 9, 5, 3, true, ExportGapPeer{"user", 42, -7, "user"}}},
      {"a peer without an access hash reads 0", "'c', 1, 9, 9, 0, 0, 'user', 42, NULL, 'user'",
       ExportGap{"c", 1, 9, 9, 0, false, ExportGapPeer{"user", 42, 0, "user"}}},
      {"no chat kind: no peer at all", "'c', 1, 9, 9, 0, 0, 'user', 42, 5, NULL",
       ExportGap{"c", 1, 9, 9, 0, false, std::nullopt}},
      {"a negative page count reads 0", "'c', 1, 9, 9, -3, 2, NULL, NULL, NULL, NULL",
       ExportGap{"c", 1, 9, 9, 0, true, std::nullopt}},
      {"a NULL channel flag", "'c', 1, 9, 9, 0, NULL, NULL, NULL, NULL, NULL", std::nullopt},
      {"text where a number belongs", "'c', '1', 9, 9, 0, 0, NULL, NULL, NULL, NULL", std::nullopt},
      {"a number where text belongs", "7, 1, 9, 9, 0, 0, NULL, NULL, NULL, NULL", std::nullopt},
      {"a text access hash of a full peer", "'c', 1, 9, 9, 0, 0, 'user', 42, 'x', 'user'", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto stmt = db->prepare(std::string("SELECT ") + c.values);
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->step().value());
    auto gap = read_export_gap_row(*stmt);
    if (c.gap) {
      ASSERT_TRUE(gap) << gap.error().describe();
      EXPECT_EQ(*gap, *c.gap);
    } else {
      ASSERT_FALSE(gap);
      EXPECT_EQ(gap.error().kind, StoreErrorKind::database_error);
    }
  }
}

}  // namespace
}  // namespace velk::graph
