#pragma once
// The stored normal form of phone numbers, the second key that matches
// numbers written with and without a trunk prefix, and the region helpers
// built on the same phone-number library.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velk::identity {

// The only region hints the normaliser takes; the order is fixed.
enum class SupportedRegion : std::uint8_t {
  RU, UA, KZ, US, GB, DE, IL, BY, PL, GE, AM, AZ, UZ,
  KG, MD, AE, TR, ES, FR, IT, NL, PT, CY, TH, ID,
};

inline constexpr std::array<std::string_view, 25> kSupportedRegionCodes = {
    "RU", "UA", "KZ", "US", "GB", "DE", "IL", "BY", "PL", "GE", "AM", "AZ", "UZ",
    "KG", "MD", "AE", "TR", "ES", "FR", "IT", "NL", "PT", "CY", "TH", "ID"};

std::string_view supported_region_code(SupportedRegion region);

struct PhoneParsed {
  std::string e164;             // "+", country code, national number; at most 16 characters
  std::string country_code;     // decimal, no "+"
  std::string national_number;  // at least 7 digits
  bool operator==(const PhoneParsed&) const = default;
};

struct PhoneUnparsed {
  std::string digits;  // 1 to 20 ASCII digits
  bool short_number = false;  // fewer than 7 digits
  bool operator==(const PhoneUnparsed&) const = default;
};

struct PhoneRejected {
  bool operator==(const PhoneRejected&) const = default;
};

using PhoneNormal = std::variant<PhoneParsed, PhoneUnparsed, PhoneRejected>;

inline constexpr std::string_view kUnparsedPhonePrefix = "unparsed:";

// Never fails: a text that is not a phone number is Rejected; a number the
// library cannot place (or that needs a region and has none) is Unparsed.
PhoneNormal normalize_phone(std::string_view text, std::optional<SupportedRegion> hint);

// A phone number as an importer reports it: the digits may be known to be a
// full international number, the source may know the number's region, and
// the context may suggest one. The source region is used when known; else
// the suggested one, unless the digits are international; `hint_parsed`
// tells that the number could only be read with the suggestion (never for a
// number written with "+"). Nothing when the text is not a phone number.
struct PhoneWithRegions {
  PhoneNormal phone;  // PhoneParsed or PhoneUnparsed
  bool hint_parsed = false;
};
std::optional<PhoneWithRegions> normalize_phone_with_regions(std::string_view text, bool international_digits,
                                                             std::optional<SupportedRegion> source_region,
                                                             std::optional<SupportedRegion> hint_region);

// The stored key: the E.164 text, or "unparsed:" and the digits. Not defined
// for Rejected (gives an empty text).
std::string format_phone_key(const PhoneNormal& phone);

// The key that matches one number written with and without a trunk prefix.
// Not defined for Rejected (gives an empty text).
std::string phone_nsn_key(const PhoneNormal& phone);

// "ru", "Ru", "RU" give RU; anything not exactly two bytes naming one of the
// 25 regions gives nothing.
std::optional<SupportedRegion> parse_supported_region(std::string_view text);

// True for two upper-case ASCII letters naming a region of the library's
// metadata.
bool is_phone_region_code(std::string_view text);

// The region of a canonical, valid E.164 text; nothing for any other text
// and for non-geographic country codes.
std::optional<std::string> region_of_e164(std::string_view text);

struct PhoneRegionVote {
  bool seen = false;
  std::array<char, 2> region{0, 0};  // both 0: no region
  bool conflict = false;
};

// Adds one phone text to the vote: a canonical number votes its region (or
// no region when non-geographic); other texts cast no vote.
void vote_phone_region(PhoneRegionVote& vote, std::string_view text);

}  // namespace velk::identity
