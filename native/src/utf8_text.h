#pragma once
// One strict UTF-8 decoder and check for every text that arrives as bytes
// (keychain items, command-line arguments, SQL function arguments, stored
// names, file paths handed to the engine).
#include <cstddef>
#include <optional>
#include <string_view>

namespace velk::native {

// Decodes the character at `pos` (which must be inside `text`) and moves
// `pos` past it; nothing, with `pos` unchanged, for bytes that are not strict
// UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos);

// True for well-formed UTF-8 by the same rules. A zero byte is a valid
// character.
bool is_valid_utf8(std::string_view text);

}  // namespace velk::native
