#include "velk-graph/src/identity_store/plan_application.h"

#include <chrono>

#include "velk-graph/src/identity_store/component_apply.h"
#include "velk-graph/src/identity_store/plan_components.h"
#include "velk-graph/src/merge/person_merge_services.h"
#include "velk-graph/src/storage/connection_pool.h"
#include "velk-graph/src/storage/savepoint.h"
#include "velk-graph/src/storage/store.h"
#include "velk-graph/src/storage/store_writer.h"
#include "velk-graph/src/storage/write_slice.h"

namespace velk::graph {

namespace {

constexpr const char* kPlanWriterLabel = "identity_plan_application";
constexpr std::uint64_t kSliceStart = 16;
constexpr std::uint64_t kSliceMax = 4096;

std::unexpected<PlanApplyFailure> from_component(const ComponentFailure& failure) {
  switch (failure.kind) {
    case ComponentFailure::Kind::invalid_plan:
      return std::unexpected(PlanApplyFailure{PlanApplyFailure::Kind::invalid_plan, {}, failure.detail, 0});
    case ComponentFailure::Kind::value_out_of_range:
      return std::unexpected(PlanApplyFailure{PlanApplyFailure::Kind::value_out_of_range, {}, failure.detail, 0});
    case ComponentFailure::Kind::store: break;
  }
  return std::unexpected(PlanApplyFailure{PlanApplyFailure::Kind::store, failure.error, failure.detail, 0});
}

// Once a batch was committed the caller must learn that part of the plan is
// in the graph; a failure then reports how much.
std::unexpected<PlanApplyFailure> after_commits(std::unexpected<PlanApplyFailure> failure, std::uint64_t committed) {
  if (committed == 0) return failure;
  failure.error().components_committed = committed;
  if (failure.error().kind == PlanApplyFailure::Kind::store || failure.error().kind == PlanApplyFailure::Kind::cancelled)
    failure.error().kind = PlanApplyFailure::Kind::partially_applied;
  return failure;
}

std::unexpected<PlanApplyFailure> store_failure(StoreError error) {
  return std::unexpected(PlanApplyFailure{PlanApplyFailure::Kind::store, std::move(error), {}, 0});
}

}  // namespace

std::expected<PlanApplication, PlanApplyFailure> apply_resolution_plan(const Store& store,
                                                                       const identity::ResolutionPlan& plan,
                                                                       const PlanApplyOptions& options) {
  auto components = form_identity_components(plan);
  if (!components)
    return std::unexpected(PlanApplyFailure{PlanApplyFailure::Kind::invalid_plan, {}, components.error().detail, 0});

  PlanApplication result;
  result.components_total = components->size();
  auto slice = WriteSlice::create(kSliceStart, 1, kSliceMax);
  PersonAssignments assignments;
  std::uint64_t done = 0;
  std::uint64_t committed = 0;
  std::size_t next = 0;
  while (next < components->size()) {
    if (options.cancel != nullptr && options.cancel->load(std::memory_order_acquire))
      return after_commits(std::unexpected(PlanApplyFailure{PlanApplyFailure::Kind::cancelled, {}, {}, 0}), committed);
    auto writer = acquire_gated_writer(store, false, kPlanWriterLabel);
    if (!writer) return after_commits(store_failure(writer.error()), committed);
    const auto started = std::chrono::steady_clock::now();
    auto connection = store.connection();
    if (!connection) return after_commits(store_failure(connection.error()), committed);
    Connection& conn = **connection;
    if (auto begun = conn.exec("BEGIN IMMEDIATE"); !begun) return after_commits(store_failure(begun.error()), committed);
    // Rolls the batch back on every early return.
    struct BatchGuard {
      Connection& conn;
      bool open = true;
      ~BatchGuard() {
        if (open) (void)conn.exec("ROLLBACK");
      }
    } batch{conn};

    const std::size_t end = std::min(components->size(), next + static_cast<std::size_t>(slice->current));
    std::uint64_t applied_here = 0;
    std::vector<HeldBackComponent> held_here;
    for (std::size_t index = next; index < end; ++index) {
      const auto& component = (*components)[index];
      std::vector<std::int64_t> new_keys;
      for (const auto& member : component.members)
        if (member.target.kind == ClusterTarget::Kind::person_of_identity && !assignments.contains(member.target.id))
          new_keys.push_back(member.target.id);
      auto savepoint = Savepoint::begin(conn, "identity_component");
      if (!savepoint) return after_commits(store_failure(savepoint.error()), committed);
      auto applied = apply_identity_component(conn, component, assignments);
      if (applied) {
        if (auto released = savepoint->release(); !released)
          return after_commits(store_failure(released.error()), committed);
        if (auto bumped = bump_identity_revision(conn); !bumped)
          return after_commits(store_failure(bumped.error()), committed);
        ++applied_here;
        continue;
      }
      if (auto rolled = savepoint->rollback(); !rolled) return after_commits(store_failure(rolled.error()), committed);
      for (const auto key : new_keys) assignments.erase(key);
      const auto code = held_back_code(applied.error());
      if (!code) return after_commits(from_component(applied.error()), committed);
      held_here.push_back({component.anchor, std::string(*code)});
    }
    if (auto done_commit = conn.exec("COMMIT"); !done_commit)
      return after_commits(store_failure(done_commit.error()), committed);
    batch.open = false;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
    const std::uint64_t batch_size = end - next;
    committed += applied_here;
    result.components_applied += applied_here;
    result.graph_changed = result.graph_changed || applied_here > 0;
    result.held_back.insert(result.held_back.end(), held_here.begin(), held_here.end());
    done += applied_here;
    next = end;
    adapt_write_slice(*slice, batch_size, static_cast<std::uint64_t>(elapsed), options.slice_target_micros);
    if (options.progress) options.progress(done, result.components_total);
  }
  return result;
}

}  // namespace velk::graph
