#include "velk-graph/src/identity/twitter_url.h"

#include <gtest/gtest.h>

#include <string>

namespace velk::graph {
namespace {

TEST(TwitterUrl, CanonicalAddressesComeBackUnchanged) {
  for (const char* id : {"1", "12345", "18446744073709551615"}) {
    auto canonical = canonical_twitter_user_url(id);
    EXPECT_EQ(canonical, std::string("https://x.com/i/user/") + id);
    EXPECT_EQ(normalize_twitter_url(canonical), canonical) << id;
  }
}

TEST(TwitterUrl, AcceptedSpellingsNormaliseToTheCanonicalAddress) {
  const char* const accepted[] = {
      "http://x.com/i/user/42",
      "https://www.x.com/i/user/42",
      "https://twitter.com/i/user/42",
      "http://www.twitter.com/i/user/42/",
      "HTTPS://X.COM/i/user/42",
      "  https://x.com/i/user/42\t\n",
      "\xc2\xa0https://x.com/i/user/42\xe3\x80\x80",  // no-break space, ideographic space
  };
  for (const char* text : accepted) EXPECT_EQ(normalize_twitter_url(text), "https://x.com/i/user/42") << text;
}

TEST(TwitterUrl, EverythingElseIsNotAnAccountAddress) {
  const std::string twenty_nines = "https://x.com/i/user/" + std::string(20, '9');
  const char* const refused[] = {
      "",
      "x.com/i/user/42",                        // no scheme
      "ftp://x.com/i/user/42",
      "https://x.com",                          // no path
      "https://x.com/",
      "https://x.com/i/user/",                  // no id
      "https://x.com/i/user//",
      "https://x.com/i/user/042",               // leading zero
      "https://x.com/i/user/0",
      "https://x.com/i/user/18446744073709551616",  // above 64 bits
      "https://x.com/i/user/123456789012345678901",  // 21 digits
      "https://x.com/i/user/42//",
      "https://x.com/i/user/42?lang=en",
      "https://x.com/i/user/42#top",
      "https://x.com/i/user/42/likes",
      "https://x.com/I/user/42",                // path letters as written
      "https://x.com:443/i/user/42",
      "https://mobile.x.com/i/user/42",
      "https://x.com.evil.example/i/user/42",
      "https://user@x.com/i/user/42",
      "https://x.com/jack",                     // a handle is not an account id
      "https://x.com/i/user/4 2",
      "https://x.com/i/user/\xd9\xa4\xd9\xa2",  // Arabic-Indic digits
  };
  for (const char* text : refused) EXPECT_EQ(normalize_twitter_url(text), std::nullopt) << text;
  EXPECT_EQ(normalize_twitter_url(twenty_nines), std::nullopt);  // 20 digits, above 64 bits
  EXPECT_EQ(normalize_twitter_url(std::string("https://x.com/i/user/4\0", 23)), std::nullopt);
}

TEST(TwitterUrl, SurroundingWhiteSpaceDoesNotCountTowardsTheLimit) {
  std::string padding(200, ' ');
  EXPECT_EQ(normalize_twitter_url(padding + "https://x.com/i/user/7" + padding), "https://x.com/i/user/7");
}

}  // namespace
}  // namespace velk::graph
