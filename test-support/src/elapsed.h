#pragma once
// Elapsed-time helpers for tests that measure waits (with generous bounds).
#include <chrono>

namespace velk::testing {

using Clock = std::chrono::steady_clock;

inline std::chrono::milliseconds ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

}  // namespace velk::testing
