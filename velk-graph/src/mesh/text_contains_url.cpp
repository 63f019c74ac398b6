#include "velk-graph/src/mesh/text_contains_url.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <climits>
#include <string>
#include <vector>

namespace velk::graph {
namespace {

bool is_dropped_format_char(UChar32 c) {
  return c == 0x00AD || c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF;
}

bool is_letter(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) != 0; }

bool is_digit(UChar32 c) {
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_white_space(UChar32 c) { return u_isUWhiteSpace(c) != 0; }

constexpr std::array<std::string_view, 14> kSchemes = {
    "://",     "tg:",       "telegram:", "sms:",   "tel:",     "mailto:", "whatsapp:",
    "signal:", "viber:",    "facetime:", "callto:", "skype:",  "intent:", "@"};
constexpr std::array<std::string_view, 10> kPrefixes = {
    "http:",          "https:",        "www.",           "t.me/",        "telegram.me/",
    "linkedin.com/",  "facebook.com/", "instagram.com/", "twitter.com/", "x.com/"};

// The normal form the checks read: NFKC, invisible format characters dropped,
// ideographic full stops as ".", lower case.
std::vector<UChar32> normal_form(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), length));
  icu::UnicodeString normalized = U_SUCCESS(status) ? nfkc->normalize(source, status) : source;
  if (U_FAILURE(status)) normalized = source;
  icu::UnicodeString kept;
  for (std::int32_t i = 0; i < normalized.length();) {
    const UChar32 c = normalized.char32At(i);
    i += U16_LENGTH(c);
    if (is_dropped_format_char(c)) continue;
    kept.append(c == 0x3002 || c == 0xFF61 ? static_cast<UChar32>('.') : c);
  }
  kept.toLower(icu::Locale::getRoot());
  std::vector<UChar32> out;
  out.reserve(static_cast<std::size_t>(kept.length()));
  for (std::int32_t i = 0; i < kept.length();) {
    const UChar32 c = kept.char32At(i);
    i += U16_LENGTH(c);
    out.push_back(c);
  }
  return out;
}

std::string compact_utf8(const std::vector<UChar32>& normal) {
  icu::UnicodeString compact;
  for (const UChar32 c : normal) {
    if (!is_white_space(c)) compact.append(c);
  }
  std::string out;
  compact.toUTF8String(out);
  return out;
}

// A word such as "example.org" or "site.рф/path": a final dot-separated part
// of two or more letters after a part holding a letter or digit.
bool is_domain_like(std::vector<UChar32> word) {
  const auto kept = [](UChar32 c) { return is_letter(c) || is_digit(c) || c == '-' || c == '.'; };
  std::size_t begin = 0;
  std::size_t end = word.size();
  while (begin < end && !kept(word[begin])) ++begin;
  while (end > begin && !kept(word[end - 1])) --end;
  std::vector<UChar32> part(word.begin() + static_cast<std::ptrdiff_t>(begin),
                            word.begin() + static_cast<std::ptrdiff_t>(end));
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] == '/') {
      part.resize(i);
      break;
    }
  }
  while (!part.empty() && part.back() == '.') part.pop_back();
  std::size_t dot = part.size();
  for (std::size_t i = part.size(); i-- > 0;) {
    if (part[i] == '.') {
      dot = i;
      break;
    }
  }
  if (dot == part.size() || dot == 0) return false;
  bool name = false;
  for (std::size_t i = 0; i < dot; ++i) name = name || is_letter(part[i]) || is_digit(part[i]);
  if (!name) return false;
  if (part.size() - dot - 1 < 2) return false;
  for (std::size_t i = dot + 1; i < part.size(); ++i) {
    if (!is_letter(part[i])) return false;
  }
  return true;
}

}  // namespace

bool text_contains_url(std::string_view text) {
  const std::vector<UChar32> normal = normal_form(text);
  const std::string compact = compact_utf8(normal);
  for (const auto needle : kSchemes) {
    if (compact.find(needle) != std::string::npos) return true;
  }
  for (const auto needle : kPrefixes) {
    if (compact.find(needle) != std::string::npos) return true;
  }

  std::vector<UChar32> word;
  const auto word_ends = [&] {
    const bool domain = !word.empty() && is_domain_like(word);
    word.clear();
    return domain;
  };
  for (const UChar32 c : normal) {
    if (is_white_space(c)) {
      if (word_ends()) return true;
    } else {
      word.push_back(c);
    }
  }
  if (word_ends()) return true;

  int digits = 0;
  for (const UChar32 c : normal) {
    if (is_digit(c)) {
      if (++digits >= 7) return true;
    } else if (is_letter(c)) {
      digits = 0;
    }
  }
  return false;
}

}  // namespace velk::graph
