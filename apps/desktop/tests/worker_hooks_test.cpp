#include "apps/desktop/src/workers/worker_hooks.h"

#include <gtest/gtest.h>

#include "apps/desktop/src/workers/substrate_runner.h"
#include "apps/desktop/src/workspace/workspace_operations.h"

namespace velk::desktop {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The four shared members with a clock the test moves.
struct HooksBench {
  Clock::time_point now = Clock::time_point(1000h);
  OperationRegistry operations;
  std::shared_ptr<ChangeHub> hub = std::make_shared<ChangeHub>();
  std::shared_ptr<RuntimeTaskState> tasks = std::make_shared<RuntimeTaskState>();
  std::shared_ptr<SubstrateRunner> substrate;
  // Jobs wait here; the test runs them.
  std::vector<std::function<void()>> queued;

  explicit HooksBench(SubstrateJob job = {}) {
    operations.now = [this] { return now; };
    SubstrateRunnerPorts ports;
    ports.job = std::move(job);
    ports.spawn = [this](std::function<void()> task) { queued.push_back(std::move(task)); };
    ports.after = [this](std::chrono::milliseconds, std::function<void()> task) { queued.push_back(std::move(task)); };
    substrate = std::make_shared<SubstrateRunner>(ports, operations, tasks, std::make_shared<WorkloadBoard>(), nullptr);
  }
  WorkerHooks hooks() const { return WorkerHooks(operations, hub, tasks, substrate); }
  void run_queued() {
    while (!queued.empty()) {
      auto task = std::move(queued.front());
      queued.erase(queued.begin());
      task();
    }
  }
};

TEST(WorkerHooks, ReadinessAndClaimFollowTasksReservationsAndTheOwner) {
  struct Case {
    const char* name;
    std::optional<std::uint8_t> task_kind;
    bool reserved;
    std::optional<std::chrono::seconds> owner_ago;
    WorkerReadiness readiness;
    bool claim;
    bool claim_now;
  };
  const Case cases[] = {
      {"nothing in the way", std::nullopt, false, std::nullopt, WorkerReadiness::Ready, true, true},
      {"background task", kBackgroundTaskKind, false, std::nullopt, WorkerReadiness::Deferred, false, true},
      {"owner task", std::uint8_t{3}, false, std::nullopt, WorkerReadiness::Busy, false, true},
      {"reservation only", std::nullopt, true, std::nullopt, WorkerReadiness::Busy, false, true},
      {"owner 59 s ago", std::nullopt, false, 59s, WorkerReadiness::Ready, false, false},
      {"owner 60 s ago", std::nullopt, false, 60s, WorkerReadiness::Ready, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HooksBench bench;
    std::optional<RuntimeTaskRegistration> registration;
    if (c.task_kind) {
      auto begun = begin_runtime_task(bench.tasks, *c.task_kind, "test", new_run_handle());
      ASSERT_TRUE(begun);
      registration.emplace(std::move(*begun));
    }
    if (c.reserved) {
      ASSERT_TRUE(bench.tasks->reserve("importer"));
    }
    if (c.owner_ago) bench.operations.owner->record(bench.now - *c.owner_ago);
    const auto hooks = bench.hooks();
    EXPECT_EQ(hooks.readiness(), c.readiness);
    EXPECT_EQ(hooks.claim() != nullptr, c.claim);
    EXPECT_EQ(hooks.claim_now() != nullptr, c.claim_now);
    EXPECT_EQ(hooks.owner_recently_active(), c.owner_ago && *c.owner_ago < 60s);
  }
}

TEST(WorkerHooks, ALeaseCountsInTheOneRegistryUntilDropped) {
  HooksBench bench;
  const auto hooks = bench.hooks();
  auto first = hooks.claim();
  auto second = bench.hooks().claim_now();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(bench.operations.gate->snapshot().leases, 2u);
  EXPECT_EQ(first->lease.kind(), lease_kind(kLeaseFamilyGeneral));
  EXPECT_EQ(first->change_hub, bench.hub);
  first.reset();
  second.reset();
  EXPECT_EQ(bench.operations.gate->snapshot().leases, 0u);
}

TEST(WorkerHooks, AnExclusiveHoldRefusesEveryClaim) {
  HooksBench bench;
  auto exclusive = acquire_exclusive_workspace_lease(bench.operations.gate, 18);
  ASSERT_TRUE(exclusive);
  const auto hooks = bench.hooks();
  EXPECT_FALSE(hooks.claim());
  EXPECT_FALSE(hooks.claim_now());
  EXPECT_TRUE(hooks.stop_requested());
  release_workspace_lease(std::move(*exclusive));
  EXPECT_TRUE(hooks.claim());
  EXPECT_FALSE(hooks.stop_requested());
}

TEST(WorkerHooks, ASubstrateJobDefersOtherWorkButClaimNowStillGetsALease) {
  std::optional<WorkerReadiness> readiness;
  bool claimed = true;
  bool claimed_now = false;
  bool busy = false;
  HooksBench* bench_ptr = nullptr;
  HooksBench bench([&](const SubstrateJobInput&) {
    const auto hooks = bench_ptr->hooks();
    readiness = hooks.readiness();
    claimed = hooks.claim() != nullptr;
    claimed_now = hooks.claim_now() != nullptr;
    busy = hooks.substrate_busy();
    return SubstrateJobOutcome{};
  });
  bench_ptr = &bench;
  EXPECT_FALSE(bench.hooks().substrate_busy());
  bench.substrate->request();
  EXPECT_TRUE(bench.hooks().substrate_busy()) << "a scheduled run keeps the substrate busy";
  bench.run_queued();
  EXPECT_EQ(readiness, WorkerReadiness::Deferred);
  EXPECT_FALSE(claimed);
  EXPECT_TRUE(claimed_now);
  EXPECT_TRUE(busy);
  EXPECT_EQ(bench.hooks().readiness(), WorkerReadiness::Ready);
}

TEST(GuardedWorkerHooks, TheOwnerHoldsWorkBackForTheFirst600SecondsOfAStretch) {
  HooksBench bench;
  bool active = true;
  auto gate = std::make_shared<OwnerActivityGate>([&] { return active; }, [&] { return bench.now; });
  const GuardedWorkerHooks guarded(bench.hooks(), gate);
  const auto start = bench.now;
  struct Step {
    std::chrono::seconds at;
    WorkerReadiness readiness;
    bool lease;
  };
  for (const auto& step : {Step{0s, WorkerReadiness::Busy, false}, Step{599s, WorkerReadiness::Busy, false},
                           Step{600s, WorkerReadiness::Ready, true}, Step{900s, WorkerReadiness::Ready, true}}) {
    SCOPED_TRACE(step.at.count());
    bench.now = start + step.at;
    EXPECT_EQ(guarded.readiness(), step.readiness);
    EXPECT_EQ(guarded.claim() != nullptr, step.lease);
    EXPECT_EQ(guarded.claim_now() != nullptr, step.lease);
  }
  EXPECT_FALSE(guarded.substrate_busy());
  EXPECT_FALSE(guarded.stop_requested());

  // A pause in the activity starts a new stretch.
  active = false;
  EXPECT_EQ(guarded.readiness(), WorkerReadiness::Ready);
  active = true;
  bench.now += 10s;
  EXPECT_EQ(guarded.readiness(), WorkerReadiness::Busy);

  // After the gate lets work through, the plain hooks' checks still apply.
  bench.now += 600s;
  auto task = begin_runtime_task(bench.tasks, 3, "owner", new_run_handle());
  ASSERT_TRUE(task);
  EXPECT_EQ(guarded.readiness(), WorkerReadiness::Busy);
  EXPECT_FALSE(guarded.claim());
}

TEST(RuntimeTaskState, OneTaskAtATimeAndAReservationIsTakenUpByItsRequester) {
  auto tasks = std::make_shared<RuntimeTaskState>();
  ASSERT_TRUE(tasks->reserve("importer"));
  EXPECT_FALSE(tasks->reserve("other"));
  EXPECT_EQ(begin_runtime_task(tasks, 3, "other", new_run_handle()).error().code, "busy");
  {
    auto task = begin_runtime_task(tasks, 3, "importer", new_run_handle());
    ASSERT_TRUE(task);
    EXPECT_EQ(tasks->view().current_kind, 3);
    EXPECT_FALSE(tasks->view().reserved);
    EXPECT_EQ(begin_runtime_task(tasks, 255, "x", new_run_handle()).error().code, "busy");
  }
  EXPECT_FALSE(tasks->view().current_kind);
  EXPECT_TRUE(begin_runtime_task(tasks, 255, "x", new_run_handle()));
}

}  // namespace
}  // namespace velk::desktop
