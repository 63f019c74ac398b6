#include "identity-resolution/src/resolver/component_lookup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velk::identity {
namespace {

using Ids = std::vector<std::uint64_t>;

ComponentChanges identity_ids(std::vector<std::int64_t> ids) {
  ComponentChanges c;
  c.identity_ids = std::move(ids);
  return c;
}
ComponentChanges person_ids(std::vector<std::int64_t> ids) {
  ComponentChanges c;
  c.person_ids = std::move(ids);
  return c;
}
ComponentChanges identifier_ids(std::vector<std::int64_t> ids) {
  ComponentChanges c;
  c.identifier_ids = std::move(ids);
  return c;
}
ComponentChanges dedup_keys(std::vector<std::string> keys) {
  ComponentChanges c;
  c.card_dedup_keys = std::move(keys);
  return c;
}
ComponentChanges nsn_keys(std::vector<std::string> keys) {
  ComponentChanges c;
  c.phone_nsn_keys = std::move(keys);
  return c;
}
ComponentChanges record(std::int64_t id, std::int64_t person, std::string platform, std::string external_id,
                        IdentityStrength strength, bool is_owner) {
  ComponentChanges c;
  c.identities.push_back({id, person, std::move(platform), std::move(external_id), strength, is_owner});
  return c;
}

TEST(ComponentTextDigest, SipHash13WithZeroKeyAndTerminators) {
  // Values from a separate Python SipHash-1-3 (checked against the reference
  // vectors) over each text's UTF-8 bytes followed by 0xFF.
  EXPECT_EQ(component_text_digest({}), 0xd1fba762150c532cULL);
  EXPECT_EQ(component_text_digest({""}), 0x30406ea523c53defULL);
  EXPECT_EQ(component_text_digest({"telegram", "42"}), 0x6fc9f8a076e154b0ULL);
  EXPECT_EQ(component_text_digest({"gmail", "scoped:mailbox:a@b.c"}), 0xee42110b8e5d71e6ULL);
  EXPECT_EQ(component_text_digest({"4155550123"}), 0xa2440d8b7e5e117eULL);
  EXPECT_EQ(component_text_digest({"\xc3\xa9"}), 0xd6e909f7d92e03b3ULL);
  // The terminator keeps text boundaries apart.
  EXPECT_NE(component_text_digest({"ab", "c"}), component_text_digest({"a", "bc"}));
  EXPECT_NE(component_text_digest({"abc"}), component_text_digest({"abc", ""}));
}

TEST(AccountKey, OnlyStableAndScopedMailboxIdentitiesHaveOne) {
  struct Case {
    const char* platform;
    const char* external_id;
    IdentityStrength strength;
    bool has_key;
  };
  const Case cases[] = {
      {"telegram", "42", IdentityStrength::stable, true},
      {"telegram", "username:alice", IdentityStrength::handle, false},
      {"gmail", "scoped:mailbox:a@b.c", IdentityStrength::scoped, true},
      {"gmail", "scoped:email:a@b.c", IdentityStrength::scoped, false},
      {"gmail", "Scoped:mailbox:a@b.c", IdentityStrength::scoped, false},
      {"gmail2", "scoped:mailbox:a@b.c", IdentityStrength::scoped, false},
      {"gmail", "scoped:mailbox:a@b.c", IdentityStrength::handle, false},
  };
  for (const auto& c : cases) {
    auto key = account_key_digest(c.platform, c.external_id, c.strength);
    EXPECT_EQ(key.has_value(), c.has_key) << c.platform << ' ' << c.external_id;
    if (key) {
      EXPECT_EQ(*key, component_text_digest({c.platform, c.external_id}));
    }
  }
}

class ComponentLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    index.components = {30, 10, 20, 40, 50, 10};
    index.keys[ComponentIndexKey::identity(1)] = {10};
    index.keys[ComponentIndexKey::identity(2)] = {20};
    index.keys[ComponentIndexKey::person(7)] = {20, 30};
    index.keys[ComponentIndexKey::identifier(100)] = {10, 30};
    index.keys[ComponentIndexKey::account(*account_key_digest("telegram", "555", IdentityStrength::stable))] = {40};
    index.keys[ComponentIndexKey::card_dedup_key("card:anna")] = {50};
    index.keys[ComponentIndexKey::phone_nsn("12345678")] = {10};
    index.keys[ComponentIndexKey::phone_nsn("123456789")] = {40};
    index.keys[ComponentIndexKey::phone_nsn("4155550123")] = {30};
    index.keys[ComponentIndexKey::owner()] = {20, 50};
  }
  ComponentIndex index;
};

TEST_F(ComponentLookup, EachKindOfChangeReachesItsComponents) {
  struct Case {
    const char* name;
    ComponentChanges changes;
    Ids expected;
  };
  std::vector<Case> cases;
  cases.push_back({"identity id", identity_ids({2}), {20}});
  cases.push_back({"person id", person_ids({7}), {20, 30}});
  cases.push_back({"identifier id", identifier_ids({100}), {10, 30}});
  auto unknown = identity_ids({99});
  unknown.person_ids = {1};
  unknown.identifier_ids = {2};
  cases.push_back({"unknown ids", unknown, {}});
  cases.push_back({"dedup key", dedup_keys({"card:anna"}), {50}});
  cases.push_back({"dedup key other case", dedup_keys({"card:Anna"}), {}});
  cases.push_back({"nsn of 10 bytes", nsn_keys({"4155550123"}), {30}});
  cases.push_back({"nsn of 8 bytes is ignored", nsn_keys({"12345678"}), {}});
  cases.push_back({"nsn of exactly 9 bytes is looked up", nsn_keys({"123456789"}), {40}});
  // A changed identity record reaches through its id, person, account key and
  // owner flag.
  cases.push_back({"record by account", record(99, 98, "telegram", "555", IdentityStrength::stable, false), {40}});
  cases.push_back({"handle record has no account key",
                   record(99, 98, "telegram", "555", IdentityStrength::handle, false), {}});
  cases.push_back({"owner record", record(99, 98, "manual", "x", IdentityStrength::handle, true), {20, 50}});
  cases.push_back({"record by id and person", record(1, 7, "manual", "x", IdentityStrength::handle, false),
                   {10, 20, 30}});
  auto several = identity_ids({1});
  several.identifier_ids = {100};
  several.card_dedup_keys = {"card:anna"};
  several.phone_nsn_keys = {"4155550123"};
  cases.push_back({"same component through several keys is listed once", several, {10, 30, 50}});
  for (const auto& c : cases) {
    EXPECT_EQ(affected_components(index, c.changes), c.expected) << c.name;
  }
}

TEST_F(ComponentLookup, StaleIndexReachesEverythingOnlyWhenSomethingChanged) {
  index.stale = true;
  EXPECT_EQ(affected_components(index, {}), Ids{});
  const ComponentChanges one_change_per_list[] = {
      identity_ids({999}),
      person_ids({999}),
      identifier_ids({999}),
      record(999, 1, "x", "y", IdentityStrength::handle, false),
      dedup_keys({"none"}),
      // Even a short NSN key, which a fresh index ignores, counts as a change.
      nsn_keys({"1"}),
  };
  for (const auto& changes : one_change_per_list) {
    EXPECT_EQ(affected_components(index, changes), (Ids{10, 20, 30, 40, 50}));
  }
}

TEST_F(ComponentLookup, AllComponentsIsSortedAndUnique) {
  EXPECT_EQ(all_components(index), (Ids{10, 20, 30, 40, 50}));
  EXPECT_EQ(all_components(ComponentIndex{}), Ids{});
}

TEST(ComponentIndexKeyTest, TagIsPartOfEquality) {
  EXPECT_NE(ComponentIndexKey::identity(5), ComponentIndexKey::person(5));
  EXPECT_NE(ComponentIndexKey::person(5), ComponentIndexKey::identifier(5));
  EXPECT_EQ(ComponentIndexKey::owner(), ComponentIndexKey::owner());
  ComponentIndex index;
  index.keys[ComponentIndexKey::identity(5)] = {1};
  auto changes = person_ids({5});
  changes.identifier_ids = {5};
  EXPECT_EQ(affected_components(index, changes), Ids{});
}

}  // namespace
}  // namespace velk::identity
