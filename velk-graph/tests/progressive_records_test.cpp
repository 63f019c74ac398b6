#include <sqlite3.h>

#include <gtest/gtest.h>

#include <limits>

#include "velk-graph/src/ingest/progressive/record_sinks.h"
#include "velk-graph/src/ingest/progressive/record_writers.h"
#include "velk-graph/src/identity/source_identity_upsert.h"
#include "velk-graph/src/identity_store/identity_graph_checks.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

constexpr const char* kArtifact = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
constexpr RecordStatus kContinue = RecordStatus::continue_;

class AcceptConversations final : public ConversationRecordWriter {
 public:
  RecordStatus write_chat(ProgressiveWriteContext&, const ChatRecord&) override { return kContinue; }
  RecordStatus write_message(ProgressiveWriteContext&, const MessageRecord&) override { return kContinue; }
  RecordStatus write_chat_end(ProgressiveWriteContext&) override { return kContinue; }
};

class Progressive : public ::testing::Test {
 protected:
  test::PersonGraph g;
  ProgressiveWriteContext context = [this] {
    g.exec("INSERT INTO artifact_blob(id,content_hash,byte_size,state,created_at) VALUES(?1,'h',0,'ready',1)",
           kArtifact);
    ProgressiveWriteContext c;
    c.connection = &g.conn();
    c.artifact_id = kArtifact;
    c.recorded_at = 50;
    return c;
  }();

  void account(const char* platform, const char* owner = "me") {
    ASSERT_EQ(write_account_record(context, AccountRecord{platform, std::string(platform) + "-acct", owner, "Me"}),
              kContinue);
  }
  std::int64_t changes() { return sqlite3_total_changes64(g.conn().handle()); }
};

TEST_F(Progressive, AccountWriterRules) {
  ProgressiveWriteContext other = context;
  other.expected_platform = "twitter";
  EXPECT_EQ(write_account_record(other, AccountRecord{"linkedin", "a", "me", std::nullopt}),
            RecordStatus::invalid_record);
  EXPECT_EQ(write_account_record(context, AccountRecord{"linkedin", "", "me", std::nullopt}),
            RecordStatus::invalid_record);
  account("linkedin");
  EXPECT_EQ(g.query("SELECT account_id FROM artifact_blob WHERE id=?1", kArtifact), *context.account);
  EXPECT_EQ(write_account_record(context, AccountRecord{"linkedin", "x", "me", std::nullopt}),
            RecordStatus::invalid_record);  // the run has its account already
  ASSERT_EQ(record_archive_identity(context, IdentityRecord{"me", "handle", "Me"}), kContinue);
  // Another run naming another owner for the same account.
  ProgressiveWriteContext second;
  second.connection = &g.conn();
  second.artifact_id = kArtifact;
  EXPECT_EQ(write_account_record(second, AccountRecord{"linkedin", "linkedin-acct", "someone", std::nullopt}),
            RecordStatus::conflict);
}

TEST_F(Progressive, IdentityStrengthRulesAndConflicts) {
  struct Case {
    const char* platform;
    const char* external_id;
    const char* strength;
    RecordStatus status;
  };
  const Case cases[] = {
      {"linkedin", "p1", "stable", RecordStatus::invalid_record}, {"linkedin", "url:x", "scoped", RecordStatus::invalid_record},
      {"linkedin", "url:x", "handle", kContinue},                 {"linkedin", "p2", "scoped", kContinue},
      {"twitter", "user:1", "stable", kContinue},                 {"telegram", "1", "stable", RecordStatus::invalid_record},
      {"gmail", "a", "weak", RecordStatus::invalid_record},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(archive_identity_strength_allowed(c.platform, IdentityRecord{c.external_id, c.strength, std::nullopt}),
              c.status)
        << c.platform << " " << c.external_id << " " << c.strength;
  }
  EXPECT_EQ(record_archive_identity(context, IdentityRecord{"user:1", "stable", std::nullopt}),
            RecordStatus::out_of_order);
  account("twitter");
  ASSERT_EQ(record_archive_identity(context, IdentityRecord{"user:1", "stable", "Ann"}), kContinue);
  const auto before = changes();
  EXPECT_EQ(record_archive_identity(context, IdentityRecord{"user:1", "stable", "Ann"}), kContinue);
  EXPECT_EQ(changes(), before);
  // A new run meets the stored identity with another strength.
  ProgressiveWriteContext next = context;
  next.identities.clear();
  EXPECT_EQ(record_archive_identity(next, IdentityRecord{"user:1", "handle", "Ann"}), RecordStatus::conflict);
  EXPECT_TRUE(count_identity_graph_violations(g.conn()));
}

TEST_F(Progressive, IdentifiersAndAttributesShareTheRunsKeys) {
  account("twitter");
  ASSERT_EQ(record_archive_identity(context, IdentityRecord{"user:42", "stable", std::nullopt}), kContinue);
  ASSERT_EQ(record_archive_identity(context, IdentityRecord{"handle:bob", "handle", std::nullopt}), kContinue);
  EXPECT_EQ(record_archive_identifier(context, IdentifierRecord{5, "nobody", "email", "a@b.c", std::nullopt}),
            RecordStatus::unknown_identity);
  ASSERT_EQ(record_archive_identifier(context, IdentifierRecord{5, "user:42", "email", "ann@example.com", "mobile"}),
            kContinue);
  ASSERT_EQ(record_archive_attribute(context, AttributeRecord{6, "user:42", "headline", "Chef"}), kContinue);
  EXPECT_EQ(g.text("SELECT observation_key||'|'||label FROM identity_identifier"),
            std::string("v2:") + kArtifact + ":1|unknown");
  EXPECT_EQ(g.text("SELECT observation_key FROM identity_attribute_observation"), std::string("v2:") + kArtifact + ":2");
  EXPECT_EQ(context.changed_identifiers.size(), 1u);

  const std::pair<IdentifierRecord, RecordStatus> urls[] = {
      {{1, "user:42", "twitter_user_url", "https://x.com/i/user/42", std::nullopt}, kContinue},
      {{1, "user:42", "twitter_user_url", "https://twitter.com/i/user/42/", std::nullopt}, kContinue},
      {{1, "user:42", "twitter_user_url", "https://x.com/i/user/43", std::nullopt}, RecordStatus::invalid_record},
      {{1, "handle:bob", "twitter_user_url", "https://x.com/i/user/42", std::nullopt}, RecordStatus::invalid_record},
      {{1, "user:42", "linkedin_url", "https://www.linkedin.com/in/ann", std::nullopt}, RecordStatus::invalid_record},
      {{1, "user:42", "fax", "1", std::nullopt}, RecordStatus::invalid_record},
      {{1, "user:42", "email", std::string(513, 'a'), std::nullopt}, RecordStatus::invalid_record},
  };
  for (const auto& [record, status] : urls) EXPECT_EQ(record_archive_identifier(context, record), status) << record.value;
  EXPECT_EQ(record_archive_attribute(context, AttributeRecord{6, "user:42", "note", "x"}), RecordStatus::invalid_record);
  EXPECT_EQ(record_archive_attribute(context, AttributeRecord{6, "nobody", "headline", "x"}),
            RecordStatus::unknown_identity);
}

TEST_F(Progressive, RelationsKeepTheEarliestStart) {
  account("linkedin");
  for (const char* id : {"a", "b", "c", "d"})
    ASSERT_EQ(record_archive_identity(context, IdentityRecord{id, "scoped", std::nullopt}), kContinue);
  struct Case {
    const char* to;
    std::optional<std::int64_t> stored, next;
    std::optional<std::int64_t> result;
  };
  for (const Case& c : {Case{"b", std::nullopt, 100, 100}, Case{"c", 50, 100, 50}, Case{"d", 50, std::nullopt, 50}}) {
    ASSERT_EQ(record_archive_relation(context, RelationRecord{c.stored, "a", c.to, "connected"}), kContinue);
    ASSERT_EQ(record_archive_relation(context, RelationRecord{c.next, "a", c.to, "connected"}), kContinue);
    auto since = g.conn().query_row("SELECT since FROM identity_relation r JOIN source_identity i ON i.id=r.to_identity_id "
                                    "WHERE i.external_id=?1",
                                    c.to);
    ASSERT_TRUE(since);
    EXPECT_EQ(since->column_is_null(0) ? std::nullopt : std::optional<std::int64_t>(since->column_int64(0)), c.result)
        << c.to;
  }
  EXPECT_EQ(record_archive_relation(context, RelationRecord{1, "a", "b", "follows"}), RecordStatus::invalid_record);
  EXPECT_EQ(record_archive_relation(context, RelationRecord{1, "a", "a", "connected"}), RecordStatus::invalid_record);
  EXPECT_EQ(record_archive_relation(context, RelationRecord{1, "a", "zz", "connected"}), RecordStatus::unknown_identity);
}

TEST_F(Progressive, ReplayOverStoredFilesAndRowsWritesNothing) {
  account("linkedin");
  ASSERT_EQ(record_archive_identity(context, IdentityRecord{"a", "scoped", std::nullopt}), kContinue);
  const ArtifactFileRecord file{"Connections.csv", "connections"};
  const ArtifactRowRecord row{7, "Connections.csv", "connections", R"({"a":1})", "connection", "a", std::nullopt,
                              "text", 1};
  ASSERT_EQ(record_artifact_file(context, file), kContinue);
  ASSERT_EQ(record_artifact_row(context, row), kContinue);
  EXPECT_EQ(record_artifact_file(context, file), RecordStatus::storage_failed);
  EXPECT_EQ(record_artifact_row(context, row), RecordStatus::storage_failed);
  context.replay = true;
  const auto before = changes();
  EXPECT_EQ(record_artifact_file(context, file), kContinue);
  EXPECT_EQ(record_artifact_row(context, row), kContinue);
  EXPECT_EQ(changes(), before);
  ArtifactRowRecord negative = row;
  negative.row_number = -1;
  EXPECT_EQ(record_artifact_row(context, negative), RecordStatus::invalid_record);
}

TEST_F(Progressive, DirectSinkOrderDeclarationsAndSizes) {
  AcceptConversations conversations;
  DirectRecordSink sink(context, &conversations, 3);
  EXPECT_EQ(sink.emit_identity(IdentityRecord{"a", "scoped", std::nullopt}), RecordStatus::out_of_order);
  EXPECT_EQ(sink.emit_account(AccountRecord{"linkedin", "acct", "me", std::nullopt}), RecordStatus::already_stopped);

  DirectRecordSink fresh(context, &conversations, 3);
  ASSERT_EQ(fresh.emit_account(AccountRecord{"linkedin", "acct", "me", std::nullopt}), kContinue);
  struct Step {
    std::function<RecordStatus(DirectRecordSink&)> call;
    RecordStatus status;
    const char* what;
  };
  const Step steps[] = {
      {[](auto& s) { return s.emit_identity({"me", "scoped", "Me"}); }, kContinue, "owner"},
      {[](auto& s) { return s.emit_identity({"me", "scoped", "Me"}); }, kContinue, "same again"},
      {[](auto& s) { return s.emit_identity({std::string(1024, 'x'), "scoped", std::string(1024, 'l')}); }, kContinue,
       "1024-byte id and label"},
      {[](auto& s) { return s.emit_identity({"b", "scoped", std::nullopt}); }, kContinue, "third"},
      {[](auto& s) { return s.emit_identity({"me", "scoped", "Me"}); }, kContinue, "repeat at the limit"},
      {[](auto& s) { return s.emit_relation({1, "me", "b", "connected"}); }, kContinue, "relation"},
      {[](auto& s) { return s.emit_artifact_file({"a.csv", "rows"}); }, kContinue, "file"},
      {[](auto& s) { return s.emit_artifact_row({1, "a.csv", "rows", "{}", "row", "me", std::nullopt, std::nullopt, 1}); },
       kContinue, "row"},
      {[](auto& s) { return s.emit_chat({"c1", "dm", "dm", std::nullopt, {"me", "b"}}); }, kContinue, "chat"},
      {[](auto& s) { return s.emit_message({"m1", "text", "h", "me", {"b"}, 1, "hi"}); }, kContinue, "message"},
      {[](auto& s) { return s.emit_chat_end(); }, kContinue, "chat end"},
      {[](auto& s) { return s.emit_identity({"c", "scoped", std::nullopt}); }, RecordStatus::out_of_order,
       "identity after a chat"},
      {[](auto& s) { return s.emit_chat({"c2", "dm", "dm", std::nullopt, {}}); }, RecordStatus::already_stopped,
       "stopped"},
  };
  for (const Step& step : steps) EXPECT_EQ(step.call(fresh), step.status) << step.what;
  EXPECT_EQ(context.identities_written, 3u);
}

// Each case runs on a fresh buffered sink after the account and the
// identities "a" and "b"; the answer to the last record is compared.
TEST(BufferedSink, StatusTable) {
  struct Case {
    const char* what;
    std::function<RecordStatus(BufferedRecordSink&)> call;
    RecordStatus status;
  };
  const Case cases[] = {
      {"same identity, other label", [](auto& s) { return s.emit_identity({"a", "scoped", "other"}); },
       RecordStatus::conflict},
      {"identity over the limit", [](auto& s) { return s.emit_identity({"c", "scoped", std::nullopt}); },
       RecordStatus::limit_reached},
      {"empty external id", [](auto& s) { return s.emit_identity({"", "scoped", std::nullopt}); },
       RecordStatus::invalid_record},
      {"label of 1025 bytes", [](auto& s) { return s.emit_identity({"a", "scoped", std::string(1025, 'l')}); },
       RecordStatus::invalid_record},
      {"unknown strength", [](auto& s) { return s.emit_identity({"a", "weak", std::nullopt}); },
       RecordStatus::invalid_record},
      {"relation to an undeclared identity, empty kind", [](auto& s) { return s.emit_relation({1, "a", "z", ""}); },
       RecordStatus::unknown_identity},
      {"texts of exactly 4 MiB",
       [](auto& s) { return s.emit_attribute({1, "a", "headline", std::string(kMaxRecordBytes - 9, 'v')}); },
       kContinue},
      {"texts of 4 MiB and one byte",
       [](auto& s) { return s.emit_attribute({1, "a", "headline", std::string(kMaxRecordBytes - 8, 'v')}); },
       RecordStatus::invalid_record},
      {"chat without the owner declared", [](auto& s) { return s.emit_chat({"c", "dm", "dm", std::nullopt, {"a"}}); },
       RecordStatus::owner_identity_missing},
      {"message without a chat", [](auto& s) { return s.emit_message({"m", "t", "h", std::nullopt, {}, 1, "x"}); },
       RecordStatus::out_of_order},
      {"row of an undeclared file",
       [](auto& s) { return s.emit_artifact_row({1, "f", "k", "{}", "r", std::nullopt, std::nullopt, std::nullopt, 1}); },
       RecordStatus::invalid_record},
      {"file kind with capitals", [](auto& s) { return s.emit_artifact_file({"f", "Rows"}); },
       RecordStatus::invalid_record},
      {"4097th file",
       [](auto& s) {
         for (int i = 0; i < 4096; ++i)
           if (s.emit_artifact_file({"f" + std::to_string(i), "k"}) != kContinue) return RecordStatus::conflict;
         return s.emit_artifact_file({"one-more", "k"});
       },
       RecordStatus::too_many_files},
  };
  for (const Case& c : cases) {
    BufferedRecordSink sink([](const std::vector<BufferedRecord>&) -> StoreStatus { return {}; }, 1'000'000, {}, 2);
    ASSERT_EQ(sink.emit_account({"linkedin", "acct", "owner", std::nullopt}), kContinue);
    ASSERT_EQ(sink.emit_identity({"a", "scoped", std::nullopt}), kContinue);
    ASSERT_EQ(sink.emit_identity({"b", "scoped", std::nullopt}), kContinue);
    EXPECT_EQ(c.call(sink), c.status) << c.what;
  }
}

TEST(BufferedSink, QuarterMillionIdentitiesThenTheLimit) {
  std::size_t flushed = 0;
  BufferedRecordSink sink(
      [&](const std::vector<BufferedRecord>& batch) -> StoreStatus {
        flushed += batch.size();
        return {};
      },
      512, {});
  ASSERT_EQ(sink.emit_account({"twitter", "acct", "owner", std::nullopt}), kContinue);
  for (std::size_t i = 0; i < kArchiveIdentityLimit; ++i) {
    ASSERT_EQ(sink.emit_identity({std::to_string(i), "stable", std::nullopt}), kContinue) << i;
  }
  EXPECT_EQ(sink.emit_identity({"0", "stable", std::nullopt}), kContinue);
  EXPECT_EQ(sink.emit_identity({"one-more", "stable", std::nullopt}), RecordStatus::limit_reached);
  ASSERT_TRUE(sink.flush());
  EXPECT_EQ(flushed, kArchiveIdentityLimit + 1);
}

TEST(BufferedSink, FlushTriggersAndFailures) {
  std::vector<std::size_t> batches;
  bool refuse = false;
  BufferedRecordSink sink(
      [&](const std::vector<BufferedRecord>& batch) -> StoreStatus {
        if (refuse) return fail(StoreErrorKind::database_error);
        batches.push_back(batch.size());
        return {};
      },
      3, {});
  ASSERT_EQ(sink.emit_account({"linkedin", "acct", "owner", std::nullopt}), kContinue);
  ASSERT_EQ(sink.emit_identity({"a", "scoped", std::nullopt}), kContinue);
  ASSERT_EQ(sink.emit_identity({"b", "scoped", std::nullopt}), kContinue);
  EXPECT_TRUE(batches.empty());
  ASSERT_EQ(sink.emit_identity({"c", "scoped", std::nullopt}), kContinue);  // three buffered: flush first
  EXPECT_EQ(batches, std::vector<std::size_t>{3});
  // One record of (nearly) 4 MiB weight: the next push flushes first.
  ASSERT_EQ(sink.emit_attribute({1, "a", "headline", std::string(kMaxRecordBytes - 224 - 9, 'v')}), kContinue);
  EXPECT_EQ(batches, (std::vector<std::size_t>{3, 1}));  // the identity "c" went before the big one
  EXPECT_EQ(sink.buffered_bytes(), kMaxRecordBytes);
  ASSERT_EQ(sink.emit_attribute({1, "a", "headline", "x"}), kContinue);
  EXPECT_EQ(batches, (std::vector<std::size_t>{3, 1, 1}));
  refuse = true;
  ASSERT_EQ(sink.emit_attribute({1, "a", "headline", "y"}), kContinue);
  ASSERT_EQ(sink.emit_attribute({1, "a", "headline", "z"}), kContinue);
  EXPECT_EQ(sink.emit_attribute({1, "a", "headline", "w"}), RecordStatus::storage_failed);
  ASSERT_TRUE(sink.flush_error());
  EXPECT_EQ(sink.flush_error()->kind, StoreErrorKind::database_error);
  EXPECT_EQ(sink.emit_attribute({1, "a", "headline", "v"}), RecordStatus::already_stopped);

  auto stop = std::make_shared<std::atomic<bool>>(false);
  BufferedRecordSink stoppable([](const std::vector<BufferedRecord>&) -> StoreStatus { return {}; }, 3, {stop});
  stop->store(true);
  EXPECT_EQ(stoppable.emit_account({"linkedin", "acct", "owner", std::nullopt}), RecordStatus::cancelled);
}

TEST_F(Progressive, BufferedBatchesWriteThroughTheWritersAndReplayWritesNothing) {
  auto run_once = [&](ProgressiveWriteContext& run) {
    BufferedRecordSink sink([&](const std::vector<BufferedRecord>& batch) {
      return write_buffered_batch(run, batch, nullptr);
    }, 2, {});
    EXPECT_EQ(sink.emit_account({"linkedin", "acct", "me", std::nullopt}), kContinue);
    EXPECT_EQ(sink.emit_identity({"me", "scoped", "Me"}), kContinue);
    EXPECT_EQ(sink.emit_identity({"p", "scoped", "Pat"}), kContinue);
    EXPECT_EQ(sink.emit_identifier({1, "p", "email", "pat@example.com", std::nullopt}), kContinue);
    EXPECT_EQ(sink.emit_attribute({1, "p", "headline", "Chef"}), kContinue);
    EXPECT_EQ(sink.emit_relation({1, "me", "p", "connected"}), kContinue);
    EXPECT_EQ(sink.emit_artifact_file({"c.csv", "connections"}), kContinue);
    EXPECT_EQ(sink.emit_artifact_row({1, "c.csv", "connections", "{}", "connection", "p", std::nullopt, std::nullopt, 1}),
              kContinue);
    EXPECT_TRUE(sink.flush());
  };
  run_once(context);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM source_identity"), 2);
  EXPECT_EQ(g.query("SELECT is_owner FROM source_identity WHERE external_id='me'"), 1);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM identity_relation"), 1);
  EXPECT_TRUE(count_identity_graph_violations(g.conn()));

  const auto bump_before = changes();
  ASSERT_TRUE(bump_covered_source_change_seq(g.conn()));
  const auto per_bump = changes() - bump_before;
  const auto before = changes();
  const auto seq = g.query("SELECT seq FROM source_change_state");
  ProgressiveWriteContext again;
  again.connection = &g.conn();
  again.artifact_id = kArtifact;
  again.recorded_at = 50;
  again.replay = true;
  run_once(again);
  // Only the change sequence moved (once per batch).
  EXPECT_EQ(changes() - before, per_bump * (g.query("SELECT seq FROM source_change_state") - seq));
}

TEST_F(Progressive, BufferedBatchesCountCommittedRecordsOnTheAttempt) {
  g.exec("INSERT INTO artifact_import_attempt(id,artifact_id,selected_at,state,duplicate) VALUES('t1',?1,1,'captured',0)",
         kArtifact);
  context.attempt_id = "t1";
  context.committed_records = 1;
  std::vector<std::int64_t> seen;
  BufferedRecordSink sink(
      [&](const std::vector<BufferedRecord>& batch) -> StoreStatus {
        auto s = write_buffered_batch(context, batch, nullptr);
        seen.push_back(g.query("SELECT committed_records FROM artifact_import_attempt WHERE id='t1'"));
        return s;
      },
      2, {});
  ASSERT_EQ(sink.emit_account({"linkedin", "acct", "me", std::nullopt}), kContinue);
  ASSERT_EQ(sink.emit_identity({"me", "scoped", "Me"}), kContinue);
  ASSERT_EQ(sink.emit_identity({"p", "scoped", "Pat"}), kContinue);
  ASSERT_TRUE(sink.flush());
  EXPECT_EQ(seen, (std::vector<std::int64_t>{3, 4}));
  EXPECT_EQ(context.committed_records, 4u);
  EXPECT_EQ(g.text("SELECT state FROM artifact_import_attempt WHERE id='t1'"), "partial");
  // A batch that fails leaves the count where the last commit put it.
  context.committed_records = std::numeric_limits<std::int64_t>::max();
  ASSERT_EQ(sink.emit_identity({"q", "scoped", "Quinn"}), kContinue);
  auto overflow = sink.flush();
  ASSERT_FALSE(overflow);
  EXPECT_EQ(context.committed_records, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM source_identity WHERE external_id='q'"), 0);
}

TEST(ValidatingSink, ProgressEvery256Records) {
  velk::testing::TempDir dir;
  Store store = test::make_current_workspace(dir);
  auto conn = store.connection();
  ASSERT_TRUE(conn);
  std::vector<std::uint64_t> reports;
  ValidatingRecordSink sink(**conn, {}, [&](std::uint64_t n) -> StoreStatus {
    reports.push_back(n);
    return {};
  });
  ASSERT_EQ(sink.emit_account({"twitter", "acct", "owner", std::nullopt}), kContinue);
  for (int i = 0; i < 255; ++i) ASSERT_EQ(sink.emit_identity({std::to_string(i), "stable", std::nullopt}), kContinue);
  EXPECT_TRUE(reports.empty());
  ASSERT_EQ(sink.emit_identity({"255", "stable", std::nullopt}), kContinue);
  EXPECT_EQ(reports, std::vector<std::uint64_t>{256});
  EXPECT_EQ(sink.emit_relation({1, "0", "1", "connected"}), RecordStatus::invalid_record);  // not on X

  ValidatingRecordSink refusing(**conn, {}, [](std::uint64_t) -> StoreStatus { return fail(StoreErrorKind::cancelled); });
  ASSERT_EQ(refusing.emit_account({"twitter", "acct", "owner", std::nullopt}), kContinue);
  RecordStatus last = kContinue;
  for (int i = 0; i < 256 && is_continue(last); ++i) last = refusing.emit_identity({std::to_string(i), "stable", std::nullopt});
  EXPECT_EQ(last, RecordStatus::storage_failed);
  ASSERT_TRUE(refusing.report_error());
  EXPECT_EQ(refusing.report_error()->kind, StoreErrorKind::cancelled);
}

TEST(FormatCharacters, CountsInvisibleAndDirectionCharacters) {
  EXPECT_EQ(count_format_characters("plain"), 0u);
  EXPECT_EQ(count_format_characters("a\u200Bb\u202Ec\u2066d\u2069"), 4u);
  EXPECT_EQ(count_format_characters("\uFEFFstart"), 0u);
  EXPECT_EQ(count_format_characters("mid\uFEFFdle"), 1u);
}

}  // namespace
}  // namespace velk::graph
