#include "apps/desktop/src/crash/delivery_limiter.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "test-support/src/temp_dir.h"

namespace velk::desktop {
namespace {

using velk::testing::TempDir;
using velk::testing::read_file;
using velk::testing::write_file;

constexpr std::uint64_t kNow = 1'700'000'000'000;

struct BudgetFixture {
  TempDir dir;
  std::filesystem::path budget = dir.path() / "diagnostics" / "budget.json";
  DeliveryLimiter limiter = load_delivery_limiter(std::nullopt, budget);
  std::uint64_t now = kNow;

  BudgetFixture() {
    limiter.clock = [this] { return now; };
  }
  BudgetVerdict check(BudgetPriority p) { return check_send_budget(limiter, budget, p); }
  SendBudget read() const { return parse_send_budget(read_file(budget)).value(); }
  void store(const SendBudget& b) {
    std::filesystem::create_directories(budget.parent_path());
    write_file(budget, send_budget_json(b));
  }
};

TEST(SendBudget, TheHourlyLimitStopsOrdinaryReportsButNotFirstOnes) {
  BudgetFixture f;
  for (int i = 0; i < 60; ++i) ASSERT_EQ(f.check(BudgetPriority::ordinary), BudgetVerdict::allowed) << i;
  EXPECT_EQ(f.check(BudgetPriority::ordinary), BudgetVerdict::refused);
  EXPECT_EQ(f.read().hour.suppressed, 1u);
  EXPECT_EQ(f.check(BudgetPriority::first_of_key), BudgetVerdict::allowed);
  const auto b = f.read();
  EXPECT_EQ(b.hour.sent, 61u);
  EXPECT_EQ(b.day.sent, 61u);
  EXPECT_EQ(b.hour.suppressed, 1u);
  EXPECT_EQ(b.day.suppressed, 0u);
  EXPECT_EQ(b.hour.start_ms, kNow);
}

TEST(SendBudget, TheDailyLimitStopsEveryPriority) {
  BudgetFixture f;
  f.store({{kNow, 0, 0}, {kNow, 500, 0}});
  EXPECT_EQ(f.check(BudgetPriority::ordinary), BudgetVerdict::refused);
  EXPECT_EQ(f.check(BudgetPriority::first_of_key), BudgetVerdict::refused);
  const auto b = f.read();
  EXPECT_EQ(b.day.suppressed, 2u);
  EXPECT_EQ(b.hour.suppressed, 0u);
  EXPECT_EQ(b.day.sent, 500u);
  // Refreshing counts nothing and is always allowed.
  EXPECT_EQ(f.check(BudgetPriority::refresh_only), BudgetVerdict::allowed);
  EXPECT_EQ(f.read().day.suppressed, 2u);
}

TEST(SendBudget, WindowsRollOverInEitherDirection) {
  struct Case {
    std::uint64_t hour_start, day_start;
    bool hour_rolls, day_rolls;
  };
  const Case cases[] = {
      {kNow - kHourMs, kNow - 1000, true, false},
      {kNow + kHourMs, kNow + 1000, true, false},      // an hour in the future
      {kNow - kHourMs + 1, kNow - kDayMs + 1, false, false},
      {kNow - kDayMs, kNow - kDayMs, true, true},
      {kNow + kDayMs + 5, kNow + kDayMs + 5, true, true},
  };
  for (const auto& c : cases) {
    BudgetFixture f;
    f.store({{c.hour_start, 59, 3}, {c.day_start, 100, 4}});
    f.limiter.carried_suppressed = 10;
    ASSERT_EQ(f.check(BudgetPriority::ordinary), BudgetVerdict::allowed);
    const auto b = f.read();
    EXPECT_EQ(b.hour, (c.hour_rolls ? ReportWindow{kNow, 1, 0} : ReportWindow{c.hour_start, 60, 3}));
    EXPECT_EQ(b.day, (c.day_rolls ? ReportWindow{kNow, 1, 0} : ReportWindow{c.day_start, 101, 4}));
    EXPECT_EQ(f.limiter.carried_suppressed, 10u + (c.hour_rolls ? 3u : 0u) + (c.day_rolls ? 4u : 0u));
  }
}

TEST(SendBudget, UnrecordedSendsAreCountedOnceTheFileWorks) {
  BudgetFixture f;
  f.limiter.unrecorded_sends = 5;
  ASSERT_EQ(f.check(BudgetPriority::refresh_only), BudgetVerdict::allowed);
  EXPECT_EQ(f.read().hour.sent, 5u);
  EXPECT_EQ(f.limiter.unrecorded_sends, 0u);
}

TEST(SendBudget, AnUnwritableBudgetIsUnavailableAndKeepsTheCounters) {
  BudgetFixture f;
  std::filesystem::create_directories(f.budget);  // a directory where the file should be
  f.limiter.unrecorded_sends = 2;
  EXPECT_EQ(f.check(BudgetPriority::ordinary), BudgetVerdict::unavailable);
  EXPECT_EQ(f.limiter.unrecorded_sends, 2u);
}

TEST(SendBudget, ConcurrentProcessesNeverLoseACount) {
  TempDir dir;
  const auto budget = dir.path() / "budget.json";
  constexpr int kProcesses = 3;
  constexpr int kChecks = 120;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto limiter = load_delivery_limiter(std::nullopt, budget);
      int failures = 0;
      for (int i = 0; i < kChecks; ++i) {
        if (check_send_budget(limiter, budget, BudgetPriority::first_of_key) != BudgetVerdict::allowed) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto b = parse_send_budget(read_file(budget));
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->day.sent, static_cast<std::uint32_t>(kProcesses * kChecks));
  EXPECT_EQ(b->hour.sent, static_cast<std::uint32_t>(kProcesses * kChecks));
}

TEST(SendBudget, FileForms) {
  EXPECT_EQ(send_budget_json({{1, 2, 3}, {4, 5, 6}}),
            R"({"hour":{"start_ms":1,"sent":2,"suppressed":3},"day":{"start_ms":4,"sent":5,"suppressed":6}})");
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {R"({"hour":[1,2,3]})", true},
      {R"({})", true},
      {R"({"hour":{"start_ms":1,"sent":2}})", false},
      {R"({"hour":{"start_ms":1,"sent":4294967296,"suppressed":0}})", false},
      {R"({"hour":{"start_ms":-1,"sent":0,"suppressed":0}})", false},
      {R"({"hour":{"start_ms":1,"start_ms":1,"sent":0,"suppressed":0}})", false},
      {R"({"hour":null})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_send_budget(c.text).has_value(), c.valid) << c.text;
}

TEST(ThrottleState, AnIncompleteKeyDiscardsTheWholeHistory) {
  TempDir dir;
  const auto path = dir.file("throttle.json");
  write_file(path, R"({"keys":{"a":{"total":1,"since_last_sent":1,"first_seen_ms":1,"last_seen_ms":1,"last_sent_ms":1},)"
                   R"("b":{"total":1,"since_last_sent":1,"first_seen_ms":1,"last_seen_ms":1}},"hour":[5,1,0]})");
  const auto limiter = load_delivery_limiter(path, std::nullopt);
  EXPECT_TRUE(limiter.state.keys.empty());
  EXPECT_EQ(limiter.state.hour, ReportWindow{});
}

TEST(ThrottleState, SavesWhenChangedAtMostEveryThirtySecondsUnlessForced) {
  TempDir dir;
  const auto path = dir.path() / "mcp" / "throttle.json";
  auto limiter = load_delivery_limiter(path, std::nullopt);
  limiter.state.keys["crash|x\"y"] = {3, 1, 10, 20, 15};
  limiter.state.day = {7, 8, 9};
  save_throttle_state(limiter, kNow, false);
  EXPECT_FALSE(std::filesystem::exists(path));  // nothing changed yet
  limiter.dirty = true;
  save_throttle_state(limiter, kNow, false);
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(limiter.dirty);

  const auto reloaded = load_delivery_limiter(path, std::nullopt);
  EXPECT_EQ(reloaded.state.keys, limiter.state.keys);
  EXPECT_EQ(reloaded.state.day, limiter.state.day);

  limiter.state.keys.clear();
  limiter.dirty = true;
  save_throttle_state(limiter, kNow + 29'999, false);
  EXPECT_EQ(load_delivery_limiter(path, std::nullopt).state.keys.size(), 1u);
  save_throttle_state(limiter, kNow + 29'999, true);
  EXPECT_TRUE(load_delivery_limiter(path, std::nullopt).state.keys.empty());
}

}  // namespace
}  // namespace velk::desktop
