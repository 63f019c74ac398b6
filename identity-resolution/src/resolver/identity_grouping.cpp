#include "identity-resolution/src/resolver/identity_grouping.h"

#include "identity-resolution/src/resolver/component_lookup.h"

#include <cassert>

namespace velk::identity {

std::optional<std::uint64_t> identity_group_key(const SnapshotIdentity& identity) {
  return account_key_digest(identity.platform, identity.external_id, identity.strength);
}

std::uint32_t find_root(std::vector<std::uint32_t>& parent, std::uint32_t position) {
  assert(position < parent.size());
  while (parent[position] != position) {
    parent[position] = parent[parent[position]];
    position = parent[position];
  }
  return position;
}

bool union_lower(std::vector<std::uint32_t>& parent, std::uint32_t a, std::uint32_t b) {
  const std::uint32_t root_a = find_root(parent, a);
  const std::uint32_t root_b = find_root(parent, b);
  if (root_a == root_b) return false;
  if (root_a < root_b) {
    parent[root_b] = root_a;
  } else {
    parent[root_a] = root_b;
  }
  return true;
}

}  // namespace velk::identity
