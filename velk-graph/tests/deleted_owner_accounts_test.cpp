#include "velk-graph/src/person/deleted_owner_accounts.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "velk-graph/src/person/owner_card.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

Blake3Key test_key() {
  Blake3Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i + 1);
  return key;
}

TEST(DeletedOwnerAccounts, DigestFramesEachTextByItsLength) {
  // The texts framed by hand: 8-byte big-endian lengths before each.
  std::string framed;
  for (std::string_view text : {std::string_view("telegram"), std::string_view("tg-1"), std::string_view("user7")}) {
    framed.append(7, '\0');
    framed.push_back(static_cast<char>(text.size()));
    framed.append(text);
  }
  const std::string digest = deleted_owner_account_digest(test_key(), "telegram", "tg-1", "user7");
  EXPECT_EQ(digest, blake3_out_hex(blake3_keyed_hash(test_key(), framed)));
  EXPECT_EQ(digest.size(), 64U);
  // Moving a byte from one text to the next changes the digest.
  EXPECT_NE(deleted_owner_account_digest(test_key(), "telegram", "tg-1u", "ser7"), digest);
  Blake3Key other = test_key();
  other[0] ^= 1;
  EXPECT_NE(deleted_owner_account_digest(other, "telegram", "tg-1", "user7"), digest);
}

TEST(DeletedOwnerAccounts, RecordsOwnerIdentitiesOfKnownPlatformsOnce) {
  test::PersonGraph g;
  const std::int64_t me = g.person("owner");
  const std::int64_t tg = g.telegram();
  g.identity(me, tg, "1", std::nullopt, true);
  g.identity(g.person(), tg, "2");  // not the owner's
  const std::int64_t book = g.account("address_book", "contacts-export");
  g.identity(me, book, "ab-1", std::nullopt, true);  // not a recognised owner account
  const DeletedOwnerRecording on{true, test_key()};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(record_deleted_owner_account(on, g.conn(), tg));
    ASSERT_TRUE(record_deleted_owner_account(on, g.conn(), book));
  }
  EXPECT_EQ(g.text("SELECT group_concat(digest) FROM deleted_owner_account"),
            deleted_owner_account_digest(test_key(), "telegram", "tg-owner", "1"));
  test::PersonGraph off;
  const std::int64_t owner = off.person("owner");
  off.identity(owner, off.telegram(), "1", std::nullopt, true);
  ASSERT_TRUE(record_deleted_owner_account(DeletedOwnerRecording{}, off.conn(), off.telegram()));
  EXPECT_EQ(off.query("SELECT COUNT(*) FROM deleted_owner_account"), 0);
}

TEST(DeletedOwnerAccounts, OwnerAccountPlatforms) {
  EXPECT_TRUE(is_owner_account_platform("gmail", "x", "y"));
  EXPECT_TRUE(is_owner_account_platform("address_book", "abcd:1", "y"));
  EXPECT_TRUE(is_owner_account_platform("address_book", "address_book:tg", "y"));
  EXPECT_FALSE(is_owner_account_platform("address_book", "other", "y"));
  EXPECT_FALSE(is_owner_account_platform("manual", "x", "y"));
}

// One labeling session of two slots, each on a fresh contact's card; the
// shown slots get an exposure. The slot ids in slot order.
std::vector<std::int64_t> labeling_session(test::PersonGraph& g, const std::string& session, std::int64_t selected_at,
                                           std::initializer_list<bool> shown) {
  static int contacts = 0;
  std::string zeros = "[0";
  for (int i = 1; i < 132; ++i) zeros += ",0";
  zeros += "]";
  std::vector<std::int64_t> slots;
  int index = 0;
  for (const bool was_shown : shown) {
    ++index;
    auto card = ensure_owner_hiding_card(g.conn(), g.contact("label-" + std::to_string(++contacts)));
    EXPECT_TRUE(card) << card.error().describe();
    g.exec("INSERT INTO labeling_selected_slot(session_id,slot_index,card_identity_id,selected_at,seed_hex,"
           "design_version,frame_population,residual_population,residual_cell_counts_json,priority_count,"
           "explore_count,stratum,cell,inclusion_probability) VALUES(?1,?2,?3,?4,?5,'proportional-srswor.v1',2,0,?6,"
           "2,0,'priority','direct:telegram:recent',1.0)",
           session, index, card.value_or(0), selected_at, std::string(64, 'a'), zeros);
    slots.push_back(g.conn().last_insert_rowid());
    if (was_shown) {
      g.exec("INSERT INTO labeling_exposure(card_identity_id,shown_at,session_id,stratum,cell,inclusion_probability,"
             "queue_version,selected_slot_id) VALUES(?1,?2,?3,'priority','direct:telegram:recent',1.0,"
             "'proportional-srswor.v1',?4)",
             card.value_or(0), selected_at, session, slots.back());
    }
  }
  return slots;
}

TEST(DeletedOwnerAccounts, ChangedFramesCloseEverySlotOfSessionsWithAnUnshownSlot) {
  test::PersonGraph g;
  const auto half_shown = labeling_session(g, "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", 70, {true, false});
  const auto all_shown = labeling_session(g, "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb", 70, {true, true});
  const auto selected_later = labeling_session(g, "cccccccc-cccc-4ccc-8ccc-cccccccccccc", 200, {false, true});
  ASSERT_TRUE(invalidate_changed_label_frames(g.conn(), 100));
  auto state = [&](std::int64_t slot) {
    return g.text("SELECT coalesce(invalidated_at || '|' || invalidation_reason, 'open') FROM labeling_selected_slot "
                  "WHERE id = ?1",
                  slot);
  };
  // The shown slot of a session with an unshown one closes too.
  EXPECT_EQ(state(half_shown[0]), "100|frame_changed");
  EXPECT_EQ(state(half_shown[1]), "100|frame_changed");
  EXPECT_EQ(state(all_shown[0]), "open");
  EXPECT_EQ(state(all_shown[1]), "open");
  // Never closed before it was selected.
  EXPECT_EQ(state(selected_later[0]), "200|frame_changed");
  EXPECT_EQ(state(selected_later[1]), "200|frame_changed");
  // Closed slots keep their first closing; a clock before zero is harmless.
  ASSERT_TRUE(invalidate_changed_label_frames(g.conn(), -5));
  EXPECT_EQ(state(half_shown[0]), "100|frame_changed");
  EXPECT_EQ(state(all_shown[0]), "open");
}

}  // namespace
}  // namespace velk::graph
