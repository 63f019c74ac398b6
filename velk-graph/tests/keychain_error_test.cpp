#include "velk-graph/src/storage/keychain_error.h"

#include <gtest/gtest.h>

namespace velk::graph {
namespace {

// The codes are sent to the interface as they stand, and their order is part
// of the contract.
TEST(KeychainErrorKind, CodesInTheirFixedOrder) {
  const std::pair<KeychainErrorKind, std::string_view> expected[] = {
      {KeychainErrorKind::keychain_unavailable, "keychain_unavailable"},
      {KeychainErrorKind::entitlement_missing, "entitlement_missing"},
      {KeychainErrorKind::keychain_denied, "keychain_denied"},
      {KeychainErrorKind::keychain_conflict, "keychain_conflict"},
      {KeychainErrorKind::keychain_corrupt, "keychain_corrupt"},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& [kind, text] = expected[i];
    EXPECT_EQ(static_cast<std::size_t>(kind), i);
    EXPECT_EQ(code_text(kind), text);
    EXPECT_EQ(keychain_kind_from_code_text(text), kind);
  }
  EXPECT_EQ(keychain_kind_from_code_text("keychain_locked"), std::nullopt);
}

}  // namespace
}  // namespace velk::graph
