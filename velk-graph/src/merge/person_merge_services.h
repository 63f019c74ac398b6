#pragma once
// What the merge operations of the store need from the person records: person
// references, the candidate decisions and the revision bump. The person
// records own merging and undoing persons; the operations here receive those
// steps as functions so that they can be wired (and tested) on their own.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/merge_run_writes.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {

// The resolver version the identity resolver stamps on the candidates it
// proposes (0x7921071DE30BEF04).
inline constexpr std::int64_t kCurrentResolverVersion = 8728265377765388036LL;

// The outcome of accepting one merge candidate: a merge (with its event) or a
// candidate accepted before (no event); in both cases the person that holds
// both sides now.
struct CandidateAcceptance {
  std::optional<std::int64_t> merge_event_id;
  std::string person_public_id;
  bool operator==(const CandidateAcceptance&) const = default;
};

// Resolves a person reference ("person:", "identity:" or a bare public id) to
// the active visible person it names; nothing for unknown or hidden persons.
using VisiblePersonResolver =
    std::function<StoreResult<std::optional<std::int64_t>>(Connection&, std::string_view person_ref)>;

// Accepts one pending candidate inside the caller's immediate transaction.
using CandidateAcceptStep =
    std::function<StoreResult<CandidateAcceptance>(Connection&, std::int64_t candidate_id, bool owner_confirmed)>;

// Rejects one candidate in a write transaction of its own.
using CandidateRejection = std::function<StoreStatus(const Store&, std::int64_t candidate_id)>;

// Raises `revision` and `review_revision` of the identity resolution state by
// one, inside the caller's write transaction. Every open review cursor turns
// stale. Fails with "schema_error" unless exactly one row changed.
StoreStatus bump_identity_revision(Connection& conn);

}  // namespace velk::graph
