#include "identity-resolution/src/normalize/identifier.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <climits>

#include "identity-resolution/src/normalize/email.h"
#include "identity-resolution/src/normalize/profile_url.h"
#include "identity-resolution/src/normalize/text_scan.h"

namespace velk::identity {
namespace {

constexpr std::size_t kTelegramLinkMaxBytes = 512;
constexpr std::size_t kTelegramUsernameMaxBytes = 32;
constexpr std::string_view kTelegramShortLinkHost = "t.me";
constexpr std::array<std::string_view, 8> kReservedLinkSegments = {"s",     "c",     "iv",       "share",
                                                                   "proxy", "login", "joinchat", "addstickers"};
constexpr std::array<std::string_view, 7> kKindTexts = {"phone",        "email",            "telegram_user",
                                                        "telegram_username", "linkedin_url", "twitter_user_url",
                                                        "facebook_user_url"};

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!detail::is_ascii_digit(c)) return false;
  }
  return true;
}

std::optional<NormalizedIdentifier> plain(std::optional<std::string> value) {
  if (!value) return std::nullopt;
  return NormalizedIdentifier{std::move(*value), false};
}

}  // namespace

std::string_view identifier_kind_text(IdentifierKind kind) {
  auto index = static_cast<std::size_t>(kind);
  return index < kKindTexts.size() ? kKindTexts[index] : std::string_view();
}

std::optional<IdentifierKind> parse_identifier_kind(std::string_view text) {
  for (std::size_t i = 0; i < kKindTexts.size(); ++i) {
    if (kKindTexts[i] == text) return static_cast<IdentifierKind>(i);
  }
  return std::nullopt;
}

std::optional<NormalizedIdentifier> normalize_identifier(IdentifierKind kind, std::string_view raw,
                                                         std::optional<SupportedRegion> phone_hint) {
  switch (kind) {
    case IdentifierKind::phone: {
      auto phone = normalize_phone(raw, phone_hint);
      if (std::holds_alternative<PhoneRejected>(phone)) return std::nullopt;
      auto u = std::get_if<PhoneUnparsed>(&phone);
      return NormalizedIdentifier{format_phone_key(phone), u != nullptr && u->short_number};
    }
    case IdentifierKind::email: {
      auto email = normalize_email(raw);
      if (!email) return std::nullopt;
      return NormalizedIdentifier{std::move(email->text), email->generic};
    }
    case IdentifierKind::telegram_user: return plain(normalize_telegram_user_id(raw));
    case IdentifierKind::telegram_username: return plain(normalize_telegram_username(raw));
    case IdentifierKind::linkedin_url: return plain(normalize_linkedin_url(raw));
    case IdentifierKind::twitter_user_url: return plain(normalize_twitter_url(raw));
    case IdentifierKind::facebook_user_url: return plain(normalize_facebook_url(raw));
  }
  return std::nullopt;
}

std::optional<std::string> normalize_telegram_user_id(std::string_view text) {
  text = detail::trim_white_space(text);
  if (!all_digits(text)) return std::nullopt;
  auto first = text.find_first_not_of('0');
  if (first == std::string_view::npos) return std::nullopt;  // zero
  auto significant = text.substr(first);
  if (!detail::is_positive_u64_decimal(significant)) return std::nullopt;
  return std::string(significant);
}

std::optional<std::string> normalize_telegram_username(std::string_view text) {
  text = detail::trim_white_space(text);
  if (text.starts_with('@')) text.remove_prefix(1);
  if (text.empty() || text.size() > kTelegramUsernameMaxBytes) return std::nullopt;
  for (char c : text) {
    if (!detail::is_ascii_letter(c) && !detail::is_ascii_digit(c) && c != '_') return std::nullopt;
  }
  return detail::ascii_lowered(text);
}

std::optional<TelegramLinkIdentifier> parse_telegram_link(std::string_view text) {
  text = detail::trim_white_space(text);
  if (text.size() > kTelegramLinkMaxBytes) return std::nullopt;
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto scheme = text.substr(0, colon);
  auto rest = text.substr(colon + 1);

  if (detail::equals_ascii_nocase(scheme, "telegram")) {
    rest = detail::trim_white_space(rest);
    if (all_digits(rest)) {
      auto id = normalize_telegram_user_id(rest);
      if (!id) return std::nullopt;
      return TelegramLinkIdentifier{IdentifierKind::telegram_user, std::move(*id)};
    }
    auto name = normalize_telegram_username(rest);
    if (!name || all_digits(*name)) return std::nullopt;
    return TelegramLinkIdentifier{IdentifierKind::telegram_username, std::move(*name)};
  }

  if (!detail::equals_ascii_nocase(scheme, "https") && !detail::equals_ascii_nocase(scheme, "http")) {
    return std::nullopt;
  }
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (!detail::equals_ascii_nocase(rest.substr(0, slash), kTelegramShortLinkHost)) return std::nullopt;
  auto path = rest.substr(slash + 1);
  if (path.ends_with('/')) path.remove_suffix(1);
  if (path.starts_with('@') || detail::trim_white_space(path) != path) return std::nullopt;
  auto name = normalize_telegram_username(path);
  if (!name || all_digits(*name)) return std::nullopt;
  for (auto reserved : kReservedLinkSegments) {
    if (*name == reserved) return std::nullopt;
  }
  return TelegramLinkIdentifier{IdentifierKind::telegram_username, std::move(*name)};
}

std::string fold_words_lower(std::string_view text) {
  // Collapse white space first, on code points.
  std::string joined;
  joined.reserve(text.size());
  bool pending_space = false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) joined += ' ';
    pending_space = false;
    joined.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  if (joined.empty()) return joined;

  // Full lower-case mapping in the root locale (no language tailoring).
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(joined);
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::string fold_name_for_match(std::string_view text) {
  // The folded text is well-formed UTF-8, so the bytes of "ё" stand only for "ё".
  const std::string folded = fold_words_lower(text);
  std::string out;
  out.reserve(folded.size());
  for (std::size_t i = 0; i < folded.size(); ++i) {
    if (folded[i] == '\xD1' && i + 1 < folded.size() && folded[i + 1] == '\x91') {
      out += "\xD0\xB5";
      ++i;
    } else {
      out += folded[i];
    }
  }
  return out;
}

}  // namespace velk::identity
