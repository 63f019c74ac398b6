#pragma once
// The admitted model lanes: which local model, prompt and execution profile
// may answer for which resolver rules, and how sure it must be. The list is
// built once, at first use, from the merge-band receipts the program carries,
// and read-only afterwards.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velk::graph {

struct ModelAdmission {
  std::string prompt_version;  // also names the lane
  std::string model;
  std::optional<std::string> execution_profile_digest;  // pinned profile, 64 hex characters
  std::vector<std::string> rule_ids;
  std::uint16_t min_probability_bps = 0;
  // Any flag makes the entry admit nothing.
  std::vector<std::uint8_t> restriction_flags;
  bool operator==(const ModelAdmission&) const = default;
};

// The prompt version of the same-person decision lane.
inline constexpr std::string_view kDecisionLanePromptVersion = "t7-decisions-2026-11-24.1";

// The merge-band receipts this build carries.
std::span<const ModelAdmission> merge_band_receipts();

// The built-in list, built from the receipts at first use.
std::span<const ModelAdmission> admitted_model_lanes();

// The entry of the same-person decision lane, if the list has one.
const ModelAdmission* find_decision_set(std::span<const ModelAdmission> admissions);

// The entry that decides for a row: the first whose model and prompt version
// match and whose pinned profile (when it pins one) equals `execution_profile_digest`.
// An entry that decides but carries a restriction flag admits nothing; later
// entries are not tried.
const ModelAdmission* find_admission(std::span<const ModelAdmission> admissions, std::string_view model,
                                     std::string_view prompt_version, std::string_view execution_profile_digest);

}  // namespace velk::graph
