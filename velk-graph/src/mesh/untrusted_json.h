#pragma once
// Parsing JSON that came from outside (peers, the relay, restored rows):
// the size and the nesting depth are bounded before the parser sees it.
#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velk::graph {

inline constexpr std::size_t kUntrustedJsonMaxDepth = 64;

// True when the JSON text nests arrays and objects at most `limit` deep
// (brackets inside strings do not count).
bool json_nesting_within(std::string_view text, std::size_t limit);

// The parsed value, or nothing for text over `max_bytes`, nested deeper
// than 64 levels, or not JSON.
std::optional<nlohmann::json> parse_untrusted_json(std::string_view text, std::size_t max_bytes);
std::optional<nlohmann::ordered_json> parse_untrusted_ordered_json(std::string_view text, std::size_t max_bytes);

}  // namespace velk::graph
