#include "identity-resolution/src/normalize/text_scan.h"

#include <cstdint>
#include <limits>

namespace velk::identity::detail {

std::size_t leading_white_space(std::string_view text) {
  if (text.empty()) return 0;
  auto b = static_cast<unsigned char>(text[0]);
  if (b == ' ' || (b >= 0x09 && b <= 0x0d)) return 1;
  auto at = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  if (b == 0xc2 && (at(1) == 0x85 || at(1) == 0xa0)) return 2;  // U+0085, U+00A0
  if (b == 0xe1 && at(1) == 0x9a && at(2) == 0x80) return 3;    // U+1680
  if (b == 0xe2 && at(1) == 0x80) {
    auto c = at(2);
    if ((c >= 0x80 && c <= 0x8a) || c == 0xa8 || c == 0xa9 || c == 0xaf) return 3;  // U+2000-200A, 2028, 2029, 202F
  }
  if (b == 0xe2 && at(1) == 0x81 && at(2) == 0x9f) return 3;  // U+205F
  if (b == 0xe3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

namespace {

std::size_t trailing_white_space(std::string_view text) {
  for (std::size_t width = 1; width <= 3 && width <= text.size(); ++width) {
    if (leading_white_space(text.substr(text.size() - width)) == width) return width;
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (auto n = leading_white_space(text)) text.remove_prefix(n);
  while (auto n = trailing_white_space(text)) text.remove_suffix(n);
  return text;
}

bool is_positive_u64_decimal(std::string_view digits) {
  if (digits.empty() || digits.size() > 20 || digits[0] == '0') return false;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (!is_ascii_digit(c)) return false;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return value != 0;
}

}  // namespace velk::identity::detail
