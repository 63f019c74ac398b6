#include "identity-resolution/src/normalize/phone.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace velk::identity {
namespace {

constexpr auto RU = SupportedRegion::RU;
constexpr auto US = SupportedRegion::US;

// The source region wins over the suggestion; a suggestion is used only for
// digits that are not international, and then the result says so.
TEST(PhoneWithRegions, RegionChoiceAndHintParsed) {
  struct Case {
    const char* name;
    const char* text;
    bool international;
    std::optional<SupportedRegion> source;
    std::optional<SupportedRegion> hint;
    const char* key;  // nullptr: not a phone number
    bool hint_parsed;
  };
  const std::vector<Case> cases = {
      {"source region", "8 912 345-67-89", false, RU, US, "+79123456789", false},
      {"suggested region", "8 912 345-67-89", false, std::nullopt, RU, "+79123456789", true},
      {"suggestion that does not fit", "8 912 345-67-89", false, std::nullopt, US, "unparsed:89123456789", false},
      {"international digits ignore the suggestion", "79123456789", true, std::nullopt, US, "+79123456789", false},
      {"international digits with a plus", "+79123456789", true, std::nullopt, std::nullopt, "+79123456789", false},
      {"no region at all", "9123456789", false, std::nullopt, std::nullopt, "unparsed:9123456789", false},
      {"written internationally with a suggestion", "+7 912 345 67 89", false, std::nullopt, RU, "+79123456789",
       false},
      {"not a number", "call me", false, std::nullopt, RU, nullptr, false},
      {"too many digits", "123456789012345678901", true, std::nullopt, std::nullopt, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = normalize_phone_with_regions(c.text, c.international, c.source, c.hint);
    ASSERT_EQ(result.has_value(), c.key != nullptr);
    if (!result) continue;
    EXPECT_EQ(format_phone_key(result->phone), c.key);
    EXPECT_EQ(result->hint_parsed, c.hint_parsed);
  }
}

}  // namespace
}  // namespace velk::identity
