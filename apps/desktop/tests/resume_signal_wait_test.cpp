#include "apps/desktop/src/resume_signal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace velk::desktop {
namespace {

using namespace std::chrono_literals;

// A wait bounded by a time-out too long to add to the clock still waits for
// the wake-up; it never wraps into the past and gives up at once.
TEST(ResumeSignalWait, AFarOffTimeOutStillWaitsForTheWakeUp) {
  const std::chrono::steady_clock::duration timeouts[] = {
      std::chrono::steady_clock::duration::max(),
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::hours(24 * 365 * 290)),
  };
  for (const auto timeout : timeouts) {
    ResumeSignal signal;
    std::jthread notifier([&] {
      std::this_thread::sleep_for(30ms);
      signal.notify_one();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(signal.wait_for(timeout));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
    notifier.join();
    EXPECT_FALSE(signal.has_kept_notification());
  }
}

TEST(ResumeSignalWait, ANegativeOrZeroTimeOutGivesUpAtOnceUnlessAWakeUpIsKept) {
  ResumeSignal signal;
  EXPECT_FALSE(signal.wait_for(0ms));
  EXPECT_FALSE(signal.wait_for(-5s));
  signal.notify_one();
  EXPECT_TRUE(signal.wait_for(-5s));
  EXPECT_FALSE(signal.has_kept_notification());
}

}  // namespace
}  // namespace velk::desktop
