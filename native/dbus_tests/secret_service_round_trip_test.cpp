// Runs against the Secret Service of the session bus. scripts/test starts a
// private bus with a throw-away unlocked keyring and sets
// VELK_REQUIRE_SECRET_SERVICE, so there a missing service fails the test;
// elsewhere (a plain ctest run without a bus) the test is skipped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "native/src/keychain/platform_keychain.h"

namespace velk::native {
namespace {

std::string unique_service() {
  return "ai.fenmar.velk.test." + std::to_string(::getpid()) + "." +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".workspace.release";
}

TEST(SecretServiceRoundTrip, StoresReadsListsReplacesAndDeletesBinaryItems) {
  ProtectedKeychainBackend keychain;
  const std::string service = unique_service();
  const std::string binary("\x00\x01\xff\xfe secret\x00tail", 16);

  auto first = keychain.set_secret(service, "b-account", binary);
  if (!first && std::getenv("VELK_REQUIRE_SECRET_SERVICE") == nullptr) {
    GTEST_SKIP() << "no Secret Service on this session bus";
  }
  ASSERT_TRUE(first.has_value()) << code_text(first.error());
  ASSERT_TRUE(keychain.set_secret(service, "a-account", "other").has_value());

  auto read = keychain.get_secret(service, "b-account");
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->view(), binary);

  // A write replaces the item rather than adding a second one.
  ASSERT_TRUE(keychain.set_secret(service, "b-account", "replaced").has_value());
  read = keychain.get_secret(service, "b-account");
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ((*read)->view(), "replaced");

  auto accounts = keychain.list_accounts(service);
  ASSERT_TRUE(accounts.has_value());
  EXPECT_EQ(*accounts, (std::vector<std::string>{"a-account", "b-account"}));

  EXPECT_TRUE(keychain.delete_secret(service, "b-account").has_value());
  EXPECT_TRUE(keychain.delete_secret(service, "b-account").has_value());  // absent: still success
  read = keychain.get_secret(service, "b-account");
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->has_value());
  EXPECT_TRUE(keychain.delete_secret(service, "a-account").has_value());
  accounts = keychain.list_accounts(service);
  ASSERT_TRUE(accounts.has_value());
  EXPECT_TRUE(accounts->empty());
}

}  // namespace
}  // namespace velk::native
