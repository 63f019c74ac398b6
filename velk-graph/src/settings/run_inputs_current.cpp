#include "velk-graph/src/settings/run_inputs_current.h"

#include <string>

#include "velk-graph/src/ai_execution/workspace_epoch_digest.h"

namespace velk::graph {
namespace {

StoreError stale(std::string debug_name, std::string display) {
  return StoreError::with_detail(StoreErrorKind::ai_execution_stale, std::move(debug_name), std::move(display));
}

}  // namespace

StoreStatus ensure_run_inputs_current(Connection& connection, const RunInputsExpectation& expected,
                                      const RunReferenceResolver& resolve_references) {
  auto epoch = workspace_epoch_digest(connection);
  if (!epoch) return fail(epoch.error());
  if (*epoch != expected.workspace_epoch) {
    return fail(stale("WorkspaceEpochMoved", "the workspace was reset or restored since the run started"));
  }

  if (expected.hosted_source_grants) {
    auto grants = load_hosted_source_grants(connection);
    if (!grants) return fail(grants.error());
    if (*grants != *expected.hosted_source_grants) {
      return fail(stale("HostedSourceGrantsMoved", "the hosted source grants changed since the run started"));
    }
  }

  if (expected.references.empty()) return {};
  if (!resolve_references) {
    return fail(StoreError::with_detail(StoreErrorKind::internal_error, "NoReferenceResolver",
                                        "run references listed without a resolver"));
  }
  auto resolved = resolve_references(connection, expected.references);
  if (!resolved) return fail(resolved.error());
  for (const auto& reference : expected.references) {
    if (!resolved->contains(reference)) {
      return fail(stale("RunReferenceGone", "a reference the run relied on no longer resolves"));
    }
  }
  return {};
}

}  // namespace velk::graph
