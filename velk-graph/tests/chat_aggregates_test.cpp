// The rows an imported chat leaves besides its messages: ranges that only
// widen, address-book row keys, the summary rows of closed chats, and the
// live-export gaps planned from the ranges.
#include <gtest/gtest.h>

#include "velk-graph/src/ingest/import_sink/address_book_rows.h"
#include "velk-graph/src/ingest/import_sink/chat_aggregates.h"
#include "velk-graph/src/ingest/import_sink/message_batch_writer.h"
#include "velk-graph/src/ingest/progressive/export_gap_planning.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

using import_sink::ChatClass;
using import_sink::ChatRange;
using import_sink::ClosedChat;

class ChatRows : public ::testing::Test {
 protected:
  ChatRows() {
    g.exec("INSERT INTO artifact_blob(id,content_hash,byte_size,state,created_at) VALUES('a1','h1',0,'ready',1)");
    g.exec("INSERT INTO artifact_blob(id,content_hash,byte_size,state,created_at) VALUES('a2','h2',0,'ready',2)");
    account_ = g.telegram();
  }
  std::int64_t chat(const std::string& external_id, const std::string& kind = "private_group") {
    g.exec("INSERT INTO chat(public_id,account_id,external_id,kind,container_kind) VALUES(?1,?2,?3,?4,'group')",
           "c-" + external_id, account_, external_id, kind);
    return g.conn().last_insert_rowid();
  }
  std::string ranges() {
    return g.text(
        "SELECT group_concat(artifact_id||':'||min_message_id||'-'||max_message_id||'@'||ifnull(min_occurred_at,'_')||"
        "'-'||ifnull(max_occurred_at,'_'), ' ') FROM (SELECT * FROM archive_chat_range ORDER BY artifact_id, "
        "min_message_id)");
  }

  test::PersonGraph g;
  std::int64_t account_ = 0;
};

TEST_F(ChatRows, RangesOnlyWiden) {
  const std::int64_t c = chat("g1");
  std::optional<ChatRange> range;
  ChatRange::widen(range, "x12", 100);  // not all digits: ignored
  EXPECT_FALSE(range);
  ChatRange::widen(range, "99999999999999999999", 100);  // does not fit
  EXPECT_FALSE(range);
  ChatRange::widen(range, "20", std::nullopt);
  ChatRange::widen(range, "10", 100);
  ChatRange::widen(range, "15", 200);
  EXPECT_EQ(range, (ChatRange{10, 20, 100, 200}));
  ASSERT_TRUE(import_sink::record_chat_range(g.conn(), c, "a1", range, false));
  ASSERT_TRUE(import_sink::record_chat_range(g.conn(), c, "a1", ChatRange{5, 15, std::nullopt, std::nullopt}, false));
  EXPECT_EQ(ranges(), "a1:5-20@100-200");
  ASSERT_TRUE(import_sink::record_chat_range(g.conn(), c, "a2", ChatRange{1, 2, std::nullopt, std::nullopt}, false));
  ASSERT_TRUE(import_sink::record_chat_range(g.conn(), c, "a2", ChatRange{3, 4, 50, 60}, false));
  EXPECT_EQ(ranges(), "a1:5-20@100-200 a2:1-4@50-60");
  // Pending mode stages the range for the attempt's commit instead.
  ASSERT_TRUE(import_sink::record_chat_range(g.conn(), c, "a1", ChatRange{1, 30, 1, 300}, true));
  EXPECT_EQ(ranges(), "a1:5-20@100-200 a2:1-4@50-60");
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM import_pending_range"), 1);
  ASSERT_TRUE(import_sink::record_chat_range(g.conn(), c, "a1", std::nullopt, false));
}

TEST(AddressBookRows, DigestNamesAndKeys) {
  struct Same {
    const char* a;
    const char* b;
  };
  const Same same[] = {
      {"ЁЛКА  Зимняя", "елка зимняя"},
      {"Anne-Marie Lee", "anne marie lee"},
      {" Bob\tSmith ", "bob smith"},
  };
  for (const Same& s : same) {
    EXPECT_EQ(import_sink::address_book_digest_name(s.a), import_sink::address_book_digest_name(s.b)) << s.a;
  }
  EXPECT_EQ(import_sink::address_book_digest_name("Renée Lee"), "rene e lee");
  EXPECT_EQ(import_sink::address_book_digest_name("ﬁ ②"), "fi 2");

  import_sink::ContactRow row;
  row.first_name = "Ann";
  row.phone_numbers = {"+7 916 000 00 01", "+79160000001", "letters"};
  auto key = import_sink::address_book_row_key(row);
  ASSERT_TRUE(key);
  ASSERT_EQ(key->phones.size(), 1u);
  EXPECT_EQ(key->phones.begin()->second, "+7 916 000 00 01");
  EXPECT_EQ(key->display_name, "Ann");
  import_sink::ContactRow reordered = row;
  reordered.phone_numbers = {"+79160000001"};
  EXPECT_EQ(import_sink::address_book_row_key(reordered)->digest, key->digest);
  row.phone_numbers = {"letters only"};
  EXPECT_FALSE(import_sink::address_book_row_key(row));
  // Occurrences name different identities; the same pair names the same one.
  EXPECT_NE(import_sink::address_book_identity_external_id(key->digest, 0),
            import_sink::address_book_identity_external_id(key->digest, 1));
  EXPECT_EQ(import_sink::address_book_identity_external_id(key->digest, 1),
            import_sink::address_book_identity_external_id(key->digest, 1));
  EXPECT_TRUE(import_sink::address_book_identity_external_id(key->digest, 0).starts_with("ab:"));
}

TEST_F(ChatRows, GroupEdgesInStatementsOf500AndTheIndexAfterABulkLoad) {
  const std::int64_t c = chat("g1");
  g.exec(
      "INSERT INTO source_identity(public_id,account_id,external_id,is_owner,strength) "
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1201) "
      "SELECT 'p' || x, ?1, 'user' || x, 0, 'stable' FROM n",
      account_);
  ClosedChat closed;
  closed.chat_id = c;
  closed.chat_class = ChatClass::private_group;
  auto stmt = g.conn().prepare("SELECT id FROM source_identity WHERE account_id = ?1");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->bind_all(account_));
  while (*stmt->step()) closed.senders[stmt->column_int64(0)] = import_sink::SenderStats{2, 20, 10};
  ASSERT_EQ(closed.senders.size(), 1201u);
  ASSERT_TRUE(import_sink::apply_closed_chat_aggregates(g.conn(), account_, 0, closed, true, true));
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM graph_edge_aggregate WHERE edge_kind='participated_in'"), 1201);
  // With the index present a second run merges: counts add, times widen.
  for (auto& [sender, stats] : closed.senders) stats = import_sink::SenderStats{1, 30, 5};
  ASSERT_TRUE(import_sink::apply_closed_chat_aggregates(g.conn(), account_, 0, closed, true, true));
  EXPECT_EQ(g.text("SELECT DISTINCT message_count||' '||first_interaction_at||'-'||last_interaction_at "
                   "FROM graph_edge_aggregate"),
            "3 5-30");
  // A negative count is refused before anything is written.
  closed.senders.begin()->second.count = -1;
  auto negative = import_sink::apply_closed_chat_aggregates(g.conn(), account_, 0, closed, true, true);
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().kind, StoreErrorKind::record_limit);

  // Without the index every write is a plain insert; restoring the index then
  // finds the duplicate key and fails.
  g.exec("DELETE FROM graph_edge_aggregate");
  g.exec("DROP INDEX graph_edge_unique");
  const std::int64_t sender = g.query("SELECT MIN(id) FROM source_identity");
  closed.senders = {{sender, import_sink::SenderStats{1, 1, 1}}};
  ASSERT_TRUE(import_sink::apply_closed_chat_aggregates(g.conn(), account_, 0, closed, false, true));
  ASSERT_TRUE(import_sink::apply_closed_chat_aggregates(g.conn(), account_, 0, closed, false, true));
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM graph_edge_aggregate"), 2);
  EXPECT_FALSE(import_sink::create_graph_edge_unique_index(g.conn()));
}

TEST_F(ChatRows, ChangedChatLosesItsEdgesAndADirectChatWithoutPeerIsRefused) {
  const std::int64_t c = chat("g2");
  const std::int64_t sender = g.identity(g.person(), account_, "user5");
  ClosedChat closed;
  closed.chat_id = c;
  closed.chat_class = ChatClass::private_group;
  closed.senders = {{sender, import_sink::SenderStats{4, 9, 1}}};
  ASSERT_TRUE(import_sink::apply_closed_chat_aggregates(g.conn(), account_, 0, closed, true, true));
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM graph_edge_aggregate"), 1);
  // The chat became a channel: its edges are rebuilt from its stored
  // messages (none) under the new class, so they are gone.
  g.exec("UPDATE chat SET kind='public_channel', container_kind='channel' WHERE id=?1", c);
  ClosedChat channel;
  channel.chat_id = c;
  channel.chat_class = ChatClass::other;
  channel.changed = true;
  ASSERT_TRUE(import_sink::apply_closed_chat_aggregates(g.conn(), account_, 0, channel, true, true));
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM graph_edge_aggregate"), 0);

  ClosedChat direct;
  direct.chat_id = chat("d1", "personal_chat");
  direct.chat_class = ChatClass::direct;
  direct.entries = 2;
  direct.first_at = 1;
  direct.last_at = 2;
  auto refused = import_sink::apply_closed_chat_aggregates(g.conn(), account_, 0, direct, true, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::schema_error);
}

TEST(LiveExportGaps, LongestUncoveredStretch) {
  using Windows = std::vector<std::pair<std::int64_t, std::int64_t>>;
  EXPECT_EQ(longest_uncovered_stretch(0, 100, {}), 100);
  EXPECT_EQ(longest_uncovered_stretch(0, 100, Windows{{10, 40}, {50, 60}}), 40);
  EXPECT_EQ(longest_uncovered_stretch(10, 30, Windows{{1, 40}}), 0);
  EXPECT_EQ(longest_uncovered_stretch(0, 100, Windows{{-5, 5}, {90, 200}}), 85);
}

TEST_F(ChatRows, GapPlanning) {
  constexpr std::int64_t kDay = 86'400;
  const std::int64_t c = chat("7", "personal_chat");
  auto gaps = [&] {
    return g.text("SELECT ifnull(group_concat(chat_external_id||':'||gap_after||'-'||gap_before||'>'||next_before||' '||"
                  "state, ', '), '') FROM (SELECT * FROM live_export_gap ORDER BY gap_after)");
  };
  auto plan = [&] { ASSERT_TRUE(plan_live_export_gaps(g.conn(), account_, 1000)); };
  auto set_range = [&](const char* artifact, std::int64_t lo, std::int64_t hi, std::optional<std::int64_t> t0,
                       std::optional<std::int64_t> t1) {
    g.exec("DELETE FROM archive_chat_range WHERE artifact_id=?1", artifact);
    g.exec("INSERT INTO archive_chat_range(chat_id,artifact_id,min_message_id,max_message_id,min_occurred_at,"
           "max_occurred_at) VALUES(?1,?2,?3,?4,?5,?6)",
           c, artifact, lo, hi, t0, t1);
  };
  set_range("a1", 1, 100, std::nullopt, std::nullopt);
  set_range("a2", 200, 300, std::nullopt, std::nullopt);
  plan();
  EXPECT_EQ(gaps(), "7:100-200>200 open");
  // Progress of a stored gap survives planning with unchanged ranges.
  g.exec("UPDATE live_export_gap SET next_before=150, pages_read=3");
  plan();
  EXPECT_EQ(gaps(), "7:100-200>150 open");
  // A new span inside the hole splits it; the upper part inherits the floor.
  g.exec("INSERT INTO artifact_blob(id,content_hash,byte_size,state,created_at) VALUES('a3','h3',0,'ready',3)");
  g.exec("INSERT INTO archive_chat_range(chat_id,artifact_id,min_message_id,max_message_id) VALUES(?1,'a3',120,130)",
         c);
  plan();
  EXPECT_EQ(gaps(), "7:100-120>120 open, 7:130-200>150 open");
  g.exec("DELETE FROM archive_chat_range WHERE artifact_id='a3'");
  g.exec("DELETE FROM live_export_gap");

  // Less than a day of uncovered time: the ids are gone, no gap.
  set_range("a1", 1, 100, 0, 10 * kDay);
  set_range("a2", 200, 300, 10 * kDay + 23 * 3600, 20 * kDay);
  plan();
  EXPECT_EQ(gaps(), "");
  set_range("a2", 200, 300, 11 * kDay, 20 * kDay);
  plan();
  EXPECT_EQ(gaps(), "7:100-200>200 open");
  // Overlapping and adjacent spans leave no hole.
  set_range("a2", 101, 300, std::nullopt, std::nullopt);
  plan();
  EXPECT_EQ(gaps(), "");

}

}  // namespace
}  // namespace velk::graph
