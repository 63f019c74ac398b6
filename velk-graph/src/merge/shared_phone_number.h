#pragma once
// Marking a phone number as shared by several people: the number stops
// proposing merges, and the pending candidates it proposed are dropped.
#include <cstdint>

#include "velk-graph/src/storage/store.h"

namespace velk::graph {

// Rules whose pending candidates a shared number no longer supports.
inline constexpr std::string_view kSharedNumberRules[] = {"R3.strong_identifier.v1", "R3.phone.v1",
                                                          "R3.phone_nsn.v1", "R10.address_book_card.v1"};

// The claim must hold: candidate `candidate_id` pending with the current
// resolver version, `identifier_id` a phone number, and both persons of the
// candidate currently linked to it; else "invalid_selection" and nothing
// changes. Takes the writer (waiting) for one immediate transaction.
StoreStatus mark_shared_phone_number(const Store& store, std::int64_t candidate_id, std::int64_t identifier_id);

}  // namespace velk::graph
