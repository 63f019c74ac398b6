#include "velk-graph/src/identity_store/identity_pass.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "identity-resolution/src/resolver/ladder_driver.h"
#include "velk-graph/src/identity_store/identity_snapshot.h"
#include "velk-graph/src/storage/connection_pool.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {

namespace {

std::string snapshot_code(const SnapshotFailure& failure) {
  switch (failure.kind) {
    case SnapshotFailure::Kind::store: return std::string(failure.error.code());
    case SnapshotFailure::Kind::value_out_of_range: return "value_out_of_range";
    case SnapshotFailure::Kind::stale_snapshot: return "stale_snapshot";
  }
  return "internal_error";
}

std::string apply_code(const PlanApplyFailure& failure) {
  switch (failure.kind) {
    case PlanApplyFailure::Kind::invalid_plan: return "invalid_plan";
    case PlanApplyFailure::Kind::value_out_of_range: return "value_out_of_range";
    case PlanApplyFailure::Kind::cancelled: return "cancelled";
    case PlanApplyFailure::Kind::partially_applied: return "partially_applied";
    case PlanApplyFailure::Kind::store: return std::string(failure.error.code());
  }
  return "internal_error";
}

}  // namespace

std::expected<IdentityPassReport, IdentityPassFailure> run_identity_pass(const Store& store,
                                                                         const IdentityPassOptions& options) {
  IdentityPassReport report;
  identity::ResolutionPlan plan;
  {
    auto connection = store.connection();
    if (!connection)
      return std::unexpected(
          IdentityPassFailure{IdentityPassFailure::Stage::snapshot, std::string(connection.error().code()), {}, 0});
    auto loaded = load_identity_snapshot(**connection);
    if (!loaded)
      return std::unexpected(
          IdentityPassFailure{IdentityPassFailure::Stage::snapshot, snapshot_code(loaded.error()), loaded.error().detail, 0});
    report.snapshot_revision = loaded->snapshot.revision;
    report.identities = loaded->snapshot.identities.size();
    auto resolved = identity::run_identity_resolution(loaded->snapshot, std::nullopt, std::max(1u, options.workers));
    if (!resolved)
      return std::unexpected(IdentityPassFailure{
          IdentityPassFailure::Stage::resolve, "resolve_error_" + std::to_string(static_cast<int>(resolved.error().code)),
          resolved.error().id ? std::to_string(*resolved.error().id) : std::string(), 0});
    plan = std::move(*resolved);
  }
  report.plan_components = plan.components.size();
  report.candidates_proposed = plan.candidates.size();
  auto applied = apply_resolution_plan(store, plan, options.apply);
  if (!applied)
    return std::unexpected(IdentityPassFailure{IdentityPassFailure::Stage::apply, apply_code(applied.error()),
                                               applied.error().detail, applied.error().components_committed});
  report.application = std::move(*applied);
  return report;
}

std::string identity_pass_report_json(const IdentityPassReport& report) {
  nlohmann::json held = nlohmann::json::array();
  for (const auto& component : report.application.held_back)
    held.push_back({{"anchor", component.anchor}, {"code", component.code}});
  const nlohmann::json out = {
      {"snapshot_revision", report.snapshot_revision},
      {"identities", report.identities},
      {"plan_components", report.plan_components},
      {"components_to_apply", report.application.components_total},
      {"components_applied", report.application.components_applied},
      {"held_back", held},
      {"graph_changed", report.application.graph_changed},
      {"candidates_proposed", report.candidates_proposed},
  };
  return out.dump();
}

}  // namespace velk::graph
