#include "apps/desktop/src/workers/substrate_job.h"

#include <algorithm>
#include <thread>

#include "apps/desktop/src/workspace/workspace_slot.h"
#include "velk-graph/src/evidence/projection_apply.h"
#include "velk-graph/src/identity_store/identity_pass.h"

namespace velk::desktop {

graph::StoreResult<GraphPins> read_graph_revision_pins(const graph::Store& store) {
  auto conn = store.connection();
  if (!conn) return std::unexpected(conn.error());
  auto row = conn->get().query_row(
      "SELECT COALESCE((SELECT seq FROM source_change_state WHERE id = 'default'), 0), "
      "COALESCE((SELECT revision FROM identity_resolution_state WHERE id = 'default'), 0), "
      "COALESCE((SELECT seq FROM intelligence_context_state WHERE id = 'default'), 0)");
  if (!row) return std::unexpected(row.error());
  return GraphPins{row->column_int64(0), row->column_int64(1), row->column_int64(2)};
}

IdentitySubstrateSteps real_identity_substrate_steps() {
  IdentitySubstrateSteps steps;
  steps.identity_pass = [](const graph::Store& store,
                           const std::atomic<bool>* cancel) -> std::expected<void, std::string> {
    graph::IdentityPassOptions options;
    options.workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    options.apply.cancel = cancel;
    auto report = graph::run_identity_pass(store, options);
    if (!report) return std::unexpected(report.error().code);
    return {};
  };
  steps.refresh_projection = [](const graph::Store& store, const graph::CancelChain& cancel) -> graph::StoreResult<bool> {
    auto refresh = graph::refresh_contact_projection(store, cancel);
    if (!refresh) return std::unexpected(refresh.error());
    if (refresh->status == graph::ProjectionRefreshStatus::cancelled) {
      return graph::fail(graph::StoreErrorKind::cancelled);
    }
    return refresh->status != graph::ProjectionRefreshStatus::yielded;
  };
  return steps;
}

namespace {

using End = SubstrateJobOutcome::End;

SubstrateJobOutcome ended(End end, std::uint8_t reason = kSubstrateReasonFailed) {
  SubstrateJobOutcome outcome;
  outcome.end = end;
  outcome.no_result_reason = reason;
  return outcome;
}

// A store that was busy or closing is worth another run; anything else failed.
SubstrateJobOutcome failure_of_code(std::string_view code) {
  if (code == "cancelled") return ended(End::cancelled);
  if (code == "busy" || code == "workspace_unavailable") return ended(End::no_result, kSubstrateReasonRetryable);
  return ended(End::failed);
}

}  // namespace

SubstrateJob identity_substrate_job(std::shared_ptr<WorkspaceSlot> slot, IdentitySubstrateSteps steps) {
  return [slot = std::move(slot), steps = std::move(steps)](const SubstrateJobInput& input) -> SubstrateJobOutcome {
    const auto store = slot ? slot->current() : std::nullopt;
    if (!store) return ended(End::no_result, kSubstrateReasonRetryable);
    if (steps.identity_pass) {
      if (auto pass = steps.identity_pass(*store, input.cancel.get()); !pass) return failure_of_code(pass.error());
    }
    if (input.progress) input.progress(1);
    SubstrateJobOutcome outcome;
    if (steps.refresh_projection) {
      const std::shared_ptr<std::atomic<bool>> tokens[] = {input.cancel};
      auto refresh = steps.refresh_projection(*store, graph::CancelChain{tokens});
      if (!refresh) return failure_of_code(refresh.error().code());
      if (!*refresh) {
        outcome.end = End::partial;
        outcome.more_work = true;
      }
    }
    if (input.progress) input.progress(2);
    outcome.progress = 2;
    return outcome;
  };
}

}  // namespace velk::desktop
