#include "identity-resolution/src/normalize/email.h"
#include "identity-resolution/src/normalize/profile_url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "identity-resolution/tests/text_concat.h"

namespace velk::identity {
namespace {

using testing::concat;

struct EmailCase {
  std::string text;
  std::optional<std::string> normal;  // nothing: rejected
  bool generic;
};

TEST(EmailNormalForm, Cases) {
  const EmailCase cases[] = {
      {"Ivan.Petrov@Example.COM", "ivan.petrov@example.com", false},
      {"  ivan@example.com \t", "ivan@example.com", false},
      {"Ivan.P.Etrov+news@GMail.com", "ivanpetrov@gmail.com", false},
      {"ivan.petrov+x@googlemail.com", "ivanpetrov@gmail.com", false},
      {"ivan+a@example.com", "ivan+a@example.com", false},
      {"ivan+b@example.com", "ivan+b@example.com", false},
      {"first.last@example.com", "first.last@example.com", false},
      {"support+tag@example.com", "support+tag@example.com", true},
      {"Support+Tag@gmail.com", "support@gmail.com", true},
      {"no-reply@example.org", "no-reply@example.org", true},
      {"notifications@example.org", "notifications@example.org", true},
      {"informal@example.org", "informal@example.org", false},
      {"o'brien!#$%&*/=?^_`{|}~-@example.co.uk", "o'brien!#$%&*/=?^_`{|}~-@example.co.uk", false},
      {concat({std::string(64, 'a'), "@example.com"}), concat({std::string(64, 'a'), "@example.com"}), false},
      {concat({std::string(65, 'a'), "@example.com"}), std::nullopt, false},
      {".ivan@example.com", std::nullopt, false},
      {"ivan.@example.com", std::nullopt, false},
      {"iv..an@example.com", std::nullopt, false},
      {"iv an@example.com", std::nullopt, false},
      {"iv\xc3\xa1n@example.com", std::nullopt, false},
      {"ivan@localhost", std::nullopt, false},
      {concat({"ivan@", std::string(64, 'a'), ".com"}), std::nullopt, false},
      {"ivan@-example.com", std::nullopt, false},
      {"ivan@example-.com", std::nullopt, false},
      {"ivan@.example.com", std::nullopt, false},
      {"ivan@example.com.", std::nullopt, false},
      {"ivan@example..com", std::nullopt, false},
      {"ivan@exa_mple.com", std::nullopt, false},
      {"ivan@exa@mple.com", std::nullopt, false},
      {"@example.com", std::nullopt, false},
      {"ivan@", std::nullopt, false},
      {"ivan", std::nullopt, false},
      {"", std::nullopt, false},
      {"+news@gmail.com", std::nullopt, false},
      {"...@gmail.com", std::nullopt, false},
      {"iv(an)@example.com", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto normal = normalize_email(c.text);
    if (!c.normal) {
      EXPECT_EQ(normal, std::nullopt);
      continue;
    }
    ASSERT_TRUE(normal);
    EXPECT_EQ(normal->text, c.normal);
    EXPECT_EQ(normal->generic, c.generic);
  }
}

TEST(EmailNormalForm, Bounds) {
  // 254 bytes pass the length test, 255 do not.
  std::string domain = concat({std::string(63, 'a'), ".", std::string(63, 'b'), ".", std::string(63, 'c'), ".de"});
  std::string local(254 - 1 - domain.size(), 'x');
  std::string fits = concat({local, "@", domain});
  ASSERT_EQ(fits.size(), 254u);
  EXPECT_TRUE(normalize_email(fits));
  EXPECT_FALSE(normalize_email(concat({"y", fits})));
  // The length limit applies after trimming.
  EXPECT_TRUE(normalize_email(concat({std::string(10, ' '), fits, std::string(10, ' ')})));
}

struct UrlCase {
  const char* text;
  const char* normal;  // nullptr: rejected
};

TEST(LinkedinUrl, Cases) {
  const UrlCase cases[] = {
      {"https://www.linkedin.com/in/ivan-petrov", "https://www.linkedin.com/in/ivan-petrov"},
      {"https://www.linkedin.com/in/ivan-petrov/", "https://www.linkedin.com/in/ivan-petrov"},
      {"https://www.linkedin.com/in/ivan-petrov///", "https://www.linkedin.com/in/ivan-petrov"},
      {"https://www.linkedin.com/in/ivan-petrov?trk=public_profile&utm_source=x",
       "https://www.linkedin.com/in/ivan-petrov"},
      {"https://www.linkedin.com/in/ivan-petrov/?originalSubdomain=ru", "https://www.linkedin.com/in/ivan-petrov"},
      {"https://www.linkedin.com/in/ivan-petrov#about", "https://www.linkedin.com/in/ivan-petrov"},
      {"http://linkedin.com/in/Ivan-Petrov-1A2B", "https://www.linkedin.com/in/ivan-petrov-1a2b"},
      {"HTTPS://WWW.LINKEDIN.COM/in/ivan", "https://www.linkedin.com/in/ivan"},
      {"  https://www.linkedin.com/in/ivan  ", "https://www.linkedin.com/in/ivan"},
      {"https://ru.linkedin.com/in/ivan-petrov", nullptr},
      {"https://www.linkedin.com/company/example", nullptr},
      {"www.linkedin.com/in/ivan-petrov", nullptr},
      {"https://www.linkedin.com/in/ivan-petrov/details/experience", nullptr},
      {"https://www.linkedin.com/IN/ivan-petrov", nullptr},
      {"https://www.linkedin.com/in/", nullptr},
      {"https://www.linkedin.com/in/%D0%B8%D0%B2%D0%B0%D0%BD", nullptr},
      {"https://www.linkedin.com/in/ivan_petrov", nullptr},
      {"https://www.linkedin.com", nullptr},
      {"https://www.linkedin.com:443/in/ivan", nullptr},
      {"ftp://www.linkedin.com/in/ivan", nullptr},
      {"https://www.linkedin.com.evil.example/in/ivan", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto normal = normalize_linkedin_url(c.text);
    if (c.normal) {
      EXPECT_EQ(normal, c.normal);
    } else {
      EXPECT_EQ(normal, std::nullopt);
    }
  }
  std::string slug100(100, 'a');
  const std::string clean = concat({"https://www.linkedin.com/in/", slug100});
  EXPECT_EQ(normalize_linkedin_url(clean), clean);
  EXPECT_EQ(normalize_linkedin_url(concat({clean, "a"})), std::nullopt);
}

// The X normal form; more cases in the graph's own test of its callers' names.
TEST(XProfileUrl, FormerHostAndIdBounds) {
  const UrlCase cases[] = {
      {"https://twitter.com/i/user/12345/", "https://x.com/i/user/12345"},
      {"http://www.twitter.com/i/user/12345", "https://x.com/i/user/12345"},
      {"https://x.com/i/user/18446744073709551615", "https://x.com/i/user/18446744073709551615"},
      {"https://twitter.com/i/user/012345", nullptr},
      {"https://twitter.com/i/user/123456789012345678901", nullptr},
      {"https://twitter.com/i/user/18446744073709551616", nullptr},
      {"https://twitter.com/jack", nullptr},
      {"https://x.com/i/user/12345//", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto normal = normalize_twitter_url(c.text);
    if (c.normal) {
      EXPECT_EQ(normal, c.normal);
    } else {
      EXPECT_EQ(normal, std::nullopt);
    }
  }
}

TEST(FacebookUrl, Cases) {
  const UrlCase cases[] = {
      {"https://www.facebook.com/profile.php?id=100004", "https://www.facebook.com/profile.php?id=100004"},
      {"https://m.facebook.com/profile.php?id=100004", "https://www.facebook.com/profile.php?id=100004"},
      {"http://facebook.com/profile.php?id=100004", "https://www.facebook.com/profile.php?id=100004"},
      {" HTTPS://M.FACEBOOK.COM/profile.php?id=18446744073709551615 ",
       "https://www.facebook.com/profile.php?id=18446744073709551615"},
      {"https://m.facebook.com/profile.php?id=100004&ref=bookmarks", nullptr},
      {"https://www.facebook.com/profile.php?id=100004/", nullptr},
      {"https://www.facebook.com/profile.php?id=0100004", nullptr},
      {"https://www.facebook.com/profile.php?id=0", nullptr},
      {"https://www.facebook.com/profile.php?id=", nullptr},
      {"https://www.facebook.com/profile.php?id=18446744073709551616", nullptr},
      {"https://www.facebook.com/Profile.php?id=100004", nullptr},
      {"https://www.facebook.com/ivan.petrov", nullptr},
      {"https://web.facebook.com/profile.php?id=100004", nullptr},
      {"www.facebook.com/profile.php?id=100004", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto normal = normalize_facebook_url(c.text);
    if (c.normal) {
      EXPECT_EQ(normal, c.normal);
    } else {
      EXPECT_EQ(normal, std::nullopt);
    }
  }
}

}  // namespace
}  // namespace velk::identity
