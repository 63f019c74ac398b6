#pragma once
// Splitting one active person: its identities are partitioned into groups,
// the first group stays on the person, every further group goes to a person
// an earlier merge absorbed into it (revived) or to a new contact. The split
// is journalled with a payload that lets undo reverse exactly what it did.
//
// Runs inside the caller's write transaction and never commits; a refusal
// after a write relies on the caller's rollback (or a `Savepoint`).
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/person/cannot_link.h"
#include "velk-graph/src/person/person_records.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

// Who splits and what the split must respect. The codes are a contract.
enum class SplitKind : std::uint8_t {
  owner_split = 0,            // the owner's manual split
  owner_split_confirmed = 1,  // ... that also denies the groups to each other
  owner_detach = 2,           // an attach flow taking identities off a person
  owner_detach_guarded = 3,   // ... that may not cross an active cohort
  system_resplit = 4,         // the resolver undoing its own joins
};

inline constexpr std::size_t kMaxConfirmedSplitGroups = 32;
inline constexpr std::string_view kOwnerSplitRuleId = "owner.split.v1";
inline constexpr std::string_view kRetainedSplitRuleId = "owner.split_retained.v1";

struct SplitGroupEvent {
  std::int64_t person_id = 0;
  std::vector<std::int64_t> identity_ids;          // as the caller gave them
  bool restored = false;                           // a revived merged person
  std::vector<std::int64_t> reassigned_redirects;  // ascending, distinct
  bool operator==(const SplitGroupEvent&) const = default;
};

struct SplitPayload {
  std::int64_t version = 1;
  std::int64_t source_person_id = 0;
  std::vector<SplitGroupEvent> groups;
  std::vector<IdentityPair> inserted_cannot_links;
  std::map<std::int64_t, std::int64_t> prior_links;  // identity id -> its open link before
  std::optional<std::string> owner_join_kind;         // "partition" or "other"
  bool operator==(const SplitPayload&) const = default;
};

// The payload text, keys in their fixed order and "priorLinks" by number.
std::string write_split_payload(const SplitPayload& payload);
// A stored payload; anything else is "schema_error".
StoreResult<SplitPayload> read_split_payload(std::string_view text);

// The persons after the split: the source first, then each further group's
// person in group order. `targets`, when given, has one entry per group
// (entry 0 ignored); an empty entry asks for a new person. Refusals:
// "person_not_found", "invalid_selection", "owner_merge_requires_confirmation",
// "merge_conflict", "schema_error".
StoreResult<std::vector<PersonRow>> execute_person_split(
    Connection& connection, std::int64_t source, const IdentityGroups& groups,
    const std::optional<std::vector<std::optional<std::int64_t>>>& targets, SplitKind kind);

// A merged person to revive for a group, with the persons that redirected
// into it before its merge.
struct SplitTarget {
  std::int64_t person_id = 0;
  std::vector<std::int64_t> redirects;
  bool operator==(const SplitTarget&) const = default;
};

// The person an earlier merge absorbed into `source` that the group should
// go back to; none when no revivable person fits or the best is not unique.
// With `given`, only that person is considered.
StoreResult<std::optional<SplitTarget>> choose_split_target(Connection& connection, std::int64_t source,
                                                            const std::set<std::int64_t>& group,
                                                            const std::set<std::int64_t>& used,
                                                            std::optional<std::int64_t> given);

// Every pending candidate naming the person becomes superseded.
StoreStatus supersede_pending_candidates(Connection& connection, std::int64_t person_id, std::int64_t now);

// The active person; "schema_error" when it is not active.
StoreResult<PersonRow> require_active_person(Connection& connection, std::int64_t person_id);

}  // namespace velk::graph
