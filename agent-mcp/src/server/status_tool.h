#pragma once
// "get_velk_status": content-free connection diagnostics. Never opens the
// workspace and never passes the owner's access gate.
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent-mcp/src/server/tool_catalogue.h"

namespace velk::agent {

enum class WorkspaceStatus : std::uint8_t { present, absent, locked, outdated, unknown };
std::string_view workspace_status_text(WorkspaceStatus status);

struct AgentStatusObservation {
  std::optional<bool> access_enabled;
  std::optional<bool> enhanced_lock;
  WorkspaceStatus workspace = WorkspaceStatus::unknown;
};
using StatusObserver = std::function<AgentStatusObservation()>;

// The observation of the mode's workspace probe: the file's metadata only.
// No file, an empty one or not a regular file is "absent"; else "unknown".
AgentStatusObservation probe_workspace_file(const std::filesystem::path& workspace);

enum class CompatibilityStatus : std::uint8_t { compatible, app_too_old, tool_missing, unknown };
std::string_view compatibility_text(CompatibilityStatus status);
CompatibilityStatus plugin_compatibility(const std::optional<PluginCompatibilityInput>& claim);

// The answer record as a JSON value.
nlohmann::json velk_status_output(const AgentStatusObservation& observation,
                                  const std::optional<PluginCompatibilityInput>& claim);

nlohmann::json status_tool_definition();

// The route's handler, running its observation through the frame.
struct StatusToolDeps {
  AgentQueryQueue* queue = nullptr;
  asio::thread_pool* blocking = nullptr;
  StatusObserver observer;
  std::optional<PluginCompatibilityInput> claim;
};
ToolAnswer call_status_tool(const StatusToolDeps& deps, const ToolArguments& args, const ToolCallScope& scope);

}  // namespace velk::agent
