#include "apps/desktop/src/security/unlocked_operation_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "apps/desktop/src/security/security_state.h"

namespace velk::desktop {
namespace {

using namespace std::chrono_literals;

bool wait_until(const auto& condition) {
  for (int i = 0; i < 2000 && !condition(); ++i) std::this_thread::sleep_for(5ms);
  return condition();
}

TEST(UnlockedOperationGate, ReadGuardsAreCountedAndReleasedOnceAcrossMoves) {
  UnlockedOperationGate gate;
  auto first = gate.try_read();
  auto second = gate.try_read();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(gate.readers(), 2U);
  {
    UnlockedOperationGate::ReadGuard moved = std::move(*first);
    EXPECT_EQ(gate.readers(), 2U);
    moved = std::move(*second);  // the guard it held is released
    EXPECT_EQ(gate.readers(), 1U);
  }
  EXPECT_EQ(gate.readers(), 0U);
  first.reset();
  second.reset();
  EXPECT_EQ(gate.readers(), 0U);
}

TEST(UnlockedOperationGate, WaitingLockRefusesNewGuardsAndProceedsWhenTheLastGoes) {
  UnlockedOperationGate gate;
  auto held = gate.try_read();
  ASSERT_TRUE(held);
  std::atomic<bool> acquired{false};
  std::thread lock([&] {
    gate.acquire_write();
    acquired = true;
  });
  ASSERT_TRUE(wait_until([&] { return gate.write_side_taken(); }));
  EXPECT_FALSE(gate.try_read().has_value()) << "no new guard while the lock waits";
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(acquired.load()) << "the lock waits for the guard that is still held";
  // Released on another thread than the one that took it.
  std::thread([guard = std::move(*held)]() mutable { (void)guard; }).join();
  held.reset();
  lock.join();
  EXPECT_TRUE(acquired.load());
  EXPECT_FALSE(gate.try_read().has_value());
  gate.release_write();
  EXPECT_TRUE(gate.try_read().has_value());
}

TEST(TryUnlockedGuard, HoldsTheGateOnlyWhileUnlockedAndTheGateIsFree) {
  auto runtime = std::make_shared<SecurityRuntime>();
  {
    auto guard = try_unlocked_guard(runtime);
    ASSERT_TRUE(guard);
    EXPECT_EQ(runtime->unlocked_operations.readers(), 1U);
    EXPECT_TRUE(guard->witness.still_valid());
  }
  EXPECT_EQ(runtime->unlocked_operations.readers(), 0U);

  runtime->unlocked_operations.acquire_write();
  EXPECT_FALSE(try_unlocked_guard(runtime).has_value()) << "gives none without waiting";
  runtime->unlocked_operations.release_write();

  runtime->with_state([](SecurityState& s) {
    s.enabled = true;
    s.locked = true;
  });
  EXPECT_FALSE(try_unlocked_guard(runtime).has_value());
  EXPECT_EQ(runtime->unlocked_operations.readers(), 0U);
}

TEST(AcquireUnlockedGuard, WaitsOutALockInProgressAndGivesNoneWhenItLocked) {
  struct Case {
    const char* what;
    bool lock_takes_effect;
  };
  for (const Case c : {Case{"the lock was abandoned", false}, Case{"the workspace locked", true}}) {
    SCOPED_TRACE(c.what);
    auto runtime = std::make_shared<SecurityRuntime>();
    runtime->unlocked_operations.acquire_write();  // a lock transition is waiting on the gate
    EXPECT_FALSE(try_unlocked_guard(runtime).has_value()) << "the non-waiting form gives up";
    std::jthread lock([&] {
      std::this_thread::sleep_for(20ms);
      if (c.lock_takes_effect) {
        runtime->with_state([](SecurityState& s) {
          s.enabled = true;
          s.locked = true;
        });
      }
      runtime->unlocked_operations.release_write();
    });
    auto guard = acquire_unlocked_guard(runtime, 10s);
    lock.join();
    EXPECT_EQ(guard.has_value(), !c.lock_takes_effect);
    EXPECT_EQ(runtime->unlocked_operations.readers(), c.lock_takes_effect ? 0U : 1U);
  }
  auto locked = std::make_shared<SecurityRuntime>();
  locked->with_state([](SecurityState& s) {
    s.enabled = true;
    s.locked = true;
  });
  EXPECT_FALSE(acquire_unlocked_guard(locked, 10s).has_value());
  auto held = std::make_shared<SecurityRuntime>();
  held->unlocked_operations.acquire_write();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(acquire_unlocked_guard(held, 30ms).has_value()) << "the wait is bounded";
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  held->unlocked_operations.release_write();
}

}  // namespace
}  // namespace velk::desktop
