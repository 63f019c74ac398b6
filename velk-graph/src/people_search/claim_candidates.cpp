#include "velk-graph/src/people_search/claim_candidates.h"

#include <nlohmann/json.hpp>

#include <map>

#include "velk-graph/src/people/visibility.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph::people_search {
namespace {

// Claims name the X platform "x"; requests name it "twitter".
std::optional<std::string> claim_source_code(const std::optional<std::string>& platform) {
  if (platform && *platform == "twitter") return std::string("x");
  return platform;
}

}  // namespace

std::string owner_visibility_predicate() {
  std::string text(person_visibility_filter_template());
  constexpr std::string_view from = "{alias}.id";
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + 8)) text.replace(at, from.size(), "{person}");
  return text;
}

std::string owner_visibility_for(std::string_view person_column) { return person_visibility_filter(person_column); }

StoreResult<std::optional<std::vector<ClaimCandidate>>> read_professional_claim_candidates(
    Connection& connection, const ContextSpecification& specification) {
  std::map<std::uint8_t, std::vector<std::string>> by_kind;
  for (const auto& item : specification.request.items) {
    if (item.kind >= 3 && item.kind <= kMaxFacetKind) by_kind[item.kind].push_back(item.text);
  }
  if (by_kind.empty()) return std::optional<std::vector<ClaimCandidate>>{};
  nlohmann::json facets = nlohmann::json::array();
  for (const auto& [kind, texts] : by_kind) {
    for (auto facet : kind_facets(kind)) facets.push_back(std::string(facet));
  }
  static const std::string sql =
      "SELECT c.claim_key, subject.person_id, c.facet, c.label, c.kind_payload_json FROM context_claim c "
      "JOIN context_claim_binding binding ON binding.claim_key=c.claim_key "
      "JOIN source_identity subject ON subject.id=binding.subject_identity_id "
      "JOIN person subject_person ON subject_person.id=subject.person_id AND subject_person.status='active' "
      "LEFT JOIN source_identity speaker ON speaker.id=binding.speaker_identity_id "
      "WHERE c.facet IN (SELECT value FROM json_each(?1)) AND c.withdrawn_at IS NULL AND c.superseded_by IS NULL "
      "AND c.category='professional' AND c.polarity='positive' AND c.modality<>'quoted_third_party' "
      "AND c.semantic_verdict='supported' AND c.verification_status IN ('candidate','confirmed') "
      "AND (c.origin='platform' OR speaker.person_id=subject.person_id) AND (?2 IS NULL OR c.source_code=?2) AND " +
      owner_visibility_for("subject.person_id") + " ORDER BY c.claim_key";
  auto stmt = connection.cached(sql);
  if (!stmt) return fail(stmt.error());
  const std::string facet_json = facets.dump();
  if (auto b = stmt->bind_all(facet_json, claim_source_code(specification.platform)); !b) return fail(b.error());
  std::map<std::int64_t, std::vector<MatchedClaim>> matched;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    MatchedClaim claim{stmt->column_text_or_empty(0), stmt->column_text_or_empty(2), stmt->column_text_or_empty(3),
                       {}};
    const std::string payload = stmt->column_text_or_empty(4);
    for (const auto& [kind, texts] : by_kind) {
      if (claim_matches_facet(claim.facet, payload, claim.label, kind, texts)) claim.kinds.push_back(kind);
    }
    if (claim.kinds.empty()) continue;
    matched[stmt->column_int64(1)].push_back(std::move(claim));
  }
  std::vector<ClaimCandidate> candidates;
  for (auto& [person, claims] : matched) candidates.push_back(ClaimCandidate{person, std::move(claims)});
  return std::optional<std::vector<ClaimCandidate>>(std::move(candidates));
}

}  // namespace velk::graph::people_search
