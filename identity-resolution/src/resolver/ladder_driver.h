#pragma once

// The resolver's entry point: validates the snapshot, runs the rule ladder
// (owner decisions, identity-key rules, the address-book card and e-mail name
// rules) on a union-find of identity components, chooses the person every
// component keeps and hands over to the plan assembly.

#include "identity-resolution/src/resolver/ladder_state.h"
#include "identity-resolution/src/resolver/resolution_types.h"

#include <expected>
#include <optional>

namespace velk::identity {

// One pure computation from a snapshot to a plan: no store, no clock, no state
// between calls. With a cursor only candidates strictly after it are
// returned. `worker_count` (at least 1) bounds the threads of the name pass.
std::expected<ResolutionPlan, ResolveError> run_identity_resolution(const IdentitySnapshot& snapshot,
                                                                    const std::optional<CandidateCursor>& cursor,
                                                                    unsigned worker_count);

// The ladder stages after the snapshot checks, on a state made by
// `make_ladder_state` from a sorted, checked snapshot: cohort replay, sealing,
// owner decisions, identity-key rules, the card and e-mail name rules, the
// components in component order, the person choice and the settlement of
// conflicting claims. Afterwards no union happens any more and the
// per-identity arrays of the state are filled.
void run_rule_ladder(LadderState& state);

// The single stages, for tests of one stage.
void replay_owner_cohorts(LadderState& state);
void seal_conflicted_components(LadderState& state);
void apply_owner_decisions(LadderState& state);
void apply_identity_key_rules(LadderState& state);
void build_components(LadderState& state);

}  // namespace velk::identity
