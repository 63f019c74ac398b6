// The walk over a whole export: windows, nesting, counters, error
// precedence, the owner, address book and frequent contacts, chats, the
// chunk byte source and the sinks.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "test-support/src/telegram_export_generator.h"
#include "velk-graph/src/ingest/import_sink/artifact_chunk_reader.h"
#include "velk-graph/src/ingest/import_sink/export_reader.h"
#include "velk-graph/src/ingest/import_sink/export_sinks.h"

namespace velk::graph::import_sink {
namespace {

const std::string kOwner = R"("personal_information":{"user_id":1})";

// Records every call as one line; may refuse one kind of call.
class RecordingSink final : public ExportSink {
 public:
  std::vector<std::string> events;
  std::vector<TopPeerEntry> peers;
  std::vector<ContactRow> rows;
  std::string refuse;  // the call name to refuse
  StoreErrorKind refuse_with = StoreErrorKind::schema_error;

  StoreStatus owner(const TelegramOwner& o) override { return note("owner", o.external_id + "|" + o.display_name); }
  StoreStatus owner_phone(std::string_view p) override { return note("phone", std::string(p)); }
  StoreStatus owner_bio(std::string_view b) override { return note("bio", fmt::format("{}", b.size())); }
  StoreStatus contact(const ContactRow& r) override {
    rows.push_back(r);
    return note("contact", fmt::format("{}", fmt::join(r.phone_numbers, ",")));
  }
  StoreStatus top_peer(const TopPeerEntry& e) override {
    peers.push_back(e);
    return note("top", fmt::format("{}|{}|{}|{}", e.external_id, e.category, e.peer_type, e.rank));
  }
  StoreStatus chat_start(const TelegramChatHeader& h) override {
    return note("chat", h.external_id + "|" + h.kind + "|" + h.label.value_or("-"));
  }
  StoreStatus message(ExportMessage&& m) override { return note("msg", m.external_id); }
  StoreStatus chat_end() override { return note("end", ""); }

 private:
  StoreStatus note(std::string_view call, std::string detail) {
    if (call == refuse) return fail(refuse_with);
    events.push_back(fmt::format("{}:{}", call, detail));
    return {};
  }
};

struct Walked {
  StoreResult<ExportReadOutcome> result;
  RecordingSink sink;
  std::string code() const { return result ? "ok" : std::string(result.error().code()); }
  std::string cause() const {
    return result || !result.error().source ? std::string() : result.error().source->message;
  }
};

std::unique_ptr<Walked> walk(std::string_view doc, std::string refuse = {}) {
  auto w = std::make_unique<Walked>();
  w->sink.refuse = std::move(refuse);
  MemoryByteStream stream(doc);
  w->result = read_telegram_export(stream, w->sink);
  return w;
}

std::string doc(std::string_view members) { return "{" + kOwner + (members.empty() ? "" : ",") + std::string(members) + "}"; }

TEST(ExportReaderWindows, KeysMessagesAndSkippedValues) {
  struct Case {
    std::string name;
    std::string document;
    std::string code;
  };
  auto key_after_object = [](std::size_t n) { return doc("\"" + std::string(n, 'k') + "\":2"); };
  auto key_after_number = [](std::size_t n) { return doc("\"a\":1,\"" + std::string(n, 'k') + "\":2"); };
  // The window counts the separator, both quotes and the key: n + 3 bytes.
  auto message_of = [](std::size_t counted) {
    // Counted: the separator, white space and {"id":2} (8 bytes).
    return doc(R"("chats":{"list":[{"id":1,"type":"personal_chat","messages":[{"id":1},)" + std::string(counted - 9, ' ') +
               R"({"id":2}]}]})");
  };
  const std::string six(6 * 1024 * 1024, 'x');
  auto nested = [](int n) {
    return doc("\"deep\":" + std::string(static_cast<std::size_t>(n), '[') + std::string(static_cast<std::size_t>(n), ']'));
  };
  const std::vector<Case> cases = {
      {"key of 65,536 counted bytes after an object", key_after_object(65'533), "ok"},
      {"key of 65,537 counted bytes after an object", key_after_object(65'534), "record_limit"},
      {"key of 65,536 counted bytes after a number", key_after_number(65'533), "ok"},
      {"key of 65,537 counted bytes after a number", key_after_number(65'534), "record_limit"},
      {"message of 8,388,608 counted bytes", message_of(8'388'608), "ok"},
      {"message of 8,388,609 counted bytes", message_of(8'388'609), "record_limit"},
      {"skipped array of three 6 MiB strings", doc("\"big\":[\"" + six + "\",\"" + six + "\",\"" + six + "\"]"), "ok"},
      {"skipped 9 MiB string", doc("\"big\":[\"" + std::string(9 * 1024 * 1024, 'x') + "\"]"), "record_limit"},
      {"126 nested arrays skipped", nested(126), "ok"},
      {"127 nested arrays", nested(127), "malformed_json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(walk(c.document)->code(), c.code);
  }
}

TEST(ExportReaderWalk, EnvelopeAndCounters) {
  struct Case {
    std::string document;
    std::string code;
    std::uint64_t chats, messages, unknown_fields, unknown_chat_types;
  };
  const std::vector<Case> cases = {
      {"{}", "owner_invariant", 0, 0, 0, 0},
      {doc(""), "ok", 0, 0, 0, 0},
      {doc("") + " \n\t", "ok", 0, 0, 0, 0},
      {doc("") + " x", "malformed_json", 0, 0, 0, 0},
      {"[]", "malformed_json", 0, 0, 0, 0},
      {"\xEF\xBB\xBF" + doc(""), "malformed_json", 0, 0, 0, 0},
      {doc(R"("about":[1],"profile_pictures":{},"chats":{"about":"x"})"), "ok", 0, 0, 0, 0},
      {doc(R"("mystery":1,"chats":{"other":[],"list":[]})"), "ok", 0, 0, 2, 0},
      {doc(R"("frequent_contacts":{"list":[]},"frequent_contacts":{"list":[]})"), "malformed_json", 0, 0, 0, 0},
      {doc(R"("frequent_contacts":{"about":1})"), "malformed_json", 0, 0, 0, 0},
      {doc(R"("frequent_contacts":{"list":[],"list":[]})"), "malformed_json", 0, 0, 0, 0},
      {doc(R"("chats":{"list":[{"id":1,"type":"public_channel"}]},"chats":{"list":[{"id":2,"type":"private_supergroup","messages":[]}]})"),
       "ok", 2, 0, 0, 1},
      {doc(R"("chats":{"list":[{"id":1,"type":"personal_chat","x":1,"messages":[{"id":1,"zz":0},{"id":2,"type":"message"}]}]})"),
       "ok", 1, 2, 3, 0},
      {doc(R"("chats":{"list":[5]})"), "malformed_json", 0, 0, 0, 0},
      {doc(R"("chats":{"list":{}})"), "malformed_json", 0, 0, 0, 0},
      {doc(R"("chats":[])"), "malformed_json", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document.substr(0, 200));
    auto w = walk(c.document);
    ASSERT_EQ(w->code(), c.code) << w->cause();
    if (!w->result) continue;
    EXPECT_EQ(w->result->chats, c.chats);
    EXPECT_EQ(w->result->messages, c.messages);
    EXPECT_EQ(w->result->unknown_fields, c.unknown_fields);
    EXPECT_EQ(w->result->unknown_chat_types, c.unknown_chat_types);
  }
  EXPECT_FALSE(walk("{}")->result.error().source.has_value());
  EXPECT_NE(walk("[]")->cause().find("a Telegram export object"), std::string::npos);
  EXPECT_NE(walk("\xEF\xBB\xBF{}")->cause().find("a Telegram export object"), std::string::npos);
  EXPECT_NE(walk(doc(R"("chats":{"list":[5]})"))->cause().find("a Telegram chat object"), std::string::npos);
  EXPECT_NE(walk(doc(R"("chats":{"list":[{"id":1,"type":"x","messages":{}}]})"))->cause().find("a sequence of Telegram messages"),
            std::string::npos);
}

TEST(ExportReaderChats, HeaderRules) {
  struct Case {
    std::string chat;
    std::string code;
    std::string start;  // the chat_start event
  };
  const std::string id512(512, '1'), id513(513, '1');
  const std::vector<Case> cases = {
      {R"({"id":12,"type":"personal_chat","name":" Ann ","messages":[]})", "ok", "chat:12|personal_chat|Ann"},
      {R"({"id":"12","type":"personal_chat"})", "ok", "chat:12|personal_chat|-"},
      {R"({"id":-5,"type":"personal_chat","name":null})", "ok", "chat:-5|personal_chat|-"},
      {R"({"id":1,"type":"t","name":"   "})", "ok", "chat:1|t|-"},
      {R"({"id":1,"type":"t","messages":[],"name":"late"})", "ok", "chat:1|t|-"},
      {R"({"messages":[],"id":1,"type":"t"})", "malformed_json", ""},
      {R"({"id":1.5,"type":"t"})", "malformed_json", ""},
      {R"({"id":true,"type":"t"})", "malformed_json", ""},
      {R"({"id":null,"type":"t"})", "malformed_json", ""},
      {R"({"id":"","type":"t"})", "malformed_json", ""},
      {R"({"id":")" + id512 + R"(","type":"t"})", "ok", "chat:" + id512 + "|t|-"},
      {R"({"id":")" + id513 + R"(","type":"t"})", "record_limit", ""},
      {R"({"id":1,"type":")" + std::string(128, 't') + R"("})", "ok", "chat:1|" + std::string(128, 't') + "|-"},
      {R"({"id":1,"type":")" + std::string(129, 't') + R"("})", "record_limit", ""},
      {R"({"id":1,"type":null})", "malformed_json", ""},
      {R"({"id":1})", "malformed_json", ""},
      {R"({"id":1,"type":"t","messages":[],"messages":[]})", "malformed_json", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chat.substr(0, 100));
    auto w = walk(doc(R"("chats":{"list":[)" + c.chat + "]}"));
    ASSERT_EQ(w->code(), c.code) << w->cause();
    if (c.code != "ok") continue;
    ASSERT_GE(w->sink.events.size(), 3u);
    EXPECT_EQ(w->sink.events[1], c.start);
    EXPECT_EQ(w->sink.events.back(), "end:");
  }
  auto label = walk(doc(R"("chats":{"list":[{"id":1,"type":"t","name":")" + std::string(4095, 'a') + "\xD0\x96" + R"("}]})"));
  ASSERT_TRUE(label->result);
  EXPECT_EQ(label->sink.events[1], "chat:1|t|" + std::string(4095, 'a'));
}

TEST(ExportReaderOwner, OwnerStepAndDisplayName) {
  struct Case {
    std::string info;
    std::string code;
    std::vector<std::string> events;
  };
  const std::string bio20000(20000, 'b');
  const std::vector<Case> cases = {
      {R"({"user_id":12345,"first_name":"  Ann ","last_name":null})", "ok", {"owner:user12345|Ann"}},
      {R"({"user_id":"12345","username":" @Masha_I "})", "ok", {"owner:user12345|@Masha_I"}},
      {R"({"user_id":"user12345"})", "ok", {"owner:user12345|You"}},
      {R"({"user_id":1,"first_name":"A","last_name":"B","phone_number":" +7 900 ","bio":"  hi "})", "ok",
       {"owner:user1|A B", "phone:+7 900", "bio:5"}},
      {R"({"user_id":1,"bio":[1]})", "ok", {"owner:user1|You"}},
      {R"({"user_id":1,"bio":"   "})", "ok", {"owner:user1|You"}},
      {R"({"user_id":1,"bio":")" + bio20000 + R"("})", "ok", {"owner:user1|You", "bio:16384"}},
      {R"({"user_id":1,"phone_number":")" + std::string(129, '1') + R"("})", "record_limit", {}},
      {R"({"user_id":""})", "malformed_json", {}},
      {R"({"user_id":")" + std::string(513, '1') + R"("})", "record_limit", {}},
      {R"({"user_id":")" + std::string(512, '1') + R"("})", "ok", {"owner:user" + std::string(512, '1') + "|You"}},
      {R"({"first_name":"A"})", "malformed_json", {}},
      {R"({"user_id":1,"user_id":1})", "malformed_json", {}},
      {R"([1,"A","B","u","+1"])", "ok", {"owner:user1|A B", "phone:+1"}},
      {R"([1,"A"])", "malformed_json", {}},
      {R"("me")", "malformed_json", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info.substr(0, 100));
    auto w = walk("{\"personal_information\":" + c.info + "}");
    ASSERT_EQ(w->code(), c.code) << w->cause();
    if (c.code == "ok") {
      EXPECT_EQ(w->sink.events, c.events);
    }
  }
  auto two_same = walk(R"({"personal_information":{"user_id":1},"personal_information":{"user_id":"1","first_name":"X"}})");
  ASSERT_TRUE(two_same->result);
  EXPECT_EQ(two_same->result->owner_display_name, "X");
  auto two_users = walk(R"({"personal_information":{"user_id":1},"personal_information":{"user_id":2}})");
  EXPECT_EQ(two_users->code(), "owner_invariant");
  EXPECT_EQ(two_users->cause(), "owner invariant");
  EXPECT_NE(walk(R"({"personal_information":5})")->cause().find("struct PersonalInformation"), std::string::npos);
}

TEST(ExportReaderOwner, MarkerFollowsTheLatestOwnerRecord) {
  const std::string chats =
      R"("chats":{"list":[{"id":1,"type":"personal_chat","messages":[{"id":1,"text_entities":[{"type":"mention","text":"@masha"},{"type":"mention","text":"@Dasha"}]}]}]})";
  struct Capture final : ExportSink {
    std::vector<MessageRelation> relations;
    StoreStatus owner(const TelegramOwner&) override { return {}; }
    StoreStatus owner_phone(std::string_view) override { return {}; }
    StoreStatus owner_bio(std::string_view) override { return {}; }
    StoreStatus contact(const ContactRow&) override { return {}; }
    StoreStatus top_peer(const TopPeerEntry&) override { return {}; }
    StoreStatus chat_start(const TelegramChatHeader&) override { return {}; }
    StoreStatus message(ExportMessage&& m) override {
      relations = m.relations;
      return {};
    }
    StoreStatus chat_end() override { return {}; }
  };
  std::string document = R"({"personal_information":{"user_id":1,"username":"@@MASHA"},"personal_information":{"user_id":1,"username":" @Dasha"},)" + chats + "}";
  Capture sink;
  MemoryByteStream stream(document);
  ASSERT_TRUE(read_telegram_export(stream, sink));
  ASSERT_EQ(sink.relations.size(), 2u);
  EXPECT_EQ(sink.relations[0].target_external_id, "username:masha");
  EXPECT_EQ(sink.relations[1].target_external_id, "user1");
}

TEST(ExportReaderContacts, RowsPhonesAndTimes) {
  auto w = walk(doc(R"("contacts":{"about":1,"list":[
      {"first_name":" Ann ","last_name":"","phone_number":"+1 555, +1 556;; ","date_unixtime":"1600000000"},
      {"first_name":"Bob","phone_number":" ,; ,"},
      {"phone_number":"+2","date_unixtime":"100","date":"2021-03-04T05:06:07+01:00"},
      ["1700000000","x","C","D","+3"]
    ]},"contacts":{"list":[{"phone_number":"+4","date":"2020-01-02"}]})"));
  ASSERT_EQ(w->code(), "ok") << w->cause();
  EXPECT_EQ(w->result->contacts, 4u);
  EXPECT_EQ(w->result->contacts_without_phone, 1u);
  ASSERT_EQ(w->sink.rows.size(), 4u);
  EXPECT_EQ(w->sink.rows[0], (ContactRow{"Ann", std::nullopt, {"+1 555", "+1 556"}, 1600000000}));
  EXPECT_EQ(w->sink.rows[1].observed_at, 1614830767);
  EXPECT_EQ(w->sink.rows[2], (ContactRow{"C", "D", {"+3"}, 1700000000}));
  EXPECT_EQ(w->sink.rows[3].observed_at, 1577923200);

  EXPECT_EQ(walk(doc(R"("contacts":{"list":[{"phone_number":")" + std::string(129, '1') + R"("}]})"))->code(), "record_limit");
  EXPECT_EQ(walk(doc(R"("contacts":{"list":[{"phone_number":"1","phone_number":"2"}]})"))->code(), "malformed_json");
  EXPECT_EQ(walk(doc(R"("contacts":{"list":[{"phone_number":"1","x":")" + std::string(70000, 'x') + R"("}]})"))->code(),
            "record_limit");
}

TEST(ExportReaderTopPeers, RanksUnknownsAndLimit) {
  auto w = walk(doc(R"("frequent_contacts":{"list":[
      {"id":1,"category":"people","type":"user","rating":1.5},
      {"id":2,"category":"calls","type":"user","rating":1},
      {"id":-5,"category":"people","type":"user","rating":0.5,"name":"N"},
      {"id":777,"category":"mystery","type":"odd","rating":2},
      {"id":3,"category":"people","type":"user"},
      {"id":4,"category":"","type":"user","rating":1},
      {"id":5,"category":"people","type":")" + std::string(129, 't') + R"(","rating":1},
      [6,"people","public_channel",3.25],
      "junk"
    ]})"));
  ASSERT_EQ(w->code(), "ok") << w->cause();
  EXPECT_TRUE(w->result->has_frequent_contacts);
  std::vector<std::string> tops;
  for (const auto& e : w->sink.events)
    if (e.starts_with("top:")) tops.push_back(e);
  EXPECT_EQ(tops, (std::vector<std::string>{"top:user1|people|user|1", "top:user2|calls|user|1", "top:user-5|people|user|2",
                                            "top:777|mystery|odd|1", "top:6|people|public_channel|3"}));
  // mystery + odd, the entry without rating, the two the store could not keep, the string.
  EXPECT_EQ(w->result->unknown_fields, 6u);

  std::string many = "\"frequent_contacts\":{\"list\":[";
  for (int i = 0; i < 10'001; ++i) many += fmt::format("{}{{\"id\":{},\"category\":\"people\",\"type\":\"user\",\"rating\":1}}", i ? "," : "", i);
  many += "]}";
  auto big = walk(doc(many));
  ASSERT_TRUE(big->result);
  EXPECT_EQ(big->sink.peers.size(), 10'000u);
  EXPECT_EQ(big->sink.peers.back().rank, 10'000);
  EXPECT_EQ(big->result->unknown_fields, 1u);
}

TEST(ExportReaderErrors, PrecedenceAndSinkRefusals) {
  const std::string chat = doc(R"("contacts":{"list":[{"phone_number":"1"}]},"chats":{"list":[{"id":1,"type":"t","messages":[{"id":1}]}]})");
  for (std::string call : {"owner", "contact", "chat", "msg", "end"}) {
    auto w = walk(chat, call);
    EXPECT_EQ(w->code(), "schema_error") << call;
    EXPECT_EQ(w->cause(), "schema_error") << call;
  }
  // A busy store while a chunk is fetched outranks the parse failure it causes.
  auto chunks = MemoryChunkSource::split(chat, 16);
  chunks->fail_from(2, StoreError::make(StoreErrorKind::busy));
  ArtifactChunkReader busy_reader(chunks, "artifact", {});
  RecordingSink sink;
  auto busy = read_telegram_export(busy_reader, sink);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind, StoreErrorKind::busy);
  auto db = MemoryChunkSource::split(chat, 16);
  db->fail_from(1, StoreError::from_engine(11, "database disk image is malformed"));
  ArtifactChunkReader db_reader(db, "artifact", {});
  EXPECT_EQ(read_telegram_export(db_reader, sink).error().kind, StoreErrorKind::database_error);
  auto locked = MemoryChunkSource::split(chat, 16);
  locked->fail_from(1, StoreError::from_engine(6, "database table is locked"));
  ArtifactChunkReader locked_reader(locked, "artifact", {});
  EXPECT_EQ(read_telegram_export(locked_reader, sink).error().kind, StoreErrorKind::busy);
}

TEST(ArtifactChunkReaderTest, ChunksGapsAndCancellation) {
  auto source = std::make_shared<MemoryChunkSource>(std::vector<std::string>{"ab", "cd", "ef", "", "gh"});
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto reader = new_artifact_chunk_reader(source, "a", {flag});
  std::string got;
  std::uint8_t buf[3];
  for (;;) {
    auto n = reader->read(buf);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    got.append(reinterpret_cast<const char*>(buf), *n);
  }
  EXPECT_EQ(got, "abcdef");  // the empty chunk ends the stream
  std::uint64_t fetches = source->fetches();
  EXPECT_EQ(*reader->read(buf), 0u);
  EXPECT_EQ(source->fetches(), fetches);  // no query after the end
  EXPECT_EQ(*reader->read(std::span<std::uint8_t>()), 0u);

  auto second = new_artifact_chunk_reader(source, "a", {flag});
  ASSERT_EQ(*second->read(std::span<std::uint8_t>(buf, 1)), 1u);
  flag->store(true);
  auto cancelled = second->read(buf);  // unread bytes remain, still refused
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, "cancelled");
  EXPECT_FALSE(second->recorded_failure());
}

TEST(ExportSinks, CountingSinkAndGeneratedExport) {
  velk::testing::ExportGeneratorOptions opts;
  opts.target_bytes = 700'000;
  opts.pretty = true;
  auto g = velk::testing::generate_telegram_export(opts);
  auto chunks = MemoryChunkSource::split(g.json, 4096);
  ArtifactChunkReader reader(chunks, "a", {});
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  ProgressByteStream progress(reader, g.json.size(), 0, [&](std::uint64_t read, std::uint64_t total) {
    reports.emplace_back(read, total);
    return true;
  });
  CountingSink sink;
  auto out = read_telegram_export(progress, sink);
  ASSERT_TRUE(out) << out.error().describe();
  EXPECT_EQ(out->owner_external_id, g.owner_external_id);
  EXPECT_EQ(out->chats, g.chats);
  EXPECT_EQ(out->messages, g.messages);
  EXPECT_EQ(out->contacts, g.contacts_with_phone);
  EXPECT_EQ(out->contacts_without_phone, g.contacts_without_phone);
  EXPECT_EQ(out->unknown_chat_types, g.unknown_chat_types);
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports[0].first, 0u);
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].first, reports[i - 1].first + ProgressByteStream::kReportEvery);

  auto flag = std::make_shared<std::atomic<bool>>(true);
  CountingSink cancelled({flag});
  MemoryByteStream again(g.json);
  EXPECT_EQ(read_telegram_export(again, cancelled).error().kind, StoreErrorKind::cancelled);

  ArtifactChunkReader refused_reader(chunks, "a", {});
  ProgressByteStream refused(refused_reader, g.json.size(), 1000, [](std::uint64_t, std::uint64_t) { return false; });
  auto stopped = read_telegram_export(refused, sink);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().source->message, "import checkpoint stopped");
}

TEST(ExportSinks, RecordStreamBatchesByCountAndWeight) {
  velk::testing::ExportGeneratorOptions opts;
  opts.target_bytes = 60'000;
  auto g = velk::testing::generate_telegram_export(opts);
  for (std::size_t limit : {std::size_t{0}, std::size_t{7}, std::size_t{5000}}) {
    std::vector<std::size_t> sizes;
    std::uint64_t records = 0, messages = 0;
    RecordStream stream(limit, [&](std::vector<StreamRecord>&& batch) -> StoreStatus {
      sizes.push_back(batch.size());
      std::uint64_t weight = 0;
      for (const auto& r : batch) {
        weight += stream_record_weight(r);
        if (std::holds_alternative<ExportMessage>(r)) ++messages;
      }
      if (batch.size() > 1) {
        EXPECT_LE(weight, RecordStream::kMaxBatchWeight);
      }
      records += batch.size();
      return {};
    });
    MemoryByteStream bytes(g.json);
    auto out = read_telegram_export(bytes, stream);
    ASSERT_TRUE(out);
    ASSERT_TRUE(stream.finish());
    EXPECT_EQ(messages, g.messages);
    // owner, phone, bio, address-book rows, and a start and end per chat.
    EXPECT_EQ(records, 3 + g.contacts_with_phone + 2 * g.chats + g.messages);
    std::size_t clamped = std::clamp<std::size_t>(limit, 1, 1000);
    for (std::size_t s : sizes) EXPECT_LE(s, clamped);
    EXPECT_EQ(stream.take_top_peers().size(), opts.frequent_contacts);
  }
  // Address-book rows weigh 64 KiB each: 64 of them fill one batch.
  RecordStream heavy(1000, [&](std::vector<StreamRecord>&& batch) -> StoreStatus {
    EXPECT_LE(batch.size(), 64u);
    return {};
  });
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(heavy.contact(ContactRow{{}, {}, {"1"}, {}}));
  RecordStream refusing(1, [](std::vector<StreamRecord>&&) -> StoreStatus { return fail(StoreErrorKind::busy); });
  MemoryByteStream bytes(g.json);
  EXPECT_EQ(read_telegram_export(bytes, refusing).error().kind, StoreErrorKind::busy);
}

TEST(ExportOwnerProbe, FindsTheOwnerInAPrefix) {
  velk::testing::ExportGeneratorOptions opts;
  opts.target_bytes = 30'000;
  auto g = velk::testing::generate_telegram_export(opts);
  auto bytes = [](std::string_view s) { return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); };
  auto found = detect_export_owner(bytes(std::string_view(g.json).substr(0, g.json.size() / 2)));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->external_id, g.owner_external_id);
  EXPECT_EQ(found->display_name, "Мария Иванова");
  std::size_t inside = g.json.find("\"personal_information\"") + 40;
  EXPECT_FALSE(detect_export_owner(bytes(std::string_view(g.json).substr(0, inside))));
  EXPECT_FALSE(detect_export_owner(bytes(R"({"personal_information": {"first_name":"x"}, "y": {"user_id":1}})")));
  EXPECT_TRUE(detect_export_owner(bytes(R"({"personal_information": {"user_id":1,"bio":"}{\"}"}, "chats": {)")));
}

TEST(ExportFlexibleId, Forms) {
  struct Case {
    std::string json;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"12345", "12345"}, {"\"12345\"", "12345"}, {"\" 007\"", " 007"}, {"\"\"", ""},
      {"9223372036854775807", "9223372036854775807"}, {"9223372036854775808", "9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"}, {"-1", "-1"},
      {"18446744073709551616", std::nullopt}, {"1.0", std::nullopt}, {"1e3", std::nullopt}, {"true", std::nullopt},
      {"null", std::nullopt}, {"[]", std::nullopt}, {"{}", std::nullopt},
  };
  for (const auto& c : cases) {
    MemoryByteStream stream(c.json);
    ByteInput input(stream);
    JsonPull reader(input);
    auto id = read_flexible_id(reader);
    ASSERT_EQ(id.has_value(), c.text.has_value()) << c.json;
    if (id) {
      EXPECT_EQ(flexible_id_text(*id), *c.text);
    } else {
      EXPECT_EQ(id.error().message, kFlexibleIdMismatch) << c.json;
    }
  }
  MemoryByteStream big("9223372036854775808");
  ByteInput input(big);
  JsonPull reader(input);
  EXPECT_TRUE(std::holds_alternative<UnsignedId>(*read_flexible_id(reader)));
}

}  // namespace
}  // namespace velk::graph::import_sink
