#pragma once
// JSON read from the diagnostics files: bounded in size and depth, and a
// member given twice makes the whole text invalid rather than letting the
// last one win.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velk::desktop {

std::optional<nlohmann::json> parse_strict_json(std::string_view text, std::size_t max_bytes);

// Field readers: nothing when the value has another type or range.
std::optional<std::uint64_t> json_u64(const nlohmann::json& value);
std::optional<std::uint32_t> json_u32(const nlohmann::json& value);

}  // namespace velk::desktop
