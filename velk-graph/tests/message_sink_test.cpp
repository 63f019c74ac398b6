#include <gtest/gtest.h>

#include "velk-graph/src/ingest/import_sink/call_metadata.h"
#include "velk-graph/src/ingest/import_sink/message_search_index.h"
#include "velk-graph/src/ingest/import_sink/message_sink.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph::import_sink {
namespace {

constexpr const char* kArtifactA = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a01";
constexpr const char* kArtifactB = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a02";
constexpr const char* kArtifactC = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a03";

// One Telegram account with a group chat and a direct chat, inside an open
// write transaction.
struct SinkFixture {
  test::PersonGraph g;
  std::int64_t account = 0;
  ChatRef group;
  ChatRef direct;
  IdentityCache cache;
  std::vector<std::int64_t> pending;
  SinkStats stats;

  SinkFixture() {
    for (const char* id : {kArtifactA, kArtifactB, kArtifactC}) {
      g.exec("INSERT INTO artifact_blob(id,byte_size,state,created_at) VALUES(?1,0,'capturing',1)", id);
    }
    auto owner = ensure_owner_source_account(g.conn(), "telegram", "me-1", "Me");
    EXPECT_TRUE(owner);
    account = owner.value_or(0);
    group = make_chat("g-1", "group", true);
    direct = make_chat("d-1", "dm", false);
    g.exec("BEGIN IMMEDIATE");
  }

  ChatRef make_chat(const char* external_id, const char* kind, bool tracked) {
    g.exec("INSERT INTO chat(public_id,account_id,external_id,kind,container_kind) VALUES(?1,?2,?1,'x',?3)",
           external_id, account, kind);
    return ChatRef{external_id, g.query("SELECT id FROM chat WHERE external_id=?1", external_id), tracked};
  }

  SinkOutcome sink(const ImportedMessage& m, const char* artifact, bool live, const ChatRef* chat = nullptr) {
    auto r = sink_message(g.conn(), account, chat ? *chat : group, m, artifact, live, &stats, cache, pending);
    EXPECT_TRUE(r) << r.error().describe();
    return r.value_or(SinkOutcome{SameTimeline{}});
  }
  void flush(const char* artifact) {
    auto s = record_message_observations(g.conn(), artifact, pending);
    ASSERT_TRUE(s) << s.error().describe();
  }
  std::int64_t revisions() { return g.query("SELECT COUNT(*) FROM message_revision"); }
};

ImportedMessage text_message(std::string id, std::string hash, std::string text) {
  ImportedMessage m;
  m.external_id = std::move(id);
  m.message_type = "message";
  m.content_hash = std::move(hash);
  m.content_text = text;
  m.search_text = text;
  m.occurred_at = 100;
  m.author = MessageAuthorRef{"u-ann", "Ann"};
  return m;
}

TEST(MessageSink, RepeatWritesNothingAndNewArtifactBumpsTheAnalysisMark) {
  SinkFixture f;
  auto m = text_message("1", "h1", "hello");
  auto first = f.sink(m, kArtifactA, false);
  ASSERT_TRUE(std::holds_alternative<Inserted>(first));
  EXPECT_TRUE(std::get<Inserted>(first).is_plain_message);
  f.flush(kArtifactA);
  const std::int64_t id = std::get<Inserted>(first).message_id;
  EXPECT_EQ(f.g.query("SELECT current_revision_id = (SELECT id FROM message_revision WHERE is_current=1) FROM message"),
            1);
  EXPECT_EQ(f.g.query("SELECT COUNT(*) FROM message_search_fts_map"), 1);
  // The analysis queue has already read this message once.
  f.g.exec("INSERT INTO intelligence_analysis_dirty(kind,entity_key,version,cursor_id,changed_at) "
           "VALUES('message',?1,3,7,1) ON CONFLICT(kind,entity_key) DO UPDATE SET version=3,cursor_id=7",
           std::to_string(id));
  const std::int64_t version = 3;
  ASSERT_EQ(f.g.query("SELECT version*10+cursor_id FROM intelligence_analysis_dirty WHERE kind='message' AND entity_key=?1", std::to_string(id)), 37);

  // Same archive again: nothing new, no bump.
  EXPECT_TRUE(std::holds_alternative<SameTimeline>(f.sink(m, kArtifactA, false)));
  EXPECT_EQ(f.revisions(), 1);
  EXPECT_EQ(f.g.query("SELECT version*10+cursor_id FROM intelligence_analysis_dirty WHERE kind='message' AND entity_key=?1",
                      std::to_string(id)),
            37);

  // A new artifact's first sighting: observation and a bumped mark.
  EXPECT_TRUE(std::holds_alternative<SameTimeline>(f.sink(m, kArtifactB, false)));
  EXPECT_EQ(f.g.query("SELECT COUNT(*) FROM message_artifact_observation WHERE message_id=?1", id), 2);
  EXPECT_EQ(f.g.query("SELECT version FROM intelligence_analysis_dirty WHERE kind='message' AND entity_key=?1",
                      std::to_string(id)),
            version + 1);
  EXPECT_EQ(f.g.query("SELECT cursor_id FROM intelligence_analysis_dirty WHERE kind='message' AND entity_key=?1",
                      std::to_string(id)),
            0);
  EXPECT_EQ(f.revisions(), 1);
}

TEST(MessageSink, TwinsAcrossSourceFamilies) {
  struct Case {
    const char* name;
    const char* live_payload;
    const char* archive_payload;
    const char* type;
    bool twins;
  };
  const Case cases[] = {
      {"plain text", "{}", "{}", "message", true},
      {"live photo vs archive without media", R"({"media_type":"photo"})", "{}", "media", false},
      {"unknown live media vs archive without media", R"({"media_type":"sticker_x"})", "{}", "media", true},
      {"photo both sides", R"({"media_type":"photo"})", R"({"photo":"a.jpg"})", "media", true},
      {"call vs no call", R"({"action":"phone_call"})", R"({"action":"other"})", "service", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SinkFixture f;
    auto live = text_message("7", "live-hash", "hi");
    live.message_type = c.type;
    live.payload_metadata_json = c.live_payload;
    auto archive = live;
    archive.content_hash = "archive-hash";
    archive.payload_metadata_json = c.archive_payload;
    f.sink(live, kArtifactA, true);
    f.sink(archive, kArtifactB, false);
    if (c.twins) {
      EXPECT_EQ(f.revisions(), 1);
      EXPECT_EQ(f.g.text("SELECT cross_source_hash FROM message_revision"), "archive-hash");
      // A third delivery with either hash changes nothing.
      f.sink(archive, kArtifactC, false);
      f.sink(live, kArtifactC, true);
      EXPECT_EQ(f.revisions(), 1);
      EXPECT_EQ(f.g.text("SELECT content_hash FROM message_revision WHERE is_current=1"), "live-hash");
    } else {
      EXPECT_EQ(f.revisions(), 2);
      EXPECT_EQ(f.g.text("SELECT content_hash FROM message_revision WHERE is_current=1"), "archive-hash");
    }
  }
}

TEST(MessageSink, OlderArchiveCopyOfAnEditedMessageStaysBehind) {
  SinkFixture f;
  auto edited = text_message("9", "edited", "new text");
  edited.edited_at = 200;
  f.sink(edited, kArtifactA, true);
  auto older = text_message("9", "older", "old text");
  EXPECT_TRUE(std::holds_alternative<SameTimeline>(f.sink(older, kArtifactB, false)));
  EXPECT_EQ(f.g.text("SELECT content_hash FROM message_revision WHERE is_current=1"), "edited");
  EXPECT_EQ(f.g.text("SELECT content_text||'|'||revision_no FROM message_revision WHERE is_current=0"), "old text|2");
  EXPECT_EQ(f.g.query("SELECT COUNT(*) FROM message_search_fts_map"), 2);
  f.sink(older, kArtifactB, false);
  EXPECT_EQ(f.revisions(), 2);
}

TEST(MessageSink, TimelineOutcomes) {
  SinkFixture f;
  f.sink(text_message("1", "a", "x"), kArtifactA, false);
  auto new_author = text_message("1", "b", "x");
  new_author.author = MessageAuthorRef{"u-bob", "Bob"};
  EXPECT_TRUE(std::holds_alternative<TimelineChanged>(f.sink(new_author, kArtifactA, false)));
  auto new_time = new_author;
  new_time.content_hash = "c";
  new_time.occurred_at = 101;
  EXPECT_TRUE(std::holds_alternative<TimelineChanged>(f.sink(new_time, kArtifactA, false)));
  auto new_text = new_time;
  new_text.content_hash = "d";
  new_text.content_text = new_text.search_text = "edited";
  EXPECT_TRUE(std::holds_alternative<SameTimeline>(f.sink(new_text, kArtifactA, false)));
  EXPECT_EQ(f.revisions(), 4);
  EXPECT_EQ(f.g.query("SELECT COUNT(*) FROM message_revision WHERE is_current=1"), 1);
  EXPECT_EQ(f.g.text("SELECT r.content_text FROM message m JOIN message_revision r ON r.id=m.current_revision_id"),
            "edited");
  // Back to an earlier copy: the stored revision becomes current again.
  EXPECT_TRUE(std::holds_alternative<TimelineChanged>(f.sink(text_message("1", "a", "x"), kArtifactA, false)));
  EXPECT_EQ(f.revisions(), 4);
  EXPECT_EQ(f.g.text("SELECT r.content_hash FROM message m JOIN message_revision r ON r.id=m.current_revision_id"),
            "a");
  EXPECT_EQ(f.g.query("SELECT COUNT(*) FROM message_search_fts_map"), 4);
}

TEST(MessageSink, ScopedLabelIdsFollowTheChat) {
  EXPECT_EQ(scoped_label_external_id("g-1", "  Ann "), scoped_label_external_id("g-1", "ann"));
  EXPECT_EQ(scoped_label_external_id("g-1", "\u00a0\u00c9VA\u2003"), scoped_label_external_id("g-1", "\u00e9va"));
  EXPECT_NE(scoped_label_external_id("g-1", "ann"), scoped_label_external_id("g-2", "ann"));
  const auto id = scoped_label_external_id("g-1", "ann");
  EXPECT_TRUE(id.starts_with("scoped:"));
  EXPECT_EQ(id.size(), 7u + 24u);

  SinkFixture f;
  auto m = text_message("1", "h", "hi");
  m.relations = {MessageRelation{"mention", std::nullopt, "  Carol ", std::nullopt, std::nullopt},
                 MessageRelation{"mention", std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
  f.sink(m, kArtifactA, false);
  EXPECT_EQ(f.g.query("SELECT COUNT(*) FROM source_identity WHERE external_id=?1",
                      scoped_label_external_id("g-1", "carol")),
            1);
  EXPECT_EQ(f.g.text("SELECT payload_metadata_json FROM message_revision"),
            R"({"relations":[{"kind":"mention","targetExternalId":")" + scoped_label_external_id("g-1", "carol") +
                R"(","targetLabel":"  Carol "},{"kind":"mention"}]})");
}

TEST(MessageSink, ReplyTargetsTheRepliedAuthor) {
  SinkFixture f;
  f.sink(text_message("1", "h1", "question"), kArtifactA, false);
  auto reply = text_message("2", "h2", "answer");
  reply.author = MessageAuthorRef{"u-bob", "Bob"};
  reply.relations = {MessageRelation{"reply_to", "stale", std::nullopt, "1", std::nullopt}};
  f.sink(reply, kArtifactA, false);
  EXPECT_EQ(f.g.text("SELECT payload_metadata_json FROM message_revision WHERE content_hash='h2'"),
            R"({"relations":[{"kind":"reply_to","targetExternalId":"u-ann","targetLabel":"Ann","targetMessageExternalId":"1"}]})");
  EXPECT_EQ(f.stats.touched_identities.size(), 2u);
}

TEST(MessageSink, FirstOwnerMessageInAGroupMarksParticipation) {
  SinkFixture f;
  auto mine = text_message("1", "h1", "hi all");
  mine.author = MessageAuthorRef{"me-1", "Me"};
  f.sink(mine, kArtifactA, false);
  EXPECT_EQ(f.g.query("SELECT COUNT(*) FROM context_memory_participation_dirty WHERE chat_id=?1", f.group.chat_id),
            1);
  const auto priority = f.g.query("SELECT priority_revision FROM context_memory_projection_state WHERE id='default'");
  auto second = text_message("2", "h2", "again");
  second.author = mine.author;
  f.sink(second, kArtifactA, false);
  EXPECT_EQ(f.g.query("SELECT priority_revision FROM context_memory_projection_state WHERE id='default'"), priority);
  // A direct chat is not tracked at all.
  f.sink(mine, kArtifactA, false, &f.direct);
  EXPECT_EQ(f.g.query("SELECT COUNT(*) FROM context_memory_participation_dirty"), 1);
}

TEST(MessageSink, ReactionsAreMergedOnce) {
  SinkFixture f;
  auto m = text_message("1", "h", "hi");
  m.relations = {MessageRelation{"reaction", "u-bob", "Bob", std::nullopt, "custom:123"}};
  f.sink(m, kArtifactA, false);
  auto again = m;
  again.relations = {MessageRelation{"reaction", "u-bob", "Bob", std::nullopt, std::nullopt},
                     MessageRelation{"reaction", "u-bob", "Bob", std::nullopt, "custom:123"},
                     MessageRelation{"reaction", "u-cat", "Cat", std::nullopt, "+1"}};
  const auto changed = f.stats.changed_messages;
  f.sink(again, kArtifactA, false);
  f.sink(again, kArtifactA, false);
  EXPECT_EQ(f.g.query("SELECT json_array_length(payload_metadata_json,'$.relations') FROM message_revision"), 2);
  EXPECT_EQ(f.stats.changed_messages, changed + 1);
  EXPECT_EQ(f.revisions(), 1);
}

TEST(MessageSink, RefusesToRunOutsideATransaction) {
  SinkFixture f;
  f.g.exec("COMMIT");
  auto r = sink_message(f.g.conn(), f.account, f.group, text_message("1", "h", "x"), kArtifactA, false, nullptr,
                        f.cache, f.pending);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, StoreErrorKind::internal_error);
}

TEST(MessageSink, PayloadThatIsNotAnObjectIsASchemaError) {
  SinkFixture f;
  auto m = text_message("1", "h", "x");
  m.relations = {MessageRelation{"mention", "u-bob", std::nullopt, std::nullopt, std::nullopt}};
  m.payload_metadata_json = "[1]";
  auto r = sink_message(f.g.conn(), f.account, f.group, m, kArtifactA, false, nullptr, f.cache, f.pending);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, StoreErrorKind::schema_error);
  m.payload_metadata_json = "not json";
  ASSERT_TRUE(sink_message(f.g.conn(), f.account, f.group, m, kArtifactA, false, nullptr, f.cache, f.pending));
}

TEST(MediaKindCode, LiveAndArchiveRules) {
  struct Case {
    bool live;
    const char* payload;
    int code;
  };
  const Case cases[] = {
      {true, R"({"media_type":"photo"})", 1},      {true, R"({"media_type":"web_page"})", 0},
      {true, R"({"media_type":"voice_message"})", 2}, {true, R"({"media_type":"poll"})", 3},
      {true, R"({"media_type":5})", 0},             {true, "garbage", 0},
      {false, R"({"photo":null})", 1},              {false, R"({"mime_type":"x"})", 2},
      {false, R"({"text":"x"})", 0},                {false, "[]", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(media_kind_code(c.live, c.payload), c.code) << c.payload;
}

TEST(CallMetadata, FillsOnlyWhatIsMissing) {
  struct Case {
    const char* stored;
    const char* incoming;
    const char* kind;
    bool changed;
    const char* result;
  };
  const Case cases[] = {
      {R"({"action":"phone_call","duration_seconds":null,"discard_reason":"missed"})",
       R"({"action":"phone_call","duration_seconds":42,"discard_reason":"hangup"})", "service", true,
       R"({"action":"phone_call","duration_seconds":42,"discard_reason":"missed"})"},
      {R"({"action":"phone_call","duration_seconds":1,"discard_reason":"x","video":false})",
       R"({"action":"phone_call","duration_seconds":2,"discard_reason":"y","video":true})", "service", false,
       nullptr},
      {R"({"action":"phone_call"})", R"({"action":"phone_call","video":true})", "service", true,
       R"({"action":"phone_call","video":true,"duration_seconds":null,"discard_reason":null})"},
      {R"({"action":"phone_call"})", R"({"action":"phone_call","duration_seconds":5})", "message", false, nullptr},
      {R"({"action":"phone_call"})", R"({"action":"other","duration_seconds":5})", "service", false, nullptr},
      {"not json", R"({"action":"phone_call","duration_seconds":5})", "service", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    SinkFixture f;
    auto m = text_message("1", "h", "call");
    m.message_type = "service";
    f.sink(m, kArtifactA, false);
    f.g.exec("UPDATE message_revision SET payload_metadata_json=?1", c.stored);
    const auto rev = f.g.query("SELECT id FROM message_revision");
    auto r = complete_call_metadata(f.g.conn(), rev, c.kind, c.incoming);
    ASSERT_TRUE(r) << r.error().describe();
    EXPECT_EQ(*r, c.changed);
    if (c.result) {
      EXPECT_EQ(f.g.text("SELECT json(payload_metadata_json) FROM message_revision"), c.result);
    } else {
      EXPECT_EQ(f.g.text("SELECT payload_metadata_json FROM message_revision"), c.stored);
    }
  }
}

TEST(MessageSearchIndex, ReplacementKeepsTheMapConsistent) {
  SinkFixture f;
  f.sink(text_message("1", "h", "alpha"), kArtifactA, false);
  auto unindexed = text_message("2", "h2", "");
  f.sink(unindexed, kArtifactA, false);
  const auto rev1 = f.g.query("SELECT id FROM message_revision WHERE content_hash='h'");
  const auto rev2 = f.g.query("SELECT id FROM message_revision WHERE content_hash='h2'");
  EXPECT_EQ(f.g.query("SELECT COUNT(*) FROM message_search_fts_map"), 1);

  ASSERT_TRUE(reindex_message_revision_text(f.g.conn(), rev1, true, std::string_view("beta")));
  EXPECT_EQ(f.g.query("SELECT COUNT(*) FROM message_search_fts f JOIN message_search_fts_map m ON m.fts_rowid=f.rowid "
                      "WHERE m.revision_id=?1 AND f.revision_id=?1 AND message_search_fts MATCH 'beta'",
                      rev1),
            1);
  EXPECT_EQ(f.g.query("SELECT COUNT(*) FROM message_search_fts WHERE revision_id=?1", rev1), 1);
  ASSERT_TRUE(reindex_message_revision_text(f.g.conn(), rev1, true, std::string_view("")));
  EXPECT_EQ(f.g.query("SELECT COUNT(*) FROM message_search_fts_map"), 0);

  auto strict = reindex_message_revision_text(f.g.conn(), rev2, true, std::string_view("x"));
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().kind, StoreErrorKind::schema_error);
  ASSERT_TRUE(reindex_message_revision_text(f.g.conn(), rev2, false, std::string_view("x")));

  f.g.exec("DELETE FROM message_search_fts WHERE revision_id=?1", rev2);
  auto broken = reindex_message_revision_text(f.g.conn(), rev2, false, std::string_view("y"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, StoreErrorKind::schema_error);
}

}  // namespace
}  // namespace velk::graph::import_sink
