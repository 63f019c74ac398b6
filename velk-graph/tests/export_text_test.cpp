// Text helpers of the export reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velk-graph/src/ingest/import_sink/export_text.h"

namespace velk::graph::import_sink {
namespace {

TEST(ExportText, CollapseWhitespace) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"a b", "a b"},
      {"привет мир", "привет мир"},
      {" a b", "a b"},
      {"a b ", "a b"},
      {"a  b", "a b"},
      {"a\tb", "a b"},
      {"a\nb", "a b"},
      {"a\xC2\xA0" "b", "a b"},            // no-break space
      {"a\xE3\x80\x80" "b", "a b"},        // ideographic space
      {"a\xE2\x80\x83\xE2\x80\x83" "b", "a b"},  // em spaces
      {"\xC2\xA9 \xE2\x82\xAC", "\xC2\xA9 \xE2\x82\xAC"},  // lead bytes that are no white space
      {" \n ", ""},
      // Long enough for the eight-byte scan.
      {"abcdefghij\xC2\xA0klmnopqrstu", "abcdefghij klmnopqrstu"},
      {"abcdefghijklmnop  qrstuvwx", "abcdefghijklmnop qrstuvwx"},
      {"abcdefghijklmnop\tqrstuvwx", "abcdefghijklmnop qrstuvwx"},
      {"приветприветпривет мир мир", "приветприветпривет мир мир"},
      {"abcdefghijklmnopqrstuvwx ", "abcdefghijklmnopqrstuvwx"},
  };
  for (const auto& c : cases) EXPECT_EQ(collapse_whitespace(c.in), c.out) << c.in;
}

TEST(ExportText, TrimCutLowerAndIds) {
  EXPECT_EQ(trim_unicode("\xC2\xA0 x y \n"), "x y");
  EXPECT_EQ(non_blank(" \t "), std::nullopt);
  EXPECT_EQ(cut_utf8("ab\xD0\x96", 3), "ab");
  EXPECT_EQ(cut_utf8("ab\xD0\x96", 4), "ab\xD0\x96");
  EXPECT_EQ(unicode_lower("MaShA Ёлка"), "masha ёлка");
  EXPECT_EQ(telegram_user_external_id("12345"), "user12345");
  EXPECT_EQ(telegram_user_external_id("user12345"), "user12345");
  EXPECT_EQ(telegram_user_external_id("use"), "useruse");
  EXPECT_EQ(telegram_user_external_id("channel5"), "userchannel5");
  EXPECT_EQ(username_external_id("MaShA"), "username:masha");
  EXPECT_EQ(username_external_id(""), "");
}

}  // namespace
}  // namespace velk::graph::import_sink
