#pragma once
// The identity pass: brings the persons of the graph in line with the
// resolver. Each cycle reads the identity snapshot, runs the resolver and
// writes the plan; cycles repeat until a plan has nothing left to write (or a
// bound is reached), then the graph is checked, pending candidates are
// rescored and the resolver version is recorded. At most one pass runs per
// store; while it runs, the identity change journal tells application what
// other writers touched.
#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "velk-graph/src/identity_store/plan_application.h"

namespace velk::graph {

class Store;

// At most this many first-list candidates are written in a cycle that also
// changes the graph; the rest follow in later cycles.
inline constexpr std::size_t kCandidatesPerCycle = 500;
// Estimated working memory of the resolver per source identity.
inline constexpr std::uint64_t kPassBytesPerIdentity = 2560;

struct IdentityPassReport {
  std::int64_t snapshot_revision = 0;     // of the last snapshot
  std::uint64_t identities = 0;           // in the last snapshot
  std::uint64_t plan_components = 0;      // of the last plan
  std::uint64_t candidates_proposed = 0;  // new candidates of the last plan, before the cap
  std::uint64_t cycles = 0;
  // Summed over the cycles.
  std::uint64_t components_applied = 0;
  std::uint64_t persons_merged = 0;
  std::uint64_t candidates_written = 0;
  std::uint64_t secondary_candidates_written = 0;
  std::uint64_t candidates_superseded = 0;
  bool graph_changed = false;
  // Where the time went, summed over the cycles.
  std::uint64_t snapshot_micros = 0;
  std::uint64_t resolve_micros = 0;
  std::uint64_t apply_micros = 0;
  std::uint64_t component_write_micros = 0;  // part of apply_micros
  std::uint64_t candidate_write_micros = 0;  // part of apply_micros
  std::uint64_t finish_micros = 0;
  // The last application (held back, deferred and skipped work).
  PlanApplication application;
};

struct IdentityPassFailure {
  // Where the pass stopped.
  enum class Stage : std::uint8_t { start, snapshot, resolve, apply, finish };
  Stage stage = Stage::snapshot;
  std::string code;    // the failure's code text
  std::string detail;  // ids only
  std::uint64_t components_committed = 0;
};

struct IdentityPassOptions {
  unsigned workers = 0;  // 0: the store's `resolver_workers` setting
  PlanApplyOptions apply;
};

std::expected<IdentityPassReport, IdentityPassFailure> run_identity_pass(const Store& store,
                                                                         const IdentityPassOptions& options);

// The report as one JSON object: the counts and the held-back anchors with
// their codes.
std::string identity_pass_report_json(const IdentityPassReport& report);

}  // namespace velk::graph
