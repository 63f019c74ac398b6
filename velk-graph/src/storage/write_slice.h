#pragma once
// Size of the next bounded write slice of a background writer, adapted to the
// measured speed of the previous slice so that each slice takes about the
// store's target duration.
#include <cstdint>
#include <optional>

namespace velk::graph {

struct WriteSlice {
  std::uint64_t current = 1;
  std::uint64_t minimum = 1;
  std::uint64_t maximum = 1;

  // Refuses a maximum below the minimum; the starting size is brought into
  // [minimum, maximum].
  static std::optional<WriteSlice> create(std::uint64_t start, std::uint64_t minimum, std::uint64_t maximum);
};

// Aims at 75 % of the target so a slice that runs slower than measured still
// ends near the target. The step is bounded to half (at least 1) and twice the
// current size, then to the slice's own limits. Stores and returns the new size.
std::uint64_t adapt_write_slice(WriteSlice& slice, std::uint64_t units_written, std::uint64_t elapsed_micros,
                                std::uint64_t target_micros);

}  // namespace velk::graph
