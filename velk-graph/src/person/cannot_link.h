#pragma once
// Cannot-link pairs: two source identities that must never belong to one
// person. `cannot_link` holds the working pairs by identity id;
// `owner_cannot_link_binding` holds the durable record of the same decisions
// by each identity's external key, so they survive the deletion and
// re-import of identities.
//
// A pair is always (smaller identity id, larger identity id). Everything runs
// inside the caller's write transaction.
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "velk-graph/src/person/merge_payload.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

// The external key of one identity: (platform, account external id, identity
// external id), compared field by field bytewise.
struct IdentityBindingKey {
  std::string platform;
  std::string account_external_id;
  std::string identity_external_id;
  auto operator<=>(const IdentityBindingKey&) const = default;
};

// The identity's key. A missing identity is "database_error".
StoreResult<IdentityBindingKey> load_identity_binding_key(Connection& connection, std::int64_t identity_id);

// Some cannot-link pair joins an identity of one person to one of the other.
StoreResult<bool> persons_have_cannot_link(Connection& connection, std::int64_t person_a, std::int64_t person_b);

// Some cannot-link pair has both ends in the set.
StoreResult<bool> any_cannot_link_within(Connection& connection, std::span<const std::int64_t> identity_ids);

// Clears the model-undo denials between two persons before the owner merges
// them by hand; the removed pairs, ascending. A binding the owner also denied
// stays (as an owner denial) and is not returned.
StoreResult<std::set<IdentityPair>> lift_model_undo_denials(Connection& connection, std::int64_t person_a,
                                                            std::int64_t person_b);

// Makes an existing pair an owner denial, in the table and its binding.
StoreStatus record_owner_denial(Connection& connection, std::int64_t identity_a, std::int64_t identity_b);

// Writes or strengthens the pair's binding; an existing binding only gains
// flags. Two identities with equal external keys get none.
StoreStatus upsert_cannot_link_binding(Connection& connection, std::int64_t identity_a, std::int64_t identity_b,
                                       bool model_merge_undo);

// Both keys, the smaller first (ties keep the first argument's first). A
// missing identity is "database_error".
StoreResult<std::pair<IdentityBindingKey, IdentityBindingKey>> ordered_binding_keys(Connection& connection,
                                                                                    std::int64_t identity_a,
                                                                                    std::int64_t identity_b);

// Turns every binding whose two keys resolve to identities of different
// persons back into a pair; an owner denial is never weakened. The number of
// rows inserted or changed.
StoreResult<std::int64_t> restore_cannot_links_from_bindings(Connection& connection);

using IdentityGroups = std::vector<std::vector<std::int64_t>>;

// Pairs of identities in different groups that share an active non-generic
// identifier or the same platform and external id; ascending.
StoreResult<std::set<IdentityPair>> identity_crossing_pairs(Connection& connection, const IdentityGroups& groups);

inline constexpr std::size_t kMaxOwnerDenialPairs = 1024;

// The pairs an owner's partition must deny: first the pairs of group anchors
// (smallest ids), then the smallest crossing pairs up to 1,024 pairs in all;
// crossing pairs beyond the cap are logged and dropped.
StoreResult<std::vector<IdentityPair>> owner_denial_pairs(Connection& connection, const IdentityGroups& groups);

// The anchor-pairs-first selection of `owner_denial_pairs` over given
// crossing pairs, and the number of crossing pairs dropped.
struct OwnerDenialSelection {
  std::vector<IdentityPair> pairs;
  std::size_t dropped = 0;
};
OwnerDenialSelection select_owner_denial_pairs(const IdentityGroups& groups, std::set<IdentityPair> crossing);

// Inserts each pair and hardens the new ones into owner denials; the pairs
// that were new, in input order.
StoreResult<std::vector<IdentityPair>> insert_owner_denial_pairs(Connection& connection,
                                                                 std::span<const IdentityPair> pairs,
                                                                 std::int64_t created_at);

}  // namespace velk::graph
