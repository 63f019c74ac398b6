#pragma once
// The candidate side of plan application: retiring pending candidates the
// resolver no longer proposes, updating the generic flag of identifiers, and
// writing the proposed candidates for the owner's review. Both steps run
// inside the caller's write transaction and skip what touches a component
// that was held back or deferred, or an id changed since the snapshot, so
// nothing is proposed or retired on the strength of a stale view.
#include <cstdint>
#include <expected>
#include <set>
#include <span>
#include <vector>

#include "identity-resolution/src/resolver/resolution_types.h"
#include "velk-graph/src/identity_store/component_apply.h"

namespace velk::graph {

class Connection;

// What the candidate steps must leave alone.
struct CandidateSkips {
  // Targets of held back or deferred components; entries naming one are
  // skipped without counting.
  std::set<identity::CandidateSide> held;
  // Ids changed by other writers since the snapshot; entries touching one
  // are skipped and counted in `journal_skipped`.
  std::set<std::int64_t> dirty_persons;
  std::set<std::int64_t> dirty_identities;
  std::set<std::int64_t> dirty_identifiers;
  std::uint64_t journal_skipped = 0;
};

struct CandidateWork {
  const identity::MergeCandidate* candidate = nullptr;
  bool secondary = false;  // from the plan's changed candidates
};

// The plan's candidates in plan order, then its changed candidates.
std::vector<CandidateWork> collect_candidate_work(const identity::ResolutionPlan& plan);

struct CandidateBatchCounts {
  std::uint64_t written = 0;
  std::uint64_t secondary_written = 0;
};

// Upserts one slice of the work list as pending candidates of the current
// resolver. An unchanged pending row is counted but not rewritten; a
// rejected pair, or a pair a cannot-link binds, is skipped. Raises the review
// revision once when an existing row changed. `now` is Unix seconds.
std::expected<CandidateBatchCounts, ComponentFailure> write_candidate_batch(Connection& connection,
                                                                            std::span<const CandidateWork> work,
                                                                            const PersonAssignments& assignments,
                                                                            CandidateSkips& skips, std::int64_t now);

struct RetirementCounts {
  std::uint64_t superseded = 0;
  std::uint64_t identifiers_updated = 0;
};

// Supersedes the pending candidates of other resolver versions (dropping
// their assessments) and the plan's stale candidates, and writes the plan's
// generic-flag updates. Raises the identity revision when a flag changed and
// the review revision when a candidate was superseded.
std::expected<RetirementCounts, ComponentFailure> supersede_retired_candidates(Connection& connection,
                                                                               const identity::ResolutionPlan& plan,
                                                                               const PersonAssignments& assignments,
                                                                               CandidateSkips& skips,
                                                                               std::int64_t now);

}  // namespace velk::graph
