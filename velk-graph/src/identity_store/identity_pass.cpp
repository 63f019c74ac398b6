#include "velk-graph/src/identity_store/identity_pass.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "identity-resolution/src/resolver/ladder_driver.h"
#include "velk-graph/src/identity_journal/identity_journal.h"
#include "velk-graph/src/identity_store/component_index.h"
#include "velk-graph/src/identity_store/identity_graph_checks.h"
#include "velk-graph/src/identity_store/identity_snapshot.h"
#include "velk-graph/src/identity_store/plan_components.h"
#include "velk-graph/src/merge/person_merge_services.h"
#include "velk-graph/src/merge_candidate/rescoring.h"
#include "velk-graph/src/person/cannot_link.h"
#include "velk-graph/src/person/identity_policy.h"
#include "velk-graph/src/storage/connection_pool.h"
#include "velk-graph/src/storage/store.h"
#include "velk-graph/src/storage/write_helper.h"

namespace velk::graph {

namespace {

using Stage = IdentityPassFailure::Stage;
using Failed = std::unexpected<IdentityPassFailure>;

// Bounds of one pass.
constexpr unsigned kMaxCycles = 64;
constexpr unsigned kMaxStaleInARow = 8;
constexpr unsigned kMaxUnsettledInARow = 3;
constexpr unsigned kMaxIdleRetries = 2;

Failed failure(Stage stage, std::string code, std::string detail = {}, std::uint64_t committed = 0) {
  return std::unexpected(IdentityPassFailure{stage, std::move(code), std::move(detail), committed});
}
Failed failure(Stage stage, const StoreError& error) { return failure(stage, std::string(error.code())); }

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
    case PlanApplyFailure::Kind::stale_snapshot: return "stale_snapshot";
    case PlanApplyFailure::Kind::store: return std::string(failure.error.code());
  }
  return "internal_error";
}

void add(std::uint64_t& counter, std::uint64_t amount) {
  counter = amount > std::numeric_limits<std::uint64_t>::max() - counter ? std::numeric_limits<std::uint64_t>::max()
                                                                          : counter + amount;
}

// Clears the running flag on every way out.
struct RunningFlag {
  std::atomic<bool>& flag;
  ~RunningFlag() { flag.store(false, std::memory_order_release); }
};

// Disarms the journal watch on every way out.
struct ArmedJournal {
  const Store& store;
  std::int64_t token;
  ~ArmedJournal() { disarm_identity_journal(store, token); }
};

// Turns the owner's cannot-link bindings into cannot-link rows, so the
// resolver sees every pair the owner keeps apart.
StoreStatus sync_owner_cannot_link_bindings(const Store& store) {
  return store_write(store, WriteOptions{}, [](Connection& connection) -> StoreStatus {
    auto changed = restore_cannot_links_from_bindings(connection);
    if (!changed) return fail(changed.error());
    if (*changed != 0) return bump_identity_revision(connection);
    return {};
  });
}

std::expected<void, IdentityPassFailure> check_memory(const Store& store, IdentityJobLog* log_port) {
  auto& settings = store.shared_state().identity_pass;
  const std::uint64_t budget = settings.memory_budget_bytes.load(std::memory_order_acquire);
  if (budget == 0) {
    settings.deferred_for_memory.store(false, std::memory_order_release);
    return {};
  }
  auto connection = store.connection();
  if (!connection) return failure(Stage::start, connection.error());
  auto count = (*connection)->query_int64("SELECT COUNT(*) FROM source_identity");
  if (!count) return failure(Stage::start, count.error());
  const std::uint64_t n = *count < 0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(*count);
  const std::uint64_t need = n > std::numeric_limits<std::uint64_t>::max() / kPassBytesPerIdentity
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : n * kPassBytesPerIdentity;
  const bool deferred = need > budget;
  settings.deferred_for_memory.store(deferred, std::memory_order_release);
  if (deferred) {
    IdentityJobLog& log = log_port != nullptr ? *log_port : standard_identity_job_log();
    log.record({"info", "identity pass deferred", "identity_pass_deferred_for_memory", {}});
    return failure(Stage::start, "budget_exceeded", "identity_pass_deferred_for_memory");
  }
  return {};
}

using Clock = std::chrono::steady_clock;

// Adds the time since `started` to `micros` when dropped.
struct Stopwatch {
  std::uint64_t& micros;
  Clock::time_point started = Clock::now();
  ~Stopwatch() {
    micros += static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count());
  }
};

struct PreparedCycle {
  std::uint64_t snapshot_micros = 0;
  std::uint64_t resolve_micros = 0;
  identity::IdentitySnapshot snapshot;
  std::optional<IdentityJournalMark> mark;
  identity::ResolutionPlan plan;
  std::vector<IdentityComponent> components;
};

enum class PrepareOutcome : std::uint8_t { ready, stale };

// Reads the snapshot (at the pin when one is set), runs the resolver and caps
// the candidates of a cycle that also changes the graph.
std::expected<PrepareOutcome, IdentityPassFailure> prepare_identity_cycle(
    const Store& store, const std::optional<SnapshotPin>& pin, const std::optional<identity::CandidateCursor>& cursor,
    unsigned workers, PreparedCycle& cycle) {
  {
    const Stopwatch watch{cycle.snapshot_micros};
    auto connection = store.connection();
    if (!connection) return failure(Stage::snapshot, connection.error());
    auto loaded = load_identity_snapshot(**connection, pin);
    if (!loaded) {
      if (loaded.error().kind == SnapshotFailure::Kind::stale_snapshot) return PrepareOutcome::stale;
      return failure(Stage::snapshot, snapshot_code(loaded.error()), loaded.error().detail);
    }
    cycle.snapshot = std::move(loaded->snapshot);
    cycle.mark = loaded->journal_mark;
  }
  const Stopwatch watch{cycle.resolve_micros};
  auto resolved = identity::run_identity_resolution(cycle.snapshot, cursor, std::max(1u, workers));
  if (!resolved) {
    // The resolver asks for a fresh snapshot.
    if (resolved.error().code == identity::ResolveErrorCode::cursor_mismatch) return PrepareOutcome::stale;
    return failure(Stage::resolve, "resolve_error_" + std::to_string(static_cast<int>(resolved.error().code)),
                   resolved.error().id ? std::to_string(*resolved.error().id) : std::string());
  }
  cycle.plan = std::move(*resolved);
  auto& plan = cycle.plan;
  if ((!plan.apply_items.empty() || !plan.frequency_generic_updates.empty()) &&
      plan.candidates.size() > kCandidatesPerCycle) {
    plan.candidates.resize(kCandidatesPerCycle);
    plan.next_cursor = identity::cursor_after(cycle.snapshot, plan.candidates.back());
  }
  auto components = form_identity_components(plan);
  if (!components) return failure(Stage::resolve, "invalid_plan", components.error().detail);
  cycle.components = std::move(*components);
  return PrepareOutcome::ready;
}

bool nothing_to_write(const identity::ResolutionPlan& plan) {
  return plan.apply_items.empty() && plan.candidates.empty() && plan.changed_candidates.empty() &&
         plan.stale_candidates.empty() && plan.frequency_generic_updates.empty() && !plan.next_cursor;
}

// True when `next` lies strictly after `previous` in candidate order.
bool cursor_advances(const identity::CandidateCursor& previous, const identity::CandidateCursor& next) {
  identity::MergeCandidate probe;
  probe.review_rank = next.review_rank;
  probe.key.side_a = next.person_a;
  probe.key.side_b = next.person_b;
  probe.key.rule_id = next.rule_id;
  return identity::candidate_after_cursor(probe, previous);
}

// Persons merged away by the applied components: for every taken cluster that
// gathers several earlier persons, all but one.
std::uint64_t count_merged_persons(const PreparedCycle& cycle, const PlanApplication& application) {
  std::set<std::int64_t> skipped(application.deferred.begin(), application.deferred.end());
  for (const auto& held : application.held_back) skipped.insert(held.anchor);
  std::uint64_t merged = 0;
  for (const auto& component : cycle.components) {
    if (skipped.contains(component.anchor)) continue;
    for (const auto& member : component.members)
      if (member.item != nullptr && member.item->spans_several_earlier_persons &&
          !cycle.plan.components[member.plan_component].earlier_person_ids.empty())
        add(merged, cycle.plan.components[member.plan_component].earlier_person_ids.size() - 1);
  }
  return merged;
}

std::optional<JournalPosition> journal_position(const std::optional<IdentityJournalMark>& mark) {
  if (!mark) return std::nullopt;
  return JournalPosition{mark->token, mark->position};
}

enum class FinishOutcome : std::uint8_t { done, retry };

// Graph check (only when nothing was written), rescoring, then recording the
// resolver version and the policy's link retirement where the last
// application allows it.
std::expected<FinishOutcome, IdentityPassFailure> finish_pass(const Store& store, const PlanApplyOptions& apply,
                                                              bool check_graph, std::int64_t revision,
                                                              std::optional<JournalPosition> journal,
                                                              std::optional<std::pair<bool, bool>> finishing) {
  if (check_graph)
    if (auto checked = check_identity_graph(store); !checked) return failure(Stage::finish, checked.error());
  auto rescored = rescore_merge_candidates(
      store, [&] { return apply.cancel != nullptr && apply.cancel->load(std::memory_order_acquire); });
  if (!rescored) return failure(Stage::finish, rescored.error());
  if (!finishing) return FinishOutcome::done;
  auto finished = reconcile_identity_policy(store, revision, journal, finishing->first, finishing->second);
  if (!finished) {
    if (finished.error().kind == StoreErrorKind::stale_cursor) return FinishOutcome::retry;
    return failure(Stage::finish, finished.error());
  }
  return FinishOutcome::done;
}

}  // namespace

std::expected<IdentityPassReport, IdentityPassFailure> run_identity_pass(const Store& store,
                                                                         const IdentityPassOptions& options) {
  auto& shared = store.shared_state();
  bool idle = false;
  if (!shared.identity_pass_running.compare_exchange_strong(idle, true, std::memory_order_acq_rel))
    return failure(Stage::start, "busy");
  const RunningFlag running{shared.identity_pass_running};
  auto& settings = shared.identity_pass;

  if (auto synced = sync_owner_cannot_link_bindings(store); !synced) return failure(Stage::start, synced.error());
  if (auto memory = check_memory(store, options.apply.log); !memory) return std::unexpected(memory.error());
  auto token = arm_identity_journal(store);
  if (!token) return failure(Stage::start, token.error());
  const ArmedJournal armed{store, *token};

  const unsigned workers = options.workers != 0
                               ? options.workers
                               : static_cast<unsigned>(std::clamp<std::uint64_t>(
                                     settings.resolver_workers.load(std::memory_order_acquire), 1, 256));
  const auto cancelled = [&] {
    return options.apply.cancel != nullptr && options.apply.cancel->load(std::memory_order_acquire);
  };
  auto outcome = [&]() -> std::expected<IdentityPassReport, IdentityPassFailure> {
    IdentityPassReport report;
    unsigned stale = 0, unsettled = 0, idle_retries = 0;
    std::optional<SnapshotPin> pin;
    std::optional<identity::CandidateCursor> cursor;
    const auto restart = [&] {
      pin.reset();
      cursor.reset();
    };
    const auto count_stale = [&]() -> bool {
      restart();
      return ++stale <= kMaxStaleInARow;
    };
    while (true) {
      if (cancelled()) return failure(Stage::snapshot, "cancelled");
      PreparedCycle cycle;
      auto prepared = prepare_identity_cycle(store, pin, cursor, workers, cycle);
      report.snapshot_micros += cycle.snapshot_micros;
      report.resolve_micros += cycle.resolve_micros;
      if (!prepared) return std::unexpected(prepared.error());
      if (*prepared == PrepareOutcome::stale) {
        if (!count_stale()) return failure(Stage::snapshot, "busy", "stale snapshots");
        continue;
      }
      if (cancelled()) return failure(Stage::resolve, "cancelled");
      if (++report.cycles > kMaxCycles) return failure(Stage::apply, "busy", "cycles");
      const auto& plan = cycle.plan;
      report.snapshot_revision = cycle.snapshot.revision;
      report.identities = cycle.snapshot.identities.size();
      report.plan_components = plan.components.size();
      report.candidates_proposed = plan.candidate_counts.new_candidates;

      if (nothing_to_write(plan)) {
        report.application = PlanApplication{};
        auto finished = [&] {
          const Stopwatch watch{report.finish_micros};
          return finish_pass(store, options.apply, true, cycle.snapshot.revision, journal_position(cycle.mark),
                             std::pair{true, true});
        }();
        if (!finished) return std::unexpected(finished.error());
        if (*finished == FinishOutcome::retry) {
          if (!count_stale()) return failure(Stage::finish, "busy", "stale snapshots");
          continue;
        }
        return report;
      }

      std::optional<JournalReplayState> journal;
      if (cycle.mark) {
        journal.emplace();
        journal->index = std::make_shared<const identity::ComponentIndex>(
            build_component_index(cycle.snapshot, cycle.components));
        journal->token = cycle.mark->token;
        journal->cursor = cycle.mark->position;
      }
      PlanApplyOptions apply = options.apply;
      apply.expected_revision = cycle.snapshot.revision;
      apply.journal = journal ? &*journal : nullptr;
      std::uint64_t applied_so_far = 0;
      if (options.apply.progress) {
        apply.progress = [&](std::uint64_t done, std::uint64_t total) {
          applied_so_far = done;
          options.apply.progress(report.components_applied + done, total);
        };
      }
      auto applied = [&] {
        const Stopwatch watch{report.apply_micros};
        return apply_resolution_plan(store, plan, apply);
      }();
      if (!applied) {
        const auto& error = applied.error();
        if (error.kind == PlanApplyFailure::Kind::stale_snapshot ||
            error.kind == PlanApplyFailure::Kind::partially_applied) {
          add(report.components_applied, std::max(error.components_committed, applied_so_far));
          const bool moved = error.components_committed > 0;
          report.graph_changed = report.graph_changed || moved;
          if (cancelled()) return failure(Stage::apply, "cancelled", {}, error.components_committed);
          if (moved) {
            stale = 0;
            if (error.kind == PlanApplyFailure::Kind::partially_applied && ++unsettled > kMaxUnsettledInARow)
              return failure(Stage::apply, "internal_error", "unsettled partial applications");
            restart();
          } else if (!count_stale()) {
            return failure(Stage::apply, "busy", "stale snapshots");
          }
          continue;
        }
        return failure(Stage::apply, apply_code(error), error.detail, error.components_committed);
      }
      const PlanApplication& done = *applied;
      add(report.components_applied, done.components_applied);
      add(report.persons_merged, count_merged_persons(cycle, done));
      add(report.candidates_written, done.candidates_written);
      add(report.secondary_candidates_written, done.secondary_candidates_written);
      add(report.candidates_superseded, done.candidates_superseded);
      add(report.component_write_micros, done.component_micros);
      add(report.candidate_write_micros, done.candidate_micros);
      report.graph_changed = report.graph_changed || done.graph_changed;
      report.application = done;

      if (done.components_applied > 0 || !plan.frequency_generic_updates.empty()) {
        stale = unsettled = 0;
        restart();
        continue;
      }
      if ((!done.deferred.empty() || done.journal_skipped > 0) && idle_retries < kMaxIdleRetries) {
        ++idle_retries;
        stale = unsettled = 0;
        restart();
        continue;
      }
      if (plan.next_cursor) {
        if (cursor && !cursor_advances(*cursor, *plan.next_cursor))
          return failure(Stage::apply, "internal_error", "the candidate cursor did not advance");
        cursor = plan.next_cursor;
        pin = SnapshotPin{cycle.snapshot.now, cycle.snapshot.revision};
        stale = unsettled = 0;
        continue;
      }
      // What the last application leaves decides whether the resolver
      // version may be recorded and the policy's links retired.
      const bool held = !done.held_back.empty();
      const bool deferred = !done.deferred.empty();
      const bool skipped = done.journal_skipped > 0;
      std::optional<std::pair<bool, bool>> finishing;
      if (held && !deferred && !skipped) finishing = std::pair{true, false};
      if (!held && !deferred) finishing = std::pair{!skipped, true};
      std::optional<JournalPosition> position;
      if (journal) position = JournalPosition{journal->token, journal->cursor};
      auto finished = [&] {
        const Stopwatch watch{report.finish_micros};
        return finish_pass(store, options.apply, false, done.revision_after, position, finishing);
      }();
      if (!finished) return std::unexpected(finished.error());
      if (*finished == FinishOutcome::retry) {
        stale = 1;
        restart();
        continue;
      }
      return report;
    }
  }();
  settings.rerun_needed.store(
      outcome && (!outcome->application.deferred.empty() || outcome->application.journal_skipped > 0),
      std::memory_order_release);
  return outcome;
}

std::string identity_pass_report_json(const IdentityPassReport& report) {
  nlohmann::json held = nlohmann::json::array();
  for (const auto& component : report.application.held_back)
    held.push_back({{"anchor", component.anchor}, {"code", component.code}});
  const nlohmann::json out = {
      {"snapshot_revision", report.snapshot_revision},
      {"identities", report.identities},
      {"plan_components", report.plan_components},
      {"cycles", report.cycles},
      {"components_to_apply", report.application.components_total},
      {"components_applied", report.components_applied},
      {"persons_merged", report.persons_merged},
      {"held_back", held},
      {"deferred", report.application.deferred},
      {"journal_skipped", report.application.journal_skipped},
      {"graph_changed", report.graph_changed},
      {"candidates_proposed", report.candidates_proposed},
      {"candidates_written", report.candidates_written},
      {"secondary_candidates_written", report.secondary_candidates_written},
      {"candidates_superseded", report.candidates_superseded},
      {"micros",
       {{"snapshot", report.snapshot_micros},
        {"resolve", report.resolve_micros},
        {"apply", report.apply_micros},
        {"finish", report.finish_micros}}},
  };
  return out.dump();
}

}  // namespace velk::graph
