#include "apps/desktop/src/security/security_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>

namespace velk::desktop {
namespace {

TEST(SecurityState, StartsUnlockedWithTheLockOffAndIdsFromOne) {
  SecurityRuntime runtime;
  EXPECT_EQ(security_snapshot(runtime), (SecuritySnapshot{0, 15, false, false}));
  EXPECT_EQ(runtime.lock_counter(), 0U);
  EXPECT_EQ(runtime.lock_requests(), 0U);
  runtime.with_state([](SecurityState& state) { EXPECT_FALSE(state.pending_authentication.has_value()); });
  EXPECT_EQ(runtime.next_request_id(), 1U);
  EXPECT_EQ(runtime.next_request_id(), 2U);
  EXPECT_EQ(runtime.next_request_id(), 3U);
}

TEST(SecurityState, RevisionAdditionsStopAtTheLargestExactJsonInteger) {
  constexpr std::uint64_t max = kMaxSecurityRevision;
  static_assert(max == (std::uint64_t{1} << 53) - 1);
  struct Case {
    std::uint64_t revision, amount, expected;
  };
  const Case cases[] = {
      {0, 1, 1},
      {5, 0, 5},
      {7, 3, 10},
      {max - 1, 1, max},
      {max - 1, 5, max},
      {max, 1, max},
      {0, std::numeric_limits<std::uint64_t>::max(), max},
      {max - 2, std::numeric_limits<std::uint64_t>::max(), max},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.revision << " + " << c.amount);
    EXPECT_EQ(saturating_revision_add(c.revision, c.amount), c.expected);
    SecurityState state;
    state.revision = c.revision;
    state.add_revision(c.amount);
    EXPECT_EQ(state.revision, c.expected);
  }
}

TEST(SecurityState, SnapshotCopiesTheStateChangedUnderTheMutex) {
  SecurityRuntime runtime;
  runtime.with_state([](SecurityState& state) {
    state.enabled = true;
    state.locked = true;
    state.auto_lock_minutes = 5;
    state.add_revision();
  });
  EXPECT_EQ(security_snapshot(runtime), (SecuritySnapshot{1, 5, true, true}));
}

TEST(SecurityState, StateSharesTheLockCounterCellWithTheRuntime) {
  SecurityRuntime runtime;
  runtime.with_state([](SecurityState& state) {
    ASSERT_NE(state.lock_counter, nullptr);
    state.lock_counter->fetch_add(1);
  });
  EXPECT_EQ(runtime.lock_counter(), 1U);
}

TEST(UnlockWitness, NoneWhileLocked) {
  auto runtime = std::make_shared<SecurityRuntime>();
  runtime->with_state([](SecurityState& state) {
    state.enabled = true;
    state.locked = true;
  });
  EXPECT_FALSE(unlock_witness(runtime).has_value());
}

TEST(UnlockWitness, SpoiledByEveryLockEvent) {
  struct Case {
    const char* what;
    void (*event)(SecurityRuntime&);
  };
  const Case cases[] = {
      // Even with the enhanced lock off and before any lock takes effect.
      {"lock request counted", [](SecurityRuntime& r) { r.count_lock_request(); }},
      {"lock transition", [](SecurityRuntime& r) {
         r.with_state([](SecurityState& s) { s.lock_counter->fetch_add(1); });
       }},
      {"workspace locked", [](SecurityRuntime& r) {
         r.with_state([](SecurityState& s) {
           s.enabled = true;
           s.locked = true;
         });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto runtime = std::make_shared<SecurityRuntime>();
    runtime->count_lock_request();  // earlier requests do not matter, only new ones
    const auto witness = unlock_witness(runtime);
    ASSERT_TRUE(witness.has_value());
    EXPECT_EQ(witness->lock_requests, 1U);
    EXPECT_TRUE(witness->still_valid());
    runtime->next_request_id();  // unrelated changes leave it valid
    runtime->with_state([](SecurityState& s) { s.add_revision(); });
    EXPECT_TRUE(witness->still_valid());
    c.event(*runtime);
    EXPECT_FALSE(witness->still_valid());
  }
}

TEST(UnlockWitness, NeverCountsALockThatLandedWhileItWasTaken) {
  // A lock transition bumps the counter and sets `locked` in one section
  // under the mutex, and an unlock follows a little later. A witness is
  // only ever taken while unlocked, so the counter it holds must be one an
  // unlock has already published; a witness holding a newer value was taken
  // across a lock and would let a command run, and answer, while locked.
  auto runtime = std::make_shared<SecurityRuntime>();
  std::atomic<std::uint64_t> last_unlocked{0};
  std::atomic<bool> done{false};
  std::jthread locker([&] {
    while (!done.load()) {
      runtime->with_state([](SecurityState& s) {
        s.enabled = true;
        s.locked = true;
        s.lock_counter->fetch_add(1);
      });
      for (int i = 0; i < 200; ++i) std::atomic_signal_fence(std::memory_order_seq_cst);
      runtime->with_state([&](SecurityState& s) {
        s.locked = false;
        last_unlocked.store(s.lock_counter->load());
      });
      for (int i = 0; i < 200; ++i) std::atomic_signal_fence(std::memory_order_seq_cst);
    }
  });
  std::uint64_t taken = 0;
  std::uint64_t across_a_lock = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until) {
    const auto witness = unlock_witness(runtime);
    if (!witness) continue;
    ++taken;
    if (witness->lock_counter > last_unlocked.load()) ++across_a_lock;
  }
  done = true;
  EXPECT_GT(taken, 0U);
  EXPECT_EQ(across_a_lock, 0U);
}

}  // namespace
}  // namespace velk::desktop
