// The plan is a function of the snapshot alone: neither the order of the
// snapshot's lists nor the number of name-pass workers may change a byte of it.

#include "identity-resolution/src/resolver/ladder_driver.h"
#include "identity-resolution/tests/support/snapshot_generator.h"

#include <gtest/gtest.h>

#include <string>

namespace velk::identity {
namespace {

std::string plan_text(const IdentitySnapshot& snapshot, unsigned workers) {
  auto plan = run_identity_resolution(snapshot, std::nullopt, workers);
  EXPECT_TRUE(plan.has_value()) << (plan ? 0 : static_cast<int>(plan.error().code));
  return plan ? plan_to_text(*plan) : std::string();
}

TEST(LadderDeterminism, SameTextForShuffledListsAndAnyWorkerCount) {
  // Around the size where the name pass starts its second worker, and one
  // size with several full chunks.
  for (std::size_t size : {8191U, 8192U, 20000U}) {
    SCOPED_TRACE(size);
    const IdentitySnapshot snapshot = testing::generate_snapshot(size, 7);
    ASSERT_EQ(snapshot.identities.size(), size);
    const std::string reference = plan_text(snapshot, 1);
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(plan_text(snapshot, 3), reference);
    EXPECT_EQ(plan_text(snapshot, 8), reference);
    const IdentitySnapshot mixed = testing::shuffled_snapshot(snapshot, size);
    ASSERT_NE(mixed.identities, snapshot.identities);
    EXPECT_EQ(plan_text(mixed, 1), reference);
    EXPECT_EQ(plan_text(mixed, 8), reference);
  }
}

}  // namespace
}  // namespace velk::identity
