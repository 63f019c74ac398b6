#pragma once
// One agent session over the process's standard streams: the handshake, then
// the service loop that runs every request as a task of its own and ends when
// the client's input ends.
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>

#include "agent-mcp/src/server/agent_server.h"
#include "agent-mcp/src/server/status_tool.h"
#include "native/src/process_environment.h"

namespace velk::agent {

inline constexpr std::chrono::seconds kDrainAfterEndOfInput{5};

struct SessionInputs {
  const native::ProcessEnvironment* env = nullptr;
  std::ostream* errors = nullptr;  // warnings of the catalogue; standard error when null
  StatusObserver observer;
  std::shared_ptr<UsageLogState> usage_log;  // none: no usage is recorded
  DeepLinkScheme deep_link_scheme = DeepLinkScheme::none;
  int input_fd = 0;
  int output_fd = 1;
  // After the output is duplicated, point descriptor 1 at standard error so
  // that no stray write can reach the protocol stream.
  bool guard_stdout = true;
  TransportLog log;
  // The tool modules' routes, added to the catalogue after the built-in ones.
  std::function<void(ToolCatalogue&)> add_routes;
  // Routes of tools that run through the session's query frame: they share
  // its one admission queue and blocking pool.
  std::function<void(ToolCatalogue&, AgentQueryQueue&, asio::thread_pool&)> add_query_routes;
};

// The tools of this build with their routes, the profile, the instructions
// and the plug-in claim. `queue` and `blocking` must outlive the catalogue.
ToolCatalogue build_tool_catalogue(const native::ProcessEnvironment& env, std::ostream& errors, StatusObserver observer,
                                   DeepLinkScheme scheme, AgentQueryQueue& queue, asio::thread_pool& blocking);

// True when the session ended normally (the input ended after the
// handshake); false when it could not start or the handshake failed.
bool serve_mcp_session(const SessionInputs& inputs);

// One duration of the list at fraction p (clamped to 1) of the sorted copy.
std::optional<std::chrono::nanoseconds> duration_percentile(std::vector<std::chrono::nanoseconds> durations,
                                                            double p);

}  // namespace velk::agent
