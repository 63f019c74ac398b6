// The message reading cases the archive import's front door relies on, run
// against the one export message reader.
#include <gtest/gtest.h>

#include <string>

#include "velk-graph/src/ingest/import_sink/export_message.h"

namespace velk::graph::import_sink {
namespace {

std::optional<ExportMessage> read_message(std::string_view object) {
  std::string doc = "[" + std::string(object) + "]";
  MemoryByteStream stream(doc);
  auto window = std::make_shared<ReadWindow>();
  ByteInput input(stream, window);
  JsonPull reader(input);
  EXPECT_TRUE(reader.begin_array());
  window->open_with(kMessageWindow);
  auto m = read_export_message(reader, *window, nullptr);
  EXPECT_TRUE(m.has_value()) << object;
  if (!m || !*m) return std::nullopt;
  return std::move(**m);
}

TEST(ExportMessageConformance, DatesSendersAndText) {
  struct Case {
    std::string object;
    std::optional<std::int64_t> occurred_at;
    std::optional<std::string> author_id;
    std::optional<std::string> text;
    std::optional<std::string> plain;
  };
  const std::vector<Case> cases = {
      {R"({"id":1,"date_unixtime":"1700000000"})", 1700000000, {}, {}, {}},
      {R"({"id":1,"date_unixtime":"","edited_unixtime":"1700000100"})", 1700000100, {}, {}, {}},
      {R"({"id":1,"date_unixtime":"17e8"})", {}, {}, {}, {}},
      {R"({"id":1,"from_id":123})", {}, "user123", {}, {}},
      {R"({"id":1,"from_id":"user123"})", {}, "user123", {}, {}},
      {R"({"id":1,"text":42})", {}, {}, {}, {}},
      {R"({"id":1,"text":" one\t\ntwo "})", {}, {}, " one\t\ntwo ", "one two"},
      {R"({"id":1,"text":["a",{"type":"bold","text":"b"}]})", {}, {}, "ab", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    const auto m = read_message(c.object);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->occurred_at, c.occurred_at);
    EXPECT_EQ(m->author_external_id, c.author_id);
    EXPECT_EQ(m->content_text, c.text);
    EXPECT_EQ(m->search_text, c.plain);
  }
}

TEST(ExportMessageConformance, LongNamesAreCutOnCharacterBoundaries) {
  // 4095 ASCII bytes, then two-byte characters: the cut may not split one.
  std::string from(4095, 'a');
  for (int i = 0; i < 500; ++i) from += "ж";
  const auto m = read_message(R"({"id":1,"from":")" + from + R"("})");
  ASSERT_TRUE(m.has_value());
  ASSERT_TRUE(m->author_label.has_value());
  EXPECT_LE(m->author_label->size(), 4096u);
  EXPECT_EQ(*m->author_label, std::string(4095, 'a'));
}

TEST(ExportMessageConformance, FieldsJsonCarriesRelationsOnlyWhenThereAreAny) {
  const auto plain = read_message(R"({"id":1,"type":"message","text":"hi"})");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->payload_metadata_json.find("relations"), std::string::npos);
  const auto reply = read_message(R"({"id":1,"reply_to_message_id":42})");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->payload_metadata_json,
            R"({"relations":[{"kind":"reply_to","targetMessageExternalId":"42"}],"reply_to_message_id":"42"})");
  const auto call = read_message(R"({"id":1,"type":"message","duration_seconds":30})");
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->payload_metadata_json.find("duration_seconds"), std::string::npos);
}

}  // namespace
}  // namespace velk::graph::import_sink
