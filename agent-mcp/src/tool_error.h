#pragma once
// The one error of every agent tool: a closed snake_case code, a fixed
// English message and, rarely, a refining reason. Nothing a store, a library
// or the operating system says ever reaches an agent through it.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "velk-graph/src/storage/store_error.h"

namespace velk::agent {

// The closed vocabulary of codes.
namespace tool_code {
inline constexpr std::string_view access_disabled = "access_disabled";
inline constexpr std::string_view busy = "busy";
inline constexpr std::string_view cancelled = "cancelled";
inline constexpr std::string_view category_disabled = "category_disabled";
inline constexpr std::string_view context_source_reader_required = "context_source_reader_required";
inline constexpr std::string_view deadline_exceeded = "deadline_exceeded";
inline constexpr std::string_view enhanced_lock_enabled = "enhanced_lock_enabled";
inline constexpr std::string_view forbidden = "forbidden";
inline constexpr std::string_view grant_invalid = "grant_invalid";
inline constexpr std::string_view internal_error = "internal_error";
inline constexpr std::string_view invalid_argument = "invalid_argument";
inline constexpr std::string_view not_found = "not_found";
inline constexpr std::string_view proposal_outcome_unknown = "proposal_outcome_unknown";
inline constexpr std::string_view read_log_unavailable = "read_log_unavailable";
inline constexpr std::string_view snapshot_changed = "snapshot_changed";
inline constexpr std::string_view stale_cursor = "stale_cursor";
inline constexpr std::string_view stale_ref = "stale_ref";
inline constexpr std::string_view unavailable = "unavailable";
inline constexpr std::string_view unsupported = "unsupported";
inline constexpr std::string_view workspace_locked = "workspace_locked";
inline constexpr std::string_view workspace_newer_app = "workspace_newer_app";
inline constexpr std::string_view workspace_outdated = "workspace_outdated";
inline constexpr std::string_view workspace_unavailable = "workspace_unavailable";
}  // namespace tool_code

inline constexpr std::string_view kInternalErrorMessage =
    "VELK could not answer this request. Retrying later may help.";

struct ToolError {
  std::string code;
  std::string message;
  std::optional<std::string> reason;

  bool operator==(const ToolError&) const = default;
};

template <class T>
using ToolResult = std::expected<T, ToolError>;
using ToolStatus = std::expected<void, ToolError>;

ToolError new_tool_error(std::string_view code, std::string_view message);
// `internal_error` with its one fixed message.
ToolError internal_tool_error();
inline std::unexpected<ToolError> tool_fail(ToolError error) { return std::unexpected(std::move(error)); }

// The error of a failed agent read step, by its store kind only. The source
// error decides nothing but the newer-build case, and then by its type,
// never by its text; it is dropped.
ToolError query_error_to_tool_error(graph::StoreError error);

// The wire form: {"code","message"[,"reason"]} in that order, compact.
std::string tool_error_json(const ToolError& error);
// The tool result of an error: one text content item holding the wire form,
// marked as an error.
nlohmann::ordered_json tool_error_result(const ToolError& error);

}  // namespace velk::agent
