#include "agent-mcp/src/sanitize/secret_spans.h"

#include <array>
#include <string>

#include "agent-mcp/src/sanitize/unicode_text.h"

namespace velk::agent {
namespace {

constexpr std::uint8_t kEmailBit = 1u << 2;
constexpr std::uint8_t kUrlBit = 1u << 4;
constexpr std::size_t kLongRunBytes = 40;

// Message links, credential assignments, the API-key prefix of a well-known
// model vendor and the opening of a PEM key block.
constexpr std::array<std::u32string_view, 9> kMarkers = {
    U"tg-message:", U"telegram:", U"sk-", U"bearer", U"token=", U"key=", U"password=", U"secret=", U"-----begin"};
constexpr std::array<std::u32string_view, 3> kLinks = {U"://", U"t.me/", U"www."};

bool is_wrapper(char32_t c) { return c == '"' || c == '\'' || c == '(' || c == '[' || c == '{'; }
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_ascii_punct(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

std::size_t utf8_length(std::u32string_view text) {
  std::size_t n = 0;
  for (char32_t c : text) n += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  return n;
}

bool contains_any(std::u32string_view text, std::span<const std::u32string_view> needles) {
  for (auto needle : needles) {
    if (text.find(needle) != std::u32string_view::npos) return true;
  }
  return false;
}

}  // namespace

bool is_digits_or_ascii_punct(std::optional<std::u32string_view> text) {
  if (!text || text->empty()) return false;
  for (char32_t c : *text) {
    if (!(c >= '0' && c <= '9') && !is_ascii_punct(c)) return false;
  }
  return true;
}

bool has_long_ascii_alnum_run(std::u32string_view token) {
  std::size_t run = 0;
  bool ascii = true;
  for (std::size_t i = 0; i <= token.size(); ++i) {
    if (i < token.size() && is_letter_or_number(token[i])) {
      ++run;
      ascii = ascii && token[i] < 0x80;
      continue;
    }
    // A non-ASCII piece is longer in bytes than in characters, but never counts.
    if (ascii && run >= kLongRunBytes) return true;
    run = 0;
    ascii = true;
  }
  return false;
}

bool redact_secret_spans(std::u32string_view token, std::uint8_t category_mask) {
  if (token.empty()) return false;
  std::u32string lower(token);
  for (char32_t& c : lower) c = lower_char(c);
  std::u32string_view core = lower;
  while (!core.empty() && is_wrapper(core.front())) core.remove_prefix(1);
  while (!core.empty() && is_wrapper(core.back())) core.remove_suffix(1);

  for (char32_t c : token) {
    if (is_control(c)) return true;
  }
  if (!core.empty() &&
      (core.starts_with(U"/") || core.starts_with(U"~/") || core.find(U'\\') != std::u32string_view::npos)) {
    return true;
  }
  if (contains_any(lower, kMarkers)) return true;
  if (utf8_length(core) >= 4 && core.starts_with(U"user") && is_digits_or_ascii_punct(core.substr(4))) return true;
  if (has_long_ascii_alnum_run(token)) return true;
  if (contains_any(lower, kLinks)) return (category_mask & kUrlBit) != 0;
  if (token.find(U'@') != std::u32string_view::npos) {
    std::u32string_view rest = token;
    while (!rest.empty() && rest.front() != U'@' && !is_letter_or_number(rest.front())) rest.remove_prefix(1);
    if (rest.starts_with(U"@")) return (category_mask & kUrlBit) != 0;  // a handle
    return (category_mask & kEmailBit) != 0;                              // an address
  }
  return false;
}

bool redact_secret_spans(std::string_view token_utf8, std::uint8_t category_mask) {
  return redact_secret_spans(decode_utf8_lossy(token_utf8), category_mask);
}

}  // namespace velk::agent
