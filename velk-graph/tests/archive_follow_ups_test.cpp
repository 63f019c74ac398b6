#include <gtest/gtest.h>

#include "velk-graph/src/ingest/import_sink/archive_follow_ups.h"
#include "velk-graph/src/ingest/import_sink/message_sink.h"
#include "velk-graph/src/writer_gate/import_gate.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph::import_sink {
namespace {

constexpr const char* kArchive = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a21";
constexpr const char* kLive = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a22";
constexpr const char* kAttempt = "attempt-1";

// A ready Telegram archive with an open import attempt, and one call
// message stored twice: a live copy and the archive's older copy.
struct FollowUpFixture {
  test::PersonGraph g;
  std::int64_t account = 0;
  RunProgressState progress;

  FollowUpFixture() {
    auto acc = ensure_owner_source_account(g.conn(), "telegram", "me-1", "Me");
    EXPECT_TRUE(acc);
    account = acc.value_or(0);
    g.exec("INSERT INTO artifact_blob(id,byte_size,state,created_at,account_id,source_family) "
           "VALUES(?1,0,'ready',1,?2,'archive')",
           kArchive, account);
    g.exec("INSERT INTO artifact_blob(id,byte_size,state,created_at,account_id,source_family) "
           "VALUES(?1,0,'ready',1,?2,'live')",
           kLive, account);
    g.exec("INSERT INTO artifact_import_attempt(id,artifact_id,selected_at,state,duplicate) "
           "VALUES(?1,?2,1,'partial',0)",
           kAttempt, kArchive);
  }

  FollowUpRun run(bool with_attempt = true) {
    return FollowUpRun{progress, {}, with_attempt ? std::optional<std::string>(kAttempt) : std::nullopt, nullptr};
  }

  void store_call_twice() {
    g.exec("INSERT INTO chat(public_id,account_id,external_id,kind) VALUES('c-1',?1,'c-1','x')", account);
    ChatRef chat{"c-1", g.query("SELECT id FROM chat WHERE external_id='c-1'"), false};
    IdentityCache cache;
    std::vector<std::int64_t> pending;
    ImportedMessage call;
    call.external_id = "5";
    call.message_type = "service";
    call.occurred_at = 10;
    call.content_hash = "live-call";
    call.payload_metadata_json = R"({"action":"phone_call","duration_seconds":null})";
    call.edited_at = 20;
    g.exec("BEGIN IMMEDIATE");
    ASSERT_TRUE(sink_message(g.conn(), account, chat, call, kLive, true, nullptr, cache, pending));
    call.content_hash = "archive-call";
    call.edited_at.reset();
    ASSERT_TRUE(sink_message(g.conn(), account, chat, call, kArchive, false, nullptr, cache, pending));
    ASSERT_TRUE(record_message_observations(g.conn(), kArchive, pending));
    // The live copy was later recognised as the archive copy's twin.
    g.exec("UPDATE message_revision SET cross_source_hash='archive-call' WHERE content_hash='live-call'");
    g.exec("COMMIT");
    ASSERT_EQ(g.query("SELECT COUNT(*) FROM message_revision"), 2);
  }
};

TEST(ArchiveFollowUps, FinishStoresTopPeersOnce) {
  FollowUpFixture f;
  std::vector<TopPeerEntry> peers = {TopPeerEntry{"11", "people", "user", 0.5, 1}};
  auto first = finish_telegram_archive_metadata(f.g.store(), kArchive, peers, f.run());
  ASSERT_TRUE(first) << first.error().describe();
  EXPECT_EQ(*first, 1u);
  EXPECT_EQ(f.progress.snapshot()->committed_records, 1u);
  EXPECT_EQ(f.g.query("SELECT committed_records FROM artifact_import_attempt WHERE id=?1", kAttempt), 1);
  EXPECT_EQ(f.g.query("SELECT telegram_call_metadata_checked*10+telegram_has_frequent_contacts FROM artifact_blob "
                      "WHERE id=?1",
                      kArchive),
            11);
  auto again = finish_telegram_archive_metadata(f.g.store(), kArchive, peers, f.run());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 1u);
  EXPECT_EQ(f.g.query("SELECT committed_records FROM artifact_import_attempt WHERE id=?1", kAttempt), 1);
  // A checked archive replays nothing either.
  TelegramArchiveDetails details;
  details.bio = std::make_pair(std::string("me-1"), std::string("hello"));
  auto replay = replay_telegram_archive_details(f.g.store(), kArchive, f.account, details, f.run());
  ASSERT_TRUE(replay);
  EXPECT_EQ(*replay, 1u);
}

TEST(ArchiveFollowUps, ReplayEnrichesEveryMatchingRevisionOfTheRightAccountOnly) {
  FollowUpFixture f;
  f.store_call_twice();
  TelegramArchiveDetails details;
  details.calls = {ArchiveCall{"c-1", "5", "archive-call", R"({"action":"phone_call","duration_seconds":42})"}};
  auto other = replay_telegram_archive_details(f.g.store(), kArchive, f.account + 100, details, f.run());
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, 0u);
  EXPECT_EQ(f.g.query("SELECT COUNT(*) FROM message_revision WHERE payload_metadata_json LIKE '%42%'"), 0);

  auto replay = replay_telegram_archive_details(f.g.store(), kArchive, f.account, details, f.run());
  ASSERT_TRUE(replay) << replay.error().describe();
  EXPECT_EQ(*replay, 2u);
  EXPECT_EQ(f.g.query("SELECT COUNT(*) FROM message_revision WHERE json_extract(payload_metadata_json,"
                      "'$.duration_seconds')=42"),
            2);
  EXPECT_EQ(f.g.query("SELECT committed_records FROM artifact_import_attempt WHERE id=?1", kAttempt), 2);
}

TEST(ArchiveFollowUps, HeldSlotAndCancellation) {
  FollowUpFixture f;
  auto& slot = f.g.store().import_gate().import_active;
  slot.store(true);
  auto busy = finish_telegram_archive_metadata(f.g.store(), kArchive, std::nullopt, f.run(true));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind, StoreErrorKind::busy);
  slot.store(false);

  auto flag = std::make_shared<std::atomic<bool>>(true);
  FollowUpRun cancelled{f.progress, {flag}, std::nullopt, nullptr};
  auto stopped = finish_telegram_archive_metadata(f.g.store(), kArchive, std::nullopt, cancelled);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, StoreErrorKind::cancelled);
  EXPECT_EQ(f.g.query("SELECT telegram_call_metadata_checked FROM artifact_blob WHERE id=?1", kArchive), 0);
  EXPECT_FALSE(slot.load());
}

TEST(StageTiming, MeanWeighsAtMostFourEarlierSamples) {
  FollowUpFixture f;
  const std::pair<std::uint64_t, std::int64_t> samples[] = {{100, 100}, {200, 150}, {300, 200}, {400, 250},
                                                             {500, 300}, {1000, 440}};
  std::int64_t count = 0;
  for (const auto& [elapsed, mean] : samples) {
    ASSERT_TRUE(record_stage_timing(f.g.store(), "import", "messages", elapsed, 7, -5));
    auto timing = read_stage_timing(f.g.conn(), "import", "messages");
    ASSERT_TRUE(timing && *timing);
    EXPECT_EQ((*timing)->mean_ms, mean) << elapsed;
    EXPECT_EQ((*timing)->samples, ++count);
  }
  EXPECT_EQ(f.g.query("SELECT updated_at FROM work_stage_timing"), 0);
  for (const auto& [kind, stage] : std::vector<std::pair<std::string, std::string>>{
           {"import", ""}, {"import", std::string(65, 'a')}, {"Import", "x"}, {"import", "a-b"}}) {
    auto r = record_stage_timing(f.g.store(), kind, stage, 1, 1, 1);
    ASSERT_FALSE(r) << kind << "/" << stage;
    EXPECT_EQ(r.error().kind, StoreErrorKind::invalid_selection);
  }
  auto huge = record_stage_timing(f.g.store(), "import", "other", std::uint64_t{1} << 63, 0, 1);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind, StoreErrorKind::invalid_selection);
}

}  // namespace
}  // namespace velk::graph::import_sink
