#include "velk-graph/src/identity_store/plan_application.h"

#include <chrono>
#include <functional>
#include <span>

#include "velk-graph/src/identity_store/component_apply.h"
#include "velk-graph/src/identity_store/identity_graph_checks.h"
#include "velk-graph/src/identity_store/plan_components.h"
#include "velk-graph/src/merge/person_merge_services.h"
#include "velk-graph/src/merge_candidate/candidate_writing.h"
#include "velk-graph/src/storage/clock.h"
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
constexpr std::uint64_t kCandidateSliceStart = 64;
constexpr std::uint64_t kCandidateSliceMax = 2000;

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
  if (committed == 0 || failure.error().failed_check) return failure;
  failure.error().components_committed = committed;
  const auto kind = failure.error().kind;
  if (kind == PlanApplyFailure::Kind::store || kind == PlanApplyFailure::Kind::cancelled ||
      kind == PlanApplyFailure::Kind::stale_snapshot)
    failure.error().kind = PlanApplyFailure::Kind::partially_applied;
  return failure;
}

std::unexpected<PlanApplyFailure> store_failure(StoreError error) {
  return std::unexpected(PlanApplyFailure{PlanApplyFailure::Kind::store, std::move(error), {}, 0});
}

std::unexpected<PlanApplyFailure> from_replay(const ReplayFailure& failure) {
  switch (failure.kind) {
    case ReplayFailure::Kind::stale_snapshot:
      return std::unexpected(PlanApplyFailure{PlanApplyFailure::Kind::stale_snapshot, {}, {}, 0});
    case ReplayFailure::Kind::value_out_of_range:
      return std::unexpected(PlanApplyFailure{PlanApplyFailure::Kind::value_out_of_range, {}, "revision", 0});
    case ReplayFailure::Kind::store: break;
  }
  return store_failure(failure.error);
}

bool cancelled(const PlanApplyOptions& options) {
  return options.cancel != nullptr && options.cancel->load(std::memory_order_acquire);
}

std::uint64_t micros_since(std::chrono::steady_clock::time_point started) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
}

// One write transaction of the application: the writer gate and lock, a
// pooled connection, BEGIN IMMEDIATE, `body`, COMMIT. Any failure rolls the
// transaction back.
std::expected<void, PlanApplyFailure> in_write_transaction(
    const Store& store, const PlanApplyOptions& options,
    const std::function<std::expected<void, PlanApplyFailure>(Connection&)>& body) {
  // A background writer: the owner's writers go first, and a cancel ends the wait.
  auto writer = acquire_background_gated_writer(store, [&] { return cancelled(options); }, kPlanWriterLabel);
  if (!writer) {
    if (writer.error().kind == StoreErrorKind::cancelled)
      return std::unexpected(PlanApplyFailure{PlanApplyFailure::Kind::cancelled, {}, {}, 0});
    return store_failure(writer.error());
  }
  auto connection = store.connection();
  if (!connection) return store_failure(connection.error());
  Connection& conn = **connection;
  if (auto begun = conn.exec("BEGIN IMMEDIATE"); !begun) return store_failure(begun.error());
  struct Guard {
    Connection& conn;
    bool open = true;
    ~Guard() {
      if (open) (void)conn.exec("ROLLBACK");
    }
  } guard{conn};
  if (auto done = body(conn); !done) return done;
  if (auto committed = conn.exec("COMMIT"); !committed) return store_failure(committed.error());
  guard.open = false;
  return {};
}

identity::CandidateSide held_ref(const ClusterTarget& target) {
  return {target.kind == ClusterTarget::Kind::person ? identity::CandidateSide::Kind::person
                                                     : identity::CandidateSide::Kind::new_component,
          target.id};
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
  const std::int64_t now = options.now > 0 ? options.now : unix_now_secs();
  IdentityJobLog& log = options.log != nullptr ? *options.log : standard_identity_job_log();
  PersonAssignments assignments;
  CandidateSkips skips;
  std::uint64_t committed = 0;
  std::int64_t expected_revision = options.expected_revision.value_or(-1);
  // Every transaction replays what other writers did since the last one and
  // moves the window past its own writes before it commits.
  const auto transaction = [&](const std::function<std::expected<void, PlanApplyFailure>(Connection&)>& work) {
    return in_write_transaction(store, options, [&](Connection& conn) -> std::expected<void, PlanApplyFailure> {
      if (options.expected_revision)
        if (auto replayed = replay_identity_journal(conn, expected_revision, options.journal, skips); !replayed)
          return from_replay(replayed.error());
      if (auto done = work(conn); !done) return done;
      if (options.expected_revision)
        if (auto closed = close_replay_window(conn, expected_revision, options.journal); !closed)
          return from_replay(closed.error());
      return {};
    });
  };

  // Components.
  auto phase_started = std::chrono::steady_clock::now();
  auto slice = WriteSlice::create(kSliceStart, 1, kSliceMax);
  std::size_t next = 0;
  while (next < components->size()) {
    if (cancelled(options))
      return after_commits(std::unexpected(PlanApplyFailure{PlanApplyFailure::Kind::cancelled, {}, {}, 0}), committed);
    const auto started = std::chrono::steady_clock::now();
    const std::size_t end = std::min(components->size(), next + static_cast<std::size_t>(slice->current));
    std::uint64_t applied_here = 0;
    std::vector<HeldBackComponent> held_here;
    std::vector<identity::CandidateSide> held_refs_here;
    std::vector<std::int64_t> deferred_here;
    auto batch = transaction([&](Connection& conn) -> std::expected<void, PlanApplyFailure> {
      held_here.clear();
      held_refs_here.clear();
      deferred_here.clear();
      applied_here = 0;
      for (std::size_t index = next; index < end; ++index) {
        const auto& component = (*components)[index];
        if (options.journal != nullptr && options.journal->dirty_anchors.contains(component.anchor)) {
          deferred_here.push_back(component.anchor);
          for (const auto& member : component.members) held_refs_here.push_back(held_ref(member.target));
          continue;
        }
        std::vector<std::int64_t> new_keys;
        for (const auto& member : component.members)
          if (member.target.kind == ClusterTarget::Kind::person_of_identity && !assignments.contains(member.target.id))
            new_keys.push_back(member.target.id);
        auto savepoint = Savepoint::begin(conn, "identity_component");
        if (!savepoint) return store_failure(savepoint.error());
        auto applied = apply_identity_component(conn, component, assignments);
        if (applied) {
          if (auto released = savepoint->release(); !released) return store_failure(released.error());
          if (auto bumped = bump_identity_revision(conn); !bumped) return store_failure(bumped.error());
          if (auto checked = check_applied_component(conn, component, assignments); !checked) {
            auto failed = from_component(checked.error());
            failed.error().failed_check = true;
            return failed;
          }
          ++applied_here;
          continue;
        }
        if (auto rolled = savepoint->rollback(); !rolled) return store_failure(rolled.error());
        for (const auto key : new_keys) assignments.erase(key);
        const auto code = held_back_code(applied.error());
        if (!code) return from_component(applied.error());
        held_here.push_back({component.anchor, std::string(*code)});
        log.record({"warn", "identity component held back", std::string(*code), component.anchor});
        for (const auto& member : component.members) held_refs_here.push_back(held_ref(member.target));
      }
      return {};
    });
    if (!batch) return after_commits(std::unexpected(batch.error()), committed);
    const std::uint64_t batch_size = end - next;
    committed += applied_here;
    result.components_applied += applied_here;
    result.graph_changed = result.graph_changed || applied_here > 0;
    result.held_back.insert(result.held_back.end(), held_here.begin(), held_here.end());
    result.deferred.insert(result.deferred.end(), deferred_here.begin(), deferred_here.end());
    skips.held.insert(held_refs_here.begin(), held_refs_here.end());
    next = end;
    adapt_write_slice(*slice, batch_size, micros_since(started), options.slice_target_micros);
    if (options.progress) options.progress(result.components_applied, result.components_total);
  }

  result.component_micros = micros_since(phase_started);
  phase_started = std::chrono::steady_clock::now();

  // Retirement and generic flags, in one transaction.
  if (cancelled(options))
    return after_commits(std::unexpected(PlanApplyFailure{PlanApplyFailure::Kind::cancelled, {}, {}, 0}), committed);
  RetirementCounts retired;
  auto retirement = transaction([&](Connection& conn) -> std::expected<void, PlanApplyFailure> {
    auto counts = supersede_retired_candidates(conn, plan, assignments, skips, now);
    if (!counts) return from_component(counts.error());
    retired = *counts;
    return {};
  });
  if (!retirement) return after_commits(std::unexpected(retirement.error()), committed);
  result.candidates_superseded = retired.superseded;
  result.generic_flags_updated = retired.identifiers_updated;
  result.graph_changed = result.graph_changed || retired.superseded > 0 || retired.identifiers_updated > 0;

  // Candidates, in batches of their own.
  const auto work = collect_candidate_work(plan);
  auto candidate_slice = WriteSlice::create(kCandidateSliceStart, 1, kCandidateSliceMax);
  for (std::size_t start = 0; start < work.size();) {
    if (cancelled(options))
      return after_commits(std::unexpected(PlanApplyFailure{PlanApplyFailure::Kind::cancelled, {}, {}, 0}), committed);
    const auto started = std::chrono::steady_clock::now();
    const std::size_t length = std::min(work.size() - start, static_cast<std::size_t>(candidate_slice->current));
    CandidateBatchCounts counts;
    auto batch = transaction([&](Connection& conn) -> std::expected<void, PlanApplyFailure> {
      auto written = write_candidate_batch(conn, std::span(work).subspan(start, length), assignments, skips, now);
      if (!written) return from_component(written.error());
      counts = *written;
      return {};
    });
    if (!batch) return after_commits(std::unexpected(batch.error()), committed);
    result.candidates_written += counts.written;
    result.secondary_candidates_written += counts.secondary_written;
    result.graph_changed = result.graph_changed || counts.written > 0 || counts.secondary_written > 0;
    start += length;
    adapt_write_slice(*candidate_slice, length, micros_since(started), options.slice_target_micros);
  }
  result.journal_skipped = skips.journal_skipped;
  result.candidate_micros = micros_since(phase_started);
  result.revision_after = expected_revision;

  // The whole graph must still hold together; a failure here is reported as
  // it is, committed batches or not.
  if (auto checked = check_identity_graph(store); !checked) {
    auto failed = store_failure(checked.error());
    failed.error().failed_check = true;
    return failed;
  }
  return result;
}

}  // namespace velk::graph
