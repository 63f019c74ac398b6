#pragma once
// The freshness check of an in-app agent run's inputs: before a run's results
// are written, the workspace epoch, the hosted source grants and the
// references it relied on must still be what the run saw when it started.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "velk-graph/src/ai_execution/hosted_source_grants.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

// What a run recorded about its inputs when it started.
struct RunInputsExpectation {
  std::uint64_t workspace_epoch = 0;  // the workspace epoch digest
  // The hosted source grants it saw (revision, update time, grants text);
  // none when it used none.
  std::optional<HostedSourceGrants> hosted_source_grants;
  std::vector<std::string> references;

  bool operator==(const RunInputsExpectation&) const = default;
};

// Gives those of `references` that still resolve, on the given connection.
// Supplied by the people read views that own the reference forms.
using RunReferenceResolver =
    std::function<StoreResult<std::set<std::string>>(Connection&, std::span<const std::string> references)>;

// Inside the caller's transaction: "ai_execution_stale" when the epoch, the
// recorded grants or any listed reference no longer match; the caller then
// rolls back. Read failures (and the resolver's) pass through. The resolver
// is asked only when references are listed; listed references without a
// resolver are "internal_error".
StoreStatus ensure_run_inputs_current(Connection& connection, const RunInputsExpectation& expected,
                                      const RunReferenceResolver& resolve_references);

}  // namespace velk::graph
