#include "velk-graph/src/storage/workspace_lease.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "velk-graph/src/storage/query_context.h"
#include "velk-graph/src/storage/run_control.h"

namespace velk::graph {
namespace {

using Kind = WorkspaceLeaseKind;

// What is already held (or whether the workspace is closing) decides whether
// the next request is granted.
TEST(WorkspaceLeaseTest, GrantsAndRefusalsByWhatIsHeld) {
  struct Case {
    const char* name;
    int shared_held;
    bool exclusive_held;
    bool closing;
    Kind requested;
    bool granted;
  };
  const Case cases[] = {
      {"shared on idle", 0, false, false, Kind::shared, true},
      {"exclusive on idle", 0, false, false, Kind::exclusive, true},
      {"shared beside shared", 2, false, false, Kind::shared, true},
      {"exclusive beside shared", 1, false, false, Kind::exclusive, false},
      {"shared during exclusive", 0, true, false, Kind::shared, false},
      {"exclusive during exclusive", 0, true, false, Kind::exclusive, false},
      {"shared while closing", 0, false, true, Kind::shared, false},
      {"exclusive while closing", 0, false, true, Kind::exclusive, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto leases = WorkspaceLeases::create();
    std::vector<WorkspaceLease> held;
    for (int i = 0; i < c.shared_held; ++i) held.push_back(*acquire_workspace_lease(*leases, Kind::shared));
    if (c.exclusive_held) held.push_back(*acquire_workspace_lease(*leases, Kind::exclusive));
    if (c.closing) leases->begin_closing();
    auto lease = acquire_workspace_lease(*leases, c.requested);
    ASSERT_EQ(lease.has_value(), c.granted);
    if (c.granted) {
      EXPECT_EQ(lease->kind(), c.requested);
    } else {
      EXPECT_EQ(lease.error().kind, StoreErrorKind::busy);
    }
    // A refusal takes nothing: the counts are those of the held leases.
    EXPECT_EQ(leases->shared_count(),
              static_cast<std::size_t>(c.shared_held) + (c.granted && c.requested == Kind::shared ? 1 : 0));
    EXPECT_EQ(leases->exclusive_held(), c.exclusive_held || (c.granted && c.requested == Kind::exclusive));
  }
}

TEST(WorkspaceLeaseTest, DroppingMovingAndReleasingGiveTheLeaseBackOnce) {
  auto leases = WorkspaceLeases::create();
  {
    auto exclusive = acquire_workspace_lease(*leases, Kind::exclusive);
    ASSERT_TRUE(exclusive);
    WorkspaceLease moved = std::move(*exclusive);
    EXPECT_FALSE(*exclusive);
    EXPECT_TRUE(moved);
    EXPECT_FALSE(acquire_workspace_lease(*leases, Kind::shared));
  }
  EXPECT_FALSE(leases->exclusive_held());

  auto a = acquire_workspace_lease(*leases, Kind::shared);
  auto b = acquire_workspace_lease(*leases, Kind::shared);
  ASSERT_TRUE(a && b);
  a->release();
  a->release();  // a second release must not take b's share away
  EXPECT_EQ(leases->shared_count(), 1u);
  EXPECT_FALSE(acquire_workspace_lease(*leases, Kind::exclusive));
  *b = std::move(*a);  // b gives its share back, takes a's (empty) lease
  EXPECT_EQ(leases->shared_count(), 0u);
  EXPECT_TRUE(acquire_workspace_lease(*leases, Kind::exclusive));
}

TEST(WorkspaceLeaseTest, LeaseOutlivesEveryOtherReferenceAndClosingKeepsGrantedOnes) {
  auto leases = WorkspaceLeases::create();
  auto lease = acquire_workspace_lease(*leases, Kind::shared);
  ASSERT_TRUE(lease);
  leases->begin_closing();
  EXPECT_TRUE(*lease);
  EXPECT_EQ(leases->shared_count(), 1u);
  std::weak_ptr<WorkspaceLeases> weak = leases;
  leases.reset();
  EXPECT_FALSE(weak.expired());
  lease->release();
  EXPECT_TRUE(weak.expired());
}

TEST(WorkspaceLeaseTest, ConcurrentSharedLeasesNeverOverlapAnExclusiveOne) {
  auto leases = WorkspaceLeases::create();
  std::atomic<int> inside_shared{0};
  std::atomic<bool> overlap{false};
  std::atomic<bool> done{false};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (!done) {
        if (auto l = acquire_workspace_lease(*leases, Kind::shared)) {
          ++inside_shared;
          --inside_shared;
        }
      }
    });
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (std::chrono::steady_clock::now() < until) {
    if (auto l = acquire_workspace_lease(*leases, Kind::exclusive)) {
      if (inside_shared.load() != 0) overlap = true;
    }
  }
  done = true;
  threads.clear();
  EXPECT_FALSE(overlap);
  EXPECT_EQ(leases->shared_count(), 0u);
  EXPECT_FALSE(leases->exclusive_held());
}

TEST(RunControlTest, StopFlagAndPoisonBothReadAsStop) {
  RunControl control;
  EXPECT_FALSE(is_stop_requested(control));
  request_stop(control);
  EXPECT_TRUE(is_stop_requested(control));

  RunControl poisoned;
  poison_run_control(poisoned);
  EXPECT_TRUE(is_stop_requested(poisoned));
}

TEST(QueryContextTest, CancellationComesBeforeTheDeadline) {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  auto token = std::make_shared<std::atomic<bool>>(false);
  auto other = std::make_shared<std::atomic<bool>>(false);
  struct Case {
    const char* name;
    std::optional<Clock::time_point> deadline;
    bool cancel_second;
    std::optional<StoreErrorKind> expected;
  };
  const Case cases[] = {
      {"no limits", std::nullopt, false, std::nullopt},
      {"deadline ahead", now + std::chrono::seconds(1), false, std::nullopt},
      {"deadline exactly now", now, false, std::nullopt},
      {"deadline passed", now - std::chrono::nanoseconds(1), false, StoreErrorKind::budget_exceeded},
      {"second token set", now + std::chrono::seconds(1), true, StoreErrorKind::cancelled},
      {"set and passed", now - std::chrono::seconds(1), true, StoreErrorKind::cancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    other->store(c.cancel_second);
    QueryContext context{c.deadline, {token, other}};
    auto status = check_query_deadline_at(context, now);
    ASSERT_EQ(status.has_value(), !c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(status.error().kind, *c.expected);
    }
  }
  QueryContext past{Clock::now() - std::chrono::seconds(1), {}};
  EXPECT_EQ(check_query_deadline(past).error().kind, StoreErrorKind::budget_exceeded);
}

}  // namespace
}  // namespace velk::graph
