#pragma once
// Reversing the newest merge or split of a person. Identities, links,
// redirects, person states, cannot-link denials and owner-join cohorts go
// back to what the event found, and an "undo" event keeps the journal
// append-only. Anything that moved since the event makes the undo refuse
// with "merge_undo_not_latest".
//
// Runs inside the caller's write transaction and never commits; a refusal
// after a write relies on the caller's rollback (or a `Savepoint`).
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "velk-graph/src/person/merge_payload.h"
#include "velk-graph/src/person/person_records.h"
#include "velk-graph/src/person/person_split.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

inline constexpr std::string_view kOwnerUndoRuleId = "owner.undo.v1";

// Undoes `event_id`, which must be the newest undoable merge or split naming
// `person_id` (the merge's survivor, the split's source). The persons after
// the undo: [survivor, absorbed] for a merge, [source] for a split.
StoreResult<std::vector<PersonRow>> undo_merge_or_split(Connection& connection, std::int64_t person_id,
                                                        std::int64_t event_id);

// The read-only preconditions of each undo path.
StoreResult<MergePayload> check_merge_undo(Connection& connection, std::int64_t survivor, std::int64_t event_id,
                                           std::string_view payload_text);
StoreResult<SplitPayload> check_split_undo(Connection& connection, std::int64_t source, std::int64_t event_id,
                                           std::string_view payload_text);

// Closes every open owner card binding whose card and bound identity now
// sit on two different persons, one of them listed.
StoreStatus close_split_card_bindings(Connection& connection, std::span<const std::int64_t> person_ids);

// The undo, then the card bindings it left across persons closed (the
// returned persons, then the named one) and the identity revision raised.
StoreResult<std::vector<PersonRow>> undo_and_settle(Connection& connection, std::int64_t person_id,
                                                    std::int64_t event_id);

// The undo of one merge event as the merge runs need it: the undo, the card
// bindings it left across persons closed, the identity revision raised; the
// id of the undo event.
StoreResult<std::int64_t> undo_person_merge_event(Connection& connection, std::int64_t merge_event_id,
                                                  std::int64_t survivor_person_id);

}  // namespace velk::graph
