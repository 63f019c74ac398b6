// The bundled sample read from its file the way an import reads it: every
// chat and message comes through, the owner is found and nothing is unknown.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tools/sample-export/src/sample_export.h"
#include "velk-graph/src/ingest/artifacts/artifact_capture.h"
#include "velk-graph/src/ingest/import_sink/export_reader.h"

namespace velk {
namespace {

namespace sink = graph::import_sink;

class Counter final : public sink::ExportSink {
 public:
  graph::StoreStatus owner(const sink::TelegramOwner&) override { return {}; }
  graph::StoreStatus owner_phone(std::string_view) override { return {}; }
  graph::StoreStatus owner_bio(std::string_view) override { return {}; }
  graph::StoreStatus contact(const sink::ContactRow&) override {
    ++contacts;
    return {};
  }
  graph::StoreStatus top_peer(const sink::TopPeerEntry&) override { return {}; }
  graph::StoreStatus chat_start(const sink::TelegramChatHeader&) override { return {}; }
  graph::StoreStatus message(sink::ExportMessage&& m) override {
    if (m.author_external_id) authors.insert(*m.author_external_id);
    return {};
  }
  graph::StoreStatus chat_end() override { return {}; }
  std::size_t contacts = 0;
  std::set<std::string> authors;
};

TEST(SampleRead, TheBundledSampleReadsWholeFromItsFile) {
  const auto expected = sample::generate_sample_export({});
  auto file = graph::FileByteStream::open(VELK_SAMPLE_EXPORT);
  ASSERT_TRUE(file) << file.error().describe();
  Counter counter;
  auto read = sink::read_telegram_export(*file, counter);
  ASSERT_TRUE(read) << read.error().describe();
  EXPECT_EQ(read->messages, expected.messages);
  EXPECT_EQ(read->chats, expected.chats);
  EXPECT_EQ(read->owner_external_id, expected.owner_external_id);
  EXPECT_EQ(read->unknown_fields, 0u);
  EXPECT_EQ(read->contacts + read->contacts_without_phone, expected.contacts);
  // The people, the owner and the channel.
  EXPECT_EQ(counter.authors.size(), expected.users + 2);
}

}  // namespace
}  // namespace velk
