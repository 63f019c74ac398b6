#include "velk-graph/src/passage/hybrid_evidence_search.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "velk-graph/src/evidence/message_evidence_search.h"
#include "velk-graph/src/passage/evidence_query.h"

namespace velk::graph::passage {
namespace {

bool filter_ok(const std::optional<std::string>& text) {
  return !text || (!text->empty() && text->size() <= evidence::kEvidenceFilterMaxBytes);
}

std::uint32_t clamp_side(std::uint32_t limit) { return std::clamp<std::uint32_t>(limit, 1, kHybridSideLimitMax); }

semantic::MessageSearchRequest message_request(const HybridEvidenceRequest& request, std::uint32_t limit) {
  semantic::MessageSearchRequest out;
  out.occurred_from = request.occurred_at_or_after;
  out.occurred_to = request.occurred_at_or_before;
  out.author = request.author_identity_id;
  out.chat = request.chat_id;
  out.person = request.conversation_with_person_id;
  out.person_widen = request.search_scope == "person_all";
  out.platform = request.platform;
  out.artifact = request.artifact_id;
  out.exclude_deleted = request.exclude_deleted;
  out.limit = limit;
  return out;
}

StoreResult<semantic::LexicalSearchResult> run_lexical(Connection& connection, const std::string& match,
                                                       const HybridEvidenceRequest& request, std::uint32_t limit,
                                                       const std::atomic<bool>& cancel) {
  const auto message = message_request(request, limit);
  return semantic::run_lexical_message_search(connection, match, message, message.exclude_deleted, limit,
                                              request.lexical_options ? &*request.lexical_options : nullptr, false,
                                              cancel);
}

}  // namespace

StoreResult<std::optional<ActiveEmbeddingGeneration>> load_active_embedding_generation(Connection& connection) {
  auto stmt = connection.cached(
      "SELECT generation.id, manifest.dimension FROM embedding_generation generation "
      "JOIN embedding_model_manifest manifest ON manifest.id=generation.manifest_id "
      "WHERE generation.state='active' LIMIT 1");
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<ActiveEmbeddingGeneration>{};
  return std::optional<ActiveEmbeddingGeneration>(
      ActiveEmbeddingGeneration{stmt->column_text_or_empty(0), stmt->column_int64(1)});
}

StoreStatus validate_semantic_evidence_request(const HybridEvidenceRequest& request) {
  for (const auto* text : {&request.author_identity_id, &request.chat_id, &request.conversation_with_person_id,
                           &request.platform, &request.artifact_id}) {
    if (!filter_ok(*text)) return fail(StoreErrorKind::invalid_embedding);
  }
  const auto& from = request.occurred_at_or_after;
  const auto& to = request.occurred_at_or_before;
  if ((from && *from < 0) || (to && *to < 0) || (from && to && *to < *from)) {
    return fail(StoreErrorKind::invalid_embedding);
  }
  if (request.search_scope == "person_all" && !request.conversation_with_person_id) {
    return fail(StoreErrorKind::invalid_selection);
  }
  return {};
}

StoreResult<HybridEvidenceResult> hybrid_evidence_search(Connection& connection, const HybridEvidenceRequest& request,
                                                         std::uint32_t semantic_limit, bool forbid_relaxed,
                                                         const std::atomic<bool>& cancel) {
  if (auto v = validate_semantic_evidence_request(request); !v) return fail(v.error());
  const std::uint32_t lexical_limit = clamp_side(request.lexical_limit);
  (void)clamp_side(semantic_limit);

  HybridEvidenceResult result;
  auto active = load_active_embedding_generation(connection);
  if (!active) return fail(active.error());
  bool have_vector = request.query_vector.has_value();
  if (*active) {
    result.generation_id = (*active)->id;
    // A vector computed for another generation cannot be compared.
    if (request.query_generation && *request.query_generation != (*active)->id) have_vector = false;
  } else if (request.query_generation && have_vector) {
    result.generation_id = request.query_generation;
    result.fallback_generation = true;
  }

  // Lexical side.
  std::vector<semantic::LexicalCandidate> lexical;
  auto match = join_evidence_conditions(request.query);
  if (!match) return fail(match.error());
  if (!match->empty()) {
    auto found = run_lexical(connection, *match, request, lexical_limit, cancel);
    if (!found) return fail(found.error());
    lexical = std::move(found->candidates);
  }
  if (request.allow_relaxed && !forbid_relaxed && lexical.size() < lexical_limit) {
    auto terms = parse_evidence_query_terms(request.query);
    if (!terms) return fail(terms.error());
    if (terms->size() >= 2 && terms->size() <= 4) {
      std::string relaxed;
      for (const auto& term : *terms) {
        auto count = connection.query_int64(
            "SELECT COUNT(*) FROM (SELECT 1 FROM message_search_fts WHERE message_search_fts MATCH ?1 LIMIT ?2)", term,
            static_cast<std::int64_t>(lexical_limit) + 1);
        if (!count) return fail(count.error());
        if (*count < 1 || *count > static_cast<std::int64_t>(lexical_limit)) continue;
        if (!relaxed.empty()) relaxed += " OR ";
        relaxed += term;
      }
      if (!relaxed.empty()) {
        auto more = run_lexical(connection, relaxed, request, lexical_limit - static_cast<std::uint32_t>(lexical.size()),
                                cancel);
        if (!more) return fail(more.error());
        std::unordered_set<std::string> present;
        for (const auto& c : lexical) present.insert(c.evidence_key);
        for (auto& c : more->candidates) {
          if (present.insert(c.evidence_key).second) lexical.push_back(std::move(c));
        }
      }
    }
  }
  result.lexical_limit_reached = lexical.size() >= lexical_limit;

  // Semantic side: no semantic stage runs yet, so the code names the reason
  // the list is empty.
  std::vector<std::pair<std::string, float>> semantic_hits;
  if (!result.generation_id) {
    result.coverage_code = request.query_vector ? "no_active_embedding_generation" : "embeddings_unavailable";
  } else if (!have_vector) {
    result.coverage_code = "query_vector_unavailable";
  } else {
    std::string status;
    semantic_hits = semantic::semantic_or_pending<std::pair<std::string, float>>(std::nullopt, status);
    result.coverage_code = status;
  }
  if (result.fallback_generation && result.coverage_code != "semantic_pending") {
    result.coverage_code = "partial_semantic_coverage";
  }

  // Fusion.
  std::map<std::string, HybridEvidenceHit> fused;
  for (std::size_t r = 0; r < lexical.size(); ++r) {
    auto& hit = fused[lexical[r].evidence_key];
    hit.evidence_key = lexical[r].evidence_key;
    if (!hit.lexical_rank) {
      hit.lexical_rank = static_cast<std::uint32_t>(r + 1);
      hit.lexical = lexical[r];
    }
    hit.fused_score += 1.0 / static_cast<double>(r + 1 + kFusionRankOffset);
  }
  for (std::size_t r = 0; r < semantic_hits.size(); ++r) {
    auto& hit = fused[semantic_hits[r].first];
    hit.evidence_key = semantic_hits[r].first;
    if (!hit.semantic_rank) {
      hit.semantic_rank = static_cast<std::uint32_t>(r + 1);
      hit.similarity = semantic_hits[r].second;
    }
    hit.fused_score += 1.0 / static_cast<double>(r + 1 + kFusionRankOffset);
  }
  for (auto& [key, hit] : fused) result.hits.push_back(std::move(hit));
  std::stable_sort(result.hits.begin(), result.hits.end(), [](const auto& a, const auto& b) {
    if (a.fused_score != b.fused_score) return a.fused_score > b.fused_score;
    return a.evidence_key < b.evidence_key;
  });
  const bool lexical_any = !lexical.empty();
  const bool semantic_any = !semantic_hits.empty();
  result.mode = lexical_any && semantic_any ? 2 : (semantic_any ? 1 : 0);
  return result;
}

}  // namespace velk::graph::passage
