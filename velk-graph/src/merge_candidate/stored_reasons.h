#pragma once
// The reasons record of a merge candidate (`merge_candidate.reasons_json`):
// why two persons may be one, the evidence behind it, the witnessing
// identities and, once rescored, the score record and the rank before any
// boost. The strict reader refuses any defect; writers always produce the
// members in ascending byte order of their names, compactly.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "identity-resolution/src/resolver/resolution_types.h"

namespace velk::graph {

using WitnessPair = std::pair<std::int64_t, std::int64_t>;

struct StoredReasons {
  std::vector<identity::ReasonCode> reasons;
  std::vector<std::int64_t> evidence_ids;
  // Whether `evidenceIds` is written when empty (kept as read).
  bool evidence_listed = true;
  std::optional<WitnessPair> name_witness;
  std::optional<WitnessPair> identifier_witness;
  // The score record as read (kept as compact JSON text); any JSON value.
  std::optional<std::string> score_json;
  std::optional<std::uint16_t> base_rank_bps;
  bool operator==(const StoredReasons&) const = default;
};

// Strict: bad JSON, a duplicate or unknown member, a missing `reasons`, an
// unknown reason, an id below 1, a witness of two equal ids or a base rank
// above 10000 give nothing. The positional array form is accepted too.
std::optional<StoredReasons> parse_stored_reasons(std::string_view text);

// The compact text with members in ascending name order, absent ones left out.
std::string write_stored_reasons(const StoredReasons& reasons);

}  // namespace velk::graph
