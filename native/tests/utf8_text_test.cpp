#include "native/src/utf8_text.h"

#include <gtest/gtest.h>

#include <string>

namespace velk::native {
namespace {

TEST(Utf8Text, AcceptsWellFormedAndRefusesEverythingElse) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {std::string("a\0b", 3), true},
      {"\xd0\x9f\xd1\x80\xd0\xb8", true},  // Cyrillic
      {"\xf0\x9f\x98\x80", true},          // outside the basic plane
      {"\xff", false},
      {"\xc0\xaf", false},          // overlong
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xe2\x82", false},          // cut short
      {"\x80", false},              // lone continuation
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << ::testing::PrintToString(c.text);
}

}  // namespace
}  // namespace velk::native
