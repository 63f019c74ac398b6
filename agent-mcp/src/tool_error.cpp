#include "agent-mcp/src/tool_error.h"

namespace velk::agent {
namespace {

using graph::StoreErrorKind;

constexpr std::string_view kOutsideLimits = "The request is outside the limits this tool accepts.";
constexpr std::string_view kKeychain =
    "The workspace key could not be read from the macOS Keychain. The owner should open VELK once and allow "
    "Keychain access, then retry.";
constexpr std::string_view kOutdated =
    "The workspace was written with a different database baseline. The owner should open VELK and follow its "
    "workspace reset and re-import flow, then retry.";
constexpr std::string_view kNewerApp =
    "VELK was updated while this agent connection stayed open. Reconnect the agent (restart its VELK MCP "
    "server), then retry. No reset is needed.";
constexpr std::string_view kPageChanged = "The page changed. Repeat the search.";
constexpr std::string_view kDeadline = "The query exceeded its execution budget. Narrow the request.";
constexpr std::string_view kCancelled = "The request was cancelled.";
constexpr std::string_view kBusy = "VELK is busy writing to the workspace. Retry in a moment.";

// The store's detail type of a workspace migrated by a newer build.
constexpr std::string_view kNewerThanBuildType = "WorkspaceNewerThanBuild";

bool source_is_newer_than_build(const graph::StoreError& error) {
  return error.source && error.source->type == graph::ErrorSource::Type::detail &&
         error.source->debug_name == kNewerThanBuildType;
}

}  // namespace

ToolError new_tool_error(std::string_view code, std::string_view message) {
  return ToolError{std::string(code), std::string(message), std::nullopt};
}

ToolError internal_tool_error() { return new_tool_error(tool_code::internal_error, kInternalErrorMessage); }

ToolError query_error_to_tool_error(graph::StoreError error) {
  switch (error.kind) {
    case StoreErrorKind::invalid_selection:
    case StoreErrorKind::record_limit:
      return new_tool_error(tool_code::invalid_argument, kOutsideLimits);
    case StoreErrorKind::database_key_error:
      return new_tool_error(tool_code::workspace_locked, kKeychain);
    case StoreErrorKind::schema_error:
      return new_tool_error(tool_code::workspace_outdated, kOutdated);
    case StoreErrorKind::workspace_schema_obsolete:
      if (source_is_newer_than_build(error)) return new_tool_error(tool_code::workspace_newer_app, kNewerApp);
      return new_tool_error(tool_code::workspace_outdated, kOutdated);
    case StoreErrorKind::stale_cursor:
      return new_tool_error(tool_code::stale_cursor, kPageChanged);
    case StoreErrorKind::budget_exceeded:
      return new_tool_error(tool_code::deadline_exceeded, kDeadline);
    case StoreErrorKind::cancelled:
      return new_tool_error(tool_code::cancelled, kCancelled);
    case StoreErrorKind::busy:
      return new_tool_error(tool_code::busy, kBusy);
    default:
      return internal_tool_error();
  }
}

std::string tool_error_json(const ToolError& error) {
  nlohmann::ordered_json out;
  out["code"] = error.code;
  out["message"] = error.message;
  if (error.reason) out["reason"] = *error.reason;
  // Codes and messages are program constants, but a template-filled message
  // must never make the writer throw: invalid bytes become U+FFFD.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

nlohmann::ordered_json tool_error_result(const ToolError& error) {
  nlohmann::ordered_json item;
  item["type"] = "text";
  item["text"] = tool_error_json(error);
  nlohmann::ordered_json result;
  result["content"] = nlohmann::ordered_json::array({std::move(item)});
  result["isError"] = true;
  return result;
}

}  // namespace velk::agent
