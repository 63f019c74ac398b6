#include "velk-graph/src/person/merge_entries.h"

#include <utility>

#include "velk-graph/src/merge/candidate_acceptance.h"
#include "velk-graph/src/person/candidate_decisions.h"
#include "velk-graph/src/person/person_undo.h"

namespace velk::graph {

PersonMergeUndo person_merge_undo() { return &undo_person_merge_event; }

SamePersonServices same_person_services(
    std::function<void(std::string_view, std::chrono::nanoseconds)> record_elapsed) {
  return SamePersonServices{&resolve_visible_person_id, &reject_candidate_pair, &accept_candidate_as_owner,
                            std::move(record_elapsed)};
}

StoreResult<MergeUndoTally> undo_person_merge_run(const Store& store, std::string_view run_public_id,
                                                  StoreGenerations captured, const std::atomic<bool>* run_control) {
  return undo_model_merge_run(store, run_public_id, captured, run_control, person_merge_undo());
}

StoreResult<MergeItemUndoResult> undo_person_merge_run_item(const Store& store, std::string_view run_public_id,
                                                            std::int64_t merge_event_id) {
  return undo_merge_run_item(store, run_public_id, merge_event_id, person_merge_undo());
}

StoreResult<CandidateAcceptance> accept_candidate_by_owner(const Store& store, std::int64_t candidate_id,
                                                           bool owner_confirmed) {
  return accept_merge_candidate(store, candidate_id, owner_confirmed, &accept_candidate_as_owner);
}

StoreResult<SamePersonOutcome> answer_same_person(const Store& store, std::string_view person_ref,
                                                  std::string_view other_person_ref, SamePersonAnswer answer) {
  return answer_same_person_question(store, person_ref, other_person_ref, answer, same_person_services());
}

}  // namespace velk::graph
