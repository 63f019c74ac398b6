#include "velk-graph/src/merge/skip_tally.h"

#include <limits>

namespace velk::graph {
namespace {

void bump(std::uint64_t& count) {
  if (count != std::numeric_limits<std::uint64_t>::max()) ++count;
}

}  // namespace

void count_skip(SkipTally& tally, std::uint8_t reason) { bump(tally.skipped[reason]); }

void count_seen(SkipTally& tally, std::optional<std::uint8_t> reason) {
  bump(tally.seen);
  if (reason) count_skip(tally, *reason);
}

}  // namespace velk::graph
