#pragma once
// Strict UTF-8 decoding shared by every reader that must refuse bytes that are
// not text: SQL function arguments, stored names and identifiers, file paths
// handed to the engine.
#include <cstddef>
#include <optional>
#include <string_view>

namespace velk::graph {

// Decodes the character at `pos` (which must be inside `text`) and moves
// `pos` past it; nothing, with `pos` unchanged, for bytes that are not strict
// UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos);

// Whether all of `text` is strict UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace velk::graph
