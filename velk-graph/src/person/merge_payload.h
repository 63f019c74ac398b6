#pragma once
// The payload a "merge" event of the merge journal carries: everything an
// exact undo and a replay after a restore need. Written as compact JSON with
// the object keys in ascending byte order.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

using IdentityPair = std::pair<std::int64_t, std::int64_t>;  // (smaller id, larger id)

// The owner annotations two merged persons may disagree on, in code order.
enum class AnnotationConflict : std::uint8_t {
  closeness = 0,
  hidden = 1,
  rating_trust = 2,
  rating_reliability = 3,
  rating_punctuality = 4,
  rating_helpfulness = 5,
  rating_ease_of_agreement = 6,
  rating_competence = 7,
  rating_influence = 8,
  rating_publicity = 9,
  rating_my_interest = 10,
  fact_decision = 11,
};
std::string_view annotation_conflict_text(AnnotationConflict conflict);

// The fields of the record undo and replay read.
struct MergePayload {
  std::int64_t version = 1;
  std::int64_t survivor_person_id = 0;
  std::int64_t absorbed_person_id = 0;
  std::vector<std::int64_t> moved_identity_ids;                          // ascending, never empty
  std::vector<std::pair<std::int64_t, std::int64_t>> redirects_before;  // (from, to), ascending by from
  std::map<std::int64_t, std::int64_t> prior_links;                     // identity id -> its open link before
  std::optional<IdentityPair> model_anchors;
  std::optional<IdentityPair> rule_anchors;
  std::vector<IdentityPair> overridden_model_denials;  // ascending
  bool operator==(const MergePayload&) const = default;
};

// What a merge writes beside the record's fields.
struct MergePayloadExtras {
  std::string owner_join_kind;                                   // "whole", "other" or "cohort_replay"
  std::optional<std::vector<std::int64_t>> carried_cohort_links;  // present for resolver rules and cohort replays
  std::vector<AnnotationConflict> annotation_conflicts;          // written only when not empty
};

// The payload text. Empty optional lists are left out, as are empty
// "overriddenModelDenials" and "annotationConflicts".
std::string merge_payload_text(const MergePayload& payload, const MergePayloadExtras& extras);

// Reads a stored payload. The first five fields are required; the other four
// read as empty when absent; other keys are ignored. Text that is not such an
// object is "schema_error".
StoreResult<MergePayload> read_merge_payload(std::string_view text);

}  // namespace velk::graph
