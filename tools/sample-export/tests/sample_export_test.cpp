#include "tools/sample-export/src/sample_export.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "velk-graph/src/ingest/import_sink/export_reader.h"

namespace velk::sample {
namespace {

namespace sink = graph::import_sink;

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Collects what an owner would look for in the export.
class Census final : public sink::ExportSink {
 public:
  graph::StoreStatus owner(const sink::TelegramOwner& o) override {
    owner_id = o.external_id;
    return {};
  }
  graph::StoreStatus owner_phone(std::string_view) override { return {}; }
  graph::StoreStatus owner_bio(std::string_view) override { return {}; }
  graph::StoreStatus contact(const sink::ContactRow& row) override {
    contacts.push_back(row);
    return {};
  }
  graph::StoreStatus top_peer(const sink::TopPeerEntry&) override { return {}; }
  graph::StoreStatus chat_start(const sink::TelegramChatHeader& header) override {
    ++chat_kinds[header.kind];
    if (!header.label && header.kind == "personal_chat") ++unnamed_personal_chats;
    return {};
  }
  graph::StoreStatus message(sink::ExportMessage&& m) override {
    ids_per_chat_ok = ids.insert(m.external_id).second && ids_per_chat_ok;
    if (m.author_external_id) {
      authors.insert(*m.author_external_id);
      if (!m.author_label) nameless_authors.insert(*m.author_external_id);
    }
    if (m.author_label) labels.insert(*m.author_label);
    if (m.edited_at) ++edited;
    for (const auto& r : m.relations) ++relation_kinds[r.kind];
    if (m.payload_metadata_json.find("forwarded_from") != std::string::npos) ++forwarded;
    unknown += m.unknown_fields;
    return {};
  }
  graph::StoreStatus chat_end() override { return {}; }

  std::string owner_id;
  std::vector<sink::ContactRow> contacts;
  std::map<std::string, int> chat_kinds;
  std::map<std::string, int> relation_kinds;
  std::set<std::string> ids, authors, nameless_authors, labels;
  int unnamed_personal_chats = 0, edited = 0, forwarded = 0;
  std::uint64_t unknown = 0;
  bool ids_per_chat_ok = true;
};

TEST(SampleExport, TheCommittedSampleIsTheGeneratorsOutput) {
  const auto fresh = generate_sample_export({});
  EXPECT_EQ(fresh.messages, 2000u);
  const std::string committed = read_file(VELK_SAMPLE_EXPORT);
  ASSERT_FALSE(committed.empty()) << "missing " << VELK_SAMPLE_EXPORT;
  // Compared as a whole; a size first gives a readable message when they differ.
  ASSERT_EQ(committed.size(), fresh.json.size()) << "regenerate with velk-sample-export";
  EXPECT_TRUE(committed == fresh.json) << "regenerate with velk-sample-export";
  EXPECT_EQ(generate_sample_export({}).json, fresh.json);
  EXPECT_NE(generate_sample_export({.messages = 2000, .seed = 7}).json, fresh.json);
}

TEST(SampleExport, TheReaderFindsEverythingTheSampleIsMeantToHold) {
  for (std::uint32_t messages : {2000u, 50'000u}) {
    SCOPED_TRACE(messages);
    const auto generated = generate_sample_export({.messages = messages});
    sink::MemoryByteStream bytes(generated.json);
    Census census;
    auto read = sink::read_telegram_export(bytes, census);
    ASSERT_TRUE(read) << read.error().describe();
    EXPECT_EQ(read->messages, messages);
    EXPECT_EQ(read->messages, generated.messages);
    EXPECT_EQ(read->chats, generated.chats);
    EXPECT_EQ(read->owner_external_id, generated.owner_external_id);
    EXPECT_EQ(read->owner_display_name, "Owen Hartley");
    EXPECT_EQ(read->unknown_fields, 0u);
    EXPECT_EQ(census.unknown, 0u);
    EXPECT_EQ(read->unknown_chat_types, 1u) << "the channel";
    EXPECT_TRUE(read->has_frequent_contacts);
    EXPECT_TRUE(census.ids_per_chat_ok) << "message ids are unique";

    EXPECT_EQ(census.chat_kinds, (std::map<std::string, int>{{"personal_chat", 21},
                                                             {"private_group", 1},
                                                             {"private_supergroup", 1},
                                                             {"public_channel", 1},
                                                             {"saved_messages", 1}}));
    // 29 named people, the deleted account, the owner and the channel write.
    EXPECT_EQ(census.authors.size(), generated.users + 2);
    EXPECT_TRUE(census.authors.contains(generated.owner_external_id));
    EXPECT_EQ(census.nameless_authors, (std::set<std::string>{"user1800999999"}));
    EXPECT_EQ(census.unnamed_personal_chats, 1);
    EXPECT_TRUE(census.labels.contains("Пётр Соловьёв"));
    EXPECT_TRUE(census.labels.contains("Maria Lopez"));
    EXPECT_TRUE(census.labels.contains("Liam O'Brien"));
    for (const char* kind : {"reply_to", "reaction", "service_invite_members"}) {
      EXPECT_GT(census.relation_kinds[kind], 0) << kind;
    }
    EXPECT_GT(census.edited, 0);
    EXPECT_GT(census.forwarded, 0);
  }
}

TEST(SampleExport, TheAddressBookRepeatsNamesAndSharesAPhone) {
  const auto generated = generate_sample_export({});
  sink::MemoryByteStream bytes(generated.json);
  Census census;
  auto read = sink::read_telegram_export(bytes, census);
  ASSERT_TRUE(read);
  // A row without a phone is counted, not handed on.
  EXPECT_EQ(read->contacts_without_phone, 1u);
  ASSERT_EQ(census.contacts.size(), generated.contacts - 1);
  std::map<std::string, int> phones;
  std::set<std::string> names;
  for (const auto& row : census.contacts) {
    std::ostringstream name;
    if (row.first_name) name << *row.first_name;
    if (row.last_name) name << ' ' << *row.last_name;
    names.insert(name.str());
    for (const auto& phone : row.phone_numbers) ++phones[phone];
  }
  for (const char* chat_partner : {"Maria Lopez", "Иван Петров"}) {
    EXPECT_TRUE(names.contains(chat_partner)) << chat_partner;
    EXPECT_TRUE(census.labels.contains(chat_partner)) << chat_partner;
  }
  EXPECT_TRUE(names.contains("Алёна Васильева"));
  int shared = 0;
  for (const auto& [phone, count] : phones) shared += count == 2 ? 1 : 0;
  EXPECT_EQ(shared, 1);
}

}  // namespace
}  // namespace velk::sample
