#include "apps/desktop/src/runtime/async_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/desktop/src/runtime/progress_channel.h"

namespace velk::desktop {
namespace {

using namespace std::chrono_literals;

TEST(AsyncRuntime, BlockingWorkReportsItsValueOrThatItThrew) {
  AsyncRuntime runtime(RuntimeOptions{2});
  auto value = runtime.spawn_blocking([] { return 42; });
  auto thrown = runtime.spawn_blocking([]() -> int { throw std::runtime_error("secret value 17"); });
  auto nothing = runtime.spawn_blocking([] {});
  EXPECT_EQ(value.get(), TaskResult<int>(42));
  EXPECT_EQ(thrown.get(), TaskResult<int>(std::unexpected(TaskFailure::threw)));
  EXPECT_TRUE(nothing.get().has_value());

  // The pool survives a task that throws outside spawn_blocking's wrapper.
  Task throwing = [] { throw std::runtime_error("escaped"); };
  ASSERT_TRUE(runtime.post(std::move(throwing)));
  EXPECT_EQ(runtime.spawn_blocking([] { return 7; }).get(), TaskResult<int>(7));
}

TEST(AsyncRuntime, WorkRunsOnPoolThreadsNotTheCaller) {
  AsyncRuntime runtime(RuntimeOptions{3});
  EXPECT_EQ(runtime.worker_count(), 3U);
  EXPECT_FALSE(runtime.on_runtime_thread());
  auto seen = runtime.spawn_blocking([&] { return std::make_pair(std::this_thread::get_id(), runtime.on_runtime_thread()); });
  const auto [thread, on_runtime] = seen.get().value();
  EXPECT_NE(thread, std::this_thread::get_id());
  EXPECT_TRUE(on_runtime);
}

TEST(AsyncRuntime, ShutdownRunsEveryAcceptedTaskIncludingFollowUps) {
  constexpr int kTasks = 200;
  std::atomic<int> completions{0};
  std::atomic<int> follow_ups{0};
  auto runtime = std::make_unique<AsyncRuntime>(RuntimeOptions{4});
  std::latch started(1);
  for (int i = 0; i < kTasks; ++i) {
    runtime->spawn_blocking(
        [&, i] {
          if (i == 0) started.count_down();
          std::this_thread::sleep_for(100us);
          return i;
        },
        [&, r = runtime.get()](TaskResult<int> result) {
          ASSERT_TRUE(result.has_value());
          completions.fetch_add(1);
          // A completion hands a follow-up on while the pool drains: accepted.
          Task follow = [&] { follow_ups.fetch_add(1); };
          EXPECT_TRUE(r->post(std::move(follow)));
        });
  }
  started.wait();
  runtime->shutdown();
  EXPECT_EQ(completions.load(), kTasks);
  EXPECT_EQ(follow_ups.load(), kTasks);
  EXPECT_FALSE(runtime->accepting());
}

TEST(AsyncRuntime, WorkFromOutsideAfterShutdownIsRefusedAndStillCompletes) {
  AsyncRuntime runtime(RuntimeOptions{2});
  runtime.shutdown();
  runtime.shutdown();  // idempotent

  bool ran = false;
  Task task = [&] { ran = true; };
  EXPECT_FALSE(runtime.post(std::move(task)));
  ASSERT_TRUE(task) << "a refused task stays with the caller";
  task();
  EXPECT_TRUE(ran);

  std::optional<TaskResult<int>> outcome;
  std::thread::id completed_on;
  runtime.spawn_blocking([] { return 1; }, [&](TaskResult<int> result) {
    outcome = result;
    completed_on = std::this_thread::get_id();
  });
  EXPECT_EQ(outcome, TaskResult<int>(std::unexpected(TaskFailure::refused)));
  EXPECT_EQ(completed_on, std::this_thread::get_id()) << "the refusal is reported on the calling thread";
  EXPECT_EQ(runtime.spawn_blocking([] { return 1; }).get(), TaskResult<int>(std::unexpected(TaskFailure::refused)));
}

TEST(AsyncRuntime, ShutdownFromARuntimeThreadClosesAndTheOwnerJoins) {
  std::atomic<int> ran{0};
  {
    AsyncRuntime runtime(RuntimeOptions{2});
    runtime.spawn_blocking([&] {
                runtime.shutdown();  // must not try to join its own pool
                Task follow = [&] { ++ran; };
                EXPECT_TRUE(runtime.post(std::move(follow))) << "its own follow-ups still run";
              }).wait();
    EXPECT_FALSE(runtime.accepting());
    Task outside = [&] { ran += 100; };
    EXPECT_FALSE(runtime.post(std::move(outside)));
  }  // the destructor joins
  EXPECT_EQ(ran.load(), 1);
}

TEST(AsyncRuntime, TimersFireOnceAfterTheirDelayUnlessCancelled) {
  AsyncRuntime runtime(RuntimeOptions{2});
  const auto armed_at = std::chrono::steady_clock::now();
  std::promise<std::chrono::steady_clock::time_point> fired_at;
  TimerHandle fires = runtime.run_after(30ms, [&] { fired_at.set_value(std::chrono::steady_clock::now()); });
  std::atomic<bool> cancelled_ran{false};
  TimerHandle cancelled = runtime.run_after(20ms, [&] { cancelled_ran = true; });
  EXPECT_TRUE(fires.pending());
  EXPECT_TRUE(cancelled.cancel());
  EXPECT_FALSE(cancelled.cancel()) << "only the first cancel counts";
  EXPECT_FALSE(cancelled.pending());

  auto when = fired_at.get_future();
  ASSERT_EQ(when.wait_for(10s), std::future_status::ready);
  EXPECT_GE(when.get() - armed_at, 30ms);
  EXPECT_TRUE(fires.fired());
  EXPECT_FALSE(fires.cancel()) << "too late to cancel";

  // A later timer proves the cancelled one had its chance to fire and did not.
  std::promise<void> later;
  runtime.run_after(40ms, [&] { later.set_value(); });
  ASSERT_EQ(later.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(cancelled_ran.load());
  EXPECT_FALSE(TimerHandle().cancel());
  EXPECT_FALSE(TimerHandle().pending());
}

TEST(AsyncRuntime, ShutdownCancelsPendingTimersAndArmsNoNewOnes) {
  std::atomic<bool> ran{false};
  TimerHandle pending;
  {
    AsyncRuntime runtime(RuntimeOptions{1});
    pending = runtime.run_after(1h, [&] { ran = true; });
    EXPECT_TRUE(pending.pending());
    runtime.shutdown();
    EXPECT_FALSE(pending.pending());
    TimerHandle late = runtime.run_after(0ms, [&] { ran = true; });
    EXPECT_FALSE(late.pending());
  }
  EXPECT_FALSE(pending.cancel()) << "the handle outlives the runtime safely";
  EXPECT_FALSE(ran.load());
}

// Work handed over from other threads while the runtime shuts down either
// runs or is refused: every completion arrives exactly once.
TEST(AsyncRuntime, WorkRacingShutdownCompletesExactlyOnce) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 300;
  std::vector<std::atomic<int>> completions(kThreads * kPerThread);
  std::atomic<int> ran{0};
  std::atomic<int> refused{0};
  {
    AsyncRuntime runtime(RuntimeOptions{2});
    std::latch go(kThreads + 1);
    std::vector<std::jthread> posters;
    for (int t = 0; t < kThreads; ++t) {
      posters.emplace_back([&, t] {
        go.arrive_and_wait();
        for (int i = 0; i < kPerThread; ++i) {
          const int slot = t * kPerThread + i;
          runtime.spawn_blocking([] { return 1; }, [&, slot](TaskResult<int> result) {
            completions[static_cast<std::size_t>(slot)].fetch_add(1);
            (result ? ran : refused).fetch_add(1);
          });
        }
      });
    }
    go.arrive_and_wait();
    std::this_thread::sleep_for(1ms);
    runtime.shutdown();
    posters.clear();
  }
  for (const auto& count : completions) EXPECT_EQ(count.load(), 1);
  EXPECT_EQ(ran.load() + refused.load(), kThreads * kPerThread);
}

// A delay too long to add to the clock means "not in this run", never "now".
TEST(AsyncRuntime, FarOffTimersStayPendingInsteadOfFiringAtOnce) {
  AsyncRuntime runtime(RuntimeOptions{1});
  std::atomic<int> ran{0};
  const std::chrono::steady_clock::duration delays[] = {
      std::chrono::steady_clock::duration::max(),
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::hours(24 * 365 * 290)),
  };
  std::vector<TimerHandle> handles;
  for (const auto delay : delays) handles.push_back(runtime.run_after(delay, [&] { ++ran; }));
  std::promise<void> near;
  runtime.run_after(20ms, [&] { near.set_value(); });
  ASSERT_EQ(near.get_future().wait_for(10s), std::future_status::ready);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ran.load(), 0);
  for (auto& handle : handles) {
    EXPECT_TRUE(handle.pending());
    EXPECT_TRUE(handle.cancel());
  }
}

TEST(ProgressChannel, DeliversInOrderUntilClosed) {
  auto sink = std::make_shared<MemoryProgressSink>();
  ProgressChannel channel(sink);
  constexpr int kSenders = 4;
  constexpr int kEach = 250;
  {
    std::vector<std::jthread> senders;
    for (int s = 0; s < kSenders; ++s) {
      senders.emplace_back([&, s] {
        for (int i = 0; i < kEach; ++i) EXPECT_TRUE(channel.send(nlohmann::json{{"s", s}, {"i", i}}));
      });
    }
  }
  const auto messages = sink->messages();
  ASSERT_EQ(messages.size(), std::size_t{kSenders * kEach});
  EXPECT_EQ(channel.delivered(), std::uint64_t{kSenders * kEach});
  std::vector<int> next(kSenders, 0);
  for (const std::string& text : messages) {
    const auto message = nlohmann::json::parse(text);
    const int s = message["s"].get<int>();
    EXPECT_EQ(message["i"].get<int>(), next[static_cast<std::size_t>(s)]++) << "each sender's messages keep their order";
  }
  channel.close();
  EXPECT_TRUE(channel.closed());
  EXPECT_FALSE(channel.send(nlohmann::json("late")));
  EXPECT_EQ(sink->messages().size(), messages.size());
}

TEST(ProgressChannel, AFailingOrMissingSinkClosesTheChannel) {
  struct FailingSink : ProgressSink {
    int calls = 0;
    void deliver(const nlohmann::json&) override {
      ++calls;
      throw std::runtime_error("web view gone");
    }
  };
  auto failing = std::make_shared<FailingSink>();
  ProgressChannel channel(failing);
  EXPECT_FALSE(channel.send(nlohmann::json(1)));
  EXPECT_TRUE(channel.closed());
  EXPECT_FALSE(channel.send(nlohmann::json(2)));
  EXPECT_EQ(failing->calls, 1);

  ProgressChannel without(nullptr);
  EXPECT_TRUE(without.closed());
  EXPECT_FALSE(without.send(nlohmann::json(1)));
}

TEST(InvocationChannels, FindsByExactKeyAndClosesAll) {
  auto sink = std::make_shared<MemoryProgressSink>();
  auto progress = std::make_shared<ProgressChannel>(sink);
  InvocationChannels channels;
  EXPECT_TRUE(channels.empty());
  channels.add("onProgress", progress);
  EXPECT_EQ(channels.find("onProgress"), progress);
  EXPECT_EQ(channels.find("onprogress"), nullptr);
  EXPECT_EQ(channels.find("onFrame"), nullptr);
  channels.close_all();
  EXPECT_TRUE(progress->closed());
}

}  // namespace
}  // namespace velk::desktop
