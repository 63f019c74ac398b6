#pragma once
// The limits one agent query runs under: a monotonic deadline and the
// cancellation tokens of everyone who may call it off. Long reads check them
// between steps.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

struct QueryContext {
  // No deadline when absent.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::vector<std::shared_ptr<const std::atomic<bool>>> cancellation_tokens;
};

// "cancelled" when any token is set, "budget_exceeded" when the monotonic
// clock has reached the deadline (the deadline instant itself is too late);
// cancellation is checked first.
StoreStatus check_query_deadline(const QueryContext& context);
// The same against a given monotonic time.
StoreStatus check_query_deadline_at(const QueryContext& context, std::chrono::steady_clock::time_point now);

}  // namespace velk::graph
