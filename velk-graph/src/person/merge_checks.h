#pragma once
// The checks that decide whether two persons may be joined, and the steps
// that follow every move of identities between persons (merge, split, undo)
// so that everything keyed by person stays consistent. Everything runs inside
// the caller's write transaction.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

struct MergePerson {
  std::int64_t id = 0;
  std::string public_id;
  std::string kind;  // "owner" or "contact"
  std::int64_t stable_identity_count = 0;
  bool operator==(const MergePerson&) const = default;
};

enum class LabelingInvalidationReason : std::uint8_t { merged = 0, split = 1, hidden = 2, frame_changed = 3 };
std::string_view labeling_invalidation_reason_text(LabelingInvalidationReason reason);

// An active person with its number of stable identities; "person_not_found"
// for a missing or merged person.
StoreResult<MergePerson> load_merge_person(Connection& connection, std::int64_t person_id);

// The two persons hold two different stable accounts on one platform (owner
// hiding cards and bare manual cards do not count; Apple identities not when
// `apple_exempt`), which makes them different people.
StoreResult<bool> has_conflicting_stable_identities(Connection& connection, std::int64_t first, std::int64_t second,
                                                    bool apple_exempt);

// Both anchors given, distinct, positive, and still on their persons, both
// active; else "merge_conflict".
StoreResult<std::pair<std::int64_t, std::int64_t>> validate_merge_anchors(Connection& connection, std::int64_t first,
                                                                          std::int64_t second,
                                                                          std::optional<std::int64_t> anchor_a,
                                                                          std::optional<std::int64_t> anchor_b);

StoreResult<std::set<std::int64_t>> person_identity_ids(Connection& connection, std::int64_t person_id);

// The person's identities with an open link that the owner manages: owner
// identities, manual-account identities, and those whose open link the owner
// made outside a cohort.
StoreResult<std::set<std::int64_t>> owner_managed_identity_ids(Connection& connection, std::int64_t person_id);

// Invalidates every labeling session that still holds a selection of one of
// the persons' cards (at most 256 sessions per card).
StoreStatus invalidate_card_labeling(Connection& connection, std::span<const std::int64_t> person_ids,
                                     LabelingInvalidationReason reason, std::int64_t time);

// Invalidates every still valid selection of the session, never before the
// slot's selection time (a negative time counts as 0).
StoreStatus invalidate_labeling_session(Connection& connection, std::string_view session_id, std::int64_t time,
                                        LabelingInvalidationReason reason);

StoreStatus record_owner_join_receipt(Connection& connection, std::int64_t event_id);

// Points the owner's profile feedback affecting the persons at the person it
// is about now.
StoreStatus retarget_profile_feedback(Connection& connection, std::span<const std::int64_t> person_ids);

// The owner's choices and queued model work of the person are dropped, the
// person is marked, and its legacy facts, owner annotations and card bindings
// are renewed.
StoreStatus reset_person_after_identity_move(Connection& connection, std::int64_t person_id);

// Anchors the person's first card and binds it to every identity the owner
// linked by hand (outside cohorts and retained splits).
StoreStatus refresh_person_card_bindings(Connection& connection, std::int64_t person_id);

// The open link of each identity that has one: identity id -> link id.
StoreResult<std::map<std::int64_t, std::int64_t>> open_link_ids(Connection& connection,
                                                                const std::vector<std::int64_t>& identity_ids);

}  // namespace velk::graph
