#pragma once
// Owner-join cohorts: sets of identities that a decision outliving later
// re-resolution joined into one person (a whole merge, identities kept
// together in a split, a piece carved out of an older cohort). Members are
// owner-join subjects, durable keys of an identity that survive its deletion
// and re-import. Every state change is a delta tied to the merge event that
// caused it, so an undo can reverse exactly those deltas.
//
// Everything runs inside the caller's write transaction.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "velk-graph/src/person/cannot_link.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

// The identity's subject id, created on first need: an external key
// (platform, account and identity external ids) for manual, stable and Gmail
// mailbox identities, else the identity's public id. A missing identity is
// "database_error".
StoreResult<std::int64_t> ensure_owner_join_subject(Connection& connection, std::int64_t identity_id);

struct CohortMember {
  std::int64_t subject_id = 0;
  std::optional<std::int64_t> identity_id;  // none when the subject resolves to no identity now
  bool operator==(const CohortMember&) const = default;
};

// Every live member of each active cohort one of the identities belongs to,
// by cohort, ordered by subject.
StoreResult<std::map<std::int64_t, std::vector<CohortMember>>> live_cohort_members(
    Connection& connection, const std::set<std::int64_t>& identity_ids);

// Every live member of each of the cohorts that is active, by cohort,
// ordered by subject.
StoreResult<std::map<std::int64_t, std::vector<CohortMember>>> live_members_of_cohorts(
    Connection& connection, const std::set<std::int64_t>& cohort_ids);

// The live members of every active cohort, by cohort, ordered by subject.
StoreResult<std::map<std::int64_t, std::vector<CohortMember>>> all_live_cohort_members(Connection& connection);

// The smallest superset closed under live cohort membership.
StoreResult<std::set<std::int64_t>> close_over_live_cohorts(Connection& connection, std::set<std::int64_t> identity_ids);

// A cohort born 'retired' with inactive members, moved to `after_state` by a
// delta of the event. Its id.
StoreResult<std::int64_t> create_owner_join_cohort(Connection& connection, std::int64_t event_id,
                                                   std::int64_t created_at, std::string_view origin,
                                                   std::span<const std::int64_t> subject_ids,
                                                   std::string_view after_state);

// Moves the cohort and its members' flags from `before` to `after` and
// records the delta. "merge_undo_not_latest" when it was not in `before`.
StoreStatus transition_owner_join_cohort(Connection& connection, std::int64_t event_id, std::int64_t cohort_id,
                                         std::string_view before, std::string_view after);

// The cohort of a whole merge over both identity sets. "cannot_link_violation"
// when the sets, closed over live cohorts, hold a cannot-link pair; no cohort
// for fewer than two subjects.
StoreStatus record_merge_cohort(Connection& connection, std::int64_t event_id, std::int64_t created_at,
                                std::string_view origin, const std::set<std::int64_t>& first,
                                const std::set<std::int64_t>& second);

enum class CohortSplitMode : std::uint8_t { refuse = 0, record = 1, legacy = 2 };

// What a partition of identities does to the active cohorts it crosses:
// refused ("owner_merge_requires_confirmation"), or recorded as the cohort's
// retirement and carved pieces (`legacy` refuses while an outside member
// still resolves). `event_id` and `created_at` are used by the recording
// modes.
StoreStatus reconcile_cohorts_for_split(Connection& connection, const IdentityGroups& groups, CohortSplitMode mode,
                                        std::int64_t event_id = 0, std::int64_t created_at = 0);

// The precondition of a cohort-replay merge: both identities are live members
// of the active cohort and sit on exactly the two given persons.
StoreResult<bool> cohort_replay_pair_matches(Connection& connection, std::int64_t cohort_id, std::int64_t identity_a,
                                             std::int64_t identity_b, std::int64_t person_a, std::int64_t person_b);

struct CohortMergeAnchor {
  std::int64_t event_id = 0;
  std::int64_t survivor_person_id = 0;
  bool operator==(const CohortMergeAnchor&) const = default;
};

// For every active cohort an owner merge activated: its latest such merge.
StoreResult<std::map<std::int64_t, CohortMergeAnchor>> load_cohort_merge_anchors(Connection& connection);

}  // namespace velk::graph
