#include "velk-graph/src/people/party_label.h"

namespace velk::graph {
namespace {

// ASCII white space plus the Unicode spaces that show up in imported names
// (no-break, narrow no-break, ideographic and the U+2000 block), so a label
// of nothing but such spaces counts as blank.
std::size_t white_space_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char c = byte(at);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c == 0xc2 && at + 1 < text.size() && (byte(at + 1) == 0xa0 || byte(at + 1) == 0x85)) return 2;
  if (c == 0xe1 && at + 2 < text.size() && byte(at + 1) == 0x9a && byte(at + 2) == 0x80) return 3;
  if (c == 0xe2 && at + 2 < text.size()) {
    const unsigned char b1 = byte(at + 1), b2 = byte(at + 2);
    if (b1 == 0x80 && (b2 <= 0x8a || b2 == 0xa8 || b2 == 0xa9 || b2 == 0xaf)) return 3;
    if (b1 == 0x81 && b2 == 0x9f) return 3;
  }
  if (c == 0xe3 && at + 2 < text.size() && byte(at + 1) == 0x80 && byte(at + 2) == 0x80) return 3;
  return 0;
}

std::string_view trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t n = white_space_length(text, start);
    if (n == 0) break;
    start += n;
  }
  std::size_t end = text.size();
  // Trailing: step back over white space by testing each possible width.
  while (end > start) {
    std::size_t n = 0;
    for (std::size_t w = 1; w <= 3 && w <= end - start; ++w) {
      if (white_space_length(text, end - w) == w) {
        n = w;
        break;
      }
    }
    if (n == 0) break;
    end -= n;
  }
  return text.substr(start, end - start);
}

bool holds_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (white_space_length(text, i) > 0) return true;
  }
  return false;
}

}  // namespace

std::string fallback_party_label(std::string_view label, PartyKind kind) {
  const std::string_view trimmed = trim(label);
  const bool bare_handle = !trimmed.empty() && trimmed.front() == '@' && !holds_white_space(trimmed);
  if (!trimmed.empty() && !bare_handle) return std::string(label);
  switch (kind) {
    case PartyKind::owner: return "Owner";
    case PartyKind::group: return "Group";
    case PartyKind::contact: return "Contact";
  }
  return "Contact";
}

}  // namespace velk::graph
