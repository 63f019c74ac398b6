#pragma once
// The merge candidates a merge run starts from, read with the people
// visibility filter the owner-facing lists use.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

struct MergeCandidatePair {
  std::string person_a_public_id;
  std::string person_b_public_id;
  std::optional<std::string> anchor_a_public_id;
  std::optional<std::string> anchor_b_public_id;
  std::string rule_id;
  std::int64_t resolver_version = 0;

  bool operator==(const MergeCandidatePair&) const = default;
};

// The candidates among `candidate_ids` (duplicates collapse), keyed by id.
// With `apply_visibility` a candidate is left out unless both its persons
// pass the people visibility filter.
StoreResult<std::map<std::int64_t, MergeCandidatePair>> select_merge_candidates(
    Connection& connection, std::span<const std::int64_t> candidate_ids, bool apply_visibility);

}  // namespace velk::graph
