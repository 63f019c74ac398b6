#pragma once
// Saturating arithmetic on signed 64-bit times. Ledger times come from clocks
// and from the server's answers; an absurd value must clamp, never wrap.
#include <cstdint>
#include <limits>

namespace velk::graph::ledger_time {

inline constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

inline std::int64_t add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kMax : kMin;
  return out;
}

inline std::int64_t sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? kMax : kMin;
  return out;
}

inline std::int64_t mul(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return (a < 0) != (b < 0) ? kMin : kMax;
  return out;
}

// Seconds to milliseconds, saturating.
inline std::int64_t secs_to_ms(std::int64_t secs) { return mul(secs, 1000); }

// Milliseconds to whole seconds, rounded down (towards minus infinity).
inline std::int64_t ms_floor_secs(std::int64_t ms) {
  std::int64_t q = ms / 1000;
  return (ms % 1000 < 0) ? q - 1 : q;
}

// Milliseconds to whole seconds, rounded up (towards plus infinity).
inline std::int64_t ms_ceil_secs(std::int64_t ms) {
  std::int64_t q = ms / 1000;
  return (ms % 1000 > 0) ? q + 1 : q;
}

}  // namespace velk::graph::ledger_time
