#pragma once
// The integrity check of the stored labeling sessions, run on a workspace
// database before it is accepted (the snapshot probe of a backup). Label
// weighting and exports assume that every selected slot, every exposure shown
// to the owner and every answer given through an exposure still hang
// together; the check accepts the labeling tables or refuses the whole
// database, and never repairs anything.
#include <cstdint>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

// Most slot rows a workspace may hold.
inline constexpr std::int64_t kLabelingSlotLimit = 1000000;

// Passes at once when the database has no `labeling_selected_slot` table.
// Refuses with "invalid_selection" (no detail) more than `kLabelingSlotLimit`
// slots, a slot whose card is not a manual contact card (a non-owner identity
// on a "manual" account), an exposure that names a slot it does not match
// (card, session, stratum, cell, inclusion probability, design version, shown
// no earlier than selected), and a label or rating event that points to an
// exposure while not coming from labeling, or to a missing exposure, one of
// another card, or one shown after the event. Engine failures come back as
// "busy" or "database_error".
StoreStatus check_labeling_store_integrity(Connection& connection);

}  // namespace velk::graph
