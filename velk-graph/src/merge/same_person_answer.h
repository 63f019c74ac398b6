#pragma once
// The mail agenda's question whether two people are the same person: "same"
// accepts the newest pending candidate of the pair, "different" rejects it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "velk-graph/src/merge/person_merge_services.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {

enum class SamePersonAnswer { same, different };

// The two anchor identities of a rejected candidate.
struct IdentitiesKeptApart {
  std::optional<std::int64_t> anchor_a;
  std::optional<std::int64_t> anchor_b;
  bool operator==(const IdentitiesKeptApart&) const = default;
};

struct PersonsMerged {
  std::int64_t candidate_id = 0;
  CandidateAcceptance acceptance;
  bool operator==(const PersonsMerged&) const = default;
};

using SamePersonChange = std::variant<IdentitiesKeptApart, PersonsMerged>;

struct SamePersonOutcome {
  std::vector<SamePersonChange> changes;  // at most one
  std::int64_t at = 0;                    // Unix seconds
  bool follow_up_lease = false;
  int refresh_code = 0;  // 3 after an acceptance, 4 after a rejection
};

inline constexpr int kRefreshAfterAcceptance = 3;
inline constexpr int kRefreshAfterRejection = 4;
inline constexpr std::string_view kSamePersonMetric = "mail_work_same_person";

// What the answer needs from the person records and the diagnostics.
struct SamePersonServices {
  VisiblePersonResolver resolve_visible_person;
  CandidateRejection reject_candidate;
  CandidateAcceptStep accept_candidate;
  // Records the task's elapsed time under a metric name; may be empty.
  std::function<void(std::string_view, std::chrono::nanoseconds)> record_elapsed;
};

// "not_found" for a reference that names no visible person or a pair without
// a pending candidate; "invalid_selection" when both name the same person.
StoreResult<SamePersonOutcome> answer_same_person_question(const Store& store, std::string_view person_ref,
                                                           std::string_view other_person_ref,
                                                           SamePersonAnswer answer,
                                                           const SamePersonServices& services);

// A reference with every leading "person:" removed.
std::string_view strip_person_prefix(std::string_view ref);

}  // namespace velk::graph
