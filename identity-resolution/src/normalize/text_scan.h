#pragma once
// Small byte-level helpers shared by the identifier normalisers.
#include <cstddef>
#include <string>
#include <string_view>

namespace velk::identity::detail {

// Byte length of the Unicode White_Space character (UTF-8) that begins
// `text`, or 0 when it does not begin with one.
std::size_t leading_white_space(std::string_view text);

// `text` without leading and trailing Unicode White_Space characters.
std::string_view trim_white_space(std::string_view text);

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

inline bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A positive decimal account number: 1 to 20 ASCII digits, no leading zero,
// within 64 bits unsigned and not zero.
bool is_positive_u64_decimal(std::string_view digits);

}  // namespace velk::identity::detail
