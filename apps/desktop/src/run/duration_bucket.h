#pragma once
// The duration buckets that completion events of timed commands report.
#include <chrono>
#include <cstdint>
#include <string_view>

namespace velk::desktop {

enum class DurationBucket : std::uint8_t {
  lt_10s = 0,
  s10_to_1m = 1,
  m1_to_5m = 2,
  m5_to_30m = 3,
  gt_30m = 4,
  unknown = 5,
};

// "lt_10s", "10s_1m", "1_5m", "5_30m", "gt_30m", "unknown".
std::string_view duration_bucket_name(DurationBucket bucket);

// The bucket of a run that started at `start` and ended at `end` on the
// monotonic clock. Short spans go by whole seconds; the upper bounds of the
// last two buckets are inclusive of the exact value (1800.0 s is still
// "5_30m", 86400.0 s still "gt_30m"); an end before the start, or a span
// beyond a day, is "unknown".
DurationBucket duration_bucket_between(std::chrono::steady_clock::time_point start,
                                       std::chrono::steady_clock::time_point end);

// The same for a signed elapsed time (negative: the start lies after the end).
DurationBucket duration_bucket_of(std::chrono::nanoseconds elapsed);

}  // namespace velk::desktop
