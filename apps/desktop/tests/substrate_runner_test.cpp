#include "apps/desktop/src/workers/substrate_runner.h"

#include <gtest/gtest.h>

#include <deque>

#include "apps/desktop/src/workers/substrate_job.h"
#include "apps/desktop/src/workspace/workspace_operations.h"
#include "apps/desktop/src/workspace/workspace_slot.h"

namespace velk::desktop {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using End = SubstrateJobOutcome::End;

SubstrateJobOutcome ended(End end) {
  SubstrateJobOutcome outcome;
  outcome.end = end;
  return outcome;
}

// A runner whose waits are recorded and run by the test, on a clock that
// moves by each wait.
struct RunnerBench {
  Clock::time_point now = Clock::time_point(1000h);
  OperationRegistry operations;
  std::shared_ptr<RuntimeTaskState> tasks = std::make_shared<RuntimeTaskState>();
  std::shared_ptr<WorkloadBoard> board = std::make_shared<WorkloadBoard>();
  std::shared_ptr<OwnerActivityGate> gate;
  std::deque<std::pair<std::chrono::milliseconds, std::function<void()>>> queue;
  std::vector<std::chrono::milliseconds> waits;
  std::function<SubstrateJobOutcome(const SubstrateJobInput&)> job = [](const SubstrateJobInput&) {
    return SubstrateJobOutcome{};
  };
  std::function<void(std::chrono::milliseconds)> on_wait;
  std::optional<GraphPins> pins;
  int jobs = 0;
  int graph_changes = 0;
  std::shared_ptr<SubstrateRunner> runner;

  explicit RunnerBench(bool owner_active = false) {
    operations.now = [this] { return now; };
    if (owner_active) gate = std::make_shared<OwnerActivityGate>([] { return true; }, [this] { return now; });
    SubstrateRunnerPorts ports;
    ports.job = [this](const SubstrateJobInput& input) {
      ++jobs;
      return job(input);
    };
    ports.read_pins = [this] { return pins; };
    ports.graph_changed = [this] { ++graph_changes; };
    ports.spawn = [this](std::function<void()> task) { queue.emplace_back(0ms, std::move(task)); };
    ports.after = [this](std::chrono::milliseconds delay, std::function<void()> task) {
      queue.emplace_back(delay, std::move(task));
    };
    ports.unix_seconds = [] { return std::int64_t{1'700'000'000}; };
    runner = std::make_shared<SubstrateRunner>(ports, operations, tasks, board, gate);
  }

  // Runs what is queued, waits included, until nothing is left.
  void run(int limit = 5000) {
    while (!queue.empty() && limit-- > 0) {
      auto [delay, task] = std::move(queue.front());
      queue.pop_front();
      if (delay > 0ms) {
        waits.push_back(delay);
        now += delay;
        if (on_wait) on_wait(delay);
      }
      task();
    }
    ASSERT_GT(limit, 0) << "the runner never settled";
  }

  LaneRecord lane(std::uint8_t kind) const { return board->lane(kind); }
};

TEST(SubstrateRunner, BackOffDoublesFrom200To3200Milliseconds) {
  const std::vector<std::chrono::milliseconds> expected = {100ms, 200ms, 400ms, 800ms, 1600ms, 3200ms, 3200ms, 3200ms};
  for (std::uint32_t attempt = 0; attempt < expected.size(); ++attempt) {
    EXPECT_EQ(substrate_backoff(attempt), expected[attempt]) << attempt;
  }
  EXPECT_EQ(substrate_backoff(std::numeric_limits<std::uint32_t>::max()), 3200ms);
}

TEST(SubstrateRunner, ManyRequestsDuringAJobGiveOneFollowUpRun) {
  RunnerBench bench;
  bench.job = [&](const SubstrateJobInput&) {
    if (bench.jobs == 1) {
      for (int i = 0; i < 20; ++i) bench.runner->request();
    }
    return SubstrateJobOutcome{};
  };
  bench.runner->request();
  bench.runner->request();  // before the runner started: the same run
  bench.run();
  EXPECT_EQ(bench.jobs, 2);
  EXPECT_EQ(bench.graph_changes, 2);
  const auto state = bench.runner->snapshot();
  EXPECT_FALSE(state.runner_active);
  EXPECT_FALSE(state.scheduled);
  EXPECT_FALSE(state.job_running);
  for (const auto kind : {kActivityIdentityResolution, kActivitySubstrate}) {
    EXPECT_EQ(bench.lane(kind), (LaneRecord{kLaneDone, kSubstrateReasonSucceeded, 1'700'000'000}));
  }
  // The run left the workspace idle again: leases and the task slot are free.
  EXPECT_EQ(bench.operations.gate->snapshot().leases, 0u);
  EXPECT_FALSE(bench.tasks->view().current_kind);
}

TEST(SubstrateRunner, AContendedLeaseIsRetriedWithGrowingWaitsThatResetAfterARun) {
  RunnerBench bench;
  auto exclusive = acquire_exclusive_workspace_lease(bench.operations.gate, 18);
  ASSERT_TRUE(exclusive);
  bench.on_wait = [&](std::chrono::milliseconds) {
    if (bench.waits.size() == 6) release_workspace_lease(std::move(*exclusive));
  };
  bench.runner->request();
  bench.run();
  EXPECT_EQ(bench.waits, (std::vector<std::chrono::milliseconds>{200ms, 400ms, 800ms, 1600ms, 3200ms, 3200ms}));
  EXPECT_EQ(bench.jobs, 1);

  // A busy runtime task slot delays the same way, from 200 ms again.
  bench.waits.clear();
  bench.on_wait = nullptr;
  std::optional<RuntimeTaskRegistration> owner_task;
  owner_task.emplace(*begin_runtime_task(bench.tasks, 3, "owner", new_run_handle()));
  bench.on_wait = [&](std::chrono::milliseconds) {
    if (bench.waits.size() == 2) owner_task.reset();
  };
  bench.runner->request();
  bench.run();
  EXPECT_EQ(bench.waits, (std::vector<std::chrono::milliseconds>{200ms, 400ms}));
  EXPECT_EQ(bench.jobs, 2);
}

TEST(SubstrateRunner, WhileTheOwnerWorksARunWaitsInOneSecondStepsForAtMost600Seconds) {
  RunnerBench bench(/*owner_active=*/true);
  bench.runner->request();
  bench.run();
  EXPECT_EQ(bench.jobs, 1);
  EXPECT_EQ(bench.waits.size(), 600u);
  EXPECT_TRUE(std::all_of(bench.waits.begin(), bench.waits.end(), [](auto wait) { return wait == 1000ms; }));
  EXPECT_EQ(bench.gate->deferrals(), 600u);
}

TEST(SubstrateRunner, PauseIsRefusedWhenClosedAndCancelsARunningJob) {
  {
    RunnerBench bench;
    bench.runner->close();
    EXPECT_EQ(bench.runner->pause().error().code, "busy");
    bench.runner->request();
    EXPECT_TRUE(bench.queue.empty());
    EXPECT_TRUE(bench.runner->snapshot().stop_recorded);
  }
  RunnerBench bench;
  std::optional<std::expected<bool, CommandError>> paused;
  bool saw_cancel = false;
  bench.job = [&](const SubstrateJobInput& input) {
    EXPECT_EQ(bench.lane(kActivitySubstrate).state, kLaneRunning);
    paused = bench.runner->pause();
    saw_cancel = input.cancel->load();
    return ended(End::cancelled);
  };
  bench.runner->request();
  bench.run();
  ASSERT_TRUE(paused && *paused);
  EXPECT_TRUE(**paused) << "it was not paused before";
  EXPECT_TRUE(saw_cancel);
  for (const auto kind : {kActivityIdentityResolution, kActivitySubstrate}) {
    EXPECT_EQ(bench.lane(kind).state, kLaneIdle) << int(kind);
  }
  EXPECT_EQ(bench.runner->pause(), false) << "already paused";
  bench.runner->request();
  bench.run();
  EXPECT_EQ(bench.jobs, 1) << "no run while paused";
}

TEST(SubstrateRunner, ACancelledJobIsNotRetriedUntilANewRequest) {
  RunnerBench bench;
  std::optional<std::expected<bool, CommandError>> cancelled;
  bench.job = [&](const SubstrateJobInput& input) {
    if (bench.jobs == 1) {
      cancelled = bench.runner->cancel_job();
      EXPECT_TRUE(input.cancel->load());
      return ended(End::cancelled);
    }
    return SubstrateJobOutcome{};
  };
  bench.runner->request();
  bench.run();
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, true);
  EXPECT_EQ(bench.jobs, 1);
  EXPECT_EQ(bench.lane(kActivitySubstrate).reason, kSubstrateReasonCancelled);
  EXPECT_EQ(bench.graph_changes, 0);
  EXPECT_EQ(bench.runner->cancel_job(), false) << "nothing runs";

  bench.runner->request();
  bench.run();
  EXPECT_EQ(bench.jobs, 2);
  EXPECT_EQ(bench.lane(kActivitySubstrate).state, kLaneDone);
}

TEST(SubstrateRunner, OutcomesAreReportedAndMoreWorkAsksForAnotherRun) {
  struct Case {
    const char* name;
    SubstrateJobOutcome outcome;
    std::uint8_t state;
    std::uint8_t reason;
    bool retry_pending;
    int jobs;
  };
  SubstrateJobOutcome no_result = ended(End::no_result);
  no_result.no_result_reason = kSubstrateReasonRetryable;
  SubstrateJobOutcome partial = ended(End::partial);
  partial.more_work = true;
  const Case cases[] = {
      {"failed", ended(End::failed), kLaneFailed, kSubstrateReasonFailed, true, 1},
      {"no result", no_result, kLaneFailed, kSubstrateReasonRetryable, true, 1},
      {"partial with more work", partial, kLaneDone, kSubstrateReasonSucceeded, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunnerBench bench;
    bench.job = [&](const SubstrateJobInput&) { return bench.jobs == 1 ? c.outcome : SubstrateJobOutcome{}; };
    bench.runner->request();
    bench.run();
    EXPECT_EQ(bench.jobs, c.jobs);
    EXPECT_EQ(bench.lane(kActivitySubstrate).state, c.state);
    EXPECT_EQ(bench.lane(kActivitySubstrate).reason, c.reason);
    EXPECT_EQ(bench.runner->snapshot().retry_pending, c.retry_pending);
  }
}

TEST(SubstrateRunner, ACurrentSubstrateRunsAgainOnlyWhenThePinsMove) {
  RunnerBench bench;
  bench.pins = GraphPins{1, 1, 1};
  bench.job = [&](const SubstrateJobInput& input) {
    EXPECT_EQ(input.pins, *bench.pins) << "the job works on the latest pins";
    bench.pins->identity_resolution_revision += 1;  // the pass moves the identity revision itself
    return SubstrateJobOutcome{};
  };
  bench.runner->request();
  bench.run();
  EXPECT_EQ(bench.jobs, 1);
  EXPECT_TRUE(bench.runner->snapshot().substrate_current);
  bench.runner->request();
  bench.run();
  EXPECT_EQ(bench.jobs, 1) << "built for the pins it left";
  bench.pins->source_change_seq = 2;  // an import committed
  bench.runner->request();
  bench.run();
  EXPECT_EQ(bench.jobs, 2);
}

TEST(SubstrateJob, ThePassAndTheRefreshRunInOrderAndTheirEndsMapToOutcomes) {
  auto slot = std::make_shared<WorkspaceSlot>();
  SubstrateJobInput input;
  input.cancel = std::make_shared<std::atomic<bool>>(false);
  {
    auto job = identity_substrate_job(slot, IdentitySubstrateSteps{});
    EXPECT_EQ(job(input).end, End::no_result) << "no workspace open";
    EXPECT_EQ(job(input).no_result_reason, kSubstrateReasonRetryable);
  }
  struct Case {
    const char* name;
    std::optional<std::string> pass_error;
    std::optional<graph::StoreResult<bool>> refresh;
    End end;
    bool more_work;
  };
  const Case cases[] = {
      {"both done", std::nullopt, graph::StoreResult<bool>(true), End::succeeded, false},
      {"refresh yielded", std::nullopt, graph::StoreResult<bool>(false), End::partial, true},
      {"pass cancelled", std::string("cancelled"), std::nullopt, End::cancelled, false},
      {"pass busy", std::string("busy"), std::nullopt, End::no_result, false},
      {"pass failed", std::string("schema_error"), std::nullopt, End::failed, false},
      {"refresh cancelled", std::nullopt, graph::StoreResult<bool>(graph::fail(graph::StoreErrorKind::cancelled)),
       End::cancelled, false},
  };
  // The fake steps never touch the store: a handle that was never opened will do.
  graph::StoreConfig config;
  config.path = "/nonexistent/velk-substrate-job-test.db";
  config.key_text = graph::SecretString("unused");
  slot->replace(graph::Store::build(std::move(config)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> ran;
    std::vector<std::uint64_t> progress;
    input.progress = [&](std::uint64_t done) { progress.push_back(done); };
    IdentitySubstrateSteps steps;
    steps.identity_pass = [&](const graph::Store&, const std::atomic<bool>* cancel) -> std::expected<void, std::string> {
      ran.push_back("pass");
      EXPECT_EQ(cancel, input.cancel.get());
      if (c.pass_error) return std::unexpected(*c.pass_error);
      return {};
    };
    steps.refresh_projection = [&](const graph::Store&, const graph::CancelChain& chain) -> graph::StoreResult<bool> {
      ran.push_back("refresh");
      EXPECT_FALSE(chain.fired());
      return *c.refresh;
    };
    const auto outcome = identity_substrate_job(slot, steps)(input);
    EXPECT_EQ(outcome.end, c.end);
    EXPECT_EQ(outcome.more_work, c.more_work);
    if (c.pass_error) {
      EXPECT_EQ(ran, std::vector<std::string>{"pass"});
    } else {
      EXPECT_EQ(ran, (std::vector<std::string>{"pass", "refresh"}));
    }
    if (c.end == End::no_result) {
      EXPECT_EQ(outcome.no_result_reason, kSubstrateReasonRetryable);
    }
  }
}

}  // namespace
}  // namespace velk::desktop
