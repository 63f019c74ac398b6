#include "agent-mcp/src/server/agent_server.h"

#include <asio/post.hpp>

#include <algorithm>
#include <future>

#include "agent-mcp/src/server/client_label.h"

namespace velk::agent {
namespace {

bool known_version(std::string_view version) {
  return std::find(kProtocolVersions.begin(), kProtocolVersions.end(), version) != kProtocolVersions.end();
}

nlohmann::json error_object(const RpcError& error) {
  nlohmann::json out = {{"code", error.code}, {"message", error.message}};
  if (error.data) out["data"] = *error.data;
  return out;
}

nlohmann::json tool_error_of(std::string_view code, std::string_view message) {
  return tool_error_result(new_tool_error(code, message));
}

}  // namespace

AgentServer::AgentServer(ToolCatalogue catalogue, std::shared_ptr<UsageLogState> usage_log, asio::thread_pool* blocking)
    : catalogue_(std::move(catalogue)), usage_log_(std::move(usage_log)), blocking_(blocking) {}

bool AgentServer::initialized() const {
  std::lock_guard lock(mutex_);
  return initialized_;
}

nlohmann::json AgentServer::server_identity() const {
  return {{"name", kServerName}, {"title", kServerTitle}, {"version", kAppVersion}};
}

nlohmann::json AgentServer::list_tools() const {
  nlohmann::json tools = nlohmann::json::array();
  // The routes are kept in a map ordered by name bytes: the listing is sorted.
  for (const auto& [name, route] : catalogue_.routes) {
    if (catalogue_.disabled.contains(name)) continue;
    if (catalogue_.profile == ToolProfile::core &&
        std::find(kCoreToolNames.begin(), kCoreToolNames.end(), name) == kCoreToolNames.end())
      continue;
    tools.push_back(route.definition);
  }
  return {{"tools", std::move(tools)}};
}

nlohmann::json AgentServer::initialize(const nlohmann::json& params) {
  const std::string requested = params.at("protocolVersion").get<std::string>();
  std::string negotiated = requested;
  if (!known_version(requested) || requested == kDiscoveryProtocolVersion) negotiated = "2025-11-25";
  {
    std::lock_guard lock(mutex_);
    initialized_ = true;
    requested_version_ = requested;
    client_name_ = params.at("clientInfo").at("name").get<std::string>();
  }
  return {{"protocolVersion", negotiated},
          {"capabilities", {{"tools", nlohmann::json::object()}}},
          {"serverInfo", server_identity()},
          {"instructions", catalogue_.instructions}};
}

nlohmann::json AgentServer::dispatch(const ClientMessage& request, const RequestContext& context) {
  nlohmann::json answer = {{"jsonrpc", "2.0"}, {"id", request_id_json(*request.id)}};
  auto routed = route(request, context);
  if (auto* error = std::get_if<RpcError>(&routed)) {
    answer["error"] = error_object(*error);
  } else {
    answer["result"] = std::move(std::get<nlohmann::json>(routed));
  }
  return answer;
}

std::variant<nlohmann::json, RpcError> AgentServer::route(const ClientMessage& request, const RequestContext& context) {
  const std::string& method = request.method;
  if (method == "initialize") return initialize(request.params);

  // The protocol version a request runs under: its own declaration, else the
  // one the client asked for when it initialised.
  const nlohmann::json meta = request.params.is_object() ? request.params.value("_meta", nlohmann::json()) : nullptr;
  std::optional<std::string> declared;
  if (meta.is_object()) {
    if (auto it = meta.find(kMetaProtocolVersion); it != meta.end() && it->is_string()) declared = it->get<std::string>();
  }
  bool was_initialized;
  std::optional<std::string> session_version;
  {
    std::lock_guard lock(mutex_);
    was_initialized = initialized_;
    session_version = requested_version_;
  }
  if (method == "ping" && !was_initialized && !declared) return nlohmann::json::object();
  const bool discovery_rules = method == "server/discover" || !was_initialized || declared == kDiscoveryProtocolVersion;
  if (discovery_rules) {
    std::vector<std::string> missing;
    if (!declared) missing.emplace_back(kMetaProtocolVersion);
    const bool caps_ok = meta.is_object() && meta.contains(kMetaClientCapabilities) &&
                         meta.at(std::string(kMetaClientCapabilities)).is_object();
    if (!caps_ok) missing.emplace_back(kMetaClientCapabilities);
    if (!missing.empty()) {
      std::string text = "request _meta is missing or has malformed required fields: ";
      for (std::size_t i = 0; i < missing.size(); ++i) text += (i ? ", " : "") + missing[i];
      return RpcError{-32602, text, std::nullopt};
    }
  }
  if (declared && !known_version(*declared)) {
    nlohmann::json supported = nlohmann::json::array();
    for (const auto v : kProtocolVersions) supported.push_back(v);
    return RpcError{-32022, "Unsupported protocol version", nlohmann::json{{"requested", *declared}, {"supported", supported}}};
  }
  const std::string effective =
      discovery_rules ? std::string(kDiscoveryProtocolVersion) : declared.value_or(session_version.value_or(""));

  if (method == "ping") {
    if (effective == kDiscoveryProtocolVersion) return RpcError{-32601, "ping", std::nullopt};
    return nlohmann::json::object();
  }
  if (method == "server/discover") {
    nlohmann::json versions = nlohmann::json::array();
    for (const auto v : kProtocolVersions) versions.push_back(v);
    return nlohmann::json{{"supportedVersions", versions},
                          {"serverInfo", server_identity()},
                          {"capabilities", {{"tools", nlohmann::json::object()}}},
                          {"instructions", catalogue_.instructions}};
  }
  if (method == "tools/list") return list_tools();
  if (method == "tools/call") {
    auto answer = call_tool(request, context);
    if (auto* error = std::get_if<RpcError>(&answer)) return *error;
    return std::move(std::get<nlohmann::json>(answer));
  }
  // Everything else, prompts, resources, logging, completions, tasks and
  // skills among it, is refused as an unknown method.
  return RpcError{-32601, method, std::nullopt};
}

ToolAnswer AgentServer::call_tool(const ClientMessage& request, const RequestContext& context) {
  const std::string name = request.params.at("name").get<std::string>();
  if (name == "get_circle_context" || name == "get_circle_task") {
    if (render_request_id(*request.id).size() > kCircleRequestIdLimit)
      return RpcError{-32602, "Circle request identifier is too large", std::nullopt};
  }
  const bool exempt = name == "get_velk_status" || name == "propose_changes";

  ToolCallScope scope;
  {
    std::lock_guard lock(mutex_);
    scope.client_label = normalize_client_label(client_name_);
  }
  scope.slot = context.slot;
  // The request's cancellation reaches the tool through the call's own
  // flag's outer chain, which the tool reads while it runs.
  scope.cancel.outer.push_back(context.cancelled);

  if (usage_log_ && is_usage_recorded_tool(name)) {
    auto record = [log = usage_log_, name, label = scope.client_label] { log->record(name, label); };
    if (blocking_) {
      std::promise<void> done;
      auto finished = done.get_future();
      asio::post(*blocking_, [&done, &record] {
        try {
          record();
        } catch (...) {
        }
        done.set_value();
      });
      finished.wait();
    } else {
      try {
        record();
      } catch (...) {
      }
    }
  }

  const auto route = catalogue_.routes.find(name);
  if (route == catalogue_.routes.end() || catalogue_.disabled.contains(name))
    return RpcError{-32602, "tool not found", std::nullopt};
  ToolArguments args;
  if (auto it = request.params.find("arguments"); it != request.params.end()) args.value = *it;
  args.duplicate_member = request.duplicate_member;
  ToolAnswer answer;
  try {
    answer = route->second.handler(args, scope);
  } catch (...) {
    answer = nlohmann::json(tool_error_result(internal_tool_error()));
  }
  auto* result = std::get_if<nlohmann::json>(&answer);
  if (!result) return answer;

  const bool is_error = result->value("isError", false);
  if (scope.slot && !is_error) {
    std::optional<std::string> nonce;
    {
      std::lock_guard lock(scope.slot->mutex);
      if (scope.slot->record) nonce = scope.slot->record->nonce;
    }
    if (nonce) {
      (*result)["_meta"][std::string(kAuditNonceKey)] = *nonce;
    } else if (!exempt) {
      *result = tool_error_of(tool_code::snapshot_changed,
                              "The workspace or permissions changed. Repeat the original search.");
    }
  }
  if (result->value("isError", false)) {
    const auto content = result->value("content", nlohmann::json());
    if (!extract_result_error_code(content)) *result = invalid_arguments_result();
  }
  return answer;
}

}  // namespace velk::agent
