#pragma once
// The worker the people tools share: it takes the workspace, runs the tool's
// body (which starts and closes its own agent query through `PeopleCall`),
// holds the answer to the output budget, passes it through the access gate
// and the send re-check, and deposits the call's audit record. Every stage
// can be timed for the benchmark.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "agent-mcp/src/server/agent_query.h"
#include "agent-mcp/src/server/query_frame.h"
#include "agent-mcp/src/server/tool_catalogue.h"

namespace velk::agent::people {

inline constexpr std::chrono::seconds kPeopleToolBudget{5};
inline constexpr std::string_view kOversizedAnswerMessage =
    "The response exceeds the safe output budget. Use a smaller page.";

enum class PeopleToolStage : std::uint8_t { query_start, body, close, gate, send_recheck };
std::string_view people_tool_stage_text(PeopleToolStage stage);
using StageObserver = std::function<void(std::string_view tool, PeopleToolStage stage, std::chrono::nanoseconds)>;

// Where the owner's access gate plugs in: it re-checks the finished answer
// against the query it was read under; a refusal replaces the answer.
using AnswerGate = std::function<ToolStatus(const AgentQuery& query, const nlohmann::json& answer)>;
// Where the re-check just before sending plugs in.
using SendRecheck = std::function<ToolStatus(const AgentQuery& query)>;
// The workspace the call reads: the session's store, or the tool error.
using StoreSource = std::function<std::expected<graph::Store, ToolError>()>;

struct PeopleToolDeps {
  AgentQueryQueue* queue = nullptr;
  asio::thread_pool* blocking = nullptr;
  StoreSource store;
  AnswerGate gate;
  SendRecheck send_recheck;
  DeepLinkScheme deep_links = DeepLinkScheme::none;
  QueryPrincipal principal;
  StageObserver observe;
};

// What one body run may use: the workspace, the call's cancellation, and
// the timed start and close of its agent query.
class PeopleCall {
 public:
  PeopleCall(const PeopleToolDeps& deps, std::string_view tool, graph::Store store, const CancelChain& chain);

  const graph::Store& store() const { return store_; }
  const PeopleToolDeps& deps() const { return deps_; }
  std::string_view tool() const { return tool_; }

  ToolResult<AgentQuery> start(const std::optional<std::string>& expected_snapshot);
  ToolResult<QueryOutput> close(const AgentQuery& query, nlohmann::ordered_json data, std::vector<Coverage> coverage,
                                std::vector<std::string> warnings);
  void observe(PeopleToolStage stage, std::chrono::nanoseconds spent) const;
  // The time spent in `start` and `close`, which the body's own time leaves out.
  std::chrono::nanoseconds frame_time() const { return frame_time_; }

 private:
  std::chrono::nanoseconds frame_time_{0};
  const PeopleToolDeps& deps_;
  std::string tool_;
  graph::Store store_;
  CancellationTokens cancellation_;
};

// The body's finished answer and the query it was read under.
struct PeopleAnswer {
  nlohmann::ordered_json answer;
  AgentQuery query;
};
using PeopleBody = std::function<ToolResult<PeopleAnswer>(PeopleCall&)>;
// Fits a finished answer into the output budget (a tool may shrink it), or
// the tool's error.
using AnswerFit = std::function<ToolResult<nlohmann::json>(const nlohmann::ordered_json& answer)>;

// The answer when its whole tool result is at most 65,536 bytes, else
// invalid_argument asking for a smaller page.
ToolResult<nlohmann::json> fit_unchanged(const nlohmann::ordered_json& answer);
// Whether the tool result of `value` fits the budget; nothing when it cannot
// be written.
std::optional<bool> answer_fits(const nlohmann::json& value);

// The call of a people tool through the frame: admission, deadline, the
// worker above; every failure is an error result.
ToolAnswer call_people_tool(const PeopleToolDeps& deps, std::string_view tool, const ToolCallScope& scope,
                            PeopleBody body, AnswerFit fit = fit_unchanged);

}  // namespace velk::agent::people
