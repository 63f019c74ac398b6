#include "agent-mcp/src/server/query_frame.h"

#include <asio/post.hpp>

#include <future>

namespace velk::agent {

QueryClock::time_point query_deadline_from_now(std::chrono::nanoseconds budget) {
  const auto now = QueryClock::now();
  const auto granted = std::min<std::chrono::nanoseconds>(budget, kMaxQueryBudget);
  if (granted.count() < 0 || now > QueryClock::time_point::max() - granted) return now;
  return now + granted;
}

bool CancelChain::is_set() const {
  if (own && own->load(std::memory_order_acquire)) return true;
  for (const auto& flag : outer) {
    if (flag && flag->load(std::memory_order_acquire)) return true;
  }
  return false;
}

ToolError execution_error(ExecutionFailure failure) {
  switch (failure) {
    case ExecutionFailure::queue_full:
      return new_tool_error(tool_code::busy, "The agent query queue is full. Retry shortly.");
    case ExecutionFailure::cancelled:
      return new_tool_error(tool_code::cancelled, "The request was cancelled.");
    case ExecutionFailure::deadline_exceeded:
      return new_tool_error(tool_code::deadline_exceeded, "The query exceeded its execution budget. Narrow the request.");
    case ExecutionFailure::outcome_unknown:
      return new_tool_error(tool_code::proposal_outcome_unknown,
                            "The proposal commit may have completed. Retry with the same client_key to recover its "
                            "receipt.");
    case ExecutionFailure::internal:
      break;
  }
  return internal_tool_error();
}

std::expected<QueryResult, ExecutionFailure> run_tool_query(AgentQueryQueue& queue, asio::thread_pool& blocking,
                                                             std::chrono::nanoseconds budget, const CancelChain& chain,
                                                             QueryFunction query) {
  const auto deadline = query_deadline_from_now(budget);
  if (queue.admitted.fetch_add(1) >= kMaxAdmittedCalls) {
    queue.admitted.fetch_sub(1);
    return std::unexpected(ExecutionFailure::queue_full);
  }
  struct Admission {
    AgentQueryQueue& q;
    bool permit = false;
    ~Admission() {
      if (permit) q.permits.release();
      q.admitted.fetch_sub(1);
    }
  } admission{queue};

  for (;;) {
    if (chain.is_set()) return std::unexpected(ExecutionFailure::cancelled);
    const auto now = QueryClock::now();
    if (now >= deadline) return std::unexpected(ExecutionFailure::deadline_exceeded);
    const auto slice = std::min<QueryClock::duration>(deadline - now, kPermitWaitSlice);
    if (queue.permits.try_acquire_for(slice)) break;
  }
  admission.permit = true;
  if (chain.is_set()) return std::unexpected(ExecutionFailure::cancelled);

  auto promise = std::make_shared<std::promise<QueryResult>>();
  auto future = promise->get_future();
  asio::post(blocking, [promise, chain, query = std::move(query)] {
    try {
      promise->set_value(query(chain));
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  if (future.wait_until(deadline) != std::future_status::ready) {
    chain.own->store(true, std::memory_order_seq_cst);
    return std::unexpected(ExecutionFailure::deadline_exceeded);
  }
  if (QueryClock::now() >= deadline) {
    chain.own->store(true, std::memory_order_seq_cst);
    return std::unexpected(ExecutionFailure::deadline_exceeded);
  }
  QueryResult result;
  try {
    result = future.get();
  } catch (...) {
    return std::unexpected(ExecutionFailure::internal);
  }
  if (chain.is_set()) return std::unexpected(ExecutionFailure::cancelled);
  return result;
}

nlohmann::json answer_tool_result(const nlohmann::json& value) {
  return {{"content", nlohmann::json::array({{{"type", "text"}, {"text", value.dump()}}})},
          {"structuredContent", value},
          {"isError", false}};
}

std::size_t tool_result_size(const nlohmann::json& result) { return result.dump().size(); }

namespace {

// The tool result of `value`, or `over_budget` when it is larger than the
// output budget; a value that cannot be written is an internal error.
nlohmann::json budgeted_result(const nlohmann::json& value, const ToolError& over_budget) {
  try {
    nlohmann::json result = answer_tool_result(value);
    if (tool_result_size(result) > kMaxToolResultBytes) return tool_error_result(over_budget);
    return result;
  } catch (const nlohmann::json::exception&) {
    // A value that cannot be written (ill-formed text) never leaves.
    return tool_error_result(internal_tool_error());
  }
}

}  // namespace

nlohmann::json bounded_answer_result(const nlohmann::json& value) {
  return budgeted_result(value, internal_tool_error());
}

nlohmann::json finish_tool_answer(const nlohmann::json& value) {
  return budgeted_result(value, new_tool_error(tool_code::invalid_argument,
                                               "The response exceeds the safe output budget. Use a smaller page."));
}

ToolResult<std::chrono::nanoseconds> remaining_query_budget(QueryClock::time_point deadline, const CancelChain& chain) {
  const auto now = QueryClock::now();
  if (now >= deadline) return tool_fail(execution_error(ExecutionFailure::deadline_exceeded));
  if (chain.is_set()) return tool_fail(execution_error(ExecutionFailure::cancelled));
  return deadline - now;
}

}  // namespace velk::agent
