#include "velk-graph/src/mesh/safety_number_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velk::graph {
namespace {

// `count` digits cycling 0-9, grouped in fives separated by `separator`.
std::string grouped(std::size_t count, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0 && i % 5 == 0) out += separator;
    out += static_cast<char>('0' + i % 10);
  }
  return out;
}

TEST(SafetyNumberEntryTest, TypedDigits) {
  const std::string plain = grouped(60, "");
  struct Case {
    std::string typed;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {plain, true},
      {grouped(60, " "), true},
      {grouped(60, " \n"), true},
      {"\n " + grouped(60, "\n") + " \n", true},
      {grouped(59, " "), false},
      {grouped(61, " "), false},
      {grouped(60, "\t"), false},
      {grouped(60, "\r\n"), false},
      {grouped(60, "-"), false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto digits = typed_safety_number_digits(c.typed);
    EXPECT_EQ(digits.has_value(), c.accepted) << c.typed;
    if (digits) EXPECT_EQ(*digits, plain);
    else EXPECT_EQ(digits.error().kind, StoreErrorKind::invalid_selection);
  }
}

}  // namespace
}  // namespace velk::graph
