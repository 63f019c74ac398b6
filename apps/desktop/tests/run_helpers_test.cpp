#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "apps/desktop/src/run/clock_and_switch.h"
#include "apps/desktop/src/run/duration_bucket.h"
#include "apps/desktop/src/run/run_handle.h"

namespace velk::desktop {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

TEST(DurationBucket, BoundariesFallWhereTheTableSays) {
  struct Case {
    nanoseconds elapsed;
    DurationBucket bucket;
  };
  const Case cases[] = {
      {0ns, DurationBucket::lt_10s},
      {10s - 1ns, DurationBucket::lt_10s},
      {10s, DurationBucket::s10_to_1m},
      {60s - 1ns, DurationBucket::s10_to_1m},
      {60s, DurationBucket::m1_to_5m},
      {300s - 1ns, DurationBucket::m1_to_5m},
      {300s, DurationBucket::m5_to_30m},
      {1800s, DurationBucket::m5_to_30m},  // exactly 1800.0 s is still 5 to 30 minutes
      {1800s + 1ns, DurationBucket::gt_30m},
      {1800s + 500ms, DurationBucket::gt_30m},
      {86400s, DurationBucket::gt_30m},  // exactly a day is still over 30 minutes
      {86400s + 1ns, DurationBucket::unknown},
      {-1ns, DurationBucket::unknown},  // the start lies after the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elapsed.count());
    EXPECT_EQ(duration_bucket_of(c.elapsed), c.bucket);
    const auto start = std::chrono::steady_clock::time_point(100000s);
    EXPECT_EQ(duration_bucket_between(start, start + c.elapsed), c.bucket);
  }
}

TEST(DurationBucket, NamesAreTheReportedTexts) {
  const std::vector<std::string_view> names = {"lt_10s", "10s_1m", "1_5m", "5_30m", "gt_30m", "unknown"};
  for (std::uint8_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(duration_bucket_name(static_cast<DurationBucket>(i)), names[i]);
  }
}

TEST(UnixSeconds, WholeSecondsAndNeverBefore1970) {
  using std::chrono::system_clock;
  EXPECT_EQ(unix_seconds_of(system_clock::time_point{}), 0);
  EXPECT_EQ(unix_seconds_of(system_clock::time_point{1999ms}), 1);
  EXPECT_EQ(unix_seconds_of(system_clock::time_point{-1ms}), 0);
  EXPECT_EQ(unix_seconds_of(system_clock::time_point{-3600s}), 0);
  EXPECT_EQ(unix_seconds_of(system_clock::time_point{1'700'000'000s + 999ms}), 1'700'000'000);
  const auto now = now_unix_seconds();
  EXPECT_GT(now, 1'700'000'000);
}

TEST(BakedSwitch, OnInThisBuildAndReadByItsRule) {
  EXPECT_TRUE(baked_switch_enabled());
  for (std::string_view on : {"1", "true", "yes", "TRUE", "Yes", " true ", "\tyes\n", " 1"}) {
    EXPECT_TRUE(switch_text_enabled(on)) << '[' << on << ']';
  }
  for (std::string_view off : {"", " ", "0", "false", "no", "on", "y", "t rue", "11", "yes!"}) {
    EXPECT_FALSE(switch_text_enabled(off)) << '[' << off << ']';
  }
}

TEST(RunHandle, StartsClearWithItsOwnParts) {
  const RunHandle a = new_run_handle();
  const RunHandle b = new_run_handle();
  EXPECT_FALSE(a.cancel->load());
  EXPECT_EQ(a.progress->load(), 0U);
  EXPECT_FALSE(a.link->get().has_value());
  EXPECT_FALSE(a.status->get().has_value());
  a.cancel->store(true);
  a.status->set(R"({"phase":"reading"})");
  EXPECT_FALSE(b.cancel->load()) << "handles share nothing with each other";
  EXPECT_FALSE(b.status->get().has_value());
  const RunHandle copy = a;  // a holder's copy sees the same run
  EXPECT_TRUE(copy.cancel->load());
  EXPECT_EQ(copy.status->get(), std::optional<std::string>(R"({"phase":"reading"})"));
}

TEST(RunHandle, IdsAreVersion7AndSortInTheOrderTheyWereMade) {
  const std::regex v7("^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::vector<std::string> ids;
  for (int i = 0; i < 5000; ++i) ids.push_back(next_run_id());  // many share a millisecond
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ASSERT_TRUE(std::regex_match(ids[i], v7)) << ids[i];
    if (i > 0) {
      ASSERT_LT(ids[i - 1], ids[i]) << "at " << i;
    }
  }
  EXPECT_TRUE(std::regex_match(new_run_handle().id, v7));
}

TEST(RunHandle, CounterBitsOrderIdsOfOneMillisecondWhateverTheRandomBits) {
  const std::uint64_t ms = 0x0123456789AB;
  const std::string first = run_id_text(ms, 0, 0xFFFFFFFF);
  const std::string second = run_id_text(ms, 1, 0);
  const std::string carry = run_id_text(ms, std::uint64_t{1} << 30, 0);  // into the bits before the variant
  const std::string top = run_id_text(ms, (std::uint64_t{1} << 42) - 1, 0);
  const std::string next_ms = run_id_text(ms + 1, 0, 0);
  EXPECT_LT(first, second);
  EXPECT_LT(second, carry);
  EXPECT_LT(carry, top);
  EXPECT_LT(top, next_ms);
  EXPECT_EQ(first.substr(0, 13), "01234567-89ab");
  EXPECT_EQ(run_id_text(ms, 0, 0), "01234567-89ab-7000-8000-000000000000");
  EXPECT_EQ(top, "01234567-89ab-7fff-bfff-ffff00000000");
}

}  // namespace
}  // namespace velk::desktop
