#include "apps/desktop/src/run/duration_bucket.h"

namespace velk::desktop {

std::string_view duration_bucket_name(DurationBucket bucket) {
  switch (bucket) {
    case DurationBucket::lt_10s:
      return "lt_10s";
    case DurationBucket::s10_to_1m:
      return "10s_1m";
    case DurationBucket::m1_to_5m:
      return "1_5m";
    case DurationBucket::m5_to_30m:
      return "5_30m";
    case DurationBucket::gt_30m:
      return "gt_30m";
    case DurationBucket::unknown:
      return "unknown";
  }
  return "unknown";
}

DurationBucket duration_bucket_of(std::chrono::nanoseconds elapsed) {
  using namespace std::chrono_literals;
  if (elapsed < 0ns) return DurationBucket::unknown;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  if (seconds < 10s) return DurationBucket::lt_10s;
  if (seconds < 60s) return DurationBucket::s10_to_1m;
  if (seconds < 300s) return DurationBucket::m1_to_5m;
  if (elapsed <= std::chrono::nanoseconds(1800s)) return DurationBucket::m5_to_30m;
  if (elapsed <= std::chrono::nanoseconds(86400s)) return DurationBucket::gt_30m;
  return DurationBucket::unknown;
}

DurationBucket duration_bucket_between(std::chrono::steady_clock::time_point start,
                                       std::chrono::steady_clock::time_point end) {
  if (start > end) return DurationBucket::unknown;
  return duration_bucket_of(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start));
}

}  // namespace velk::desktop
