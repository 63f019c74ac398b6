#include "apps/desktop/src/workers/worker_start.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>

#include "apps/desktop/src/app_state.h"
#include "apps/desktop/src/shell/shell_states.h"
#include "apps/desktop/src/workers/substrate_request.h"
#include "apps/desktop/src/workspace/workspace_slot.h"

namespace velk::desktop {
namespace {

using namespace std::chrono_literals;

struct RecordingPresenter final : NotificationPresenter {
  std::mutex mutex;
  std::condition_variable shown_changed;
  std::vector<std::string> shown;
  bool show(std::string_view title, std::string_view) override {
    {
      std::lock_guard lock(mutex);
      shown.emplace_back(title);
    }
    shown_changed.notify_all();
    return true;
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return shown_changed.wait_for(lock, 10s, [&] { return shown.size() >= count; });
  }
};

// A start-up context with its own states, recording its events.
struct StartBench {
  StateRegistry states;
  std::shared_ptr<StartupSlots> slots = std::make_shared<StartupSlots>();
  std::vector<WorkerEvent> events;
  std::shared_ptr<RecordingPresenter> presenter = std::make_shared<RecordingPresenter>();
  WorkerStartContext context;

  StartBench() {
    context.states = &states;
    context.slots = slots;
    context.notifier = std::make_shared<NativeNotifier>(
        presenter, [](std::string_view key) { return std::string(key); }, nullptr);
    context.log = [this](const WorkerEvent& event) { events.push_back(event); };
    context.unix_seconds = [] { return std::int64_t{1'700'000'000}; };
  }
  graph::StoreStatus start() { return start_background_workers(context); }
};

std::set<std::string> thread_names_of_this_process() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  return names;
}

TEST(WorkerStart, TheTableHasItsStepsInOrderWithShortThreadNames) {
  const auto& table = worker_step_table();
  ASSERT_EQ(table.size(), kWorkerStepCount);
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].number, i + 1);
  std::vector<std::string_view> threads;
  for (const auto& row : table) {
    if (row.kind != WorkerStepKind::thread) continue;
    threads.push_back(row.thread_name);
    EXPECT_LE(os_thread_name(row.thread_name).size(), kMaxThreadNameBytes) << row.thread_name;
  }
  EXPECT_EQ(threads, (std::vector<std::string_view>{"resource-sampler", "notices", "change-feed", "resident-vectors",
                                                    "local-index-scheduler", "backup-partial-sweep", "",
                                                    "security-and-power-monitor"}));
  EXPECT_EQ(os_thread_name("notices"), "notices");
  EXPECT_EQ(os_thread_name("security-and-power-monitor"), "security-power");
  EXPECT_NE(os_thread_name("resident-vectors"), os_thread_name("resource-sampler"));
}

TEST(WorkerStart, WithEveryDefaultSlotTheStartRegistersTheStatesOnceAndNamesItsThreads) {
  StartBench bench;
  ASSERT_TRUE(bench.start());
  const auto app = bench.states.find<AppState>();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->workers);
  EXPECT_EQ(app->operation_gate, app->workers->operations.gate) << "one operation book";
  EXPECT_EQ(app->owner_interaction, app->workers->operations.owner);
  const auto recovery = bench.states.find<RecoveryRuntime>();
  ASSERT_TRUE(recovery);
  EXPECT_EQ(recovery->reason(), kRecoveryNone);
  EXPECT_TRUE(bench.events.empty());
  EXPECT_TRUE(app->workers->change_hub->attached());
  EXPECT_EQ(app->workers->board->change_feed(), app->workers->change_feed);

  const auto names = thread_names_of_this_process();
  for (const auto* name : {"notices", "change-feed", "resource-sample", "resident-vecs", "local-index", "backup-sweep"}) {
    EXPECT_TRUE(names.contains(name)) << name;
  }

  // A second start keeps the first states.
  StartBench again;
  again.context.states = &bench.states;
  ASSERT_TRUE(again.start());
  EXPECT_EQ(bench.states.find<AppState>(), app);
  EXPECT_EQ(bench.states.find<RecoveryRuntime>(), recovery);
}

TEST(WorkerStart, ALabelingFailureEndsTheStartBeforeAnyLaterSlot) {
  StartBench bench;
  std::vector<int> ran;
  for (std::uint8_t step = 1; step <= kWorkerStepCount; ++step) {
    ASSERT_TRUE(bench.slots->register_startup(step, [&ran, step](WorkerStartContext&) -> std::expected<StepBody, graph::StoreError> {
      ran.push_back(step);
      if (step == kStepLabeling) return std::unexpected(graph::StoreError::make(graph::StoreErrorKind::busy));
      return StepBody{};
    }));
  }
  EXPECT_FALSE(bench.slots->register_startup(3, [](WorkerStartContext&) { return StepBody{}; })) << "first stays";
  EXPECT_FALSE(bench.slots->register_startup(57, [](WorkerStartContext&) { return StepBody{}; }));

  const auto started = bench.start();
  ASSERT_FALSE(started);
  ASSERT_TRUE(started.error().source);
  EXPECT_EQ(started.error().source->message, kLabelingStartupFailed);
  ASSERT_FALSE(ran.empty());
  EXPECT_EQ(ran.back(), kStepLabeling);
  EXPECT_EQ(ran.size(), 14u);
  EXPECT_FALSE(bench.states.find<AppState>());
}

TEST(WorkerStart, ThreadSpawnFailuresFollowTheirPolicy) {
  struct Case {
    const char* failing;  // the long name whose thread cannot start
    std::optional<std::uint8_t> slot;  // a step whose owner hands a body
    std::optional<std::string> event;  // the error event's message
    bool fatal;
  };
  const Case cases[] = {
      {"notices", std::nullopt, "notice thread not started", false},
      {"change-feed", std::nullopt, "change feed thread not started", false},
      {"resident-vectors", std::nullopt, "resident vectors thread not started", false},
      {"local-index-scheduler", std::nullopt, std::nullopt, false},
      {"backup-partial-sweep", std::nullopt, std::nullopt, false},
      {"", std::uint8_t{44}, std::nullopt, true},
      {"security-and-power-monitor", std::uint8_t{56}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    StartBench bench;
    std::vector<std::string> spawned;
    bench.context.spawn_thread = [&](std::string_view name, std::function<void()> body) {
      spawned.emplace_back(name);
      if (name == c.failing) return false;
      return spawn_detached_thread(name, std::move(body));
    };
    if (c.slot) {
      bench.slots->register_startup(*c.slot, [](WorkerStartContext&) { return StepBody([] {}); });
    }
    const auto started = bench.start();
    EXPECT_TRUE(std::find(spawned.begin(), spawned.end(), c.failing) != spawned.end());
    if (c.fatal) {
      EXPECT_FALSE(started);
      continue;
    }
    ASSERT_TRUE(started);
    if (c.event) {
      EXPECT_EQ(bench.events, (std::vector<WorkerEvent>{{"error", *c.event, "thread_spawn_failed", "spawn"}}));
    } else {
      EXPECT_TRUE(bench.events.empty());
    }
    const auto workers = bench.states.find<AppState>()->workers;
    if (std::string_view(c.failing) == "notices") {
      EXPECT_FALSE(workers->notices.receiving());
      workers->board->notice_sink().send(NoticeKind::importFinished);  // dropped, no error
      EXPECT_TRUE(bench.presenter->shown.empty());
    }
    if (std::string_view(c.failing) == "change-feed") {
      ASSERT_TRUE(workers->change_feed) << "the handle is registered without its thread";
      EXPECT_EQ(workers->board->change_feed(), workers->change_feed);
      EXPECT_FALSE(workers->change_feed->thread_running());
      workers->change_feed->wake_workspace();
      workers->board->record(kActivityImport, LaneRecord{kLaneDone, 11, 1}, true);
      EXPECT_EQ(workers->change_feed->rounds(), 0u);
    }
  }
}

TEST(WorkerStart, NoticesReachTheNotifierInOrderAndTheFeedCountsItsRounds) {
  StartBench bench;
  ASSERT_TRUE(bench.start());
  const auto workers = bench.states.find<AppState>()->workers;
  ASSERT_TRUE(workers->notices.receiving());
  workers->board->notice_sink().send(NoticeKind::importFinished);
  workers->board->notice_sink().send(NoticeKind::dataReady);
  ASSERT_TRUE(bench.presenter->wait_for(2));
  EXPECT_EQ(bench.presenter->shown, (std::vector<std::string>{"notice.importFinished.title", "notice.dataReady.title"}));

  const auto feed = workers->change_feed;
  ASSERT_TRUE(feed->thread_running());
  for (int i = 0; i < 1000 && feed->rounds() < 1; ++i) std::this_thread::sleep_for(1ms);
  const auto before = feed->rounds();
  EXPECT_GE(before, 1u) << "both flags start set";
  workers->board->record(kActivityImport, LaneRecord{kLaneDone, 11, 1}, /*announce=*/true);
  for (int i = 0; i < 1000 && feed->rounds() == before; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_GT(feed->rounds(), before);
}

TEST(WorkerStart, ChangesPublishedBeforeTheListenersAreDeliveredOnceAndCode24OnlyWhenAsked) {
  for (const bool refresh : {false, true}) {
    SCOPED_TRACE(refresh);
    StartBench bench;
    bench.context.refresh_local_models = refresh;
    std::vector<std::uint16_t> delivered;
    bench.slots->register_startup(15, [&](WorkerStartContext& context) {
      context.workers->publisher(0x0001)();
      context.workers->publisher(0x0100)();
      context.change_listeners.push_back([&](std::uint16_t flags) { delivered.push_back(flags); });
      return StepBody{};
    });
    bench.slots->register_startup(39, [&](WorkerStartContext& context) {
      EXPECT_FALSE(context.workers->change_hub->attached());
      EXPECT_TRUE(delivered.empty());
      return StepBody{};
    });
    ASSERT_TRUE(bench.start());
    std::vector<std::uint16_t> expected = {0x0101};
    if (refresh) expected.push_back(0x0018);
    EXPECT_EQ(delivered, expected);

    const auto workers = bench.states.find<AppState>()->workers;
    workers->publisher(0x0702)();
    expected.push_back(0x0702);
    EXPECT_EQ(delivered, expected) << "later changes as they happen";
    EXPECT_FALSE(workers->change_hub->attach({})) << "only the first attachment";
  }
}

TEST(WorkerStart, ASubstrateRequestRunsThePassAndTheRefreshOnTheRuntime) {
  StartBench bench;
  AsyncRuntime runtime(RuntimeOptions{2});
  bench.context.runtime = &runtime;
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::string> ran;
  IdentitySubstrateSteps steps;
  steps.identity_pass = [&](const graph::Store&, const std::atomic<bool>*) -> std::expected<void, std::string> {
    std::lock_guard lock(mutex);
    ran.push_back("pass");
    return {};
  };
  steps.refresh_projection = [&](const graph::Store&, const graph::CancelChain&) -> graph::StoreResult<bool> {
    {
      std::lock_guard lock(mutex);
      ran.push_back("refresh");
    }
    done.notify_all();
    return true;
  };
  bench.context.substrate_steps = steps;
  auto slot = std::make_shared<WorkspaceSlot>();
  graph::StoreConfig config;
  config.path = "/nonexistent/velk-worker-start-test.db";
  config.key_text = graph::SecretString("unused");
  slot->replace(graph::Store::build(std::move(config)));
  bench.context.workspace = slot;
  ASSERT_TRUE(bench.start());

  request_substrate_run(*bench.states.find<AppState>());
  std::unique_lock lock(mutex);
  ASSERT_TRUE(done.wait_for(lock, 10s, [&] { return ran.size() == 2; }));
  lock.unlock();
  // The run's own "graph changed" reaches the substrate's listener too; it
  // must not start another run (the pins of this store cannot be read, so
  // nothing else would stop the chain).
  const auto runner = bench.states.find<AppState>()->workers->substrate;
  for (int i = 0; i < 10'000 && runner->snapshot().runner_active; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(runner->snapshot().runner_active);
  std::this_thread::sleep_for(50ms);
  lock.lock();
  EXPECT_EQ(ran, (std::vector<std::string>{"pass", "refresh"}));
  lock.unlock();
  runtime.shutdown();
}

}  // namespace
}  // namespace velk::desktop
