#include <sqlite3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "velk-graph/src/ingest/import_sink/message_batch_writer.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph::import_sink {
namespace {

constexpr const char* kArtifact = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a11";

struct WriterFixture {
  test::PersonGraph g;
  std::int64_t account = 0;
  std::int64_t owner = 0;
  ChatRef chat;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);

  WriterFixture() {
    g.exec("INSERT INTO artifact_blob(id,byte_size,state,created_at) VALUES(?1,0,'capturing',1)", kArtifact);
    auto acc = ensure_owner_source_account(g.conn(), "telegram", "me-1", "Me");
    EXPECT_TRUE(acc);
    account = acc.value_or(0);
    owner = g.query("SELECT id FROM source_identity WHERE is_owner=1 AND account_id=?1", account);
    g.exec("INSERT INTO chat(public_id,account_id,external_id,kind) VALUES('c-1',?1,'c-1','x')", account);
    chat = ChatRef{"c-1", g.query("SELECT id FROM chat WHERE external_id='c-1'"), false};
    g.exec("BEGIN IMMEDIATE");
  }

  MessageBatchWriter writer(bool live) {
    return MessageBatchWriter(g.conn(), account, owner, kArtifact, live, CancelFlags{cancel}, false, false);
  }
  std::int64_t messages() { return g.query("SELECT COUNT(*) FROM message"); }
};

ImportedMessage numbered(int n, std::optional<std::int64_t> at, const char* author = "u-bob") {
  ImportedMessage m;
  m.external_id = std::to_string(n);
  m.message_type = "message";
  m.content_hash = "h" + std::to_string(n);
  m.content_text = "text";
  m.occurred_at = at;
  m.author = MessageAuthorRef{author, std::nullopt};
  return m;
}

TEST(MessageBatchWriter, FlushesEveryFullBatch) {
  WriterFixture f;
  auto w = f.writer(true);
  w.begin_chat(f.chat.chat_id, ChatStatsMode::aggregate, std::nullopt);
  for (int i = 1; i <= 250; ++i) ASSERT_TRUE(w.push(f.chat, numbered(i, i)));
  EXPECT_EQ(f.messages(), 250);
  EXPECT_EQ(f.g.query("SELECT COUNT(*) FROM message_artifact_observation"), 250);
  ASSERT_TRUE(w.push(f.chat, numbered(251, 251)));
  EXPECT_EQ(w.buffered(), 1u);
  EXPECT_EQ(f.messages(), 250);
  ASSERT_TRUE(w.finish());
  EXPECT_EQ(f.messages(), 251);
}

TEST(MessageBatchWriter, ChatTimelineIsBoundedAndCountsEverything) {
  WriterFixture f;
  auto w = f.writer(false);
  w.enable_stats();
  w.begin_chat(f.chat.chat_id, ChatStatsMode::aggregate, std::nullopt);
  for (int i = 1; i <= 5000; ++i) ASSERT_TRUE(w.push(f.chat, numbered(i, 1000 + i, "me-1")));
  ASSERT_TRUE(w.flush());
  const ChatAggregate& a = w.chat_aggregate();
  EXPECT_EQ(a.message_count, 5000);
  EXPECT_EQ(a.timeline.message_count, 5000);
  EXPECT_EQ(a.timeline.points.size(), ChatTimeline::kMaxPoints);
  EXPECT_TRUE(a.timeline.incomplete);
  EXPECT_EQ(a.earliest_occurred_at, 1001);
  EXPECT_EQ(a.latest_occurred_at, 6000);
  EXPECT_EQ(a.timeline.points.front(), (ChatTimeline::Point{1001, 1}));
  EXPECT_EQ(w.stats()->touched_chats.size(), 1u);
  EXPECT_EQ(w.stats()->sink.inserted_revisions, 5000);
}

TEST(MessageBatchWriter, DirectionsAndMissingTimes) {
  WriterFixture f;
  const auto peer = upsert_source_identity(f.g.conn(), f.account, "u-bob", std::nullopt, false);
  ASSERT_TRUE(peer);
  auto w = f.writer(true);
  w.begin_chat(f.chat.chat_id, ChatStatsMode::aggregate, peer->identity_id);
  ASSERT_TRUE(w.push(f.chat, numbered(1, 10, "me-1")));
  ASSERT_TRUE(w.push(f.chat, numbered(2, 20, "u-bob")));
  ASSERT_TRUE(w.push(f.chat, numbered(3, 30, "u-cat")));
  ASSERT_TRUE(w.flush());
  const ChatTimeline& t = w.chat_aggregate().timeline;
  EXPECT_EQ(t.points, (std::vector<ChatTimeline::Point>{{10, 1}, {20, 0}}));
  EXPECT_EQ(t.latest_occurred_at, 30);
  EXPECT_FALSE(t.incomplete);
  ASSERT_TRUE(w.push(f.chat, numbered(4, std::nullopt)));
  ASSERT_TRUE(w.flush());
  EXPECT_TRUE(w.chat_aggregate().timeline.incomplete);
  EXPECT_EQ(w.chat_aggregate().message_count, 4);

  // A changed author marks both gatherings incomplete and adds no point.
  auto changed = numbered(2, 20, "u-dan");
  changed.content_hash = "other";
  ASSERT_TRUE(w.push(f.chat, changed));
  w.begin_chat(f.chat.chat_id, ChatStatsMode::per_author, std::nullopt);
  ASSERT_TRUE(w.flush());
  EXPECT_TRUE(w.author_activity().incomplete);
  EXPECT_TRUE(w.author_activity().authors.empty());
}

TEST(MessageBatchWriter, PerAuthorActivity) {
  WriterFixture f;
  auto w = f.writer(true);
  w.begin_chat(f.chat.chat_id, ChatStatsMode::per_author, std::nullopt);
  ASSERT_TRUE(w.push(f.chat, numbered(1, 50, "u-bob")));
  ASSERT_TRUE(w.push(f.chat, numbered(2, 40, "u-bob")));
  auto anonymous = numbered(3, 60);
  anonymous.author.reset();
  ASSERT_TRUE(w.push(f.chat, anonymous));
  ASSERT_TRUE(w.flush());
  ASSERT_EQ(w.author_activity().authors.size(), 1u);
  const AuthorActivity& bob = w.author_activity().authors.begin()->second;
  EXPECT_EQ(bob.message_count, 2);
  EXPECT_EQ(bob.earliest_occurred_at, 40);
  EXPECT_EQ(bob.latest_occurred_at, 50);
}

TEST(MessageBatchWriter, NoCurrentChatIsASchemaError) {
  WriterFixture f;
  auto w = f.writer(true);
  ASSERT_TRUE(w.push(f.chat, numbered(1, 1)));
  auto s = w.flush();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, StoreErrorKind::schema_error);
}

void set_flag(sqlite3_context* ctx, int, sqlite3_value**) {
  static_cast<std::atomic<bool>*>(sqlite3_user_data(ctx))->store(true);
  sqlite3_result_null(ctx);
}

TEST(MessageBatchWriter, CancelBetweenBufferedMessagesStopsBeforeTheNext) {
  WriterFixture f;
  // The first message written sets the cancel flag, as another thread would.
  ASSERT_EQ(sqlite3_create_function(f.g.conn().handle(), "test_cancel", 0, SQLITE_UTF8, f.cancel.get(), set_flag,
                                    nullptr, nullptr),
            SQLITE_OK);
  f.g.exec("CREATE TEMP TRIGGER cancel_on_message AFTER INSERT ON main.message BEGIN SELECT test_cancel(); END");
  auto w = f.writer(true);
  w.begin_chat(f.chat.chat_id, ChatStatsMode::aggregate, std::nullopt);
  ASSERT_TRUE(w.push(f.chat, numbered(1, 1)));
  ASSERT_TRUE(w.push(f.chat, numbered(2, 2)));
  auto s = w.flush();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, StoreErrorKind::cancelled);
  EXPECT_EQ(f.messages(), 1);
  EXPECT_EQ(w.buffered(), 0u);
}

TEST(MessageBatchWriter, ArchiveFinishStoresTopPeersLiveDoesNot) {
  for (bool live : {false, true}) {
    SCOPED_TRACE(live);
    WriterFixture f;
    auto w = f.writer(live);
    w.top_peers() = {TopPeerEntry{"11", "people", "user", 0.5, 1}, TopPeerEntry{"12", "people", "user", 0.25, 2}};
    auto s = w.finish();
    ASSERT_TRUE(s) << s.error().describe();
    EXPECT_EQ(f.g.query("SELECT COUNT(*) FROM telegram_top_peer"), live ? 0 : 2);
  }
}

TEST(TopPeers, StoreMakesTheRowsEqualToTheList) {
  WriterFixture f;
  std::vector<TopPeerEntry> list = {TopPeerEntry{"11", "people", "user", 0.5, 1},
                                    TopPeerEntry{"12", "people", "user", 0.25, 2}};
  auto first = store_telegram_top_peers(f.g.conn(), kArtifact, list);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 2);
  auto again = store_telegram_top_peers(f.g.conn(), kArtifact, list);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0);
  list.pop_back();
  list[0].rating = 0.75;
  auto shrunk = store_telegram_top_peers(f.g.conn(), kArtifact, list);
  ASSERT_TRUE(shrunk);
  EXPECT_EQ(*shrunk, 2);
  EXPECT_EQ(f.g.text("SELECT group_concat(external_id||':'||rating) FROM telegram_top_peer"), "11:0.75");
}

TEST(GraphEdgeIndex, RecreatedAfterABulkLoad) {
  WriterFixture f;
  f.g.exec("DROP INDEX graph_edge_unique");
  ASSERT_TRUE(create_graph_edge_unique_index(f.g.conn()));
  EXPECT_EQ(f.g.query("SELECT COUNT(*) FROM sqlite_master WHERE name='graph_edge_unique'"), 1);
  EXPECT_FALSE(create_graph_edge_unique_index(f.g.conn()));
}

}  // namespace
}  // namespace velk::graph::import_sink
