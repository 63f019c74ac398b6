#pragma once
// The character level of the sanitisers: stored text may hold invalid UTF-8,
// so it is decoded with U+FFFD in place of every broken sequence before any
// pass looks at it, and only valid UTF-8 ever leaves.
#include <string>
#include <string_view>

namespace velk::agent {

// Unicode scalar values of the bytes; each maximal invalid subpart becomes
// one U+FFFD.
std::u32string decode_utf8_lossy(std::string_view bytes);
void append_utf8(std::string& out, char32_t c);
std::string encode_utf8(std::u32string_view chars);
// The same text, with invalid sequences replaced.
std::string valid_utf8(std::string_view bytes);

bool is_white_space(char32_t c);        // the White_Space property
bool is_letter_or_number(char32_t c);   // general category L or N
bool is_term_char(char32_t c);          // letter, number, "_" or "-"
char32_t lower_char(char32_t c);        // simple lower-case mapping
// Full Unicode lower case of valid UTF-8.
std::string lower_case(std::string_view utf8);

}  // namespace velk::agent
