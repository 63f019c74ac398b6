#include "velk-graph/src/writer_gate/writer_lock.h"

#include <gtest/gtest.h>

#include "test-support/src/elapsed.h"

#include <atomic>
#include <chrono>
#include <future>
#include <vector>
#include <string>
#include <mutex>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

#include "velk-graph/src/writer_gate/background_writer.h"
#include "velk-graph/src/writer_gate/import_gate.h"

namespace velk::graph {
namespace {

using namespace std::chrono_literals;
using velk::testing::Clock;
using velk::testing::ms_since;

WriterLock::Guard take(WriterLock& lock) {
  auto guard = lock.lock();
  EXPECT_TRUE(guard.has_value());
  return std::move(*guard);
}

// Releases `guard` on another thread once `release` is set (or after `at_most`).
std::jthread release_later(WriterLock::Guard guard, std::shared_future<void> release,
                           std::chrono::milliseconds at_most) {
  return std::jthread([guard = std::move(guard), release, at_most]() mutable {
    release.wait_for(at_most);
    guard.release();
  });
}

TEST(WriterLock, GuardReleasedOnAnotherThreadHandsTheLockOn) {
  WriterLock lock;
  auto guard = take(lock);
  WriterLock::Guard probe;
  EXPECT_EQ(lock.try_lock(probe), WriterLock::TryResult::held);
  EXPECT_FALSE(probe.holds());

  std::promise<void> never;
  const auto start = Clock::now();
  auto holder = release_later(std::move(guard), never.get_future().share(), 50ms);
  auto next = lock.lock();  // blocks until the other thread lets go
  ASSERT_TRUE(next.has_value());
  EXPECT_GE(ms_since(start), 40ms);
  EXPECT_TRUE(lock.is_held());
  next->release();
  EXPECT_FALSE(lock.is_held());
  EXPECT_FALSE(lock.poisoned());
}

void wait_for_waiters(const WriterLock& lock, std::size_t n) {
  for (int i = 0; i < 5000 && lock.waiting_count() < n; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(lock.waiting_count(), n);
}

// Polling writers (deadline, try-briefly) and blocking writers are served in
// the order they arrived, so an owner-facing write is not starved by
// background writers that block.
TEST(WriterLock, WaitersAreServedInArrivalOrder) {
  for (const bool polling_first : {true, false}) {
    SCOPED_TRACE(polling_first ? "polling writer first" : "blocking writer first");
    WriterLock lock;
    ImportGate import_gate;
    auto holder = take(lock);
    std::mutex order_mutex;
    std::vector<std::string> order;
    auto record = [&](const char* who) {
      std::lock_guard l(order_mutex);
      order.emplace_back(who);
    };
    auto polling = [&] {
      auto guard = WriterLock::acquire(lock, import_gate, 10s, StoreErrorKind::busy);
      ASSERT_TRUE(guard.has_value());
      record("polling");
    };
    auto blocking = [&] {
      auto guard = lock.lock();
      ASSERT_TRUE(guard.has_value());
      record("blocking");
    };
    std::jthread first(polling_first ? std::function<void()>(polling) : std::function<void()>(blocking));
    wait_for_waiters(lock, 1);
    std::jthread second(polling_first ? std::function<void()>(blocking) : std::function<void()>(polling));
    wait_for_waiters(lock, 2);
    // A free lock that writers wait for is not handed to a newcomer.
    holder.release();
    first.join();
    second.join();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], polling_first ? "polling" : "blocking");
    EXPECT_FALSE(lock.is_held());
    EXPECT_EQ(lock.waiting_count(), 0u);
  }
}

TEST(WriterLock, AWaiterThatGivesUpLetsTheNextOneIn) {
  WriterLock lock;
  ImportGate import_gate;
  auto holder = take(lock);
  std::jthread impatient([&] {
    auto guard = WriterLock::acquire(lock, import_gate, 30ms, StoreErrorKind::busy);
    ASSERT_FALSE(guard.has_value());
    EXPECT_EQ(guard.error().kind, StoreErrorKind::busy);
  });
  wait_for_waiters(lock, 1);
  std::atomic<bool> got{false};
  std::jthread patient([&] {
    auto guard = lock.lock();
    ASSERT_TRUE(guard.has_value());
    got = true;
  });
  impatient.join();
  holder.release();
  patient.join();
  EXPECT_TRUE(got.load());
  WriterLock::Guard probe;
  EXPECT_EQ(lock.try_lock(probe), WriterLock::TryResult::acquired);
}

TEST(WriterLock, TryBrieflyGivesBusyAfter250ms) {
  WriterLock lock;
  ImportGate import_gate;
  std::promise<void> done;
  auto holder = release_later(take(lock), done.get_future().share(), 5s);

  const auto start = Clock::now();
  auto result = lock_writer_by_mode(lock, import_gate, WriterWaitMode::try_briefly, false);
  const auto elapsed = ms_since(start);
  done.set_value();

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, StoreErrorKind::busy);
  EXPECT_GE(elapsed, 250ms);
  EXPECT_LT(elapsed, 1500ms);
  WriterOutcomeCounts expected;
  expected.lock_deadlines_reached = 1;
  EXPECT_EQ(import_gate.counts(), expected);
}

TEST(WriterLock, DeadlineModeWaitsForTheGatesWriteTimeout) {
  WriterLock lock;
  WriterGateSettings settings;
  settings.write_timeout_us = 100'000;
  ImportGate import_gate(settings);
  auto held = take(lock);

  const auto start = Clock::now();
  auto result = lock_writer_by_mode(lock, import_gate, WriterWaitMode::deadline, true);
  const auto elapsed = ms_since(start);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, StoreErrorKind::busy);
  EXPECT_GE(elapsed, 100ms);
  EXPECT_LT(elapsed, 1000ms);  // not the default 1.5 s
  EXPECT_EQ(import_gate.lock_deadlines_reached.load(), 1u);
}

TEST(WriterLock, ImportActiveRefusesOnlyWhereTheModeSaysSo) {
  struct Case {
    const char* name;
    WriterWaitMode mode;
    bool gated;
    bool lock_held;
    std::optional<StoreErrorKind> refusal;  // nothing: the lock is obtained
    WriterOutcomeCounts counts;
  };
  const WriterOutcomeCounts none;
  WriterOutcomeCounts one_busy;
  one_busy.busy_refusals_during_import = 1;
  WriterOutcomeCounts one_import_busy;
  one_import_busy.import_busy_refusals = 1;
  const Case cases[] = {
      {"deadline, lock free", WriterWaitMode::deadline, false, false, std::nullopt, none},
      {"gated deadline, lock free", WriterWaitMode::deadline, true, false, std::nullopt, none},
      {"try briefly, lock free", WriterWaitMode::try_briefly, false, false, std::nullopt, none},
      {"gated try briefly, lock free", WriterWaitMode::try_briefly, true, false, StoreErrorKind::busy, one_busy},
      {"gated unlimited, lock free", WriterWaitMode::unlimited, true, false, std::nullopt, none},
      {"deadline, lock held", WriterWaitMode::deadline, false, true, StoreErrorKind::import_busy, one_import_busy},
      {"try briefly, lock held", WriterWaitMode::try_briefly, false, true, StoreErrorKind::busy, one_busy},
      {"gated try briefly, lock held", WriterWaitMode::try_briefly, true, true, StoreErrorKind::busy, one_busy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriterLock lock;
    ImportGate import_gate;
    import_gate.import_active = true;
    WriterLock::Guard held;
    if (c.lock_held) held = take(lock);

    const auto start = Clock::now();
    auto result = lock_writer_by_mode(lock, import_gate, c.mode, c.gated);
    // Refusals come at the first poll, long before any deadline.
    EXPECT_LT(ms_since(start), 200ms);
    if (c.refusal) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, *c.refusal);
      EXPECT_EQ(lock.is_held(), c.lock_held);  // a refusal never takes the lock
    } else {
      ASSERT_TRUE(result.has_value());
      EXPECT_TRUE(result->holds());
    }
    EXPECT_EQ(import_gate.counts(), c.counts);
  }
}

TEST(WriterLock, AReachedDeadlineIsAlwaysBusy) {
  struct Case {
    const char* name;
    bool import_active;
    std::optional<StoreErrorKind> refusal;
    std::chrono::milliseconds timeout;
  };
  const Case cases[] = {
      {"import_busy refusal, no import", false, StoreErrorKind::import_busy, 30ms},
      {"no refusal kind, import active", true, std::nullopt, 30ms},
      {"zero time-out", false, StoreErrorKind::busy, 0ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriterLock lock;
    ImportGate import_gate;
    import_gate.import_active = c.import_active;
    auto held = take(lock);
    const auto start = Clock::now();
    auto result = WriterLock::acquire(lock, import_gate, c.timeout, c.refusal);
    const auto elapsed = ms_since(start);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, StoreErrorKind::busy);
    EXPECT_GE(elapsed, c.timeout);
    EXPECT_LT(elapsed, c.timeout + 500ms);
    WriterOutcomeCounts expected;
    expected.lock_deadlines_reached = 1;
    EXPECT_EQ(import_gate.counts(), expected);
  }
}

enum class PoisonBy { unwinding, explicit_call };

void poison(WriterLock& lock, PoisonBy how) {
  if (how == PoisonBy::explicit_call) {
    auto guard = take(lock);
    guard.poison();
    return;
  }
  try {
    auto guard = take(lock);
    throw std::runtime_error("write failed");
  } catch (const std::runtime_error&) {
  }
}

TEST(WriterLock, PoisonedLockFailsEveryLaterWriter) {
  for (PoisonBy how : {PoisonBy::unwinding, PoisonBy::explicit_call}) {
    SCOPED_TRACE(how == PoisonBy::unwinding ? "unwinding" : "explicit");
    WriterLock lock;
    ImportGate import_gate;
    poison(lock, how);
    EXPECT_TRUE(lock.poisoned());
    EXPECT_FALSE(lock.is_held());

    auto blocking = lock.lock();
    ASSERT_FALSE(blocking.has_value());
    EXPECT_EQ(blocking.error().kind, StoreErrorKind::internal_error);
    for (auto mode : {WriterWaitMode::unlimited, WriterWaitMode::try_briefly, WriterWaitMode::deadline}) {
      for (bool gated : {false, true}) {
        auto result = lock_writer_by_mode(lock, import_gate, mode, gated);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, StoreErrorKind::internal_error);
      }
    }
    // A background writer skips its round instead of failing.
    auto background = try_acquire_background_writer(lock, import_gate, nullptr, {}, "test", {});
    ASSERT_TRUE(background.has_value());
    EXPECT_FALSE(background->has_value());
    EXPECT_FALSE(lock.is_held());
  }
}

TEST(WriterLock, WaiterBlockedOnAPoisonedLockGetsInternalError) {
  WriterLock lock;
  auto guard = take(lock);
  auto waiter = std::async(std::launch::async, [&lock] { return lock.lock(); });
  std::this_thread::sleep_for(20ms);
  guard.poison();
  guard.release();
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  auto result = waiter.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, StoreErrorKind::internal_error);
}

// Cleanup code that runs during unwinding may take the writer and finish
// normally; that must not poison the lock.
struct WritesWhileUnwinding {
  WriterLock& lock;
  ~WritesWhileUnwinding() {
    auto guard = lock.lock();
    EXPECT_TRUE(guard.has_value());
  }
};

TEST(WriterLock, GuardUsedEntirelyDuringUnwindingDoesNotPoison) {
  WriterLock lock;
  try {
    WritesWhileUnwinding cleanup{lock};
    throw std::runtime_error("unrelated failure");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(lock.poisoned());
  EXPECT_TRUE(lock.lock().has_value());
}

}  // namespace
}  // namespace velk::graph
