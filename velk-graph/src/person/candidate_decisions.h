#pragma once
// Deciding merge candidates: accepting one runs the person merge with the
// decision path's rule, rejecting one denies the anchor pair for good. Also
// the test automatic runs use to leave persons the owner touched alone, and
// the person records' side of the merge services.
#include <cstdint>
#include <optional>

#include "velk-graph/src/merge/person_merge_services.h"
#include "velk-graph/src/person/person_records.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;
class Store;

// The decision path; the codes are a contract.
enum class CandidateAcceptMode : std::uint8_t { owner = 0, owner_batch = 1, model_band = 2, unique_name_rule = 3 };

struct CandidateAcceptResult {
  PersonRow person;                            // the survivor, or the person the pair leads to now
  std::optional<std::int64_t> merge_event_id;  // absent when the candidate was accepted before
  bool operator==(const CandidateAcceptResult&) const = default;
};

// Inside the caller's write transaction. Refusals: "invalid_selection" (no
// such candidate), "owner_merge_requires_confirmation", "merge_conflict",
// "schema_error" and every refusal of the merge.
StoreResult<CandidateAcceptResult> accept_candidate_merge(Connection& connection, std::int64_t candidate_id,
                                                          bool owner_confirmed, CandidateAcceptMode mode);

// In a write transaction of its own. Rejecting a rejected candidate is a
// success that writes nothing.
StoreStatus reject_candidate_pair(const Store& store, std::int64_t candidate_id);

// The owner has shaped this person: a manual card, an owner choice or edit,
// an owner-made link or an owner-made merge.
StoreResult<bool> person_has_owner_edits(Connection& connection, std::int64_t person_id);

// The merge services as the merge operations take them.
StoreResult<CandidateAcceptance> accept_candidate_as_owner(Connection& connection, std::int64_t candidate_id,
                                                           bool owner_confirmed);
StoreResult<std::optional<std::int64_t>> resolve_visible_person_id(Connection& connection,
                                                                   std::string_view person_ref);

}  // namespace velk::graph
