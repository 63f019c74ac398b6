#pragma once
// The merge operations of the store with the person records' own steps bound
// in: the undo of a merge event, the owner's acceptance and rejection of a
// candidate and the visible-person resolver. Commands call these; the
// operations underneath keep taking the steps as functions so that their
// tests can inject faults.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "velk-graph/src/merge/merge_run_undo.h"
#include "velk-graph/src/merge/person_merge_services.h"
#include "velk-graph/src/merge/same_person_answer.h"
#include "velk-graph/src/storage/merge_run_writes.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Store;

// The person records' undo of one merge event, as the merge runs take it.
PersonMergeUndo person_merge_undo();

// The person records' side of the same-person question; `record_elapsed`
// may be empty.
SamePersonServices same_person_services(
    std::function<void(std::string_view, std::chrono::nanoseconds)> record_elapsed = {});

// Undoes the items of a merge run (see `undo_model_merge_run`).
StoreResult<MergeUndoTally> undo_person_merge_run(const Store& store, std::string_view run_public_id,
                                                  StoreGenerations captured, const std::atomic<bool>* run_control);

// Undoes one item of a merge run (see `undo_merge_run_item`).
StoreResult<MergeItemUndoResult> undo_person_merge_run_item(const Store& store, std::string_view run_public_id,
                                                            std::int64_t merge_event_id);

// The owner accepts one candidate under the store's writer.
StoreResult<CandidateAcceptance> accept_candidate_by_owner(const Store& store, std::int64_t candidate_id,
                                                           bool owner_confirmed);

// The answer to whether two people are the same person.
StoreResult<SamePersonOutcome> answer_same_person(const Store& store, std::string_view person_ref,
                                                  std::string_view other_person_ref, SamePersonAnswer answer);

}  // namespace velk::graph
