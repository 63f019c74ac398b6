#include "identity-resolution/src/normalize/phone.h"

#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <set>

#include "identity-resolution/src/normalize/text_scan.h"

namespace velk::identity {
namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

constexpr std::size_t kPhoneMaxBytes = 128;
constexpr std::size_t kMaxDigits = 20;
constexpr std::size_t kMinNationalDigits = 7;
constexpr std::size_t kMaxE164Bytes = 16;
constexpr std::string_view kExtensionMark = ";ext=";

// The library's singleton loads its metadata once, under its own one-time
// initialisation, and is safe to use from any thread afterwards.
const PhoneNumberUtil& phone_util() { return *PhoneNumberUtil::GetInstance(); }

// The library's region code of a number, or nothing for "ZZ" (unknown) and
// "001" (non-geographic country codes).
std::optional<std::string> library_region(const PhoneNumber& number) {
  std::string region;
  phone_util().GetRegionCodeForNumber(number, &region);
  if (region.size() != 2 || region == "ZZ") return std::nullopt;
  return region;
}

PhoneUnparsed unparsed(std::string digits) {
  PhoneUnparsed out;
  out.short_number = digits.size() < kMinNationalDigits;
  out.digits = std::move(digits);
  return out;
}

}  // namespace

std::string_view supported_region_code(SupportedRegion region) {
  return kSupportedRegionCodes[static_cast<std::size_t>(region)];
}

PhoneNormal normalize_phone(std::string_view text, std::optional<SupportedRegion> hint) {
  if (text.size() > kPhoneMaxBytes) return PhoneRejected{};
  text = detail::trim_white_space(text);
  if (text.size() > kUnparsedPhonePrefix.size() - 1 && text.starts_with(kUnparsedPhonePrefix)) {
    text.remove_prefix(kUnparsedPhonePrefix.size());
  }
  auto number_part = text.substr(0, text.find(kExtensionMark));
  if (number_part.empty() || number_part.size() > kPhoneMaxBytes) return PhoneRejected{};

  std::string digits;
  digits.reserve(number_part.size());
  for (std::size_t i = 0; i < number_part.size();) {
    char c = number_part[i];
    if (detail::is_ascii_digit(c)) {
      if (digits.size() == kMaxDigits) return PhoneRejected{};
      digits += c;
      ++i;
    } else if (auto ws = detail::leading_white_space(number_part.substr(i))) {
      i += ws;
    } else if (c == '(' || c == ')' || c == '-' || c == '.') {
      ++i;
    } else if (c == '+' && i == 0) {
      ++i;
    } else {
      return PhoneRejected{};
    }
  }
  if (digits.empty()) return PhoneRejected{};

  const bool international = number_part.front() == '+';
  PhoneNumber number;
  PhoneNumberUtil::ErrorType parsed = PhoneNumberUtil::NOT_A_NUMBER;
  if (international) {
    parsed = phone_util().ParseAndKeepRawInput("+" + digits, "ZZ", &number);
  } else if (digits.starts_with("00") || !hint) {
    return unparsed(std::move(digits));
  } else {
    parsed = phone_util().ParseAndKeepRawInput(std::string(number_part), std::string(supported_region_code(*hint)),
                                               &number);
  }
  if (parsed != PhoneNumberUtil::NO_PARSING_ERROR) return unparsed(std::move(digits));
  if (number.has_extension()) return unparsed(std::move(digits));
  if (!phone_util().IsValidNumber(number)) return unparsed(std::move(digits));
  const bool any_region =
      international || number.country_code_source() == PhoneNumber::FROM_NUMBER_WITH_IDD;
  if (!any_region) {
    auto region = library_region(number);
    if (!region || *region != supported_region_code(*hint)) return unparsed(std::move(digits));
  }
  PhoneParsed out;
  phone_util().Format(number, PhoneNumberUtil::E164, &out.e164);
  phone_util().GetNationalSignificantNumber(number, &out.national_number);
  if (out.e164.size() > kMaxE164Bytes || out.national_number.size() < kMinNationalDigits) {
    return unparsed(std::move(digits));
  }
  out.country_code = std::to_string(number.country_code());
  return out;
}

std::optional<PhoneWithRegions> normalize_phone_with_regions(std::string_view text, bool international_digits,
                                                             std::optional<SupportedRegion> source_region,
                                                             std::optional<SupportedRegion> hint_region) {
  const auto trimmed = detail::trim_white_space(text);
  const bool by_hint = !source_region && hint_region && !international_digits;
  const std::optional<SupportedRegion> region = source_region ? source_region : by_hint ? hint_region : std::nullopt;
  // A number written with "+" carries its own country: it never needed the
  // suggested region, whatever region the parse was given.
  const bool needs_hint = by_hint && !trimmed.starts_with('+');
  PhoneNormal phone;
  if (international_digits && !trimmed.starts_with('+') && text.size() < kPhoneMaxBytes) {
    phone = normalize_phone("+" + std::string(trimmed), region);
  } else {
    phone = normalize_phone(text, region);
  }
  if (std::holds_alternative<PhoneRejected>(phone)) return std::nullopt;
  const bool parsed = std::holds_alternative<PhoneParsed>(phone);
  return PhoneWithRegions{std::move(phone), parsed && needs_hint};
}

std::string format_phone_key(const PhoneNormal& phone) {
  if (auto p = std::get_if<PhoneParsed>(&phone)) return p->e164;
  if (auto u = std::get_if<PhoneUnparsed>(&phone)) {
    std::string key(kUnparsedPhonePrefix);
    key += u->digits;
    return key;
  }
  return {};
}

std::string phone_nsn_key(const PhoneNormal& phone) {
  if (auto p = std::get_if<PhoneParsed>(&phone)) return p->national_number;
  auto u = std::get_if<PhoneUnparsed>(&phone);
  if (!u) return {};
  const std::string& digits = u->digits;
  if (digits.size() >= 2 && digits.starts_with("00")) return digits;

  struct Trial {
    SupportedRegion region;
    std::string_view prefix;
  };
  const std::string_view by_prefix = (digits.size() >= 2 && digits.starts_with("80")) ? "80" : "8";
  const Trial trials[] = {{SupportedRegion::RU, "8"}, {SupportedRegion::KZ, "8"}, {SupportedRegion::BY, by_prefix},
                          {SupportedRegion::UA, "0"}, {SupportedRegion::GB, "0"}, {SupportedRegion::DE, "0"},
                          {SupportedRegion::IL, "0"}};
  std::set<std::string> candidates;
  for (const auto& trial : trials) {
    if (!digits.starts_with(trial.prefix)) continue;
    auto rest = std::string_view(digits).substr(trial.prefix.size());
    auto normal = normalize_phone(rest, trial.region);
    if (auto p = std::get_if<PhoneParsed>(&normal); p && p->national_number == rest) candidates.emplace(rest);
  }
  if (candidates.size() == 1) return *candidates.begin();
  return digits;
}

std::optional<SupportedRegion> parse_supported_region(std::string_view text) {
  if (text.size() != 2) return std::nullopt;
  for (std::size_t i = 0; i < kSupportedRegionCodes.size(); ++i) {
    if (detail::equals_ascii_nocase(text, kSupportedRegionCodes[i])) return static_cast<SupportedRegion>(i);
  }
  return std::nullopt;
}

bool is_phone_region_code(std::string_view text) {
  if (text.size() != 2) return false;
  for (char c : text) {
    if (c < 'A' || c > 'Z') return false;
  }
  static const std::set<std::string> regions = [] {
    std::set<std::string> all;
    phone_util().GetSupportedRegions(&all);
    return all;
  }();
  return regions.contains(std::string(text));
}

std::optional<std::string> region_of_e164(std::string_view text) {
  if (text.size() < 1 || text.size() > kMaxE164Bytes || text.front() != '+') return std::nullopt;
  for (char c : text.substr(1)) {
    if (!detail::is_ascii_digit(c)) return std::nullopt;
  }
  PhoneNumber number;
  if (phone_util().Parse(std::string(text), "ZZ", &number) != PhoneNumberUtil::NO_PARSING_ERROR) return std::nullopt;
  if (!phone_util().IsValidNumber(number)) return std::nullopt;
  std::string e164;
  phone_util().Format(number, PhoneNumberUtil::E164, &e164);
  if (e164 != text) return std::nullopt;
  return library_region(number);
}

void vote_phone_region(PhoneRegionVote& vote, std::string_view text) {
  std::array<char, 2> ballot{0, 0};
  if (auto region = region_of_e164(text)) {
    if (region->size() == 2) ballot = {(*region)[0], (*region)[1]};
  } else {
    auto normal = normalize_phone(text, std::nullopt);
    if (std::holds_alternative<PhoneRejected>(normal) || format_phone_key(normal) != text || !text.starts_with('+')) {
      return;
    }
  }
  if (vote.seen && vote.region != ballot) {
    vote.conflict = true;
  } else {
    vote.seen = true;
    vote.region = ballot;
  }
}

}  // namespace velk::identity
