#include "velk-graph/src/people/person_display_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "test-support/src/temp_dir.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::graph {
namespace {

using velk::identity::DisplayNameAttribute;
using velk::identity::DisplayNameChoice;
using velk::testing::TempDir;

// Person 1 has an address-book identity (10), two stable Telegram identities
// (11, 12) and a manual card (13); person 2 is someone else.
constexpr const char* kPeople = R"SQL(
PRAGMA foreign_keys=OFF;
INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES
  (1,'address_book','ab','A',1),(2,'telegram','tg','T',1),(3,'manual','m','M',1);
INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES (1,'p-1','contact',1,1),(2,'p-2','contact',1,1);
INSERT INTO source_identity(id,public_id,account_id,external_id,person_id,strength,label) VALUES
  (10,'i10',1,'card-1',1,'stable',NULL),(11,'i11',2,'user1',1,'stable',NULL),
  (12,'i12',2,'user2',1,'stable',NULL),(13,'i13',3,'manual-1',1,'stable','Manual Label'),
  (20,'i20',2,'user9',2,'stable',NULL);
INSERT INTO chat(id,public_id,account_id,external_id,kind) VALUES (1,'c-1',2,'chat-1','private'),
  (2,'c-2',2,'chat-2','private');
)SQL";

DisplayNameAttribute source_name(std::int64_t id, std::int64_t identity, const char* platform, const char* value) {
  DisplayNameAttribute a;
  a.attribute_id = id;
  a.identity_id = identity;
  a.identity_public_id = "i" + std::to_string(identity);
  a.platform = platform;
  a.strength = "stable";
  a.field = "display_name";
  a.value = value;
  a.provenance = "live";
  return a;
}

class PersonDisplayNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.emplace(test::make_current_workspace(dir_));
    auto conn = store_->open_connection();
    ASSERT_TRUE(conn) << conn.error().describe();
    connection_.emplace(std::move(*conn));
    ASSERT_TRUE(connection_->exec(kPeople)) << connection_->last_error().describe();
  }
  void seed(const std::string& sql) {
    auto s = connection_->exec("PRAGMA foreign_keys=OFF;" + sql);
    ASSERT_TRUE(s) << s.error().describe() << "\n" << sql;
  }
  StoreResult<DisplayNameChoice> name(const std::vector<DisplayNameAttribute>& attributes) {
    return person_display_name(*connection_, 1, attributes, {});
  }

  TempDir dir_;
  std::optional<Store> store_;
  std::optional<Connection> connection_;
};

TEST_F(PersonDisplayNameTest, MessageCountsOrderStableSourcesButAddressBookComesFirst) {
  // Identity 12 has more traffic (3 direct messages to it, 2 it wrote) than
  // identity 11 (4 direct messages to it).
  seed(R"SQL(
INSERT INTO graph_edge_aggregate(account_id,edge_kind,source_identity_id,target_identity_id,target_chat_id,message_count)
  VALUES (2,'direct',20,11,1,4),(2,'direct',20,12,2,3);
INSERT INTO message(account_id,chat_id,external_id,message_type,author_identity_id) VALUES
  (2,1,'m1','text',12),(2,1,'m2','text',12),(2,1,'m3','text',20);
)SQL");
  // The quieter one has the larger attribute id, which would win a tie.
  const auto busy = source_name(2, 11, "telegram", "Ivan Quiet");
  const auto busier = source_name(1, 12, "telegram", "Ivan Talkative");
  auto chosen = name({busy, busier});
  ASSERT_TRUE(chosen) << chosen.error().describe();
  EXPECT_EQ(*chosen, (DisplayNameChoice{"Ivan Talkative", false}));

  const auto card = source_name(3, 10, "address_book", "Ivan From Card");
  chosen = name({busy, busier, card});
  ASSERT_TRUE(chosen) << chosen.error().describe();
  EXPECT_EQ(chosen->name, "Ivan From Card");
}

TEST_F(PersonDisplayNameTest, WithoutNamesLabelsThenTheOwnerCardThenNoName) {
  auto chosen = name({});
  ASSERT_TRUE(chosen) << chosen.error().describe();
  EXPECT_EQ(*chosen, (DisplayNameChoice{"Без имени", false})) << "a manual card's label does not count";

  // The newest live binding of a card identity of the person; a removed or
  // newer binding of someone else's card does not count.
  seed(R"SQL(
INSERT INTO owner_card_binding(id,public_id,card_identity_id,platform,account_external_id,identity_external_id,
  original_actor,label_snapshot,created_at,removed_at) VALUES
  (1,'b1',11,'telegram','tg','user1','owner','Old Binding',1,NULL),
  (2,'b2',12,'telegram','tg','user2','owner','Newest Binding',2,NULL),
  (3,'b3',11,'telegram','tg','user1x','owner','Removed Binding',3,4),
  (4,'b4',20,'telegram','tg','user9','owner','Someone Else',5,NULL);
)SQL");
  chosen = name({});
  ASSERT_TRUE(chosen) << chosen.error().describe();
  EXPECT_EQ(chosen->name, "Newest Binding");
  auto other = owner_card_label_snapshot(*connection_, 2);
  ASSERT_TRUE(other) << other.error().describe();
  EXPECT_EQ(*other, std::optional<std::string>("Someone Else"));

  // A label that is a name comes before the owner card; address-book first.
  seed("UPDATE source_identity SET label='Petr Telegramov' WHERE id=11;"
       "UPDATE source_identity SET label='Petr Kartochkin' WHERE id=10;");
  chosen = name({});
  ASSERT_TRUE(chosen) << chosen.error().describe();
  EXPECT_EQ(chosen->name, "Petr Kartochkin");
}

TEST_F(PersonDisplayNameTest, AFailingReadGivesTheErrorAndNoName) {
  seed("ALTER TABLE graph_edge_aggregate RENAME TO graph_edge_aggregate_gone;");
  auto chosen = name({source_name(1, 11, "telegram", "Ivan Quiet")});
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().kind, StoreErrorKind::database_error);
}

}  // namespace
}  // namespace velk::graph
