#pragma once
// The evidence search that fuses a lexical ranking with a semantic ranking
// (reciprocal rank fusion, k = 60). The semantic side needs an active
// embedding generation and a query vector; without them the lexical hits
// come back alone and the coverage code says why the semantic side is
// empty. No semantic search is wired here yet: with both a generation and a
// vector the semantic side reports "semantic_pending".
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velk-graph/src/semantic/lexical_message_search.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph::passage {

inline constexpr std::uint32_t kHybridSideLimitMax = 2000;
inline constexpr int kFusionRankOffset = 60;

struct HybridEvidenceRequest {
  std::string query;
  std::optional<std::vector<float>> query_vector;
  std::optional<std::string> query_generation;  // the generation the vector was computed for
  std::optional<std::string> author_identity_id;
  std::optional<std::string> chat_id;
  std::optional<std::string> conversation_with_person_id;
  std::optional<std::string> platform;
  std::optional<std::string> artifact_id;
  std::optional<std::int64_t> occurred_at_or_after;
  std::optional<std::int64_t> occurred_at_or_before;
  std::string search_scope;  // "person_all" widens to everything exchanged with one person
  std::uint32_t lexical_limit = 100;
  bool allow_relaxed = false;
  bool exclude_deleted = true;
  // Passed to the lexical search as they are.
  std::optional<semantic::LexicalSearchOptions> lexical_options;
};

struct HybridEvidenceHit {
  std::string evidence_key;
  std::optional<std::uint32_t> lexical_rank;
  std::optional<semantic::LexicalCandidate> lexical;
  std::optional<std::uint32_t> semantic_rank;
  std::optional<float> similarity;
  double fused_score = 0;
};

struct HybridEvidenceResult {
  std::vector<HybridEvidenceHit> hits;
  std::optional<std::string> coverage_code;
  bool fallback_generation = false;
  std::optional<std::string> generation_id;
  bool lexical_limit_reached = false;
  bool semantic_limit_reached = false;
  std::uint8_t mode = 0;  // 2 both sides, 1 semantic only, 0 otherwise
};

struct ActiveEmbeddingGeneration {
  std::string id;
  std::int64_t dimension = 0;
};

StoreResult<std::optional<ActiveEmbeddingGeneration>> load_active_embedding_generation(Connection& connection);

// Filter texts within 1..4096 bytes, non-negative dates in order
// ("invalid_embedding"); the person scope needs a person ("invalid_selection").
StoreStatus validate_semantic_evidence_request(const HybridEvidenceRequest& request);

// Runs on the caller's connection inside its read transaction.
// `forbid_relaxed`: the caller's veto of the relaxed fallback.
StoreResult<HybridEvidenceResult> hybrid_evidence_search(Connection& connection, const HybridEvidenceRequest& request,
                                                         std::uint32_t semantic_limit, bool forbid_relaxed,
                                                         const std::atomic<bool>& cancel);

}  // namespace velk::graph::passage
