#pragma once
// Reading and writing token payloads. Payloads are compact JSON objects with
// members in a declared order; readers also take the same members as an
// array in that order, ignore unknown members (unless strict) and refuse a
// member given twice.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent-mcp/src/token/sealed_token.h"

namespace velk::agent {

// Exactly one JSON value (white space around it allowed), nested at most 64
// deep, with no object member given twice. Nothing otherwise.
std::optional<nlohmann::json> parse_payload_json(std::string_view text);

// Compact JSON of a payload; a value the writer cannot write is internal_error.
ToolResult<std::string> write_payload_json(const nlohmann::ordered_json& payload);

// Writes and seals a payload; every failure is internal_error.
ToolResult<std::string> seal_payload(const NavigationKey& key, std::string_view prefix,
                                     const nlohmann::ordered_json& payload);
// Opens a token and parses its plaintext as one JSON value; every failure is
// the stale error of the prefix.
ToolResult<nlohmann::json> open_payload(const NavigationKey& key, std::string_view prefix, std::string_view token);

// A "c1." cursor read as an untyped JSON value.
ToolResult<nlohmann::json> decode_cursor_value(const NavigationKey& key, std::string_view token);

// The members of one payload object, by declared position.
class PayloadMembers {
 public:
  // `strict`: a member outside `names` makes the payload unreadable.
  static std::optional<PayloadMembers> of(const nlohmann::json& value, std::span<const std::string_view> names,
                                          bool strict = false);
  // The member at a declared position, or nullptr when it is absent (an
  // array shorter than the declared list leaves the tail absent).
  const nlohmann::json* at(std::size_t index) const;

 private:
  const nlohmann::json* value_ = nullptr;
  std::span<const std::string_view> names_;
};

// Typed reads of one member. A required member must be present and of the
// type; an optional one may be absent or null.
std::optional<std::string> required_text(const nlohmann::json* member);
std::optional<std::int64_t> required_i64(const nlohmann::json* member);
std::optional<std::uint32_t> required_u32(const nlohmann::json* member);
std::optional<std::uint64_t> required_u64(const nlohmann::json* member);
std::optional<bool> required_bool(const nlohmann::json* member);
// Absent and null are both none: the outer optional is the read's success.
std::optional<std::optional<std::string>> optional_text(const nlohmann::json* member);
std::optional<std::optional<std::int64_t>> optional_i64(const nlohmann::json* member);

}  // namespace velk::agent
