#pragma once
// The index plan application asks which of its components a change made by
// another writer reaches: every key the resolver derives from the snapshot
// (identity, person, identifier, account, owner, card dedup key, phone
// national number) points at the anchors of the components whose identities
// are grouped with it.
#include <vector>

#include "identity-resolution/src/resolver/component_lookup.h"
#include "identity-resolution/src/resolver/resolution_types.h"
#include "velk-graph/src/identity_store/plan_components.h"

namespace velk::graph {

// Identities are grouped when they share a person, an account key, the owner
// flag, an owner join cohort, an identifier, a phone's national-number key or
// an address-book card's dedup key; each key of a group names the anchors of
// the components holding identities of the group.
identity::ComponentIndex build_component_index(const identity::IdentitySnapshot& snapshot,
                                               const std::vector<IdentityComponent>& components);

}  // namespace velk::graph
