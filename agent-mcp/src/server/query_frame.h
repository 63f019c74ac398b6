#pragma once
// The execution frame every tool query runs in: a deadline of at most 10 s,
// at most six calls admitted, at most two queries running, cancellation and
// deadline looked at at least every 25 ms while waiting.
#include <asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <semaphore>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-mcp/src/tool_error.h"

namespace velk::agent {

using QueryClock = std::chrono::steady_clock;
inline constexpr std::chrono::seconds kMaxQueryBudget{10};
inline constexpr std::size_t kMaxAdmittedCalls = 6;
inline constexpr std::chrono::milliseconds kPermitWaitSlice{25};
inline constexpr std::size_t kMaxToolResultBytes = 65'536;

// Now plus the smaller of `budget` and 10 s.
QueryClock::time_point query_deadline_from_now(std::chrono::nanoseconds budget);

// A call's own flag and the flags of the scopes around it; set, never cleared.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
struct CancelChain {
  CancelFlag own = std::make_shared<std::atomic<bool>>(false);
  std::vector<CancelFlag> outer;
  bool is_set() const;
};

// The one admission of tool queries of the process, shared by every tool.
class AgentQueryQueue {
 public:
  std::atomic<std::size_t> admitted{0};
  std::counting_semaphore<2> permits{2};
};

enum class ExecutionFailure : std::uint8_t { queue_full, cancelled, deadline_exceeded, internal, outcome_unknown };
ToolError execution_error(ExecutionFailure failure);

// What a query gives: an answer value or the tool's own error.
using QueryResult = ToolResult<nlohmann::json>;
using QueryFunction = std::function<QueryResult(const CancelChain&)>;

// Runs `query` on the blocking pool inside the frame.
std::expected<QueryResult, ExecutionFailure> run_tool_query(AgentQueryQueue& queue, asio::thread_pool& blocking,
                                                             std::chrono::nanoseconds budget, const CancelChain& chain,
                                                             QueryFunction query);

// The tool result of an answer value: the value as structured content and
// the same value as compact JSON text (keys in ascending byte order).
nlohmann::json answer_tool_result(const nlohmann::json& value);
// The length of the whole tool result written as JSON.
std::size_t tool_result_size(const nlohmann::json& result);
// The tool result of an answer value when it can be written and stays within
// 65,536 bytes; else the "internal_error" result.
nlohmann::json bounded_answer_result(const nlohmann::json& value);
// The same for the paged answers of tool bodies: an answer over the budget is
// the agent's to narrow ("invalid_argument", use a smaller page).
nlohmann::json finish_tool_answer(const nlohmann::json& value);

// The time left before `deadline` (no time left is checked first), or the
// error a tool answers when there is none or the call was cancelled.
ToolResult<std::chrono::nanoseconds> remaining_query_budget(QueryClock::time_point deadline, const CancelChain& chain);

}  // namespace velk::agent
