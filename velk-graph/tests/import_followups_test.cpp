#include "velk-graph/src/ingest/progressive/import_followups.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "velk-graph/src/ingest/progressive/record_sinks.h"
#include "velk-graph/src/storage/store_writer.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

class Followups : public ::testing::Test {
 protected:
  test::PersonGraph g;

  // A message by `author` in a chat of the Telegram account, with one
  // current revision; answers the revision id.
  std::int64_t message(std::int64_t author, const std::string& external_id) {
    const std::int64_t account = g.telegram();
    g.exec("INSERT OR IGNORE INTO artifact_blob(id,content_hash,byte_size,state,created_at) VALUES('a','h',0,'ready',1)");
    g.exec("INSERT OR IGNORE INTO chat(public_id,account_id,external_id,kind) VALUES('c',?1,'c','personal_chat')",
           account);
    g.exec("INSERT INTO message(account_id,chat_id,external_id,message_type,author_identity_id) "
           "SELECT ?1, id, ?2, 'text', ?3 FROM chat WHERE public_id='c'",
           account, external_id, author);
    const std::int64_t m = g.conn().last_insert_rowid();
    g.exec("INSERT INTO message_revision(message_id,revision_no,content_hash,artifact_id,is_current,evidence_status) "
           "VALUES(?1,1,?2,'a',1,'complete')",
           m, external_id);
    const std::int64_t r = g.conn().last_insert_rowid();
    g.exec("UPDATE message SET current_revision_id=?1 WHERE id=?2", r, m);
    return r;
  }
  void snapshot(std::int64_t person) {
    g.exec("INSERT INTO profile_snapshot(id,person_id,version,model_id,task_id,task_version,state,is_current,created_at) "
           "VALUES('s'||?1,?1,1,'m','t','1','complete',1,1)",
           person);
  }
};

TEST_F(Followups, ProfileRecomputeAfterImport) {
  EXPECT_EQ(*max_message_revision_id(g.conn()), 0);
  const std::int64_t ann = g.contact("100");
  const std::int64_t bob = g.contact("200");
  const std::int64_t owner = g.person("owner");
  const std::int64_t ann_identity = g.query("SELECT id FROM source_identity WHERE person_id=?1", ann);
  const std::int64_t bob_identity = g.query("SELECT id FROM source_identity WHERE person_id=?1", bob);
  const std::int64_t owner_identity = g.identity(owner, g.telegram(), "1", std::nullopt, true);
  message(ann_identity, "m0");
  const std::int64_t noted = *max_message_revision_id(g.conn());
  message(ann_identity, "m1");
  message(bob_identity, "m2");
  message(owner_identity, "m3");
  // No profile was ever built: nothing requested.
  EXPECT_EQ(*request_profile_recompute_after_import(g.conn(), noted, 10), 0);
  snapshot(ann);
  snapshot(owner);
  EXPECT_EQ(*request_profile_recompute_after_import(g.conn(), noted, 10), 1);
  EXPECT_EQ(g.text("SELECT group_concat(person_id||':'||reason||':'||state||':'||updated_at) FROM profile_recompute_request"),
            std::to_string(ann) + ":synchronized_messages:pending:10");
  // Pending stays as it is; running goes back to pending.
  EXPECT_EQ(*request_profile_recompute_after_import(g.conn(), noted, 20), 0);
  g.exec("UPDATE profile_recompute_request SET state='running', reason='identity_changed'");
  EXPECT_EQ(*request_profile_recompute_after_import(g.conn(), noted, 30), 1);
  EXPECT_EQ(g.text("SELECT reason||':'||state||':'||enqueued_at||':'||updated_at FROM profile_recompute_request"),
            "synchronized_messages:pending:10:30");

  auto evidence = count_current_revision_evidence(g.store());
  ASSERT_TRUE(evidence);
  EXPECT_EQ(*evidence, (RevisionEvidenceCounts{4, 0}));
  EXPECT_EQ(*count_account_identities(g.store(), g.telegram()), 3u);
}

TEST(ImportFollowups, WarningsBusyAndSeeks) {
  EXPECT_EQ(import_warnings(true, true, true),
            (std::vector<std::string>{"unknown_fields_preserved_in_artifact", "unknown_chat_types_observed",
                                      "address_book_rows_without_phone_skipped"}));
  EXPECT_TRUE(import_warnings(false, false).empty());
  EXPECT_EQ(import_warnings(false, true), std::vector<std::string>{"unknown_chat_types_observed"});

  EXPECT_TRUE(is_plain_database_busy(StoreError::from_engine(SQLITE_BUSY, "locked")));
  EXPECT_FALSE(is_plain_database_busy(StoreError::from_engine(517, "snapshot")));
  EXPECT_FALSE(is_plain_database_busy(StoreError::from_engine(SQLITE_BUSY_TIMEOUT, "timeout")));
  EXPECT_FALSE(is_plain_database_busy(StoreError::make(StoreErrorKind::busy)));

  struct Case {
    std::uint64_t length, position;
    SeekFrom from;
    std::int64_t offset;
    std::optional<std::uint64_t> result;
  };
  const Case cases[] = {
      {10, 3, SeekFrom::start, 10, 10},   {10, 3, SeekFrom::start, 11, std::nullopt},
      {10, 3, SeekFrom::end, -1, 9},      {0, 0, SeekFrom::end, -1, std::nullopt},
      {10, 3, SeekFrom::current, -3, 0},  {10, 3, SeekFrom::current, -4, std::nullopt},
      {10, 3, SeekFrom::current, INT64_MAX, std::nullopt}, {10, 3, SeekFrom::current, INT64_MIN, std::nullopt},
      {UINT64_MAX, UINT64_MAX, SeekFrom::current, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    ArtifactReaderPosition reader{c.length, c.position};
    auto r = seek_artifact_reader(reader, c.from, c.offset);
    if (c.result) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, *c.result);
      EXPECT_EQ(reader.position, *c.result);
    } else {
      ASSERT_FALSE(r) << c.offset;
      EXPECT_EQ(r.error().kind, StoreErrorKind::io_error);
      EXPECT_NE(r.error().describe().find("invalid artifact seek"), std::string::npos);
      EXPECT_EQ(reader.position, c.position);
    }
  }
}

TEST(ImportFollowups, ProbeKeysAndFingerprints) {
  const std::string bytes = R"({"chats": [])";
  const std::span<const std::uint8_t> span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  EXPECT_TRUE(contains_quoted_key(span, "chats").found);
  EXPECT_EQ(contains_quoted_key(span, "chats").position, 1u);
  EXPECT_FALSE(contains_quoted_key(span, "chat").found);
  EXPECT_FALSE(contains_quoted_key(span.first(3), "chats").found);

  const auto empty = telegram_probe_schema_fingerprint({}, {});
  EXPECT_EQ(empty.size(), 16u);
  EXPECT_EQ(empty, telegram_probe_schema_fingerprint({}, {}));
  EXPECT_NE(telegram_probe_schema_fingerprint({"chats"}, {}), telegram_probe_schema_fingerprint({}, {"chats"}));
}

TEST_F(Followups, JobDeletionIsBoundedByTheWriter) {
  g.exec("INSERT INTO source_import_job(id,queue_order,source,format,grant_kind,selected_path,canonical_path,byte_len,"
         "device,inode,changed_secs,changed_nanos,state,created_at) "
         "VALUES('job',0,'telegram','json','file',x'2f61',x'2f61',1,1,1,1,1,'confirmed',1)");
  ASSERT_TRUE(delete_source_import_job(g.store(), "unknown"));
  {
    auto held = lock_store_writer(g.store());
    ASSERT_TRUE(held);
    auto refused = delete_source_import_job(g.store(), "job");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, StoreErrorKind::busy);
  }
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM source_import_job"), 1);
  ASSERT_TRUE(delete_source_import_job(g.store(), "job"));
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM source_import_job"), 0);
}

TEST_F(Followups, FinishingTheDirectSink) {
  g.exec("INSERT INTO artifact_blob(id,content_hash,byte_size,state,created_at) VALUES('art','h2',0,'ready',1)");
  auto context_for = [&] {
    ProgressiveWriteContext c;
    c.connection = &g.conn();
    c.artifact_id = "art";
    return c;
  };
  struct Conversations final : ConversationRecordWriter {
    RecordStatus write_chat(ProgressiveWriteContext& c, const ChatRecord&) override {
      ++c.chats_written;
      return RecordStatus::continue_;
    }
    RecordStatus write_message(ProgressiveWriteContext& c, const MessageRecord&) override {
      ++c.messages_written;
      return RecordStatus::continue_;
    }
    RecordStatus write_chat_end(ProgressiveWriteContext&) override { return RecordStatus::continue_; }
  } conversations;
  {
    auto c = context_for();
    DirectRecordSink sink(c, &conversations);
    EXPECT_EQ(sink.finish().error(), RecordStatus::out_of_order);
    EXPECT_EQ(sink.finish().error(), RecordStatus::already_stopped);
  }
  {
    auto c = context_for();
    DirectRecordSink sink(c, &conversations);
    ASSERT_EQ(sink.emit_account({"linkedin", "acct", "me", std::nullopt}), RecordStatus::continue_);
    EXPECT_EQ(sink.finish().error(), RecordStatus::owner_identity_missing);
  }
  auto c = context_for();
  DirectRecordSink sink(c, &conversations);
  ASSERT_EQ(sink.emit_account({"linkedin", "acct", "me", std::nullopt}), RecordStatus::continue_);
  ASSERT_EQ(sink.emit_identity({"me", "scoped", std::nullopt}), RecordStatus::continue_);
  ASSERT_EQ(sink.emit_identifier({1, "me", "email", "me@example.com", std::nullopt}), RecordStatus::continue_);
  ASSERT_EQ(sink.emit_chat({"c", "dm", "dm", "\u202Eevil", {"me"}}), RecordStatus::continue_);
  ASSERT_EQ(sink.emit_message({"m", "text", "h", "me", {}, 1, "hi"}), RecordStatus::continue_);
  EXPECT_EQ(sink.finish_status(), RecordStatus::chat_left_open);
  ASSERT_EQ(sink.emit_chat_end(), RecordStatus::continue_);
  auto result = sink.finish();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->identities_written, 1);
  EXPECT_EQ(result->chats_written, 1);
  EXPECT_EQ(result->messages_written, 1);
  EXPECT_EQ(result->changed_identifiers.size(), 1u);
  EXPECT_EQ(result->format_characters, 1u);
  EXPECT_EQ(sink.emit_chat({"c2", "dm", "dm", std::nullopt, {}}), RecordStatus::out_of_order);
}

}  // namespace
}  // namespace velk::graph
