#pragma once
// The candidates a model merge run may merge ("witnesses"): pending candidates
// of the current resolver whose newest matching same-person answer came from
// an admitted model, prompt and policy and is strong enough.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velk-graph/src/merge/model_admission.h"
#include "velk-graph/src/merge/skip_tally.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

struct MergeWitness {
  std::int64_t candidate_id = 0;
  double probability = 0.0;
  bool operator==(const MergeWitness&) const = default;
};

inline constexpr double kMinimumRuleScore = 0.5;
inline constexpr std::string_view kExcludedRulePrefix = "R9.";
inline constexpr std::int64_t kRequiredPackBuilder = 2;
inline constexpr std::string_view kAddressBookRule = "R10.address_book_card.v1";
inline constexpr double kAddressBookMinimumRank = 0.8;

// One candidate row as the witness statement reads it.
struct WitnessRow {
  std::int64_t candidate_id = 0;
  std::int64_t person_a = 0;
  std::int64_t person_b = 0;
  std::string rule_id;
  double score = 0.0;
  double review_rank = 0.0;
  double probability = 0.0;
  std::string model;
  std::string prompt_version;
  std::optional<std::string> execution_profile_digest;
  std::optional<std::string> input_policy_digest;
  std::optional<std::string> source_scope_digest;
};

// The pair checks and the decision phase of the merge-candidate store.
struct WitnessPairChecks {
  // True when the pair was decided already.
  std::function<StoreResult<bool>(Connection&, const WitnessRow&)> pair_decided;
  // The skip reason of a block (a cannot-link record or an owner rejection), if any.
  std::function<StoreResult<std::optional<std::uint8_t>>(Connection&, const WitnessRow&)> pair_block;
  // The same-person decision phase with the decision lane; its candidates are
  // appended to the selection. May be empty.
  std::function<StoreResult<std::vector<MergeWitness>>(Connection&, const ModelAdmission& lane,
                                                       std::optional<std::int64_t> run_id, SkipTally* tally)>
      decision_phase;
};

// Every eligible candidate not yet skipped in run `run_id`, judged against
// the built-in admissions; blocks are counted in `tally`.
StoreResult<std::vector<MergeWitness>> select_merge_witnesses(Connection& conn, std::int64_t run_id,
                                                              SkipTally& tally, const WitnessPairChecks& checks);

// The same selection for one candidate, with the caller's admissions.
StoreResult<std::vector<MergeWitness>> select_merge_witness(Connection& conn, std::int64_t candidate_id,
                                                            std::span<const ModelAdmission> admissions,
                                                            std::optional<std::int64_t> run_id,
                                                            const WitnessPairChecks& checks);

// The row tests after the statement (digests, admission, rule, probability,
// address-book rank); the pair checks are not part of it.
bool witness_row_admitted(const WitnessRow& row, std::span<const ModelAdmission> admissions);

// True for exactly 64 hexadecimal characters (either case).
bool is_hex_digest(std::string_view text);

}  // namespace velk::graph
