#include "identity-resolution/src/resolver/identity_grouping.h"

#include "identity-resolution/src/resolver/component_lookup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace velk::identity {
namespace {

SnapshotIdentity make_identity(const char* platform, const char* external_id, IdentityStrength strength) {
  SnapshotIdentity identity;
  identity.id = 1;
  identity.platform = platform;
  identity.external_id = external_id;
  identity.account_external_id = "account-external-id-is-not-part-of-the-key";
  identity.strength = strength;
  return identity;
}

TEST(IdentityGroupKey, MatchesTheComponentIndexAccountKey) {
  auto stable = make_identity("telegram", "42", IdentityStrength::stable);
  EXPECT_EQ(identity_group_key(stable), component_text_digest({"telegram", "42"}));
  auto mailbox = make_identity("gmail", "scoped:mailbox:me@example.org", IdentityStrength::scoped);
  EXPECT_EQ(identity_group_key(mailbox), account_key_digest("gmail", "scoped:mailbox:me@example.org",
                                                            IdentityStrength::scoped));
  EXPECT_EQ(identity_group_key(make_identity("telegram", "username:bob", IdentityStrength::handle)),
            std::nullopt);
  EXPECT_EQ(identity_group_key(make_identity("gmail", "scoped:email:x@y.z", IdentityStrength::scoped)),
            std::nullopt);
  // Same external id on another platform is another account.
  EXPECT_NE(identity_group_key(make_identity("whatsapp", "42", IdentityStrength::stable)),
            identity_group_key(stable));
}

std::vector<std::uint32_t> singletons(std::uint32_t n) {
  std::vector<std::uint32_t> parent(n);
  std::iota(parent.begin(), parent.end(), 0u);
  return parent;
}

TEST(UnionLower, RootIsAlwaysTheLowestPositionOfTheSet) {
  auto parent = singletons(8);
  EXPECT_TRUE(union_lower(parent, 6, 7));
  EXPECT_TRUE(union_lower(parent, 7, 3));
  EXPECT_TRUE(union_lower(parent, 5, 4));
  EXPECT_TRUE(union_lower(parent, 4, 6));
  EXPECT_FALSE(union_lower(parent, 7, 5));
  for (std::uint32_t p : {3u, 4u, 5u, 6u, 7u}) EXPECT_EQ(find_root(parent, p), 3u) << p;
  for (std::uint32_t p : {0u, 1u, 2u}) EXPECT_EQ(find_root(parent, p), p);
  EXPECT_TRUE(union_lower(parent, 7, 0));
  for (std::uint32_t p : {0u, 3u, 4u, 5u, 6u, 7u}) EXPECT_EQ(find_root(parent, p), 0u) << p;
}

TEST(UnionLower, PathHalvingShortensALongChain) {
  // A chain 5 -> 4 -> 3 -> 2 -> 1 -> 0: halving points each visited node at
  // its grandparent.
  std::vector<std::uint32_t> parent = {0, 0, 1, 2, 3, 4};
  EXPECT_EQ(find_root(parent, 5), 0u);
  EXPECT_EQ(parent, (std::vector<std::uint32_t>{0, 0, 1, 1, 3, 3}));
}

}  // namespace
}  // namespace velk::identity
