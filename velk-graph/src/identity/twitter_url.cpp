#include "velk-graph/src/identity/twitter_url.h"

#include <array>
#include <cstdint>
#include <limits>

namespace velk::graph {
namespace {

constexpr std::string_view kUserPath = "i/user/";
constexpr std::size_t kMaxIdDigits = 20;
constexpr std::array<std::string_view, 4> kHosts = {"x.com", "www.x.com", "twitter.com", "www.twitter.com"};

// Length in bytes of the Unicode white space character that begins `text`
// (its UTF-8 form), or 0 when it does not begin with one.
std::size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  auto b = static_cast<unsigned char>(text[0]);
  if (b == ' ' || (b >= 0x09 && b <= 0x0d)) return 1;
  auto at = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  if (b == 0xc2 && (at(1) == 0x85 || at(1) == 0xa0)) return 2;          // U+0085, U+00A0
  if (b == 0xe1 && at(1) == 0x9a && at(2) == 0x80) return 3;            // U+1680
  if (b == 0xe2 && at(1) == 0x80) {
    auto c = at(2);
    if ((c >= 0x80 && c <= 0x8a) || c == 0xa8 || c == 0xa9 || c == 0xaf) return 3;  // U+2000-200A, 2028, 2029, 202F
  }
  if (b == 0xe2 && at(1) == 0x81 && at(2) == 0x9f) return 3;            // U+205F
  if (b == 0xe3 && at(1) == 0x80 && at(2) == 0x80) return 3;            // U+3000
  return 0;
}

// Length in bytes of the white space character that ends `text`, or 0.
std::size_t trailing_space(std::string_view text) {
  for (std::size_t width = 1; width <= 3 && width <= text.size(); ++width) {
    auto tail = text.substr(text.size() - width);
    if (leading_space(tail) == width) return width;
  }
  return 0;
}

std::string_view trim(std::string_view text) {
  while (auto n = leading_space(text)) text.remove_prefix(n);
  while (auto n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Removes "http://" or "https://" (any case) from the front.
bool strip_scheme(std::string_view& text) {
  for (std::string_view scheme : {std::string_view("https://"), std::string_view("http://")}) {
    if (text.size() >= scheme.size() && equals_ignoring_case(text.substr(0, scheme.size()), scheme)) {
      text.remove_prefix(scheme.size());
      return true;
    }
  }
  return false;
}

bool valid_account_number(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdDigits || id[0] == '0') return false;
  std::uint64_t value = 0;
  for (char c : id) {
    if (c < '0' || c > '9') return false;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return value != 0;
}

}  // namespace

std::string canonical_twitter_user_url(std::string_view numeric_id) {
  std::string url(kTwitterWebOrigin);
  url += "/";
  url += kUserPath;
  url += numeric_id;
  return url;
}

std::optional<std::string> normalize_twitter_url(std::string_view text) {
  text = trim(text);
  if (text.size() > kTwitterUrlMaxBytes) return std::nullopt;
  if (!strip_scheme(text)) return std::nullopt;
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto host = text.substr(0, slash);
  bool known_host = false;
  for (auto accepted : kHosts) known_host = known_host || equals_ignoring_case(host, accepted);
  if (!known_host) return std::nullopt;
  auto path = text.substr(slash + 1);
  if (!path.starts_with(kUserPath) || path.size() == kUserPath.size()) return std::nullopt;
  auto id = path.substr(kUserPath.size());
  if (id.ends_with('/')) id.remove_suffix(1);
  if (!valid_account_number(id)) return std::nullopt;
  return canonical_twitter_user_url(id);
}

}  // namespace velk::graph
