#include "velk-graph/src/settings/merge_run_start.h"

#include <utility>

namespace velk::graph {
namespace {

template <class T>
StoreResult<T> roll_back(Connection& connection, StoreError error) {
  // The first failure is the one to report; some failures have already
  // ended the transaction, and a failed rollback leaves the engine to end it
  // when the connection is closed.
  if (!connection.autocommit()) (void)connection.exec("ROLLBACK");
  return fail(std::move(error));
}

}  // namespace

StoreResult<StartedMergeRun> start_merge_run(Connection& connection, std::span<const std::int64_t> candidate_ids,
                                             ModelMergeRunKind kind) {
  if (auto begun = connection.exec("BEGIN IMMEDIATE"); !begun) return fail(begun.error());
  auto candidates = select_merge_candidates(connection, candidate_ids, /*apply_visibility=*/true);
  if (!candidates) return roll_back<StartedMergeRun>(connection, candidates.error());
  auto run = insert_merge_run(connection, kind);
  if (!run) return roll_back<StartedMergeRun>(connection, run.error());
  if (auto committed = connection.exec("COMMIT"); !committed) {
    return roll_back<StartedMergeRun>(connection, committed.error());
  }
  return StartedMergeRun{std::move(*candidates), std::move(*run)};
}

StoreResult<MergeRunRef> find_merge_run(const Store& store, std::string_view public_id) {
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  auto run = lookup_merge_run(**conn, public_id);
  if (!run) return fail(run.error());
  if (!*run) return fail(StoreErrorKind::not_found);
  return std::move(**run);
}

}  // namespace velk::graph
