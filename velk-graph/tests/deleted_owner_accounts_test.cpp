#include "velk-graph/src/person/deleted_owner_accounts.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velk::graph
