#pragma once

// Grouping operations shared by the resolver and the identity store, so both
// group identities the same way.

#include "identity-resolution/src/resolver/resolution_types.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace velk::identity {

// The account key of an identity (the digest the component index files it
// under): only stable identities and Google mail scoped mailbox identities
// have one.
std::optional<std::uint64_t> identity_group_key(const SnapshotIdentity& identity);

// Root of `position` in a union-find over 32-bit positions, with path halving
// (every node visited is pointed at its grandparent).
std::uint32_t find_root(std::vector<std::uint32_t>& parent, std::uint32_t position);

// Unites the sets of `a` and `b`; the larger root is made to point at the
// smaller, so every set's root is its lowest position. Returns false when
// they were already one set.
bool union_lower(std::vector<std::uint32_t>& parent, std::uint32_t a, std::uint32_t b);

}  // namespace velk::identity
