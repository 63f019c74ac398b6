#include "apps/desktop/src/workspace/workspace_lease.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "apps/desktop/src/runtime/async_runtime.h"
#include "apps/desktop/src/workspace/operation_notifier.h"
#include "velk-graph/src/writer_gate/owner_writers.h"
#include "apps/desktop/src/workspace/workspace_operation_gate.h"
#include "apps/desktop/src/workspace/workspace_operations.h"

namespace velk::desktop {
namespace {

using namespace std::chrono_literals;

CancelHandle new_cancel() { return std::make_shared<std::atomic<bool>>(false); }

std::optional<std::string> code_of(const std::expected<WorkspaceLease, CommandError>& lease) {
  if (lease) return std::nullopt;
  return lease.error().code;
}

class LeaseTest : public testing::Test {
 protected:
  std::shared_ptr<OwnerWriterTable> writers = std::make_shared<OwnerWriterTable>();
  std::shared_ptr<WorkspaceOperationGate> gate = std::make_shared<WorkspaceOperationGate>(writers);
  std::shared_ptr<OperationNotifier> notifier = std::make_shared<OperationNotifier>();

  std::expected<WorkspaceLease, CommandError> owner(std::uint16_t kind) {
    return acquire_workspace_lease(gate, notifier, kind, true);
  }
  std::expected<WorkspaceLease, CommandError> plain(std::uint16_t kind) {
    return acquire_workspace_lease(gate, notifier, kind, false);
  }
  WorkspaceOperationGate::Book book() const { return gate->snapshot(); }
};

TEST_F(LeaseTest, OwnerAndPlainLeasesCoexistUntilAnExclusiveHoldRefusesBoth) {
  auto first = owner(11);
  auto second = owner(11);
  auto third = plain(2);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(book().leases, 3U);
  EXPECT_EQ(book().owner_leases, 2U);

  auto exclusive = acquire_exclusive_workspace_lease(gate, 18);
  ASSERT_TRUE(exclusive);
  EXPECT_EQ(code_of(owner(11)), "busy");
  EXPECT_EQ(code_of(plain(2)), "busy");
  EXPECT_FALSE(acquire_exclusive_workspace_lease(gate, 18)) << "one exclusive hold at a time";
  EXPECT_EQ(book().leases, 3U) << "a refusal takes nothing";
  EXPECT_EQ(writers->size(), 2U) << "a refusal takes no ticket";
  EXPECT_TRUE(is_stop_requested(*gate));

  release_workspace_lease(std::move(*exclusive));
  EXPECT_FALSE(is_stop_requested(*gate));
  EXPECT_TRUE(owner(11).has_value());
}

TEST_F(LeaseTest, OwnerLeaseSignalsYieldingWorkAndIsGrantedOnceItLeft) {
  auto cancel = new_cancel();
  auto yielding = register_yielding_operation(gate, cancel);
  ASSERT_TRUE(yielding);
  EXPECT_TRUE(plain(255).has_value()) << "plain leases do not wait for yielding work";
  EXPECT_FALSE(cancel->load());

  EXPECT_EQ(code_of(owner(11)), "busy");
  EXPECT_TRUE(cancel->load()) << "the yielding work was told to stop";
  EXPECT_EQ(book().owner_leases, 0U);
  EXPECT_EQ(writers->size(), 0U);

  { YieldingOperation leaving = std::move(*yielding); }
  EXPECT_TRUE(book().yielding.empty());
  EXPECT_TRUE(owner(11).has_value());
}

TEST_F(LeaseTest, OwnerLeasesOfWritingFamiliesHoldAnOwnerWriterTicket) {
  struct Case {
    std::uint16_t kind;
    bool owner;
    std::uint32_t suppression;
    bool ticket;
  };
  const Case cases[] = {
      {11, true, 0, true},
      {lease_kind(255), true, 0, true},
      {lease_kind(7, 3), true, 0, true},  // the variant byte does not matter
      {27, true, 0, true},
      {2, true, 0, false},  // imports and rebuilds write in the background
      {lease_kind(17, 1), true, 0, false},
      {6, true, 0, false},
      {0, true, 0, false},
      {11, false, 0, false},  // only owner leases
      {11, true, 1, false},   // suppressed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " owner " << c.owner << " suppression " << c.suppression);
    gate->suppression = c.suppression;
    {
      auto lease = acquire_workspace_lease(gate, notifier, c.kind, c.owner);
      ASSERT_TRUE(lease);
      EXPECT_EQ(lease->holds_owner_ticket(), c.ticket);
      EXPECT_EQ(writers->has_owner_writers(), c.ticket);
      EXPECT_EQ(family_takes_owner_ticket(c.kind), c.ticket || !c.owner || c.suppression != 0);
    }
    EXPECT_FALSE(writers->has_owner_writers()) << "the ticket leaves with the lease";
  }
  // Without a table (no open store) owner leases simply take no ticket.
  auto bare = std::make_shared<WorkspaceOperationGate>();
  auto lease = acquire_workspace_lease(bare, nullptr, 11, true);
  ASSERT_TRUE(lease);
  EXPECT_FALSE(lease->holds_owner_ticket());
}

TEST_F(LeaseTest, DroppingTheLastLeaseSignalsIdleAndCountsNeverGoBelowZero) {
  auto a = plain(255);
  auto b = owner(11);
  ASSERT_TRUE(a && b);
  drop_workspace_lease(std::move(*a));
  EXPECT_EQ(gate->idle_notifications(), 0U);
  EXPECT_FALSE(a->active());
  drop_workspace_lease(std::move(*a));  // a moved-from lease drops nothing
  EXPECT_EQ(book().leases, 1U);
  drop_workspace_lease(std::move(*b));
  EXPECT_EQ(gate->idle_notifications(), 1U);
  EXPECT_EQ(book().leases, 0U);
  EXPECT_EQ(book().owner_leases, 0U);

  auto c = owner(11);
  ASSERT_TRUE(c);
  {
    auto locked = gate->lock_book();
    locked->leases = 0;  // the count is already 0 when the lease ends
    locked->owner_leases = 0;
  }
  drop_workspace_lease(std::move(*c));
  EXPECT_EQ(book().leases, 0U);
  EXPECT_EQ(book().owner_leases, 0U);
  EXPECT_EQ(gate->idle_notifications(), 2U);
}

TEST_F(LeaseTest, TheNotifierHearsOfImportsAndMarkedLeases) {
  std::vector<std::uint16_t> heard;
  notifier->set_change_listener([&](std::uint16_t kind) { heard.push_back(kind); });
  struct Case {
    std::uint16_t kind;
    std::uint8_t mark;
    bool reported;
  };
  const Case cases[] = {
      {lease_kind(4), 0, true},
      {lease_kind(4, 7), 0, true},
      {lease_kind(2, 4), 1, true},
      {lease_kind(2, 4), 0, false},
      {lease_kind(255), 1, false},
      {lease_kind(11), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " mark " << int(c.mark));
    heard.clear();
    {
      auto lease = plain(c.kind);
      ASSERT_TRUE(lease);
      lease->set_mark(c.mark);
      EXPECT_TRUE(heard.empty()) << "only the end is reported";
    }
    EXPECT_EQ(heard, c.reported ? std::vector<std::uint16_t>{c.kind} : std::vector<std::uint16_t>{});
  }
  EXPECT_EQ(notifier->ended_kinds(), (std::vector<std::uint16_t>{lease_kind(4), lease_kind(4, 7), lease_kind(2, 4)}));
}

TEST_F(LeaseTest, CancellableOperationsGetOrderedIdsAndAreStoppedByTheExclusiveHold) {
  auto first_cancel = new_cancel();
  auto first = register_cancellable_operation(gate, first_cancel);
  auto second = register_cancellable_operation(gate, new_cancel());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->registration(), std::optional<std::uint64_t>(1));
  EXPECT_EQ(second->registration(), std::optional<std::uint64_t>(2));
  EXPECT_EQ(first->kind(), lease_kind(255));
  EXPECT_FALSE(first->owner());
  EXPECT_EQ(book().registered.size(), 2U);
  EXPECT_EQ(book().leases, 2U);

  drop_workspace_lease(std::move(*second));
  EXPECT_EQ(book().registered.size(), 1U);
  EXPECT_TRUE(book().registered.contains(1));

  auto exclusive = acquire_exclusive_workspace_lease(gate, 78);
  ASSERT_TRUE(exclusive);
  EXPECT_TRUE(first_cancel->load()) << "the exclusive hold stops registered work";
  auto refused = register_cancellable_operation(gate, new_cancel());
  EXPECT_EQ(code_of(refused), "busy");
  EXPECT_EQ(book().registered.size(), 1U);
  EXPECT_EQ(book().leases, 1U) << "the refused registration keeps no lease";
}

TEST_F(LeaseTest, AnUntrustworthyBookRefusesLeasesAndCountsAsAStopRequest) {
  auto held = owner(11);
  ASSERT_TRUE(held);
  gate->lock_book().poison();
  EXPECT_TRUE(gate->poisoned());
  EXPECT_EQ(code_of(owner(11)), "internal_error");
  EXPECT_EQ(code_of(plain(2)), "internal_error");
  EXPECT_EQ(code_of(register_cancellable_operation(gate, new_cancel())), "internal_error");
  EXPECT_TRUE(is_stop_requested(*gate));
  EXPECT_EQ(writers->size(), 1U);
  drop_workspace_lease(std::move(*held));
  EXPECT_EQ(writers->size(), 0U) << "the ticket is given back even when the book is skipped";
  EXPECT_EQ(book().leases, 1U) << "the bookkeeping is skipped";
}

TEST_F(LeaseTest, EnteringWaitsForYieldingWorkToLeave) {
  auto cancel = new_cancel();
  auto yielding = register_yielding_operation(gate, cancel);
  ASSERT_TRUE(yielding);
  // The background work notices its signal a little later and leaves.
  std::jthread background([&, op = std::move(*yielding)]() mutable {
    while (!cancel->load()) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    YieldingOperation leaving = std::move(op);
  });
  std::atomic<bool> saw_waiting{false};
  std::jthread watcher([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (book().waiting_owners == 1) saw_waiting = true;
      std::this_thread::sleep_for(1ms);
    }
  });
  auto lease = enter_workspace_operation(gate, notifier, 11);
  watcher.request_stop();
  watcher.join();
  ASSERT_TRUE(lease) << lease.error().code;
  EXPECT_TRUE(lease->owner());
  EXPECT_TRUE(saw_waiting.load());
  EXPECT_EQ(book().waiting_owners, 0U);
  EXPECT_TRUE(book().yielding.empty());
}

TEST_F(LeaseTest, EnteringGivesUpBusyWhenWorkNeverYieldsOrTheWorkspaceIsHeld) {
  auto stubborn = register_yielding_operation(gate, new_cancel());
  ASSERT_TRUE(stubborn);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(code_of(enter_workspace_operation(gate, notifier, 11, {}, 60ms)), "busy");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
  EXPECT_EQ(book().waiting_owners, 0U);

  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  EXPECT_EQ(code_of(enter_workspace_operation(gate, notifier, 11, stop.get_token(), 60s)), "busy");
  EXPECT_EQ(book().waiting_owners, 0U);
  stopper.join();
  { YieldingOperation leaving = std::move(*stubborn); }

  auto exclusive = acquire_exclusive_workspace_lease(gate, 18);
  ASSERT_TRUE(exclusive);
  EXPECT_EQ(code_of(enter_workspace_operation(gate, notifier, 11)), "busy");
  EXPECT_EQ(book().owner_leases, 0U);
}

// A time-out too long to add to the clock still waits; it never wraps into
// the past and gives up at once.
TEST_F(LeaseTest, EnteringWithAFarOffTimeOutStillWaitsForYieldingWork) {
  const std::chrono::steady_clock::duration timeouts[] = {
      std::chrono::steady_clock::duration::max(),
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::hours(24 * 365 * 290)),
  };
  for (const auto timeout : timeouts) {
    auto cancel = new_cancel();
    auto yielding = register_yielding_operation(gate, cancel);
    ASSERT_TRUE(yielding);
    std::jthread background([&, op = std::move(*yielding)]() mutable {
      const auto give_up = std::chrono::steady_clock::now() + 10s;
      while (!cancel->load() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(20ms);
      YieldingOperation leaving = std::move(op);
    });
    auto lease = enter_workspace_operation(gate, notifier, 11, {}, timeout);
    ASSERT_TRUE(lease) << lease.error().code;
    EXPECT_TRUE(lease->owner());
    background.join();
    EXPECT_EQ(book().waiting_owners, 0U);
  }
}

TEST_F(LeaseTest, EnteringOnTheRuntimeAnswersOnce) {
  AsyncRuntime runtime(RuntimeOptions{2});
  std::promise<std::expected<WorkspaceLease, CommandError>> outcome;
  enter_workspace_operation_async(runtime, gate, notifier, 11,
                                  [&](std::expected<WorkspaceLease, CommandError> lease) { outcome.set_value(std::move(lease)); });
  auto lease = outcome.get_future().get();
  ASSERT_TRUE(lease);
  EXPECT_EQ(book().owner_leases, 1U);
}

}  // namespace
}  // namespace velk::desktop
