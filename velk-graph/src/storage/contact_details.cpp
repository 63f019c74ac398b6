#include "velk-graph/src/storage/contact_details.h"

#include <array>
#include <cstddef>

namespace velk::graph {
namespace {

constexpr std::array<std::string_view, 4> kLinkPrefixes = {"http://", "https://", "t.me/", "wa.me/"};
constexpr std::size_t kPhoneDigits = 10;
constexpr std::size_t kInternationalPhoneDigits = 7;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Characters a written phone number keeps between its digits.
bool is_phone_separator(char c) {
  return c == ' ' || c == '(' || c == ')' || c == '-' || c == '.' || c == '/';
}
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool has_email_like_word(std::string_view text) {
  bool at_in_word = false;
  for (char c : text) {
    if (is_blank(c)) {
      at_in_word = false;
    } else if (c == '@') {
      at_in_word = true;
    } else if (c == '.' && at_in_word) {
      return true;
    }
  }
  return false;
}

bool has_link_prefix(std::string_view text) {
  for (std::size_t start = 0; start < text.size(); ++start) {
    for (auto prefix : kLinkPrefixes) {
      if (text.size() - start < prefix.size()) continue;
      bool match = true;
      for (std::size_t i = 0; i < prefix.size() && match; ++i) match = lower_ascii(text[start + i]) == prefix[i];
      if (match) return true;
    }
  }
  return false;
}

bool has_phone_number(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    bool plus = text[i] == '+';
    if (!plus && !is_digit(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = plus ? i + 1 : i;
    std::size_t digits = 0;
    while (j < text.size() && (is_digit(text[j]) || is_phone_separator(text[j]))) {
      if (is_digit(text[j])) ++digits;
      ++j;
    }
    if (digits >= kPhoneDigits || (plus && digits >= kInternationalPhoneDigits)) return true;
    i = j > i ? j : i + 1;
  }
  return false;
}

}  // namespace

bool contains_contact_details(std::string_view text) {
  return has_email_like_word(text) || has_link_prefix(text) || has_phone_number(text);
}

}  // namespace velk::graph
