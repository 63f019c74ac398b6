#pragma once
// The score of a pending merge candidate: independent signals read from the
// graph (names, interactions, shared organisations, mail domains and groups,
// languages, how the two persons' accounts fit together), each adding a
// fixed signed weight; and the candidate's rank, which for the
// transliterated-name rule the corroborating signals lift up to a ceiling.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

enum class NameMatch : std::uint8_t { exact, translit, diminutive, none };
enum class LanguageFit : std::uint8_t { same, different, unknown };
enum class PlatformFit : std::uint8_t { complementary, overlapping, conflict };

struct ScoreComponent {
  std::string code;
  double contribution = 0.0;
  bool operator==(const ScoreComponent&) const = default;
};

struct MergeScoreV1 {
  std::string version = "score_v1";
  double score = 0.0;
  NameMatch name = NameMatch::none;
  std::uint32_t shared_organizations = 0;
  std::uint32_t shared_email_domains = 0;
  std::uint32_t shared_groups = 0;
  LanguageFit language = LanguageFit::unknown;
  PlatformFit platform_fit = PlatformFit::complementary;
  std::string platform_pair;
  std::vector<ScoreComponent> components;
  bool operator==(const MergeScoreV1&) const = default;
};

// One account of a person: its platform and, for a stable non-owner
// identity, its external id.
using PlatformAccount = std::pair<std::string, std::optional<std::string>>;

// What the graph says about the two sides of a candidate.
struct MergeScoreSignals {
  std::optional<std::string> name_a;
  std::optional<std::string> name_b;
  bool interactions_a = false;
  bool interactions_b = false;
  std::uint32_t shared_organizations = 0;
  std::uint32_t shared_email_domains = 0;
  std::uint32_t shared_groups = 0;
  std::int64_t languages_a = 0;
  std::int64_t languages_b = 0;
  std::vector<PlatformAccount> accounts_a;
  std::vector<PlatformAccount> accounts_b;
  std::string anchor_platform_a = "unknown";
  std::string anchor_platform_b = "unknown";
};

PlatformFit platform_fit(const std::vector<PlatformAccount>& a, const std::vector<PlatformAccount>& b);

// The score record from the signals; no store involved.
MergeScoreV1 score_merge_signals(std::string_view rule_id, const MergeScoreSignals& signals);

// The rank after the boost of the transliterated-name rule (other rules keep
// `base_rank`).
std::uint16_t boosted_rank(std::string_view rule_id, std::uint16_t base_rank, const MergeScoreV1& score);

// The record as a JSON object (members in name order when dumped).
nlohmann::json merge_score_to_json(const MergeScoreV1& score);

struct ScoredCandidate {
  MergeScoreV1 score;
  std::uint16_t base_rank = 0;
  std::uint16_t new_rank = 0;
};

struct ScoreCandidateInput {
  std::int64_t person_a = 0;
  std::int64_t person_b = 0;
  std::int64_t anchor_a = 0;
  std::int64_t anchor_b = 0;
  std::string rule_id;
  double review_rank = 0.0;
};

// Reads the signals of one candidate (inside the caller's read transaction)
// and scores it. `reasons` is the stored reasons text parsed as plain JSON.
StoreResult<ScoredCandidate> compute_merge_score(Connection& connection, const ScoreCandidateInput& candidate,
                                                 const nlohmann::json& reasons);

}  // namespace velk::graph
