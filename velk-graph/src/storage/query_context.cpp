#include "velk-graph/src/storage/query_context.h"

namespace velk::graph {

StoreStatus check_query_deadline_at(const QueryContext& context, std::chrono::steady_clock::time_point now) {
  for (const auto& token : context.cancellation_tokens) {
    if (token && token->load()) return fail(StoreErrorKind::cancelled);
  }
  if (context.deadline && now >= *context.deadline) return fail(StoreErrorKind::budget_exceeded);
  return {};
}

StoreStatus check_query_deadline(const QueryContext& context) {
  return check_query_deadline_at(context, std::chrono::steady_clock::now());
}

}  // namespace velk::graph
