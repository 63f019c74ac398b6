#include "velk-graph/src/storage/write_slice.h"

#include <algorithm>
#include <limits>

namespace velk::graph {

namespace {
__extension__ using Wide = unsigned __int128;
}  // namespace

std::optional<WriteSlice> WriteSlice::create(std::uint64_t start, std::uint64_t minimum, std::uint64_t maximum) {
  if (maximum < minimum) return std::nullopt;
  return WriteSlice{std::clamp(start, minimum, maximum), minimum, maximum};
}

std::uint64_t adapt_write_slice(WriteSlice& slice, std::uint64_t units_written, std::uint64_t elapsed_micros,
                                std::uint64_t target_micros) {
  constexpr auto max_u64 = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t current = slice.current;
  const std::uint64_t doubled = current > max_u64 / 2 ? max_u64 : current * 2;
  if (units_written == 0) return slice.current;
  std::uint64_t next = doubled;
  if (elapsed_micros != 0) {
    // 128-bit so a large slice at a long target cannot wrap around.
    const Wide aim = std::max<std::uint64_t>(1, target_micros / 100 * 75 + target_micros % 100 * 75 / 100);
    const Wide fitted = static_cast<Wide>(units_written) * aim / elapsed_micros;
    const std::uint64_t lower = std::max<std::uint64_t>(1, current / 2);
    next = fitted > doubled ? doubled : std::max(lower, static_cast<std::uint64_t>(fitted));
  }
  slice.current = std::clamp(next, slice.minimum, slice.maximum);
  return slice.current;
}

}  // namespace velk::graph
