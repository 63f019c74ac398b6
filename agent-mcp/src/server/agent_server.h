#pragma once
// The request handler of the agent server: the server identity, protocol
// version negotiation, the refusals by method name, the tool list and the
// tool call path.
#include <asio/thread_pool.hpp>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent-mcp/src/server/audit_transport.h"
#include "agent-mcp/src/server/tool_catalogue.h"
#include "agent-mcp/src/server/usage_log.h"

namespace velk::agent {

inline constexpr std::array<std::string_view, 5> kProtocolVersions = {"2024-11-05", "2025-03-26", "2025-06-18",
                                                                      "2025-11-25", "2026-07-28"};
inline constexpr std::string_view kDiscoveryProtocolVersion = "2026-07-28";
inline constexpr std::string_view kMetaProtocolVersion = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view kMetaClientCapabilities = "io.modelcontextprotocol/clientCapabilities";
inline constexpr std::size_t kCircleRequestIdLimit = 1024;

// What one request carries besides its message.
struct RequestContext {
  std::shared_ptr<AuditSlot> slot;
  CancelFlag cancelled = std::make_shared<std::atomic<bool>>(false);
};

class AgentServer {
 public:
  AgentServer(ToolCatalogue catalogue, std::shared_ptr<UsageLogState> usage_log,
              asio::thread_pool* blocking = nullptr);

  // The answer of one request: {"jsonrpc","id","result"} or {"jsonrpc","id","error"}.
  nlohmann::json dispatch(const ClientMessage& request, const RequestContext& context);

  nlohmann::json server_identity() const;
  nlohmann::json list_tools() const;
  const ToolCatalogue& catalogue() const { return catalogue_; }
  bool initialized() const;

 private:
  std::variant<nlohmann::json, RpcError> route(const ClientMessage& request, const RequestContext& context);
  nlohmann::json initialize(const nlohmann::json& params);
  ToolAnswer call_tool(const ClientMessage& request, const RequestContext& context);

  ToolCatalogue catalogue_;
  std::shared_ptr<UsageLogState> usage_log_;
  asio::thread_pool* blocking_;

  mutable std::mutex mutex_;
  bool initialized_ = false;
  std::optional<std::string> requested_version_;
  std::optional<std::string> client_name_;
};

}  // namespace velk::agent
