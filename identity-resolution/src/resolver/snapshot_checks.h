#pragma once

// Puts a snapshot into the resolver's canonical order and refuses one that is
// inconsistent, before any rule reads it.

#include "identity-resolution/src/resolver/resolution_types.h"

#include <expected>
#include <optional>

namespace velk::identity {

// A copy with every id-keyed list stably sorted by id (owner facts by person,
// identity and field; cannot_link pairs by identity a then b; the pinned
// identities ascending), so the caller's order never changes the plan.
IdentitySnapshot sorted_snapshot(const IdentitySnapshot& snapshot);

// Checks a sorted snapshot; the first inconsistency found is returned.
std::expected<void, ResolveError> check_snapshot(const IdentitySnapshot& sorted);

// Refuses a cursor made for another snapshot or resolver version.
std::expected<void, ResolveError> check_cursor(const IdentitySnapshot& snapshot,
                                               const std::optional<CandidateCursor>& cursor);

}  // namespace velk::identity
