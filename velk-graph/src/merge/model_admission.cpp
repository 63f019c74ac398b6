#include "velk-graph/src/merge/model_admission.h"

namespace velk::graph {

std::span<const ModelAdmission> merge_band_receipts() {
  // No merge-band receipt has been carried into this build yet: until one is,
  // no model answer is strong enough to merge on its own.
  return {};
}

std::span<const ModelAdmission> admitted_model_lanes() {
  static const std::vector<ModelAdmission> lanes = [] {
    auto receipts = merge_band_receipts();
    return std::vector<ModelAdmission>(receipts.begin(), receipts.end());
  }();
  return lanes;
}

const ModelAdmission* find_decision_set(std::span<const ModelAdmission> admissions) {
  for (const auto& entry : admissions) {
    if (entry.prompt_version == kDecisionLanePromptVersion) return &entry;
  }
  return nullptr;
}

const ModelAdmission* find_admission(std::span<const ModelAdmission> admissions, std::string_view model,
                                     std::string_view prompt_version, std::string_view execution_profile_digest) {
  for (const auto& entry : admissions) {
    if (entry.model != model || entry.prompt_version != prompt_version) continue;
    if (entry.execution_profile_digest && *entry.execution_profile_digest != execution_profile_digest) continue;
    return entry.restriction_flags.empty() ? &entry : nullptr;
  }
  return nullptr;
}

}  // namespace velk::graph
