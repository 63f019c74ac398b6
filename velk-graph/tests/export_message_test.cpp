// One export message: content digest, value roles, text flattening,
// relations and payload metadata.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velk-graph/src/ingest/import_sink/canonical_digest.h"
#include "velk-graph/src/ingest/import_sink/export_message.h"
#include "velk-graph/src/storage/content_digest.h"

namespace velk::graph::import_sink {
namespace {

struct Read {
  std::optional<ExportMessage> message;
  std::string error;
  bool exceeded = false;
};

Read read_one(std::string_view object, const OwnerMarker* marker = nullptr) {
  std::string doc = "[" + std::string(object) + "]";
  MemoryByteStream stream(doc);
  auto window = std::make_shared<ReadWindow>();
  ByteInput input(stream, window);
  JsonPull reader(input);
  Read out;
  EXPECT_TRUE(reader.begin_array());
  window->open_with(kMessageWindow);
  auto m = read_export_message(reader, *window, marker);
  out.exceeded = window->exceeded;
  if (!m) out.error = m.error().message;
  else if (*m) out.message = std::move(**m);
  return out;
}

ExportMessage must_read(std::string_view object, const OwnerMarker* marker = nullptr) {
  Read r = read_one(object, marker);
  EXPECT_TRUE(r.message) << object << " failed: " << r.error;
  return r.message ? std::move(*r.message) : ExportMessage{};
}

std::string hash_of(std::string_view object) { return must_read(object).content_hash; }

TEST(ExportMessageDigest, KnownVectorAndInvariance) {
  const std::string bytes("\x7B\x6B\x02\x00\x00\x00\x00\x00\x00\x00\x69\x64\x75\x01\x00\x00\x00\x00\x00\x00\x00\x7D", 22);
  EXPECT_EQ(hash_of(R"({"id":1})"), blake3_hex(bytes));
  EXPECT_EQ(hash_of(R"({"id":1})"), hash_of(" {\n \"id\" :\t1 \r\n} "));
  EXPECT_EQ(hash_of(R"({"id":1})"), hash_of(R"({"\u0069d":1})"));
  EXPECT_NE(hash_of(R"({"id":1})"), hash_of(R"({"id":1.0})"));
  EXPECT_EQ(must_read(R"({"id":1.0})").external_id, "1");
  EXPECT_NE(hash_of(R"({"id":1,"type":"message"})"), hash_of(R"({"type":"message","id":1})"));
  EXPECT_EQ(hash_of(R"({"id":1,"members":[-7]})"), hash_of(R"({"id":1,"members":[7]})"));
  EXPECT_EQ(hash_of(R"({"id":1,"members":[[-7]]})"), hash_of(R"({"id":1,"members":[[7]]})"));
  // Deeper than an array nested directly in the list, and inside objects,
  // the ordinary rules hold.
  EXPECT_NE(hash_of(R"({"id":1,"members":[[[-7]]]})"), hash_of(R"({"id":1,"members":[[[7]]]})"));
  EXPECT_NE(hash_of(R"({"id":1,"members":[{"user_id":-7}]})"), hash_of(R"({"id":1,"members":[{"user_id":7}]})"));
  EXPECT_NE(hash_of(R"({"id":1,"poll":[-7]})"), hash_of(R"({"id":1,"poll":[7]})"));
}

TEST(ExportMessageDigest, CapIsExact) {
  // {"id":1,"x":"<pad>"}: 1 + (9+2) + 9 + (9+1) + (9+pad) + 1 bytes.
  const std::uint64_t fixed = 1 + 11 + 9 + 10 + 9 + 1;
  std::string pad(kDigestCap - fixed, 'a');
  Read exact = read_one(R"({"id":1,"x":")" + pad + "\"}");
  EXPECT_TRUE(exact.message) << exact.error;
  pad.push_back('a');
  Read over = read_one(R"({"id":1,"x":")" + pad + "\"}");
  EXPECT_FALSE(over.message);
  EXPECT_EQ(over.error, "record_limit");
  EXPECT_TRUE(over.exceeded);
}

TEST(ExportMessageRecord, IdentifiersKindsAndTimes) {
  struct Case {
    std::string object;
    std::string error;  // empty: read
    std::string external_id;
    std::string type;
    std::uint64_t unknown;
  };
  const std::string id512(512, '9'), id513(513, '9');
  const std::vector<Case> cases = {
      {R"({"id":42,"type":"message"})", "", "42", "message", 0},
      {R"({"id":"abc","type":"service","action":"pin_message"})", "", "abc", "service", 0},
      {R"({"id":"x","type":"service"})", "", "x", "service", 1},
      {R"({"id":"x","type":"service","action":"dance"})", "", "x", "service", 1},
      {R"({"id":"x"})", "", "x", "unknown", 1},
      {R"({"id":"x","type":"sticker","zz":1,"yy":{}})", "", "x", "sticker", 3},
      {R"({"id":")" + id512 + R"(","type":"message"})", "", id512, "message", 0},
      {R"({"id":")" + id513 + R"(","type":"message"})", "record_limit", "", "", 0},
      {R"({"id":"x","type":")" + std::string(129, 't') + "\"}", "record_limit", "", "", 0},
      {R"({"id":"","type":"message"})", "message schema", "", "", 0},
      {R"({"type":"message"})", "message schema", "", "", 0},
      {R"({"id":true,"type":"message"})", "message schema", "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object.substr(0, 80));
    Read r = read_one(c.object);
    if (!c.error.empty()) {
      EXPECT_EQ(r.error, c.error);
      EXPECT_EQ(r.exceeded, c.error == "record_limit");
      continue;
    }
    ASSERT_TRUE(r.message) << r.error;
    EXPECT_EQ(r.message->external_id, c.external_id);
    EXPECT_EQ(r.message->message_type, c.type);
    EXPECT_EQ(r.message->unknown_fields, c.unknown);
  }
  Read not_object = read_one("5");
  EXPECT_NE(not_object.error.find("a bounded Telegram message object"), std::string::npos);
}

TEST(ExportMessageRecord, TimesAuthorsAndText) {
  auto m = must_read(R"({"id":1,"type":"message","date_unixtime":"1700000000","edited_unixtime":1700000100})");
  EXPECT_EQ(m.occurred_at, 1700000000);
  EXPECT_EQ(m.edited_at, 1700000100);
  m = must_read(R"({"id":1,"type":"message","date_unixtime":"1.7e9","edited_unixtime":"+1700000100"})");
  EXPECT_EQ(m.occurred_at, 1700000100);
  EXPECT_EQ(must_read(R"({"id":1,"date_unixtime":1700000000})").occurred_at,
            must_read(R"({"id":1,"date_unixtime":"1700000000"})").occurred_at);

  m = must_read(R"({"id":1,"from":null,"actor":"Ann"})");
  EXPECT_FALSE(m.author_label);
  m = must_read(R"({"id":1,"actor":"  Ann  ","actor_id":"channel5"})");
  EXPECT_EQ(m.author_label, "Ann");
  EXPECT_EQ(m.author_external_id, "userchannel5");
  m = must_read(R"({"id":1,"from_id":"user7","actor_id":"user8"})");
  EXPECT_EQ(m.author_external_id, "user7");

  m = must_read(R"({"id":1,"text":"  hello \n world  "})");
  EXPECT_EQ(m.content_text, "  hello \n world  ");
  EXPECT_EQ(m.search_text, "hello world");
  m = must_read(R"({"id":1,"text":[]})");
  EXPECT_FALSE(m.content_text);
  EXPECT_FALSE(m.search_text);
  m = must_read(R"({"id":1,"text":" \n "})");
  EXPECT_EQ(m.content_text, " \n ");
  EXPECT_EQ(m.search_text, "");
  m = must_read(R"({"id":1,"text":["Привет, ",{"type":"bold","text":"мир"},{"type":"link","text":"!","href":"https://x"},7,null]})");
  EXPECT_EQ(m.content_text, "Привет, мир!");
}

TEST(ExportMessageRecord, PayloadMetadata) {
  struct Case {
    std::string object;
    std::string payload;
  };
  const std::string photo5000(5000, 'p'), mime200(200, 'm');
  const std::vector<Case> cases = {
      {R"({"id":1,"type":"service","action":"phone_call","discard_reason":"missed"})",
       R"({"action":"phone_call","discard_reason":"missed","duration_seconds":null})"},
      {R"({"id":1,"type":"service","action":"phone_call","duration_seconds":65})",
       R"({"action":"phone_call","discard_reason":null,"duration_seconds":65})"},
      {R"({"id":1,"type":"service","action":"phone_call","duration_seconds":-5})",
       R"({"action":"phone_call","discard_reason":null,"duration_seconds":null})"},
      {R"({"id":1,"type":"service","action":"phone_call","duration_seconds":2147483648})",
       R"({"action":"phone_call","discard_reason":null,"duration_seconds":null})"},
      {R"({"id":1,"type":"service","action":"phone_call","duration_seconds":1.5})",
       R"({"action":"phone_call","discard_reason":null,"duration_seconds":null})"},
      {R"({"id":1,"type":"message","duration_seconds":5,"mime_type":")" + mime200 + R"("})", R"({})"},
      {R"({"id":1,"photo":")" + photo5000 + R"("})", R"({"photo":")" + std::string(4096, 'p') + R"("})"},
      {R"({"id":1,"message_id":12,"forwarded_from_id":"user3"})", R"({"forwarded_from_id":"user3","message_id":"12"})"},
      {R"({"id":1,"reply_to_message_id":5,"reply_to_message_id":6})",
       R"({"relations":[{"kind":"reply_to","targetMessageExternalId":"6"}],"reply_to_message_id":"6"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object.substr(0, 90));
    EXPECT_EQ(must_read(c.object).payload_metadata_json, c.payload);
  }
}

TEST(ExportMessageRelations, EntitiesMembersReactions) {
  using R = MessageRelation;
  struct Case {
    std::string object;
    std::vector<MessageRelation> relations;
  };
  const std::vector<Case> cases = {
      {R"({"id":1,"text_entities":[{"type":"mention","text":"@MaShA"}]})",
       {R{"mention", "username:masha", "@MaShA", {}, {}}}},
      {R"({"id":1,"text_entities":[{"type":"mention_name","text":"Whoever","user_id":123}]})",
       {R{"mention", "user123", "Whoever", {}, {}}}},
      {R"({"id":1,"text_entities":[{"type":"bold","text":"@x"},{"type":"link","text":"y"}]})", {}},
      {R"({"id":1,"text_entities":[{"type":"mention","text":"Bob"}]})", {R{"mention", {}, "Bob", {}, {}}}},
      {R"({"id":1,"text_entities":[{"type":"text_mention","text":"Bob","user_id":""}]})", {R{"mention", {}, "Bob", {}, {}}}},
      {R"({"id":1,"text_entities":[{"type":"mention","text":"@"}]})", {R{"mention", {}, "@", {}, {}}}},
      {R"({"id":1,"reactions":[{"type":"emoji","emoji":"❤","recent":[{"from":"A","from_id":"user1"},{"from_id":"user2"}]}]})",
       {R{"reaction", "user1", "A", {}, "❤"}, R{"reaction", "user2", {}, {}, "❤"}}},
      {R"({"id":1,"reactions":[{"type":"emoji","emoji":"❤","count":3}]})", {}},
      {R"({"id":1,"reactions":[{"type":"custom_emoji","recent_choosers":[{"from_id":"user9"}]}]})",
       {R{"reaction", "user9", {}, {}, {}}}},
      {R"({"id":1,"type":"service","action":"invite_members","members":["Ann",-12,"   ",["Bo",[5]]]})",
       {R{"service_invite_members", {}, "Ann", {}, {}}, R{"service_invite_members", "user12", {}, {}, {}},
        R{"service_invite_members", {}, "Bo", {}, {}}, R{"service_invite_members", "user5", {}, {}, {}}}},
      {R"({"id":1,"members":[{"name":"N","from":null}]})", {}},
      {R"({"id":1,"members":[{"name":"N","user_id":4}]})", {R{"service_member", "user4", "N", {}, {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    EXPECT_EQ(must_read(c.object).relations, c.relations);
  }
  // Flat and nested member lists give the same relations.
  EXPECT_EQ(must_read(R"({"id":1,"members":["A",7]})").relations, must_read(R"({"id":1,"members":[["A",7]]})").relations);
}

TEST(ExportMessageRelations, OwnerMentionBecomesTheOwner) {
  OwnerMarker marker{"user777", "username:masha"};
  auto m = must_read(R"({"id":1,"text_entities":[{"type":"mention","text":"@Masha"},{"type":"mention","text":"@Other"}]})", &marker);
  ASSERT_EQ(m.relations.size(), 2u);
  EXPECT_EQ(m.relations[0], (MessageRelation{"mention", "user777", {}, {}, {}}));
  EXPECT_EQ(m.relations[1].target_external_id, "username:other");
  EXPECT_EQ(m.payload_metadata_json,
            R"({"relations":[{"kind":"mention","targetExternalId":"user777"},{"kind":"mention","targetExternalId":"username:other","targetLabel":"@Other"}]})");
}

}  // namespace
}  // namespace velk::graph::import_sink
