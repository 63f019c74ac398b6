#include "velk-graph/src/storage/uuid_v7.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

namespace velk::graph {
namespace {

TEST(UuidV7, LaysOutTimestampVersionAndVariant) {
  struct Case {
    std::uint64_t unix_ms;
    std::uint8_t fill;
    const char* text;
  };
  const Case cases[] = {
      {0x0123456789ABull, 0xFF, "01234567-89ab-7fff-bfff-ffffffffffff"},
      {0x0123456789ABull, 0x00, "01234567-89ab-7000-8000-000000000000"},
      // Only the low 48 bits of the timestamp are kept.
      {0xFFFF000000000001ull, 0x5A, "00000000-0001-7a5a-9a5a-5a5a5a5a5a5a"},
  };
  for (const auto& c : cases) {
    UuidV7Random random;
    random.fill(c.fill);
    EXPECT_EQ(format_uuid_v7(c.unix_ms, random), c.text);
  }
}

TEST(UuidV7, NewIdsCarryTheClockAndDiffer) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  auto first = new_uuid_v7();
  auto second = new_uuid_v7();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(std::regex_match(*first, form)) << *first;
  EXPECT_TRUE(std::regex_match(*second, form)) << *second;
  EXPECT_NE(*first, *second);
  const std::string hex = first->substr(0, 8) + first->substr(9, 4);
  const auto stamped = static_cast<std::int64_t>(std::stoull(hex, nullptr, 16));
  EXPECT_LT(std::abs(stamped - now_ms), 60'000);
}

}  // namespace
}  // namespace velk::graph
