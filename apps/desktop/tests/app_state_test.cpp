#include "apps/desktop/src/app_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/desktop/src/resume_signal.h"
#include "apps/desktop/src/state_registry.h"

namespace velk::desktop {
namespace {

using namespace std::chrono_literals;

TEST(StateRegistry, FindsEachStateByItsTypeAndKeepsTheFirst) {
  StateRegistry states;
  EXPECT_EQ(states.find<AppState>(), nullptr) << "absent before the workspace opens";
  auto security = std::make_shared<SecurityRuntime>();
  auto state = std::make_shared<AppState>();
  EXPECT_TRUE(states.manage(security));
  EXPECT_TRUE(states.manage(state));
  EXPECT_FALSE(states.manage(std::make_shared<AppState>())) << "the first registration stays";
  EXPECT_FALSE(states.manage(std::shared_ptr<std::string>()));
  EXPECT_EQ(states.find<AppState>(), state);
  EXPECT_EQ(states.find<SecurityRuntime>(), security);
  EXPECT_EQ(states.find<std::string>(), nullptr);
}

TEST(AppState, CarriesTheGateTheNotifierAndTheResumeSignal) {
  AppState state;
  ASSERT_NE(state.operation_gate, nullptr);
  ASSERT_NE(state.operation_notifier, nullptr);
  ASSERT_NE(state.resume_signal, nullptr);
  EXPECT_EQ(state.lifecycle_stage(), kLifecycleRunning);
  for (LifecycleStage stage = 0; stage <= kLifecycleFinished; ++stage) {
    EXPECT_EQ(lifecycle_refuses_commands(stage), stage == kLifecycleClosing || stage == kLifecycleFinished);
  }
}

TEST(ResumeSignal, AWakeUpWithoutAWaiterIsKeptForTheNextOne) {
  ResumeSignal signal;
  EXPECT_FALSE(signal.wait_for(5ms));
  signal.notify_one();
  signal.notify_one();  // kept once, not counted
  EXPECT_TRUE(signal.has_kept_notification());
  EXPECT_TRUE(signal.wait_for(0ms));
  EXPECT_FALSE(signal.wait_for(5ms));

  int called = 0;
  signal.notify_one();
  signal.on_next([&] { ++called; });
  EXPECT_EQ(called, 1) << "a kept wake-up answers a new waiter at once";
  EXPECT_FALSE(signal.has_kept_notification());
}

TEST(ResumeSignal, WakesOneWaiterPerNotificationInOrder) {
  ResumeSignal signal;
  std::vector<int> woken;
  signal.on_next([&] { woken.push_back(1); });
  signal.on_next([&] { woken.push_back(2); });
  signal.notify_one();
  EXPECT_EQ(woken, std::vector<int>{1});
  signal.notify_one();
  EXPECT_EQ(woken, (std::vector<int>{1, 2}));
  EXPECT_FALSE(signal.has_kept_notification());

  std::atomic<bool> woke{false};
  std::jthread waiter([&] { woke = signal.wait_for(10s); });
  while (!woke.load()) {
    signal.notify_one();  // may be kept if the waiter has not started waiting yet
    std::this_thread::sleep_for(2ms);
  }
  waiter.join();
  EXPECT_TRUE(woke.load());
}

}  // namespace
}  // namespace velk::desktop
