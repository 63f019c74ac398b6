#include "velk-graph/src/writer_gate/writer_gate.h"

#include <gtest/gtest.h>

#include "test-support/src/elapsed.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "velk-graph/src/writer_gate/background_writer.h"
#include "velk-graph/src/writer_gate/import_gate.h"
#include "velk-graph/src/writer_gate/store_write_guard.h"
#include "velk-graph/src/writer_gate/writer_lock.h"

namespace velk::graph {
namespace {

using namespace std::chrono_literals;
using velk::testing::Clock;
using velk::testing::ms_since;

WriterGateGuard enter(const std::shared_ptr<WriterGate>& gate, const char* label, bool background = false) {
  auto guard = acquire_writer_gate(gate, 0ms, {}, background, label);
  EXPECT_TRUE(guard.has_value());
  return std::move(*guard);
}

TEST(WriterGate, SettingsAreFixedAtConstruction) {
  WriterGate gate;
  EXPECT_EQ(gate.settings().window_us, 1'000'000u);
  EXPECT_EQ(gate.settings().write_timeout_us, 1'500'000u);
  EXPECT_EQ(gate.settings().short_interval_us, 50'000u);
  EXPECT_EQ(gate.window(), 1s);
  EXPECT_EQ(gate.write_timeout(), 1500ms);
}

TEST(WriterGate, WaitUntilWithoutClaimsDoesNotWait) {
  WriterGate gate;
  const auto start = Clock::now();
  auto state = gate.wait_until(5s, {});
  ASSERT_TRUE(state.has_value());
  EXPECT_LT(ms_since(start), 100ms);
}

TEST(WriterGate, FreshClaimHoldsBackUntilTheWaitersDeadline) {
  WriterGate gate;
  gate.add_claim("import");
  const auto start = Clock::now();
  auto state = gate.wait_until(10ms, {});
  const auto elapsed = ms_since(start);
  ASSERT_TRUE(state.has_value());
  EXPECT_GE(elapsed, 10ms);
  EXPECT_LT(elapsed, 500ms);
}

TEST(WriterGate, GatedWritersProceedWhenTheClaimIsAWindowOld) {
  auto gate = std::make_shared<WriterGate>();
  const auto claimed = Clock::now();
  gate->add_claim("import");
  // One writer waits with the window as its deadline; one arrives later with
  // a long deadline and must still leave when the claim turns 1 s old.
  auto first = std::async(std::launch::async, [&] {
    auto guard = acquire_writer_gate(gate, gate->window(), {}, false, "first");
    return std::pair(guard.has_value(), ms_since(claimed));
  });
  std::this_thread::sleep_for(300ms);
  auto second = acquire_writer_gate(gate, 10s, {}, false, "second");
  const auto second_done = ms_since(claimed);
  const auto [first_ok, first_done] = first.get();

  EXPECT_TRUE(first_ok);
  EXPECT_GE(first_done, 990ms);
  EXPECT_LT(first_done, 3000ms);
  ASSERT_TRUE(second.has_value());
  EXPECT_GE(second_done, 990ms);
  EXPECT_LT(second_done, 3000ms);
}

TEST(WriterGate, DroppingTheClaimLetsWaitersIn) {
  WriterGate gate;
  gate.add_claim("import");
  auto waiter = std::async(std::launch::async, [&] {
    const auto start = Clock::now();
    auto state = gate.wait_until(10s, {});
    return std::pair(state.has_value(), ms_since(start));
  });
  std::this_thread::sleep_for(50ms);
  gate.drop_claim("import");
  const auto [ok, elapsed] = waiter.get();
  EXPECT_TRUE(ok);
  EXPECT_LT(elapsed, 700ms);
}

TEST(WriterGate, CancelPredicateEndsTheWait) {
  auto gate = std::make_shared<WriterGate>();
  gate->add_claim("import");
  std::atomic<bool> stop{false};
  std::atomic<Clock::rep> stopped_at{0};
  std::jthread canceller([&] {
    std::this_thread::sleep_for(50ms);
    stopped_at = Clock::now().time_since_epoch().count();
    stop = true;
  });
  auto guard = acquire_writer_gate(gate, 10s, [&] { return stop.load(); }, false, "cancelled");
  const auto ended = Clock::now();
  canceller.join();
  ASSERT_FALSE(guard.has_value());
  EXPECT_EQ(guard.error().kind, StoreErrorKind::cancelled);
  const auto reaction = ended - Clock::time_point(Clock::duration(stopped_at.load()));
  EXPECT_LT(reaction, 100ms);
  // A cancelled writer never entered.
  EXPECT_EQ(gate->holders(), 0u);
  EXPECT_EQ(current_thread_gate_entries(), 0u);
  EXPECT_TRUE(gate->hold_log().empty());

  // A predicate that already holds cancels even when there is nothing to wait for.
  gate->drop_claim("import");
  auto at_once = gate->wait_until(10s, [] { return true; });
  ASSERT_FALSE(at_once.has_value());
  EXPECT_EQ(at_once.error().kind, StoreErrorKind::cancelled);
}

TEST(WriterGate, EntriesAreCountedPerThreadAndLoggedOnLeaving) {
  auto gate = std::make_shared<WriterGate>();
  {
    auto outer = enter(gate, "outer");
    EXPECT_EQ(gate->holders(), 1u);
    EXPECT_EQ(current_thread_gate_entries(), 1u);
    EXPECT_FALSE(current_thread_holds_background_gate_entry());
    {
      auto inner = enter(gate, "inner", true);
      EXPECT_EQ(gate->holders(), 2u);
      EXPECT_EQ(current_thread_gate_entries(), 2u);
      EXPECT_EQ(current_thread_background_gate_entries(), 1u);
      EXPECT_TRUE(current_thread_holds_background_gate_entry());
    }
    EXPECT_FALSE(current_thread_holds_background_gate_entry());
    EXPECT_EQ(current_thread_gate_entries(), 1u);
  }
  EXPECT_EQ(gate->holders(), 0u);
  EXPECT_EQ(current_thread_gate_entries(), 0u);

  const auto log = gate->hold_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_STREQ(log[0].label, "inner");
  EXPECT_STREQ(log[1].label, "outer");
  EXPECT_LT(log[0].seq, log[1].seq);
  for (const auto& record : log) {
    EXPECT_EQ(record.kind, WriterGateRecordKind::hold);
    EXPECT_FALSE(record.wait_measured);
  }
}

TEST(WriterGate, GuardLeftOnAnotherThreadTakesTheEntryOffTheEnteringThread) {
  auto gate = std::make_shared<WriterGate>();
  auto guard = enter(gate, "moved", true);
  EXPECT_TRUE(current_thread_holds_background_gate_entry());
  std::thread([g = std::move(guard)]() mutable {
    { auto dropped = std::move(g); }
    EXPECT_EQ(current_thread_gate_entries(), 0u);
    EXPECT_FALSE(current_thread_holds_background_gate_entry());
  }).join();
  // Otherwise this thread would count a background entry for good and its
  // later commits would be taken for background work.
  EXPECT_EQ(current_thread_gate_entries(), 0u);
  EXPECT_FALSE(current_thread_holds_background_gate_entry());
  EXPECT_EQ(gate->holders(), 0u);
  EXPECT_EQ(gate->hold_log().size(), 1u);
}

TEST(WriterGate, LockTimeInsideTheGateSplitsWaitFromHold) {
  auto gate = std::make_shared<WriterGate>();
  WriterLock lock;
  ImportGate import_gate;
  {
    StoreWriteGuard write{enter(gate, "measured"), {}};
    std::this_thread::sleep_for(20ms);
    auto locked = lock_writer_by_mode(lock, import_gate, WriterWaitMode::unlimited, true);
    ASSERT_TRUE(locked.has_value());
    write.lock = std::move(*locked);
    EXPECT_TRUE(current_thread_writer_lock_time().has_value());
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(current_thread_writer_lock_time().has_value());
  EXPECT_FALSE(lock.is_held());

  // A lock taken outside the gate records no lock time.
  auto outside = lock_writer_by_mode(lock, import_gate, WriterWaitMode::unlimited, false);
  ASSERT_TRUE(outside.has_value());
  EXPECT_FALSE(current_thread_writer_lock_time().has_value());

  const auto log = gate->hold_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].wait_measured);
  EXPECT_GE(log[0].wait_us, 15'000u);
  EXPECT_GE(log[0].hold_us, 15'000u);
  EXPECT_LT(log[0].wait_us, 2'000'000u);
}

TEST(WriterGate, PendingClaimsGetAWaitRecordWhenTheLastWriterLeaves) {
  auto gate = std::make_shared<WriterGate>();
  gate->add_claim("idle");  // nobody inside: nothing to wait for
  EXPECT_FALSE(gate->lock_state()->claims.at("idle").pending);

  auto first = std::make_optional(enter(gate, "a"));
  auto second = std::make_optional(enter(gate, "b"));
  gate->add_claim("busy");
  EXPECT_TRUE(gate->lock_state()->claims.at("busy").pending);
  std::this_thread::sleep_for(10ms);
  first.reset();
  EXPECT_TRUE(gate->lock_state()->claims.at("busy").pending);
  EXPECT_TRUE(gate->wait_log().empty());
  second.reset();
  EXPECT_FALSE(gate->lock_state()->claims.at("busy").pending);

  const auto waits = gate->wait_log();
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].kind, WriterGateRecordKind::claim_wait);
  EXPECT_TRUE(waits[0].wait_measured);
  EXPECT_GE(waits[0].wait_us, 8'000u);
  EXPECT_STREQ(waits[0].label, kGateClaimLabel);
}

TEST(WriterGate, HoldLogKeepsTheNewest1024Records) {
  auto gate = std::make_shared<WriterGate>();
  for (int i = 0; i < 1100; ++i) {
    auto guard = enter(gate, "bulk");
  }
  const auto log = gate->hold_log();
  ASSERT_EQ(log.size(), kWriterGateLogCapacity);
  EXPECT_EQ(log.back().seq - log.front().seq, kWriterGateLogCapacity - 1);
  EXPECT_EQ(log.back().seq, 1100u);
}

// --- background writers ------------------------------------------------------

TEST(BackgroundWriter, TakesTheWriterWhenQuietAndReleasesBoth) {
  WriterLock lock;
  ImportGate import_gate;
  auto result = try_acquire_background_writer(lock, import_gate, nullptr, {}, "job", {});
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->has_value());
  StoreWriteGuard& write = **result;
  EXPECT_TRUE(write.lock.holds());
  ASSERT_TRUE(write.gate.has_value());
  EXPECT_TRUE(write.gate->background());
  EXPECT_TRUE(current_thread_holds_background_gate_entry());
  EXPECT_EQ(import_gate.writer_gate->holders(), 1u);
  result->reset();
  EXPECT_FALSE(lock.is_held());
  EXPECT_EQ(import_gate.writer_gate->holders(), 0u);
  EXPECT_FALSE(current_thread_holds_background_gate_entry());
}

// An owner writer registered at the gate keeps background writers out for as
// long as its ticket lives, even with the lock free; they take the writer as
// soon as the ticket is given back.
TEST(BackgroundWriter, HoldsBackWhileAnOwnerWriterIsRegistered) {
  WriterLock lock;
  ImportGate import_gate;
  auto ticket = std::make_optional(register_owner_writer(import_gate.writer_gate->owner_writers()));
  EXPECT_TRUE(import_gate.writer_gate->owner_writers()->has_owner_writers());
  auto release = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(300ms);
    ticket.reset();
  });
  const auto start = Clock::now();
  auto result = try_acquire_background_writer(lock, import_gate, nullptr, {}, "job", {});
  const auto elapsed = ms_since(start);
  release.get();
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->has_value());
  EXPECT_GE(elapsed, 250ms);
  EXPECT_FALSE(import_gate.writer_gate->owner_writers()->has_owner_writers());
}

TEST(BackgroundWriter, WaitsOutAYoungClaimButGivesUpOnAHeldLock) {
  // Both run at once to keep the test short.
  WriterLock claimed_lock;
  ImportGate claimed_gate;
  claimed_gate.writer_gate->add_claim("owner");
  const auto claimed = Clock::now();
  auto after_claim = std::async(std::launch::async, [&] {
    auto result = try_acquire_background_writer(claimed_lock, claimed_gate, nullptr, {}, "job", {});
    return std::pair(result.has_value() && result->has_value(), ms_since(claimed));
  });

  WriterLock held_lock;
  ImportGate held_gate;
  auto holder = held_lock.lock();
  ASSERT_TRUE(holder.has_value());
  const auto start = Clock::now();
  auto result = try_acquire_background_writer(held_lock, held_gate, nullptr, {}, "job", {});
  const auto elapsed = ms_since(start);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->has_value());
  EXPECT_GE(elapsed, 2000ms);
  EXPECT_LT(elapsed, 4000ms);
  EXPECT_EQ(held_gate.writer_gate->holders(), 0u);

  const auto [acquired, waited] = after_claim.get();
  EXPECT_TRUE(acquired);
  EXPECT_GE(waited, 990ms);
  EXPECT_LT(waited, 2000ms);
}

TEST(BackgroundWriter, SkipsTheRoundAtOnceWhenTheOwnerNeedsTheStore) {
  struct Case {
    const char* name;
    bool stop;
    bool token;
    bool import_active;
    bool pool_closing;
  };
  const Case cases[] = {
      {"stop flag", true, false, false, false},
      {"cancellation token", false, true, false, false},
      {"import active", false, false, true, false},
      {"pool closing", false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriterLock lock;
    ImportGate import_gate;
    import_gate.import_active = c.import_active;
    std::atomic<bool> stop{c.stop};
    std::vector<std::shared_ptr<std::atomic<bool>>> tokens{std::make_shared<std::atomic<bool>>(false),
                                                           std::make_shared<std::atomic<bool>>(c.token)};
    const auto start = Clock::now();
    auto result = try_acquire_background_writer(lock, import_gate, &stop, tokens, "job",
                                                [&] { return c.pool_closing; });
    EXPECT_LT(ms_since(start), 500ms);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->has_value());
    EXPECT_FALSE(lock.is_held());
    EXPECT_EQ(import_gate.writer_gate->holders(), 0u);
  }
}

TEST(BackgroundWriter, StopFlagSetWhilePollingEndsThePoll) {
  WriterLock lock;
  ImportGate import_gate;
  auto holder = lock.lock();
  ASSERT_TRUE(holder.has_value());
  std::atomic<bool> stop{false};
  std::jthread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop = true;
  });
  const auto start = Clock::now();
  auto result = try_acquire_background_writer(lock, import_gate, &stop, {}, "job", {});
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->has_value());
  EXPECT_LT(ms_since(start), 1000ms);
}

}  // namespace
}  // namespace velk::graph
