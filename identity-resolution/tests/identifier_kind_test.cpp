#include "identity-resolution/src/normalize/identifier.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velk::identity {
namespace {

TEST(IdentifierKind, TextsRoundTripInEnumerationOrder) {
  const char* texts[] = {"phone", "email", "telegram_user", "telegram_username",
                         "linkedin_url", "twitter_user_url", "facebook_user_url"};
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    auto kind = static_cast<IdentifierKind>(i);
    EXPECT_EQ(identifier_kind_text(kind), texts[i]);
    EXPECT_EQ(parse_identifier_kind(texts[i]), kind);
  }
  EXPECT_EQ(parse_identifier_kind("Phone"), std::nullopt);
  EXPECT_EQ(parse_identifier_kind("twitter"), std::nullopt);
}

struct IdentifierCase {
  IdentifierKind kind;
  const char* raw;
  std::optional<SupportedRegion> hint;
  std::optional<NormalizedIdentifier> expected;
};

TEST(NormalizeIdentifier, DelegatesByKindWithTheGenericFlag) {
  using K = IdentifierKind;
  const IdentifierCase cases[] = {
      {K::phone, "112", std::nullopt, NormalizedIdentifier{"unparsed:112", true}},
      {K::phone, "8 912 345-67-89", std::nullopt, NormalizedIdentifier{"unparsed:89123456789", false}},
      {K::phone, "8 912 345-67-89", SupportedRegion::RU, NormalizedIdentifier{"+79123456789", false}},
      {K::phone, "call me", std::nullopt, std::nullopt},
      {K::email, "Info@Example.com", std::nullopt, NormalizedIdentifier{"info@example.com", true}},
      {K::email, "ivan@example.com", std::nullopt, NormalizedIdentifier{"ivan@example.com", false}},
      {K::email, "ivan", std::nullopt, std::nullopt},
      {K::telegram_user, "00042", std::nullopt, NormalizedIdentifier{"42", false}},
      {K::telegram_username, "@Ivan_P", std::nullopt, NormalizedIdentifier{"ivan_p", false}},
      {K::linkedin_url, "https://linkedin.com/in/Info", std::nullopt,
       NormalizedIdentifier{"https://www.linkedin.com/in/info", false}},
      {K::twitter_user_url, "https://twitter.com/i/user/7/", std::nullopt,
       NormalizedIdentifier{"https://x.com/i/user/7", false}},
      {K::facebook_user_url, "https://m.facebook.com/profile.php?id=7", std::nullopt,
       NormalizedIdentifier{"https://www.facebook.com/profile.php?id=7", false}},
      {K::facebook_user_url, "https://m.facebook.com/ivan", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(normalize_identifier(c.kind, c.raw, c.hint), c.expected);
  }
}

TEST(TelegramUserId, Cases) {
  const std::pair<const char*, const char*> cases[] = {
      {"12345", "12345"},
      {" 0012345\t", "12345"},
      {"18446744073709551615", "18446744073709551615"},
      {"000000000000000000000000001", "1"},  // leading zeros do not count towards the bound
      {"0", nullptr},
      {"000", nullptr},
      {"-12345", nullptr},
      {"+12345", nullptr},
      {"123456789012345678901", nullptr},
      {"18446744073709551616", nullptr},
      {"12 345", nullptr},
      {"", nullptr},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    auto normal = normalize_telegram_user_id(text);
    if (expected) {
      EXPECT_EQ(normal, expected);
    } else {
      EXPECT_EQ(normal, std::nullopt);
    }
  }
}

TEST(TelegramUsername, Cases) {
  const std::pair<std::string, const char*> cases[] = {
      {"@Ivan_P", "ivan_p"},
      {"ivan_p", "ivan_p"},
      {"  @IVAN_P ", "ivan_p"},
      {"1", "1"},
      {"_", "_"},
      {std::string(32, 'a'), "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
      {std::string(33, 'a'), nullptr},
      {"ivan-p", nullptr},
      {"ivan.p", nullptr},
      {"@", nullptr},
      {"@@ivan", nullptr},
      {"@ ivan", nullptr},
      {"", nullptr},
      {"ivan\xc3\xa9", nullptr},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    auto normal = normalize_telegram_username(text);
    if (expected) {
      EXPECT_EQ(normal, expected);
    } else {
      EXPECT_EQ(normal, std::nullopt);
    }
  }
  EXPECT_EQ(normalize_telegram_username("@Ivan_P"), normalize_telegram_username("ivan_p"));
}

TEST(TelegramLink, Cases) {
  using K = IdentifierKind;
  const std::pair<const char*, std::optional<TelegramLinkIdentifier>> cases[] = {
      {"https://t.me/Ivan_P", TelegramLinkIdentifier{K::telegram_username, "ivan_p"}},
      {"https://t.me/ivan_p/", TelegramLinkIdentifier{K::telegram_username, "ivan_p"}},
      {"HTTP://T.ME/ivan_p", TelegramLinkIdentifier{K::telegram_username, "ivan_p"}},
      {"  https://t.me/ivan_p  ", TelegramLinkIdentifier{K::telegram_username, "ivan_p"}},
      {"https://t.me/ivan_p?start=1", std::nullopt},
      {"https://t.me/ivan_p/12", std::nullopt},
      {"https://t.me/ivan_p//", std::nullopt},
      {"https://t.me/@ivan_p", std::nullopt},
      {"https://t.me/12345", std::nullopt},
      {"https://t.me/joinchat", std::nullopt},
      {"https://t.me/JoinChat/", std::nullopt},
      {"https://t.me/s", std::nullopt},
      {"https://t.me/share", std::nullopt},
      {"https://t.me/addstickers", std::nullopt},
      {"https://t.me/+AbCdEf", std::nullopt},
      {"https://t.me/", std::nullopt},
      {"https://t.me", std::nullopt},
      {"https://telegram.me/ivan_p", std::nullopt},
      {"https://www.t.me/ivan_p", std::nullopt},
      {"t.me/ivan_p", std::nullopt},
      {"ftp://t.me/ivan_p", std::nullopt},
      {"https:t.me/ivan_p", std::nullopt},
      {"telegram:12345", TelegramLinkIdentifier{K::telegram_user, "12345"}},
      {"telegram: 0012345 ", TelegramLinkIdentifier{K::telegram_user, "12345"}},
      {"TELEGRAM:@Ivan_P", TelegramLinkIdentifier{K::telegram_username, "ivan_p"}},
      {"Telegram:ivan_p", TelegramLinkIdentifier{K::telegram_username, "ivan_p"}},
      {"telegram:@12345", std::nullopt},
      {"telegram:0", std::nullopt},
      {"telegram:", std::nullopt},
      {"telegram:ivan-p", std::nullopt},
      {"ivan_p", std::nullopt},
      {"tg:ivan_p", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_telegram_link(text), expected);
  }
  EXPECT_EQ(parse_telegram_link("https://t.me/" + std::string(500, 'a')), std::nullopt);
}

TEST(FoldNameForMatch, Cases) {
  const std::pair<const char*, const char*> cases[] = {
      {"  \xd0\x81\xd0\xbb\xd0\xba\xd0\xb8\xd0\xbd   \xd0\x9f\xd0\x81\xd0\xa2\xd0\xa0 ",  // "  Ёлкин   ПЁТР "
       "\xd0\xb5\xd0\xbb\xd0\xba\xd0\xb8\xd0\xbd \xd0\xbf\xd0\xb5\xd1\x82\xd1\x80"},  // "елкин петр"
      {"Ivan\t\nPETROV", "ivan petrov"},
      {"ivan\xc2\xa0\xe3\x80\x80petrov", "ivan petrov"},  // no-break and ideographic space
      {"\xd0\x81\xd1\x91", "\xd0\xb5\xd0\xb5"},              // "Ёё" -> "ее"
      {"STRASSE \xc3\x89mile", "strasse \xc3\xa9mile"},
      {"\xc4\xb0stanbul", "i\xcc\x87stanbul"},  // full mapping: İ -> i + combining dot
      {"", ""},
      {" \t ", ""},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(fold_name_for_match(text), expected);
  }
}

}  // namespace
}  // namespace velk::identity
