#include "velk-graph/src/people/people_summaries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test-support/src/temp_dir.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::graph {
namespace {

using velk::testing::TempDir;

class PeopleSummariesTest : public ::testing::Test {
 protected:
  void SetUp() override { store_.emplace(test::make_current_workspace(dir_)); }
  void seed(const std::string& sql) {
    auto conn = store_->open_connection();
    ASSERT_TRUE(conn) << conn.error().describe();
    auto s = conn->exec("PRAGMA foreign_keys=OFF;" + sql);
    ASSERT_TRUE(s) << s.error().describe() << "\n" << sql;
  }
  const Store& store() const { return *store_; }

  TempDir dir_;
  std::optional<Store> store_;
};

std::string owner_state(int person, bool hidden, int rated_mask = 0, const char* closeness = "NULL",
                        int spheres = 0) {
  return "INSERT INTO person_owner_state(person_id,spheres_mask,closeness,hidden,hidden_reason,hidden_at,"
         "rated_mask,note_count,caution_count,revision) VALUES (" +
         std::to_string(person) + "," + std::to_string(spheres) + "," + closeness + "," +
         (hidden ? "1,'other',1" : "0,NULL,NULL") + "," + std::to_string(rated_mask) + ",0,0,1);";
}

std::string projection(int person, const std::string& label) {
  return "INSERT INTO contact_projection(person_id,public_id,external_id,label,tier,direct_count,group_count,"
         "shared_group_count,owner_active_group_count,contactability,strength) VALUES (" +
         std::to_string(person) + ",'p-" + std::to_string(person) + "','e','" + label + "','direct',0,0,0,0,0,0);";
}

constexpr const char* kPeople = R"SQL(
INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES (1,'telegram','tg','T',1);
INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES
  (1,'p-1','contact',1,1),(2,'p-2','contact',1,1),(3,'p-3','contact',1,1),(4,'p-4','owner',1,1);
INSERT INTO source_identity(id,public_id,account_id,external_id,person_id) VALUES
  (11,'i11',1,'u1',1),(12,'i12',1,'u2',2),(13,'i13',1,'u3',3),(14,'i14',1,'u4',4);
)SQL";

TEST_F(PeopleSummariesTest, EmptyWorkspaceGivesEmptySummaries) {
  auto insights = load_first_insights(store());
  ASSERT_TRUE(insights) << insights.error().describe();
  EXPECT_TRUE(insights->top_people.empty());
  EXPECT_FALSE(insights->busiest_year);
  EXPECT_TRUE(insights->languages.empty());
  auto readiness = list_readiness_people(store(), std::nullopt, 10);
  ASSERT_TRUE(readiness) << readiness.error().describe();
  EXPECT_TRUE(readiness->rows.empty());
  auto labeling = count_labeling_queue(store());
  ASSERT_TRUE(labeling) << labeling.error().describe();
  EXPECT_EQ(labeling->rated, 0u);
  EXPECT_EQ(labeling->rated_by_dimension.size(), 9u);
  auto filters = contact_filter_availability(store());
  ASSERT_TRUE(filters) << filters.error().describe();
  EXPECT_EQ(*filters, ContactFilterAvailability{});
  auto groups = list_contact_groups(store(), std::nullopt, 100);
  ASSERT_TRUE(groups) << groups.error().describe();
  EXPECT_TRUE(groups->empty());
}

TEST_F(PeopleSummariesTest, PageLimitsAreCheckedFirst) {
  std::vector<std::pair<const char*, StoreStatus>> results;
  const auto status = [](const auto& r) -> StoreStatus {
    if (!r) return fail(r.error());
    return {};
  };
  results.emplace_back("readiness 0", status(list_readiness_people(store(), std::nullopt, 0)));
  results.emplace_back("readiness 201", status(list_readiness_people(store(), std::nullopt, 201)));
  results.emplace_back("groups 0", status(list_contact_groups(store(), std::nullopt, 0)));
  results.emplace_back("groups 101", status(list_contact_groups(store(), std::nullopt, 101)));
  results.emplace_back("groups after 0", status(list_contact_groups(store(), 0, 10)));
  results.emplace_back("groups after -3", status(list_contact_groups(store(), -3, 10)));
  for (const auto& [name, result] : results) {
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().kind, StoreErrorKind::invalid_selection) << name;
  }
  EXPECT_TRUE(list_readiness_people(store(), std::nullopt, 200));
  EXPECT_TRUE(list_contact_groups(store(), 1, 100));
}

TEST_F(PeopleSummariesTest, ReadinessPagesByRankAndHidesPeople) {
  seed(std::string(kPeople) + owner_state(2, true) + projection(1, "@handle") + projection(3, "Cara") +
       R"SQL(
INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES (5,'p-5','contact',1,1);
INSERT INTO person_readiness(person_id,wave,plan_rank,deterministic,vectors,topics,llm) VALUES
  (1,1,10,1,0,1,0),(2,1,20,1,1,1,1),(3,1,30,0,1,0,1),(4,1,40,1,1,1,1),(5,1,50,0,0,0,0);
)SQL");
  auto first = list_readiness_people(store(), std::nullopt, 2);
  ASSERT_TRUE(first) << first.error().describe();
  ASSERT_EQ(first->rows.size(), 2u);
  EXPECT_EQ(first->rows[0], (ReadinessRow{"p-1", "Contact", true, false, true, false, 10}));
  EXPECT_EQ(first->rows[1], (ReadinessRow{"p-3", "Cara", false, true, false, true, 30}));
  ASSERT_TRUE(first->next_cursor);
  EXPECT_EQ(*first->next_cursor, 30);
  auto second = list_readiness_people(store(), static_cast<std::uint64_t>(*first->next_cursor), 2);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->rows.size(), 1u);
  EXPECT_EQ(second->rows[0].public_id, "p-5");
  EXPECT_EQ(second->rows[0].label, "Contact");  // no projection row
  EXPECT_FALSE(second->next_cursor);
  auto beyond = list_readiness_people(store(), UINT64_MAX, 2);
  ASSERT_TRUE(beyond);
  EXPECT_TRUE(beyond->rows.empty());
}

TEST_F(PeopleSummariesTest, FirstInsights) {
  std::string sql = std::string(kPeople) + owner_state(3, true);
  sql += R"SQL(
INSERT INTO person_channel_aggregate(person_id,channel,conversation,message_count,owner_sent_count,
  peer_sent_count,interaction_count,account_keys) VALUES
  (1,'telegram_direct','c',0,5,5,0,''),(2,'telegram_direct','c',0,1,1,0,''),(2,'gmail_direct','m',0,1,0,0,''),
  (3,'telegram_direct','c',0,50,50,0,''),(1,'linkedin_group','g',0,90,90,0,'');
INSERT INTO person_importance(person_id,shared_priority,local_priority) VALUES (2,0,9);
INSERT INTO chat(id,public_id,account_id,external_id,kind,container_kind,direct_peer_identity_id) VALUES
  (1,'c1',1,'e1','personal_chat','dm',13),(2,'c2',1,'e2','private_group','group',NULL),
  (3,'c3',1,'e3','personal_chat','dm',11);
INSERT INTO message(id,account_id,chat_id,external_id,message_type,occurred_at) VALUES
  (1,1,1,'m1','text',1609459200),(2,1,1,'m2','text',1609459200),(3,1,1,'m3','text',1609459200),
  (4,1,2,'m4','text',1577836800),(5,1,3,'m5','text',1609459200),(6,1,2,'m6','text',1577836800),
  (7,1,3,'m7','text',1609459200),(8,1,3,'m8','text',NULL);
)SQL";
  // Episodes: chat 1 (hidden peer) must not count; "ru" and "en" tie.
  sql += "INSERT INTO conversation_episode(id,public_id,chat_id,segmentation_version,ordinal,message_count,"
         "participant_count,language_mix,computed_at) VALUES "
         "(1,'e1',1,1,0,100,2,'{\"de\":1.0}',1),(2,'e2',2,1,0,10,2,'{\"ru\":0.5,\"en\":0.5,\"x\":\"a\"}',1),"
         "(3,'e3',3,2,0,10,2,'{\"fr\":1}',1),(4,'e4',3,1,0,10,2,'{}',1);";
  seed(sql);
  auto insights = load_first_insights(store());
  ASSERT_TRUE(insights) << insights.error().describe();
  // Person 2 leads by local priority although person 1 has more direct
  // messages; hidden person 3 and group channels do not count.
  EXPECT_EQ(insights->top_people, (std::vector<TopPerson>{{"p-2", 3}, {"p-1", 10}}));
  // 2021 has two visible messages (chat 3; chat 1 has a hidden peer), 2020
  // two as well: the later year wins.
  ASSERT_TRUE(insights->busiest_year);
  EXPECT_EQ(*insights->busiest_year, (BusiestYear{2021, 2}));
  EXPECT_EQ(insights->languages, (std::vector<LanguageShare>{{"en", 0.5}, {"ru", 0.5}}));
}

TEST_F(PeopleSummariesTest, LanguagesKeepTwentyByShareThenKey) {
  std::string mix = "{";
  for (int i = 0; i < 21; ++i) {
    if (i) mix += ',';
    mix += "\"l" + std::string(1, static_cast<char>('a' + i)) + "\":" + (i == 20 ? "1" : "2");
  }
  mix += '}';
  seed(std::string(kPeople) +
       "INSERT INTO chat(id,public_id,account_id,external_id,kind) VALUES (2,'c2',1,'e2','private_group');"
       "INSERT INTO conversation_episode(id,public_id,chat_id,segmentation_version,ordinal,message_count,"
       "participant_count,language_mix,computed_at) VALUES (1,'e1',2,1,0,1,2,'" + mix + "',1);");
  auto insights = load_first_insights(store());
  ASSERT_TRUE(insights) << insights.error().describe();
  ASSERT_EQ(insights->languages.size(), 20u);
  EXPECT_EQ(insights->languages.front().key, "la");
  EXPECT_EQ(insights->languages.back().key, "lt");
  EXPECT_DOUBLE_EQ(insights->languages.front().share, 2.0 / 41.0);
}

TEST_F(PeopleSummariesTest, LabelingQueueCounts) {
  // 1000 contacts waiting; person 1 fully labelled, person 2 only dimension 8,
  // person 3 hidden (not in the queue, not rated).
  std::string sql = std::string(kPeople) +
                    "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i+1 FROM n WHERE i<1098) "
                    "INSERT INTO person(id,public_id,kind,created_at,updated_at) SELECT i,'q-'||i,'contact',1,1 FROM n;"
                    "INSERT INTO contact_projection(person_id,public_id,external_id,label,tier,direct_count,"
                    "group_count,shared_group_count,owner_active_group_count,contactability,strength) "
                    "SELECT id,'cp-'||id,'e','L','direct',0,0,0,0,0,0 FROM person WHERE kind='contact';" +
                    owner_state(1, false, 257, "'close'", 1) + owner_state(2, false, 256, "'close'", 1) +
                    owner_state(3, true, 511, "'close'", 1);
  seed(sql);
  auto counts = count_labeling_queue(store());
  ASSERT_TRUE(counts) << counts.error().describe();
  EXPECT_EQ(counts->rated, 1u);
  EXPECT_EQ(counts->rated_by_dimension.at(0), 1u);
  EXPECT_EQ(counts->rated_by_dimension.at(8), 2u);
  EXPECT_EQ(counts->rated_by_dimension.at(4), 0u);
  // 999 new contacts + person 2 = 1000 waiting.
  EXPECT_EQ(counts->queue, 999u);
  EXPECT_TRUE(counts->queue_more);

  seed("DELETE FROM contact_projection WHERE person_id=2;");
  auto exact = count_labeling_queue(store());
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->queue, 999u);
  EXPECT_FALSE(exact->queue_more);
}

TEST_F(PeopleSummariesTest, ContactFilterAvailability) {
  const std::string cards =
      std::string(kPeople) +
      "INSERT INTO address_book_card(id,account_id,stable_key,identity_id,current_revision_id,observation_state) "
      "VALUES (1,1,'k1',11,1,'current');";
  const auto revision = [](const std::string& attributes) {
    return "INSERT INTO address_book_card_revision(id,card_id,raw_digest,fields_json,observed_at) VALUES "
           "(1,1,'" + std::string(64, 'a') + "','{\"fields\":{\"attributes\":" + attributes + "}}',1);";
  };
  struct Case {
    const char* name;
    std::string fixture;
    ContactFilterAvailability expected;
  };
  const std::vector<Case> cases = {
      {"lower-case country code", revision("{\"postal_country\":[\"de\"]}"), {false, true, false}},
      {"full country name", revision("{\"postal_country\":[\"Germany\"]}"), {false, false, false}},
      {"city", revision("{\"postal_city\":[\"Berlin\"]}"), {true, false, false}},
      {"untrimmed city", revision("{\"postal_city\":[\" Berlin\"]}"), {false, false, false}},
      {"city of a hidden person", revision("{\"postal_city\":[\"Berlin\"]}") + owner_state(1, true),
       {false, false, false}},
      {"phone country", "INSERT INTO contact_phone_country(person_id,country) VALUES (2,'DE');", {false, false, true}},
      {"phone country of the owner", "INSERT INTO contact_phone_country(person_id,country) VALUES (4,'DE');",
       {false, false, false}},
  };
  int n = 0;
  for (const auto& c : cases) {
    store_.emplace(test::make_current_workspace(dir_, "case-" + std::to_string(++n) + ".db"));
    seed(cards + c.fixture);
    auto got = contact_filter_availability(store());
    ASSERT_TRUE(got) << c.name << ": " << got.error().describe();
    EXPECT_EQ(*got, c.expected) << c.name;
  }
}

TEST_F(PeopleSummariesTest, ContactGroups) {
  // 511 ASCII bytes then a 3-byte character straddling byte 512.
  const std::string long_name = std::string(511, 'n') + "\xE2\x82\xAC" + std::string(86, 'z');
  seed(std::string(kPeople) + owner_state(2, true) +
       "INSERT INTO address_book_card(id,account_id,stable_key,identity_id,observation_state) VALUES "
       "(1,1,'k1',11,'current'),(2,1,'k2',12,'current');"
       "INSERT INTO address_book_group(id,account_id,stable_key,name) VALUES (3,1,'g3','Friends'),"
       "(5,1,'g5','" + long_name + "'),(7,1,'g7','Hidden only');"
       "INSERT INTO address_book_group_member(group_id,card_id,valid_from,valid_to) VALUES "
       "(3,1,1,NULL),(5,1,1,NULL),(7,2,1,NULL),(7,1,1,5);");
  auto page = list_contact_groups(store(), std::nullopt, 1);
  ASSERT_TRUE(page) << page.error().describe();
  ASSERT_EQ(page->size(), 1u);
  EXPECT_EQ((*page)[0].id, 3);
  EXPECT_EQ((*page)[0].name, "Friends");
  EXPECT_FALSE((*page)[0].name_truncated);
  EXPECT_EQ((*page)[0].group_key, contact_group_key("tg", "g3"));
  auto rest = list_contact_groups(store(), 3, 10);
  ASSERT_TRUE(rest);
  ASSERT_EQ(rest->size(), 1u);  // group 7 has only a hidden and an ended member
  EXPECT_EQ((*rest)[0].id, 5);
  EXPECT_EQ((*rest)[0].name, std::string(511, 'n'));
  EXPECT_TRUE((*rest)[0].name_truncated);
}

TEST(ContactGroupKeyTest, FramesBothParts) {
  const auto key = contact_group_key("acct", "group");
  EXPECT_EQ(key.size(), 64u);
  EXPECT_NE(key, contact_group_key("acctg", "roup"));
  EXPECT_EQ(utf8_prefix("ab\xC3\xA9", 3), "ab");
  EXPECT_EQ(utf8_prefix("ab\xC3\xA9", 4), "ab\xC3\xA9");
}

}  // namespace
}  // namespace velk::graph
