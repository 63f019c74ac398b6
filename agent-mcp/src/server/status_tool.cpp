#include "agent-mcp/src/server/status_tool.h"

#include <system_error>

#include "agent-mcp/src/server/schema_builder.h"

namespace velk::agent {

std::string_view workspace_status_text(WorkspaceStatus status) {
  switch (status) {
    case WorkspaceStatus::present:
      return "present";
    case WorkspaceStatus::absent:
      return "absent";
    case WorkspaceStatus::locked:
      return "locked";
    case WorkspaceStatus::outdated:
      return "outdated";
    case WorkspaceStatus::unknown:
      break;
  }
  return "unknown";
}

std::string_view compatibility_text(CompatibilityStatus status) {
  switch (status) {
    case CompatibilityStatus::compatible:
      return "compatible";
    case CompatibilityStatus::app_too_old:
      return "app_too_old";
    case CompatibilityStatus::tool_missing:
      return "tool_missing";
    case CompatibilityStatus::unknown:
      break;
  }
  return "unknown";
}

AgentStatusObservation probe_workspace_file(const std::filesystem::path& workspace) {
  AgentStatusObservation observation;
  std::error_code ec;
  const auto status = std::filesystem::status(workspace, ec);
  if (ec) {
    observation.workspace =
        (ec == std::errc::no_such_file_or_directory) ? WorkspaceStatus::absent : WorkspaceStatus::unknown;
    return observation;
  }
  if (!std::filesystem::is_regular_file(status)) {
    observation.workspace = WorkspaceStatus::absent;
    return observation;
  }
  const auto size = std::filesystem::file_size(workspace, ec);
  observation.workspace = (!ec && size == 0) ? WorkspaceStatus::absent : WorkspaceStatus::unknown;
  return observation;
}

CompatibilityStatus plugin_compatibility(const std::optional<PluginCompatibilityInput>& claim) {
  const auto app = parse_semantic_version(kAppVersion);
  if (!claim || !app) return CompatibilityStatus::unknown;
  const auto& min = claim->min_app_version;
  if (app->major != min.major) return CompatibilityStatus::unknown;
  if (compare_semantic_versions(*app, min) < 0) return CompatibilityStatus::app_too_old;
  for (const auto& name : claim->required_tools) {
    if (!is_catalogue_tool(name)) return CompatibilityStatus::tool_missing;
  }
  return CompatibilityStatus::compatible;
}

nlohmann::json velk_status_output(const AgentStatusObservation& observation,
                                  const std::optional<PluginCompatibilityInput>& claim) {
  auto optional_bool = [](std::optional<bool> v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
  return {{"app_version", kAppVersion},
          {"workspace", workspace_status_text(observation.workspace)},
          {"access_enabled", optional_bool(observation.access_enabled)},
          {"enhanced_lock", optional_bool(observation.enhanced_lock)},
          {"plugin_version_seen", claim ? nlohmann::json(claim->plugin_version.text()) : nlohmann::json(nullptr)},
          {"compatibility", compatibility_text(plugin_compatibility(claim))}};
}

nlohmann::json status_tool_definition() {
  auto output = schema::record({{"app_version", schema::string()},
                                {"workspace", schema::ref("WorkspaceStatus")},
                                {"access_enabled", schema::nullable(schema::boolean())},
                                {"enhanced_lock", schema::nullable(schema::boolean())},
                                {"plugin_version_seen", schema::nullable(schema::string())},
                                {"compatibility", schema::ref("CompatibilityStatus")}},
                               false);
  const schema::Definitions defs = {
      {"WorkspaceStatus", schema::string_enum({"present", "absent", "locked", "outdated", "unknown"})},
      {"CompatibilityStatus", schema::string_enum({"compatible", "app_too_old", "tool_missing", "unknown"})}};
  return tool_definition("get_velk_status", "VELK connection status",
                         "Content-free VELK connection diagnostics. Unknown and null mean unavailable observations, "
                         "not disabled permissions. Does not grant access or refresh anything.",
                         *schema::finish_input_schema(schema::record({}, true)),
                         schema::finish_output_schema(std::move(output), defs));
}

ToolAnswer call_status_tool(const StatusToolDeps& deps, const ToolArguments& args, const ToolCallScope& scope) {
  if (!arguments_are_empty(args)) return invalid_arguments_result();
  auto observed = run_tool_query(*deps.queue, *deps.blocking, std::chrono::seconds(5), scope.cancel,
                                 [&deps](const CancelChain&) -> QueryResult {
                                   const auto observation = deps.observer ? deps.observer() : AgentStatusObservation{};
                                   return velk_status_output(observation, deps.claim);
                                 });
  if (!observed) {
    switch (observed.error()) {
      case ExecutionFailure::queue_full:
        return tool_error_result(new_tool_error(tool_code::busy, "The query queue is full. Retry shortly."));
      case ExecutionFailure::deadline_exceeded:
        return tool_error_result(
            new_tool_error(tool_code::deadline_exceeded, "The status observation exceeded its execution budget."));
      default:
        return tool_error_result(execution_error(observed.error()));
    }
  }
  if (!observed->has_value()) return tool_error_result(observed->error());
  return bounded_answer_result(**observed);
}

}  // namespace velk::agent
