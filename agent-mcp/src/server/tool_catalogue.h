#pragma once
// The tools the agent server publishes: their definitions and call routes,
// the instructions sent with the initialisation answer, the tool profile and
// the plug-in's compatibility claim, all fixed for the life of the session.
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-mcp/src/server/audit_transport.h"
#include "agent-mcp/src/server/query_frame.h"
#include "native/src/process_environment.h"

namespace velk::agent {

inline constexpr std::string_view kServerName = "velk";
inline constexpr std::string_view kServerTitle = "VELK";
inline constexpr std::string_view kAppVersion = "0.5.4";

// The 52 tool names in registration order.
extern const std::array<std::string_view, 52> kToolNames;
// The 13 tools announced under the core profile.
extern const std::array<std::string_view, 13> kCoreToolNames;
bool is_catalogue_tool(std::string_view name);
// The tools whose use is written to the usage log (all but the two proposal tools).
bool is_usage_recorded_tool(std::string_view name);

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;
  std::string build;
  std::string text() const;
};
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);
// Precedence without build metadata: negative, zero or positive.
int compare_semantic_versions(const SemanticVersion& a, const SemanticVersion& b);

struct PluginCompatibilityInput {
  SemanticVersion plugin_version;
  SemanticVersion min_app_version;
  std::vector<std::string> required_tools;
};
// The claim of VELK_PLUGIN_VERSION, VELK_PLUGIN_MIN_APP_VERSION and
// VELK_PLUGIN_REQUIRED_TOOLS, or nothing when any rule fails.
std::optional<PluginCompatibilityInput> read_plugin_compatibility(const native::ProcessEnvironment& env);

enum class ToolProfile : std::uint8_t { full, core };
enum class DeepLinkScheme : std::uint8_t { none, release, development };

std::string server_instructions(ToolProfile profile, DeepLinkScheme scheme);

// What a running tool can read of its call.
struct ToolCallScope {
  std::string client_label;
  std::shared_ptr<AuditSlot> slot;
  CancelChain cancel;
};

struct RpcError {
  int code = 0;
  std::string message;
  std::optional<nlohmann::json> data;
};

// A call-tool result (possibly an error result) or a protocol error.
using ToolAnswer = std::variant<nlohmann::json, RpcError>;

struct ToolArguments {
  nlohmann::json value;           // the "arguments" member, null when absent
  bool duplicate_member = false;  // some object of the request repeated a member
};
using ToolHandler = std::function<ToolAnswer(const ToolArguments&, const ToolCallScope&)>;

struct ToolRoute {
  nlohmann::json definition;
  ToolHandler handler;
};

struct ToolCatalogue {
  std::map<std::string, ToolRoute, std::less<>> routes;
  std::set<std::string, std::less<>> disabled;
  ToolProfile profile = ToolProfile::full;
  DeepLinkScheme deep_link_scheme = DeepLinkScheme::none;
  std::string instructions;
  std::optional<PluginCompatibilityInput> plugin_compatibility;
};

// The profile of VELK_MCP_TOOL_PROFILE; an unknown value writes
// "velk: tool_profile_unknown" to `errors` and gives the full profile.
ToolProfile read_tool_profile(const native::ProcessEnvironment& env, std::ostream& errors);

// The definition object of a tool: name, title, description, schemas and the
// read-only annotations.
nlohmann::json tool_definition(std::string_view name, std::string_view title, std::string_view description,
                               nlohmann::json input_schema, nlohmann::json output_schema);

// The strict reading of arguments for a tool without fields: absent or an
// empty object, nothing else.
bool arguments_are_empty(const ToolArguments& args);

// The error result every misfit of the arguments answers.
nlohmann::json invalid_arguments_result();

}  // namespace velk::agent
