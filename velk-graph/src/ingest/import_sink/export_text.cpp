#include "velk-graph/src/ingest/import_sink/export_text.h"

#include <cstdint>
#include <cstring>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace velk::graph::import_sink {

namespace {

// Decodes the code point at `i` (advancing it); invalid bytes count as
// non-white-space of one byte.
UChar32 next_cp(std::string_view text, std::size_t& i) {
  auto first = static_cast<unsigned char>(text[i]);
  if (first < 0x80) {
    ++i;
    return first;
  }
  UChar32 c;
  auto length = static_cast<int32_t>(text.size());
  auto pos = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, length, c);
  i = static_cast<std::size_t>(pos);
  return c;
}

bool is_white(UChar32 c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  // No white-space character lies between U+00A1 and U+167F (Cyrillic and
  // most other alphabets): answer those without a property lookup.
  if (c > 0xA0 && c < 0x1680) return false;
  return u_isUWhiteSpace(c);
}

}  // namespace

std::string_view cut_utf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t i = 0, begin = text.size(), end = 0;
  while (i < text.size()) {
    std::size_t start = i;
    UChar32 c = next_cp(text, i);
    if (!is_white(c)) {
      if (begin == text.size()) begin = start;
      end = i;
    }
  }
  if (begin == text.size()) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

std::optional<std::string_view> non_blank(std::string_view text) {
  std::string_view t = trim_unicode(text);
  if (t.empty()) return std::nullopt;
  return t;
}

namespace {

// True when collapsing would leave `text` as it is: no white space at either
// end, single spaces between words, and no other white space. Lead bytes
// that can start a non-ASCII white-space character send the text the long
// way round.
bool already_collapsed(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  bool previous_space = true;  // so a leading space fails
  std::size_t i = 0;
  while (i < text.size()) {
    // Eight bytes at a time while none is a space, a control byte or a
    // possible white-space lead byte.
    if (i + 8 <= text.size()) {
      std::uint64_t v;
      std::memcpy(&v, text.data() + i, 8);
      if (!(((v - kOnes * 0x21) & ~v & kHighs) | has_zero(v ^ (kOnes * 0xC2)) | has_zero(v ^ (kOnes * 0xE1)) |
            has_zero(v ^ (kOnes * 0xE2)) | has_zero(v ^ (kOnes * 0xE3)))) {
        previous_space = false;
        i += 8;
        continue;
      }
    }
    auto b = static_cast<unsigned char>(text[i++]);
    if (b == ' ') {
      if (previous_space) return false;
      previous_space = true;
      continue;
    }
    if ((b >= 0x09 && b <= 0x0D) || b == 0xC2 || b == 0xE1 || b == 0xE2 || b == 0xE3) return false;
    previous_space = false;
  }
  return !previous_space || text.empty();
}

}  // namespace

std::string collapse_whitespace(std::string_view text) {
  if (already_collapsed(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0, word = std::string_view::npos;
  auto close_word = [&](std::size_t end) {
    if (word == std::string_view::npos) return;
    if (!out.empty()) out.push_back(' ');
    out.append(text.substr(word, end - word));
    word = std::string_view::npos;
  };
  while (i < text.size()) {
    std::size_t start = i;
    auto byte = static_cast<unsigned char>(text[i]);
    bool white;
    if (byte < 0x80) {
      white = byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
      ++i;
    } else {
      white = is_white(next_cp(text, i));
    }
    if (white) close_word(start);
    else if (word == std::string_view::npos) word = start;
  }
  close_word(text.size());
  return out;
}

std::string unicode_lower(std::string_view text) {
  bool ascii = true;
  for (char ch : text) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  std::string out;
  if (ascii) {
    out.assign(text);
    for (char& ch : out)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
  return out;
}

std::string telegram_user_external_id(std::string_view text) {
  if (text.size() >= 4 && text.starts_with("user")) return std::string(text);
  std::string out = "user";
  out.append(text);
  return out;
}

std::string username_external_id(std::string_view name) {
  if (name.empty()) return {};
  return "username:" + unicode_lower(name);
}

}  // namespace velk::graph::import_sink
