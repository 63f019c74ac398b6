// The contact list query record: reading the wire object, the canonical
// text and key, normalisation and bounds.
#include "velk-graph/src/people_search/contact_list_query.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velk::graph {
namespace {

using nlohmann::json;

OwnerContactListQuery owner(const std::string& text) {
  auto read = read_owner_contact_list_query(json::parse(text));
  EXPECT_TRUE(read) << text << ": " << (read ? "" : read.error());
  return read.value_or(OwnerContactListQuery{});
}

TEST(ContactListQueryRecord, ReadingAcceptsAndRefuses) {
  const struct {
    const char* wire;
    bool accepted;
  } cases[] = {
      {R"({"page":0,"pageSize":50})", true},
      {R"({"page":0})", false},
      {R"({"pageSize":10})", false},
      {R"({"page":-1,"pageSize":10})", false},
      {R"({"page":0,"pageSize":10,"sort":"telegram_frequent_rank"})", true},
      {R"({"page":0,"pageSize":10,"sort":"frequency"})", false},
      {R"({"page":0,"pageSize":10,"spheresAny":256})", false},
      {R"({"page":0,"pageSize":10,"spheresAny":0})", true},
      {R"({"page":0,"pageSize":10,"foo":1})", true},
      {R"({"page":0,"pageSize":10,"closenessMax":"distant"})", true},
      {R"({"page":0,"pageSize":10,"visibility":null})", false},
      {R"({"page":0,"pageSize":10,"tier":null})", true},
      {R"({"page":0,"pageSize":10,"namesOnly":"yes"})", false},
      {R"({"page":0,"pageSize":10,"channelsAny":["x","call"]})", true},
      {R"({"page":0,"pageSize":10,"channelsAny":["apple"]})", false},
      {R"({"page":0,"pageSize":10,"telegram":{"minCommonChats":4294967296}})", false},
      {R"({"page":0,"pageSize":10,"apple":{"contactGroupId":-5}})", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_owner_contact_list_query(json::parse(c.wire)).has_value(), c.accepted) << c.wire;
  }
  auto refused = read_owner_contact_list_query(json::parse(R"({"page":0,"pageSize":10,"sort":"frequency"})"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "data did not match any variant of untagged enum WireSort");
}

TEST(ContactListQueryRecord, CanonicalTextLeavesDefaultsOutAndKeepsDeclaredOrder) {
  const struct {
    const char* wire;
    const char* canonical;
  } cases[] = {
      {R"({"page":0,"pageSize":50})", R"({"page":0,"pageSize":50,"sort":"strength"})"},
      {R"({"pageSize":5,"page":1,"visibility":"visible","subjects":"humans","namesOnly":false,"tagIds":[]})",
       R"({"page":1,"pageSize":5,"sort":"strength"})"},
      {R"({"page":0,"pageSize":1,"topicSearch":"ai","text":"a\"b","telegram":{},"personIds":[],"tier":"direct"})",
       R"({"page":0,"pageSize":1,"tier":"direct","text":"a\"b","sort":"strength","telegram":{},"personIds":[],)"
       R"("topicSearch":"ai"})"},
      {R"({"page":0,"pageSize":1,"temperature":["hot","hot","cold"],"apple":{"met":false,"hasTelegram":true}})",
       R"({"page":0,"pageSize":1,"sort":"strength","apple":{"hasTelegram":true,"met":false},)"
       R"("temperature":["hot","hot","cold"]})"},
  };
  for (const auto& c : cases) {
    auto text = serialize_contact_list_query(owner(c.wire).query);
    ASSERT_TRUE(text) << c.wire;
    EXPECT_EQ(*text, c.canonical);
  }
  ContactListQuery frequent;
  frequent.sort = ContactSort::telegram_frequent_rank;
  auto refused = serialize_contact_list_query(frequent);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the enum variant ContactSort::TelegramFrequentRank cannot be serialized");
}

TEST(ContactListQueryRecord, KeyAndNormalisation) {
  // The nested sort never reaches the store nor the key; the owner's sort does.
  const auto nested = owner(R"({"page":0,"pageSize":5,"sort":"name"})");
  const auto plain = owner(R"({"page":0,"pageSize":5})");
  EXPECT_EQ(normalize_owner_query(nested).sort, ContactSort::name);
  EXPECT_EQ(*build_contact_list_key(plain), R"([{"page":0,"pageSize":5},null,false])");
  EXPECT_EQ(*build_contact_list_key(nested), R"([{"page":0,"pageSize":5},"name",false])");

  ContactListQuery inner = plain.query;
  inner.sort = ContactSort::name;
  EXPECT_EQ(normalize_owner_query(OwnerContactListQuery{inner, std::nullopt, false}).sort, ContactSort::strength);

  const auto frequent = owner(R"({"page":0,"pageSize":5,"sort":"telegram_frequent_rank",)"
                              R"("telegramFrequentContacts":true})");
  const ContactListQuery normalized = normalize_owner_query(frequent);
  EXPECT_EQ(normalized.sort, ContactSort::telegram_frequent_rank);
  TelegramContactFilter only_flag;
  only_flag.frequent_contacts = true;
  EXPECT_EQ(normalized.telegram, only_flag);
  EXPECT_EQ(*build_contact_list_key(frequent),
            R"([{"page":0,"pageSize":5},"telegram_frequent_rank",true])");

  const auto with_filter = owner(R"({"page":0,"pageSize":5,"telegram":{"hasBio":true},"telegramFrequentContacts":true})");
  const ContactListQuery kept = normalize_owner_query(with_filter);
  ASSERT_TRUE(kept.telegram);
  EXPECT_TRUE(kept.telegram->has_bio);
  EXPECT_TRUE(kept.telegram->frequent_contacts);
}

TEST(ContactListQueryRecord, BoundsBeforeAnySql) {
  auto check = [](const std::string& wire) {
    return validate_contact_list_query(owner(wire).query);
  };
  const std::string ids101 = [] {
    json ids = json::array();
    for (int i = 0; i < 101; ++i) ids.push_back("p" + std::to_string(i));
    return ids.dump();
  }();
  const struct {
    std::string wire;
    std::optional<StoreErrorKind> error;
  } cases[] = {
      {R"({"page":0,"pageSize":1,"text":")" + std::string(4096, 'a') + R"("})", std::nullopt},
      {R"({"page":0,"pageSize":1,"text":")" + std::string(4097, 'a') + R"("})", StoreErrorKind::record_limit},
      {R"({"page":0,"pageSize":1,"temperature":["hot","hot","cold"]})", std::nullopt},
      {R"({"page":0,"pageSize":1,"temperature":["hot","hot","hot","hot","hot","cold"]})",
       StoreErrorKind::record_limit},
      {R"({"page":0,"pageSize":1,"tagIds":[""]})", StoreErrorKind::record_limit},
      {R"({"page":0,"pageSize":1,"personIds":[]})", StoreErrorKind::invalid_selection},
      {R"({"page":0,"pageSize":1,"personIds":["p1"]})", std::nullopt},
      {R"({"page":0,"pageSize":1,"personIds":)" + ids101 + "}", StoreErrorKind::invalid_selection},
      {R"({"page":0,"pageSize":1,"personIds":["a\u0085b"]})", StoreErrorKind::invalid_selection},
      {R"({"page":0,"pageSize":1,"organizationSearch":"a\tb"})", StoreErrorKind::invalid_selection},
  };
  for (const auto& c : cases) {
    const auto status = check(c.wire);
    if (!c.error) {
      EXPECT_TRUE(status) << c.wire.substr(0, 80);
    } else {
      ASSERT_FALSE(status) << c.wire.substr(0, 80);
      EXPECT_EQ(status.error().kind, *c.error) << c.wire.substr(0, 80);
    }
  }
}

}  // namespace
}  // namespace velk::graph
