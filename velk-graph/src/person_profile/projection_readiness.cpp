#include "velk-graph/src/person_profile/projection_readiness.h"

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/migration/contact_projection_membership.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {
StoreResult<ProjectionFreshness> check_contact_projection_freshness(Connection& connection) {
  auto stmt = connection.cached(
      "SELECT state.revision = revision.revision, state.algorithm_version = ?1, "
      "state.row_count = (SELECT COALESCE(SUM(row_count), 0) FROM contact_projection_count), "
      "COALESCE(state.membership_revision = revision.membership_revision, 0), state.row_count "
      "FROM contact_projection_state state JOIN contact_projection_revision revision ON revision.id = state.id "
      "WHERE state.id = 'default'");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(kContactProjectionAlgorithmVersion); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row || stmt->column_is_null(0)) return ProjectionFreshness::unusable;
  if (stmt->column_int64(1) == 0) return ProjectionFreshness::unusable;
  const bool revisions_equal = stmt->column_int64(0) != 0;
  const bool counts_consistent = stmt->column_int64(2) != 0;
  const bool membership_equal = stmt->column_int64(3) != 0;
  const std::int64_t row_count = stmt->column_int64(4);
  if (revisions_equal && counts_consistent) return ProjectionFreshness::current;
  if (!counts_consistent) {
    return membership_equal && row_count > 0 ? ProjectionFreshness::stale : ProjectionFreshness::unusable;
  }
  return membership_equal ? ProjectionFreshness::stale : ProjectionFreshness::unusable;
}

StoreResult<bool> projection_source_layers_built(Connection& connection) {
  auto unbuilt = connection.query_bool(
      "SELECT EXISTS(SELECT 1 FROM derived_layer_state WHERE layer IN (?1, ?2) AND version = ?3)", "interaction_edge",
      "person_group_aggregate", 0);
  if (!unbuilt) return fail(unbuilt.error());
  return !*unbuilt;
}

StoreResult<bool> probe_contact_projection(Connection& connection) {
  auto freshness = check_contact_projection_freshness(connection);
  if (!freshness) return fail(freshness.error());
  if (*freshness != ProjectionFreshness::current) return true;
  auto built = projection_source_layers_built(connection);
  if (!built) return fail(built.error());
  return !*built;
}

StoreResult<bool> contact_projection_fresh(Connection& connection) {
  auto needs_work = probe_contact_projection(connection);
  if (!needs_work) return fail(needs_work.error());
  return !*needs_work;
}

bool CancelChain::fired() const {
  for (const auto& token : tokens) {
    if (token && token->load()) return true;
  }
  return false;
}

void pause_with_cancel(const CancelChain& cancel, std::chrono::microseconds length, const ProjectionWaitPorts& ports) {
  const auto deadline = ports.now() + length;
  while (!cancel.fired()) {
    const auto now = ports.now();
    if (now >= deadline) return;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
    ports.sleep(std::min(left, kMaxPauseSlice));
  }
}

StoreResult<bool> await_contact_projection(const Store& store, const CancelChain& cancel, int& attempts,
                                           const ProjectionWaitPorts& ports, std::chrono::microseconds pause) {
  if (attempts <= 0) return false;
  while (true) {
    --attempts;
    if (cancel.fired()) return fail(StoreErrorKind::cancelled);
    if (store.cancel_requested()) return false;
    {
      auto connection = store.connection();
      if (!connection) return fail(connection.error());
      auto built = projection_source_layers_built(**connection);
      if (!built) return fail(built.error());
      if (!*built) return false;
    }
    if (ports.rebuild) {
      if (auto s = ports.rebuild(store, cancel); !s) return fail(s.error());
    }
    if (cancel.fired()) return fail(StoreErrorKind::cancelled);
    {
      auto connection = store.connection();
      if (!connection) return fail(connection.error());
      auto needs_work = probe_contact_projection(**connection);
      if (!needs_work) return fail(needs_work.error());
      if (!*needs_work) return true;
    }
    if (attempts <= 0) return false;
    pause_with_cancel(cancel, pause, ports);
  }
}

}  // namespace velk::graph
