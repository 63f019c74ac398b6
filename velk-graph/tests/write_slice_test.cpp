#include "velk-graph/src/storage/write_slice.h"

#include <gtest/gtest.h>

#include <limits>

namespace velk::graph {
namespace {

TEST(WriteSliceTest, NextSizeFollowsMeasuredSpeedWithinBounds) {
  struct Case {
    const char* name;
    std::uint64_t current, minimum, maximum, units, elapsed, target, expected;
  };
  constexpr auto big = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {"nothing written keeps the size", 40, 1, 1000, 0, 500, 1000, 40},
      {"zero time doubles", 40, 1, 1000, 10, 0, 1000, 80},
      {"speed fits exactly", 100, 1, 1000, 100, 1000, 1000, 75},
      {"fast slice grows at most twice", 100, 1, 1000, 100, 10, 1000, 200},
      {"slow slice shrinks at most to half", 100, 1, 1000, 100, 100000, 1000, 50},
      {"half of one is still one", 1, 1, 1000, 1, 100000, 1000, 1},
      {"maximum caps growth", 100, 1, 150, 100, 10, 1000, 150},
      {"minimum floors shrinking", 100, 80, 1000, 100, 100000, 1000, 80},
      {"tiny target still aims at one microsecond", 10, 1, 1000, 10, 1, 1, 10},
      {"huge numbers do not wrap", big / 2 + 1, 1, big, big, 1, big, big},
  };
  for (const auto& c : cases) {
    auto slice = WriteSlice::create(c.current, c.minimum, c.maximum);
    ASSERT_TRUE(slice) << c.name;
    EXPECT_EQ(adapt_write_slice(*slice, c.units, c.elapsed, c.target), c.expected) << c.name;
    EXPECT_EQ(slice->current, c.expected) << c.name;
  }
}

TEST(WriteSliceTest, LimitsAreCheckedAtCreation) {
  EXPECT_FALSE(WriteSlice::create(5, 10, 9));
  auto slice = WriteSlice::create(500, 2, 64);
  ASSERT_TRUE(slice);
  EXPECT_EQ(slice->current, 64u);
  // Repeated fast slices settle at the maximum and stay there.
  for (int i = 0; i < 10; ++i) adapt_write_slice(*slice, slice->current, 1, 1'000'000);
  EXPECT_EQ(slice->current, 64u);
}

}  // namespace
}  // namespace velk::graph
