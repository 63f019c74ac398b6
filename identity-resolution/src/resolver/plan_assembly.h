#pragma once

// After the ladder has settled the components and their persons: clusters of
// components sharing an earlier person, the links per component, the apply
// items with their markers, the candidate rules and the candidate report.

#include "identity-resolution/src/resolver/ladder_state.h"
#include "identity-resolution/src/resolver/resolution_types.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace velk::identity {

// Per component (index into `state.component_list`): the cluster value, the
// smallest first-member identity id among the components that share an
// earlier person with it, directly or through others.
std::vector<std::int64_t> component_clusters(const LadderState& state);

// The links each component must write: cohort-replay records and applied
// unions whose two identities ended in it (others are dropped).
std::vector<std::vector<PlannedLink>> component_links(const LadderState& state);

// The plan from the ladder's final state. Only the candidate lists depend on
// the cursor; everything else (counts and counters included) is the same
// with or without one.
ResolutionPlan assemble_plan(LadderState& state, const std::optional<CandidateCursor>& cursor,
                             unsigned worker_count);

}  // namespace velk::identity
