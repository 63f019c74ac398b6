#pragma once
// Counts of candidates a merge run looked at and of those it skipped, by
// reason. Every count saturates at the largest value instead of wrapping.
#include <cstdint>
#include <map>
#include <optional>

namespace velk::graph {

struct SkipTally {
  std::map<std::uint8_t, std::uint64_t> skipped;
  std::uint64_t seen = 0;
  bool operator==(const SkipTally&) const = default;
};

void count_skip(SkipTally& tally, std::uint8_t reason);
void count_seen(SkipTally& tally, std::optional<std::uint8_t> reason = std::nullopt);

}  // namespace velk::graph
