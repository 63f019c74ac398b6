#pragma once
#include <cstdint>

namespace velk::graph {

// Wall-clock seconds since the Unix epoch; 0 before the epoch, saturating.
std::int64_t unix_now_secs();
// Wall-clock milliseconds since the Unix epoch; 0 before the epoch, saturating.
std::int64_t now_unix_ms();

}  // namespace velk::graph
