// The same behaviour asked of both keychains: the Secret Service one (run
// inside a session bus of its own with a fresh keyring) and the memory one
// that tests and tools use in its place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "native/src/keychain.h"
#include "native/test_keychain/src/memory_keychain.h"

namespace velk::native {
namespace {

struct Backend {
  std::string name;
  std::function<std::shared_ptr<KeychainStore>()> open;
};

std::ostream& operator<<(std::ostream& out, const Backend& b) { return out << b.name; }

class KeychainContract : public testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    store = GetParam().open();
    if (!store) GTEST_SKIP() << "no Secret Service on this session bus";
    // Names of their own per test, so a shared keyring never mixes runs.
    service = "ai.example.test." + std::string(testing::UnitTest::GetInstance()->current_test_info()->name());
    for (auto& c : service) {
      if (c == '/') c = '.';
    }
  }
  std::optional<std::string> read(std::string_view account) {
    std::optional<std::string> seen;
    auto found = store->read(service, account, [&](std::string_view v) { seen = std::string(v); });
    EXPECT_TRUE(found.has_value());
    return seen;
  }

  std::shared_ptr<KeychainStore> store;
  std::string service;
};

TEST_P(KeychainContract, WriteReadReplaceListAndRemove) {
  EXPECT_EQ(read("default-workspace"), std::nullopt);
  ASSERT_TRUE(store->write(service, "default-workspace", "first-secret-value-0123456789").has_value());
  EXPECT_EQ(read("default-workspace"), "first-secret-value-0123456789");
  ASSERT_TRUE(store->write(service, "default-workspace", "second").has_value());
  EXPECT_EQ(read("default-workspace"), "second");
  ASSERT_TRUE(store->write(service, "b-account", "x").has_value());
  ASSERT_TRUE(store->write(service + ".other", "c-account", "y").has_value());

  auto accounts = store->list_accounts(service);
  ASSERT_TRUE(accounts.has_value());
  EXPECT_EQ(*accounts, (std::vector<std::string>{"b-account", "default-workspace"}));

  ASSERT_TRUE(store->remove(service, "default-workspace").has_value());
  EXPECT_EQ(read("default-workspace"), std::nullopt);
  EXPECT_TRUE(store->remove(service, "default-workspace").has_value()) << "removing nothing succeeds";
  EXPECT_EQ(read("b-account"), "x");
  EXPECT_TRUE(store->remove(service, "b-account").has_value());
  EXPECT_TRUE(store->remove(service + ".other", "c-account").has_value());
}

TEST_P(KeychainContract, ValuesKeepEveryByte) {
  const std::string value = "päss wörd\twith \"quotes\" and 🔑";
  ASSERT_TRUE(store->write(service, "acct", value).has_value());
  EXPECT_EQ(read("acct"), value);
  EXPECT_TRUE(store->remove(service, "acct").has_value());
}

std::shared_ptr<KeychainStore> open_system() {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return nullptr;
  auto store = open_keychain_store();
  return store ? *store : nullptr;
}

INSTANTIATE_TEST_SUITE_P(Backends, KeychainContract,
                         testing::Values(Backend{"memory", [] { return std::make_shared<MemoryKeychain>(); }},
                                         Backend{"secret_service", open_system}),
                         [](const auto& info) { return info.param.name; });

TEST(MemoryKeychain, AnInjectedFailureAnswersEveryOperation) {
  MemoryKeychain store;
  ASSERT_TRUE(store.write("s", "a", "v").has_value());
  store.fail_with(KeychainErrorKind::keychain_denied);
  EXPECT_EQ(store.read("s", "a", nullptr), std::unexpected(KeychainErrorKind::keychain_denied));
  EXPECT_EQ(store.write("s", "a", "w"), std::unexpected(KeychainErrorKind::keychain_denied));
  EXPECT_EQ(store.list_accounts("s"), std::unexpected(KeychainErrorKind::keychain_denied));
  store.fail_with(std::nullopt);
  EXPECT_EQ(store.read("s", "a", nullptr), true);
}

TEST(KeychainErrorKinds, CodeTextsRoundTripInTheirFixedOrder) {
  for (std::size_t i = 0; i < kKeychainErrorCodes.size(); ++i) {
    const auto kind = static_cast<KeychainErrorKind>(i);
    EXPECT_EQ(keychain_kind_from_code_text(code_text(kind)), kind);
  }
  EXPECT_EQ(code_text(KeychainErrorKind::keychain_corrupt), "keychain_corrupt");
  EXPECT_EQ(keychain_kind_from_code_text("Keychain_denied"), std::nullopt);
}

}  // namespace
}  // namespace velk::native
