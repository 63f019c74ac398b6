#include "velk-graph/src/mesh/text_contains_url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velk::graph {
namespace {

struct Case {
  const char* name;
  std::string text;
  bool found;
};

TEST(TextContainsUrl, LinksAddressesAndContactDetails) {
  const std::vector<Case> cases = {
      {"plain prose", "Ask the harbour master on Tuesday.", false},
      {"empty", "", false},
      {"an e-mail address", "write to anna@example", true},
      {"a lone at sign", "meet @ noon", true},
      {"a scheme", "see https://example.org", true},
      {"a scheme spread over spaces", "h t t p s : / / x", true},
      {"full-width letters", "\xef\xbd\x88\xef\xbd\x94\xef\xbd\x94\xef\xbd\x90\xef\xbc\x9a", true},  // "ｈｔｔｐ："
      {"a soft hyphen inside", "ht\xc2\xadtp://x", true},
      {"an upper-case phone scheme", "TEL:555", true},
      {"a messenger scheme", "ping me at tg:anna", true},
      {"a short link without scheme", "t.me/anna", true},
      {"www", "WWW.Example", true},
      {"a social profile path", "linkedin.com/in/anna", true},
      {"a domain", "our site example.org is new", true},
      {"a domain in parentheses", "(example.org)", true},
      {"an ideographic full stop", "example\xe3\x80\x82org", true},
      {"a Cyrillic domain", "\xd1\x81\xd0\xb0\xd0\xb9\xd1\x82.\xd1\x80\xd1\x84", true},  // "сайт.рф"
      {"one-letter ending", "example.c", false},
      {"an abbreviation", "e.g. the port", false},
      {"a version number", "release v1.2 is out", false},
      {"a leading dot", ".com is a suffix", false},
      {"a dot after punctuation only", "--.org", false},
      {"seven digits with separators", "+7 (916) 123", true},
      {"six digits", "12-34-56", false},
      {"a letter resets the run", "123456a7", false},
      {"digits across punctuation", "101, 3 / 2024", true},
      {"a word between digits resets", "room 101 floor 3 2024", false},
  };
  for (const auto& c : cases) EXPECT_EQ(text_contains_url(c.text), c.found) << c.name;
}

}  // namespace
}  // namespace velk::graph
