#pragma once
// The short, safe label of an agent client and the code of a tool's error
// result. Both are pure and never fail: bad input gives "unknown" or nothing.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace velk::agent {

// At most 40 characters of ASCII letters, digits, "-", ".", "_" and single
// inner spaces; "unknown" when nothing is left.
std::string normalize_client_label(std::optional<std::string_view> name);

// The text member "code" of the JSON object held by the one text block of a
// tool result's content; nothing in every other case.
std::optional<std::string> extract_result_error_code(const nlohmann::json& content);

// "claude_code", "codex" or "other", from a normalised label.
std::string_view client_kind_of_label(std::string_view label);

}  // namespace velk::agent
