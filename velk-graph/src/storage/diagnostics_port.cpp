#include "velk-graph/src/storage/diagnostics_port.h"

#include <limits>

namespace velk::graph {

std::uint64_t elapsed_microseconds(std::uint64_t seconds, std::uint32_t subsecond_nanos) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t micros = subsecond_nanos / 1000u;
  if (seconds > (kMax - micros) / 1'000'000u) return kMax;
  return seconds * 1'000'000u + micros;
}

}  // namespace velk::graph
