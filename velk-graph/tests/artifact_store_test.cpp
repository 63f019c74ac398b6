#include "velk-graph/src/ingest/artifacts/artifact_store.h"

#include <gtest/gtest.h>

#include "velk-graph/src/storage/content_digest.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

constexpr const char* kId = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

class ArtifactRows : public ::testing::Test {
 protected:
  test::PersonGraph g;
  // A ready artifact whose chunks are `chunks` at the given ordinals.
  void ready(const std::string& id, const std::vector<std::pair<int, std::string>>& chunks,
             std::optional<std::string> hash, std::int64_t size) {
    g.exec("INSERT INTO artifact_blob(id,content_hash,byte_size,state,created_at) VALUES(?1,?2,?3,'ready',1)", id,
           hash, size);
    for (const auto& [ordinal, data] : chunks)
      g.exec("INSERT INTO artifact_blob_chunk(artifact_id,ordinal,data) VALUES(?1,?2,CAST(?3 AS BLOB))", id, ordinal,
             data);
  }
};

TEST_F(ArtifactRows, DeleteRunsInBatchesOfSixteen) {
  g.exec("INSERT INTO artifact_blob(id,byte_size,state,created_at) VALUES('x',0,'capturing',1)");
  for (int i = 0; i < 40; ++i)
    g.exec("INSERT INTO artifact_blob_chunk(artifact_id,ordinal,data) VALUES('x',?1,x'00')", i);

  g.exec("BEGIN");
  auto inside = delete_artifact_on_connection(g.conn(), "x");
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error().kind, StoreErrorKind::internal_error);
  g.exec("ROLLBACK");
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM artifact_blob_chunk"), 40);

  std::vector<std::int64_t> rounds;
  for (;;) {
    auto n = delete_artifact_chunk_batch(g.conn(), "x");
    ASSERT_TRUE(n);
    rounds.push_back(*n);
    if (*n == 0) break;
    // The lowest ordinals go first.
    EXPECT_EQ(g.query("SELECT ifnull(MIN(ordinal),-1) FROM artifact_blob_chunk"),
              rounds.size() * 16 >= 40 ? -1 : static_cast<std::int64_t>(rounds.size() * 16));
  }
  EXPECT_EQ(rounds, (std::vector<std::int64_t>{16, 16, 8, 0}));

  for (int i = 0; i < 3; ++i)
    g.exec("INSERT INTO artifact_blob_chunk(artifact_id,ordinal,data) VALUES('x',?1,x'00')", i);
  ASSERT_TRUE(delete_artifact(g.store(), "x"));
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM artifact_blob") + g.query("SELECT COUNT(*) FROM artifact_blob_chunk"), 0);
}

TEST_F(ArtifactRows, VerificationFindsGapsEmptyChunksAndMissingDigests) {
  const std::string whole = "abcdef";
  const std::string digest = blake3_hex(std::string_view(whole));
  struct Case {
    const char* id;
    std::vector<std::pair<int, std::string>> chunks;
    std::optional<std::string> hash;
    std::int64_t size;
    bool hash_matches, size_matches, contiguous;
  };
  const Case cases[] = {
      {"00000000-0000-7000-8000-000000000001", {{0, "ab"}, {1, "cd"}, {2, "ef"}}, digest, 6, true, true, true},
      {"00000000-0000-7000-8000-000000000002", {{0, "ab"}, {1, "cd"}, {3, "ef"}}, digest, 6, true, true, false},
      {"00000000-0000-7000-8000-000000000003", {{0, "abcdef"}, {1, ""}}, digest, 6, true, true, false},
      {"00000000-0000-7000-8000-000000000004", {{0, "abcdef"}}, std::nullopt, 6, false, true, true},
      {"00000000-0000-7000-8000-000000000005", {{0, "abcdef"}}, digest, 7, true, false, true},
      {"00000000-0000-7000-8000-000000000006", {{0, "abcdeF"}}, std::string(64, 'a'), 6, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ready(c.id, c.chunks, c.hash, c.size);
    auto v = verify_artifact_chunks(g.store(), c.id);
    ASSERT_TRUE(v) << v.error().describe();
    EXPECT_EQ(v->hash_matches, c.hash_matches);
    EXPECT_EQ(v->size_matches, c.size_matches);
    EXPECT_EQ(v->chunks_contiguous, c.contiguous);
    EXPECT_EQ(v->corrupt, !(c.hash_matches && c.size_matches && c.contiguous));
    EXPECT_EQ(v->observed_chunks, c.chunks.size());
    EXPECT_EQ(v->content_hash, c.hash);
    ASSERT_TRUE(delete_artifact(g.store(), c.id));  // the digest is unique among artifacts
  }
  g.exec("INSERT INTO artifact_blob(id,byte_size,state,created_at) VALUES(?1,0,'capturing',1)", kId);
  for (const std::string& bad : {std::string(kId), std::string(65, 'a'), std::string("not-a-uuid"),
                                std::string("0190a1b2c3d47e5f8a9b0c1d2e3f4a5g"), std::string("00000000-0000-7000-8000-0000000000ff")}) {
    auto v = verify_artifact_chunks(g.store(), bad);
    ASSERT_FALSE(v) << bad;
    EXPECT_EQ(v.error().kind, StoreErrorKind::invalid_selection) << bad;
  }
}

TEST_F(ArtifactRows, RangesStayInsideTheArtifact) {
  const ArtifactHandle handle{g.store(), "x", 100};
  struct Case {
    std::uint64_t offset, length;
    bool ok;
  };
  for (const Case& c : {Case{0, 100, true}, Case{40, 60, true}, Case{40, 61, false}, Case{100, 0, true},
                        Case{101, 0, false}, Case{1, UINT64_MAX, false}}) {
    auto range = open_artifact_range(handle, c.offset, c.length);
    EXPECT_EQ(range.has_value(), c.ok) << c.offset << "+" << c.length;
    if (range) {
      EXPECT_EQ(range->position, 0u);
    } else {
      EXPECT_NE(range.error().describe().find("invalid artifact range"), std::string::npos);
    }
  }
}

TEST(UuidText, StandardForms) {
  const std::pair<const char*, bool> cases[] = {
      {"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", true},          {"0190A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B", true},
      {"0190a1b2c3d47e5f8a9b0c1d2e3f4a5b", true},              {"{0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b}", true},
      {"urn:uuid:0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", true}, {"0190a1b2-c3d4-7e5f-8a9b0c1d2e3f4a5b-", false},
      {"{0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", false},        {"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5", false},
      {"", false},                                             {"g190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(is_uuid_text(text), ok) << text;
}

TEST_F(ArtifactRows, DuplicateSummaryAndEvidenceCompleteness) {
  g.exec("INSERT INTO artifact_blob(id,content_hash,byte_size,state,created_at,chats_count,messages_count,"
         "identities_count,unknown_fields,unknown_chat_types) VALUES('d','h',1,'ready',1,3,-4,5,0,2)");
  auto summary = duplicate_import_summary(g.store(), "d", "att");
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->warnings, std::vector<std::string>{"exact_duplicate_reused"});
  EXPECT_EQ(summary->chats_processed, 3u);
  EXPECT_EQ(summary->messages_processed, 0u);
  EXPECT_TRUE(summary->duplicate);
  EXPECT_TRUE(summary->unknown_present);
  EXPECT_EQ(summary->attempt_id, "att");
  EXPECT_EQ(duplicate_import_summary(g.store(), "none", "att").error().kind, StoreErrorKind::database_error);

  // Address-book rows: the stored count against the observed address-book identities.
  const std::int64_t book = g.account("address_book", "ab");
  const std::int64_t p = g.person();
  const std::int64_t seen_a = g.identity(p, book, "ab:1");
  const std::int64_t seen_b = g.identity(p, book, "ab:2");
  g.exec("INSERT INTO identity_artifact_observation(identity_id,artifact_id) VALUES(?1,'d'),(?2,'d')", seen_a, seen_b);
  const std::pair<std::int64_t, bool> counts[] = {{-1, false}, {0, true}, {2, true}, {3, false}, {1, false}};
  for (const auto& [count, complete] : counts) {
    g.exec("UPDATE artifact_blob SET address_book_observation_count=?1 WHERE id='d'", count);
    auto v = evaluate_artifact_evidence_completeness(g.conn(), "d");
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, complete) << count;
  }
  // A live artifact is not held to the address-book count.
  g.exec("UPDATE artifact_blob SET address_book_observation_count=-1, source_family='live' WHERE id='d'");
  EXPECT_TRUE(*evaluate_artifact_evidence_completeness(g.conn(), "d"));
  g.exec("UPDATE artifact_blob SET source_family='archive', address_book_observation_count=0 WHERE id='d'");

  // A WhatsApp artifact must match its four stored counts.
  g.exec("UPDATE artifact_blob SET account_id=?1, identities_count=2, chats_count=0, messages_count=0 WHERE id='d'",
         g.account("whatsapp", "wa"));
  EXPECT_TRUE(*evaluate_artifact_evidence_completeness(g.conn(), "d"));
  g.exec("UPDATE artifact_blob SET whatsapp_calls_count=1 WHERE id='d'");
  EXPECT_FALSE(*evaluate_artifact_evidence_completeness(g.conn(), "d"));
  EXPECT_FALSE(evaluate_artifact_evidence_completeness(g.conn(), "none"));

  // Never finished: no answer at all.
  auto none = artifact_evidence_completeness(g.conn(), "d");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  g.exec("INSERT INTO artifact_import_attempt(id,artifact_id,selected_at,state,duplicate) VALUES('t','d',1,'completed',0)");
  auto answered = artifact_evidence_completeness(g.conn(), "d");
  ASSERT_TRUE(answered && answered->has_value());
  EXPECT_FALSE(**answered);
}

TEST_F(ArtifactRows, SelectedSnapshotPrefersTheLatestRange) {
  const std::int64_t account = g.telegram();
  g.exec("INSERT INTO chat(public_id,account_id,external_id,kind) VALUES('c',?1,'c','personal_chat')", account);
  const std::int64_t chat = g.query("SELECT id FROM chat WHERE public_id='c'");
  auto add = [&](const char* id, const char* hash, std::optional<int> latest, std::optional<int> failed_version) {
    g.exec("INSERT INTO artifact_blob(id,content_hash,byte_size,state,created_at,account_id,telegram_has_frequent_contacts,"
           "telegram_call_replay_failure_version,telegram_call_replay_failure) VALUES(?1,?2,0,'ready',1,?3,1,?4,"
           "CASE WHEN ?4 IS NOT NULL THEN 'malformed_json' END)",
           id, hash, account, failed_version);
    g.exec("INSERT INTO artifact_import_attempt(id,artifact_id,selected_at,state,duplicate) VALUES(?1,?1,1,'completed',0)",
           id);
    if (latest)
      g.exec("INSERT INTO archive_chat_range(chat_id,artifact_id,min_message_id,max_message_id,max_occurred_at) "
             "VALUES(?1,?2,1,2,?3)",
             chat, id, *latest);
  };
  const std::string pick_sql = "SELECT (" + selected_snapshot_query(SnapshotAccount::evidence_pack_account) +
                               ") FROM source_account a WHERE a.id=?1";
  add("none-range", "h0", std::nullopt, std::nullopt);
  EXPECT_EQ(g.text(pick_sql, account), "none-range");
  add("early", "h2", 100, std::nullopt);
  add("late-b", "h4", 200, std::nullopt);
  add("late-a", "h3", 200, std::nullopt);
  add("failed", "h1", 900, kTelegramCallReplayVersion);
  add("old-failure", "h5", 300, kTelegramCallReplayVersion - 1);
  EXPECT_EQ(g.text(pick_sql, account), "old-failure");
  g.exec("UPDATE archive_chat_range SET max_occurred_at=200 WHERE artifact_id='old-failure'");
  EXPECT_EQ(g.text(pick_sql, account), "late-a");
  const std::string replay_sql = "SELECT (" + selected_snapshot_query(SnapshotAccount::call_replay_target) +
                                 ") FROM (SELECT ?1 AS account_id) target";
  EXPECT_EQ(g.text(replay_sql, account), "late-a");
}

}  // namespace
}  // namespace velk::graph
