#include "identity-resolution/src/normalize/phone.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "identity-resolution/tests/text_concat.h"

namespace velk::identity {
namespace {

constexpr auto RU = SupportedRegion::RU;

struct KeyCase {
  const char* text;
  std::optional<SupportedRegion> hint;
  const char* key;  // nullptr: Rejected
  const char* nsn;  // nullptr: not checked
};

TEST(PhoneNormalForm, KeysAndNsnKeys) {
  const KeyCase cases[] = {
      // Written internationally, with separators, no hint needed.
      {"+7 (912) 345-67-89", std::nullopt, "+79123456789", "9123456789"},
      {"  +7.912.345.67.89\t", std::nullopt, "+79123456789", "9123456789"},
      {"\xc2\xa0+7 912 345 67 89\xe3\x80\x80", std::nullopt, "+79123456789", "9123456789"},
      // Written nationally with the trunk digit: needs the hint.
      {"8 912 345-67-89", RU, "+79123456789", "9123456789"},
      {"8 912 345-67-89", std::nullopt, "unparsed:89123456789", "9123456789"},
      // A stored unparsed key normalises to itself, or better with a hint.
      {"unparsed:89123456789", std::nullopt, "unparsed:89123456789", "9123456789"},
      {"unparsed:89123456789", RU, "+79123456789", "9123456789"},
      // 00 never parses, hint or not; its NSN key is all its digits.
      {"00 7 912 345 67 89", RU, "unparsed:0079123456789", "0079123456789"},
      {"0079123456789", std::nullopt, "unparsed:0079123456789", "0079123456789"},
      // The region's international dialling prefix places the number anywhere.
      {"810 7 912 345 67 89", RU, "+79123456789", "9123456789"},
      // An extension is dropped.
      {"+7 912 345 67 89;ext=12", std::nullopt, "+79123456789", "9123456789"},
      // British trunk 0.
      {"020 7946 0958", SupportedRegion::GB, "+442079460958", "2079460958"},
      {"020 7946 0958", std::nullopt, "unparsed:02079460958", "2079460958"},
      // Short numbers stay unparsed.
      {"112", std::nullopt, "unparsed:112", "112"},
      // A valid number with a six-digit national number is not accepted.
      {"+376 712345", std::nullopt, "unparsed:376712345", nullptr},
      // A national-form number the library places in another region.
      {"(416) 234-5678", SupportedRegion::US, "unparsed:4162345678", nullptr},
      {"+1 416 234 5678", std::nullopt, "+14162345678", "4162345678"},
      // Twenty digits are still a number; unparsed as written.
      {"12345678901234567890", std::nullopt, "unparsed:12345678901234567890", nullptr},
      // Rejected texts.
      {"+", std::nullopt, nullptr, nullptr},
      {"", std::nullopt, nullptr, nullptr},
      {"   ", std::nullopt, nullptr, nullptr},
      {"unparsed:", std::nullopt, nullptr, nullptr},
      {"+7 912 345 67 8a", std::nullopt, nullptr, nullptr},
      {"7+912", std::nullopt, nullptr, nullptr},
      {"++79123456789", std::nullopt, nullptr, nullptr},
      {"123456789012345678901", std::nullopt, nullptr, nullptr},
      {";ext=12", std::nullopt, nullptr, nullptr},
      {"+7 912 345 67 89 /", std::nullopt, nullptr, nullptr},
      {"\xd9\xa1\xd9\xa2\xd9\xa3", std::nullopt, nullptr, nullptr},  // Arabic-Indic digits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto normal = normalize_phone(c.text, c.hint);
    if (!c.key) {
      EXPECT_TRUE(std::holds_alternative<PhoneRejected>(normal));
      continue;
    }
    ASSERT_FALSE(std::holds_alternative<PhoneRejected>(normal));
    EXPECT_EQ(format_phone_key(normal), c.key);
    if (c.nsn) {
      EXPECT_EQ(phone_nsn_key(normal), c.nsn);
    }
  }
}

TEST(PhoneNormalForm, ParsedCarriesItsParts) {
  auto normal = normalize_phone("+7 (912) 345-67-89", std::nullopt);
  ASSERT_TRUE(std::holds_alternative<PhoneParsed>(normal));
  EXPECT_EQ(std::get<PhoneParsed>(normal), (PhoneParsed{"+79123456789", "7", "9123456789"}));
  EXPECT_EQ(normalize_phone("8 912 345-67-89", RU), normal);

  auto three = normalize_phone("112", std::nullopt);
  EXPECT_EQ(three, PhoneNormal(PhoneUnparsed{"112", true}));
  auto seven = normalize_phone("1234567", std::nullopt);
  EXPECT_EQ(seven, PhoneNormal(PhoneUnparsed{"1234567", false}));
}

TEST(PhoneNormalForm, LengthIsBoundedBeforeTrimming) {
  std::string padded = testing::concat({std::string(120, ' '), "+79123456789"});  // 132 bytes raw
  EXPECT_TRUE(std::holds_alternative<PhoneRejected>(normalize_phone(padded, std::nullopt)));
  std::string fits = testing::concat({std::string(100, ' '), "+79123456789"});
  EXPECT_EQ(format_phone_key(normalize_phone(fits, std::nullopt)), "+79123456789");
}

TEST(PhoneNormalForm, NsnKeyNeedsOneAgreeingTrunkRegion) {
  // RU and KZ both read an 8-prefixed Russian mobile number the same way: one
  // candidate, counted once.
  EXPECT_EQ(phone_nsn_key(PhoneNormal(PhoneUnparsed{"89123456789", false})), "9123456789");
  // A digit run that no trial region accepts keeps all its digits.
  EXPECT_EQ(phone_nsn_key(PhoneNormal(PhoneUnparsed{"5551234", false})), "5551234");
  EXPECT_EQ(phone_nsn_key(PhoneNormal(PhoneUnparsed{"00", true})), "00");
}

TEST(PhoneRegions, SupportedRegionsAndRegionCodes) {
  EXPECT_EQ(parse_supported_region("gb"), SupportedRegion::GB);
  EXPECT_EQ(parse_supported_region("GB"), SupportedRegion::GB);
  EXPECT_EQ(parse_supported_region("Ru"), SupportedRegion::RU);
  EXPECT_EQ(parse_supported_region("id"), SupportedRegion::ID);
  EXPECT_EQ(parse_supported_region("GBR"), std::nullopt);
  EXPECT_EQ(parse_supported_region("RUS"), std::nullopt);
  EXPECT_EQ(parse_supported_region("SE"), std::nullopt);
  EXPECT_EQ(parse_supported_region(""), std::nullopt);
  for (std::size_t i = 0; i < kSupportedRegionCodes.size(); ++i) {
    EXPECT_EQ(parse_supported_region(kSupportedRegionCodes[i]), static_cast<SupportedRegion>(i));
    EXPECT_TRUE(is_phone_region_code(kSupportedRegionCodes[i])) << kSupportedRegionCodes[i];
  }

  EXPECT_FALSE(is_phone_region_code("gb"));
  EXPECT_TRUE(is_phone_region_code("GB"));
  EXPECT_TRUE(is_phone_region_code("XK"));
  EXPECT_TRUE(is_phone_region_code("AC"));
  EXPECT_TRUE(is_phone_region_code("TA"));
  EXPECT_FALSE(is_phone_region_code("ZZ"));
  EXPECT_FALSE(is_phone_region_code("001"));
  EXPECT_FALSE(is_phone_region_code("G"));
}

TEST(PhoneRegions, RegionOfCanonicalE164Only) {
  EXPECT_EQ(region_of_e164("+79123456789"), "RU");
  EXPECT_EQ(region_of_e164("+442079460958"), "GB");
  EXPECT_EQ(region_of_e164("+7 912 345 67 89"), std::nullopt);
  EXPECT_EQ(region_of_e164("+7912345678901234"), std::nullopt);  // 17 bytes
  EXPECT_EQ(region_of_e164("79123456789"), std::nullopt);
  EXPECT_EQ(region_of_e164("+80012345678"), std::nullopt);  // non-geographic
  EXPECT_EQ(region_of_e164("+"), std::nullopt);
  EXPECT_EQ(region_of_e164(""), std::nullopt);
}

TEST(PhoneRegions, Voting) {
  auto region_of = [](const PhoneRegionVote& v) { return std::string(v.region.data(), 2); };
  {
    PhoneRegionVote vote;
    vote_phone_region(vote, "+79123456789");
    vote_phone_region(vote, "+79123456789");
    EXPECT_TRUE(vote.seen);
    EXPECT_FALSE(vote.conflict);
    EXPECT_EQ(region_of(vote), "RU");
    vote_phone_region(vote, "+380441234567");
    EXPECT_TRUE(vote.conflict);
  }
  {
    PhoneRegionVote vote;
    vote_phone_region(vote, "+79123456789");
    vote_phone_region(vote, "+80012345678");  // non-geographic: votes no region
    EXPECT_TRUE(vote.conflict);
  }
  {
    PhoneRegionVote vote;
    vote_phone_region(vote, "+80012345678");
    EXPECT_TRUE(vote.seen);
    EXPECT_FALSE(vote.conflict);
    EXPECT_EQ(vote.region, (std::array<char, 2>{0, 0}));
  }
  {
    PhoneRegionVote vote;
    vote_phone_region(vote, "8 912 345-67-89");  // national form: no vote
    vote_phone_region(vote, "+7 912 345 67 89");  // not canonical: no vote
    vote_phone_region(vote, "unparsed:123");
    EXPECT_FALSE(vote.seen);
    EXPECT_FALSE(vote.conflict);
  }
}

}  // namespace
}  // namespace velk::identity
