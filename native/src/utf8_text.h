#pragma once
// One check of UTF-8 well-formedness for every text that arrives as bytes
// (keychain items, command-line arguments).
#include <string_view>

namespace velk::native {

// True for well-formed UTF-8: shortest forms only, no surrogates, nothing
// above U+10FFFF. A zero byte is a valid character.
bool is_valid_utf8(std::string_view text);

}  // namespace velk::native
