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
      {"deadline one tick ahead", now + Clock::duration(1), false, std::nullopt},
      {"deadline exactly now", now, false, StoreErrorKind::budget_exceeded},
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
