#pragma once
// Accepting one merge candidate under the store's writer, and two small reads
// the merge-candidate store uses.
#include <cstdint>
#include <optional>
#include <string>

#include "velk-graph/src/merge/person_merge_services.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {

// A non-positive id is refused with "invalid_selection" before the writer is
// taken. Then: the writer by the store's wait mode, BEGIN IMMEDIATE,
// `accept` (the person records' acceptance), COMMIT; any failure rolls back.
StoreResult<CandidateAcceptance> accept_merge_candidate(const Store& store, std::int64_t candidate_id,
                                                        bool owner_confirmed, const CandidateAcceptStep& accept);

// The unique-name key of identity `identity_id` when it belongs to person
// `person_id`; nothing when there is no row or the key is NULL.
StoreResult<std::optional<std::string>> merge_name_key(Connection& conn, std::int64_t identity_id,
                                                       std::int64_t person_id);

// True when `person_id` is an active person of kind "contact".
StoreResult<bool> is_active_contact(Connection& conn, std::int64_t person_id);

}  // namespace velk::graph
