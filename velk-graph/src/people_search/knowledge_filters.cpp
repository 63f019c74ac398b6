#include "velk-graph/src/people_search/knowledge_filters.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace velk::graph::people_search {
namespace {

struct KindRow {
  std::array<std::string_view, 3> facets;
  std::size_t facet_count;
  std::string_view path;  // empty: no path
};

constexpr KindRow kKinds[] = {
    {{"role", "occupation"}, 2, ""},
    {{"expertise", "interest", "project"}, 3, ""},
    {{"company"}, 1, ""},
    {{"industry", "company"}, 2, "industry"},
    {{"company"}, 1, "stage"},
    {{"offers", "seeks"}, 2, "terms.request_type"},
    {{"role", "occupation"}, 2, "function"},
    {{"role", "occupation"}, 2, "seniority"},
    {{"location"}, 1, ""},
    {{"language", "communication_preference"}, 2, ""},
    {{"now_status"}, 1, "status"},
    {{"deal"}, 1, "deal_type"},
    {{"intro"}, 1, "status"},
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The string at `path` inside `value`, when every step finds an object member.
std::optional<std::string> string_at(const nlohmann::json& value, std::string_view path) {
  const nlohmann::json* at = &value;
  while (!path.empty()) {
    const auto dot = path.find('.');
    const std::string segment(path.substr(0, dot));
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    if (!at->is_object()) return std::nullopt;
    const auto found = at->find(segment);
    if (found == at->end()) return std::nullopt;
    at = &*found;
  }
  if (!at->is_string()) return std::nullopt;
  return at->get<std::string>();
}

}  // namespace

std::span<const std::string_view> kind_facets(std::uint8_t kind) {
  if (kind > kMaxFacetKind) return {};
  return std::span<const std::string_view>(kKinds[kind].facets.data(), kKinds[kind].facet_count);
}

std::string normalize_facet_value(std::string_view value) {
  std::string out;
  bool pending_space = false;
  for (char c : value) {
    if (is_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.push_back(c);
  }
  return out;
}

StoreResult<ContextSpecification> open_context_specification(Connection&, KnowledgeRequest request, std::int64_t now,
                                                             std::optional<std::string> platform,
                                                             std::optional<std::string> extra) {
  if (request.items.size() > kMaxKnowledgeItems || request.entries.size() > kMaxKnowledgeItems) {
    return fail(StoreErrorKind::invalid_selection);
  }
  for (const auto& item : request.items) {
    if (item.text.size() > kMaxFacetTermBytes || normalize_facet_value(item.text).empty()) {
      return fail(StoreErrorKind::invalid_selection);
    }
  }
  return ContextSpecification{std::move(request), now, std::move(platform), std::move(extra)};
}

bool claim_matches_facet(std::string_view facet, std::string_view value_json, std::string_view normalized_value,
                         std::uint8_t kind, std::span<const std::string> requested) {
  const auto facets = kind_facets(kind);
  if (std::find(facets.begin(), facets.end(), facet) == facets.end()) return false;
  const auto parsed = nlohmann::json::parse(value_json, nullptr, false);
  if (facet == "communication_preference") {
    const auto preference = parsed.is_discarded() ? std::nullopt : string_at(parsed, "preference");
    if (!preference || *preference != "language") return false;
  }
  const std::string_view path = kKinds[kind].path;
  const std::string claim_value = normalize_facet_value(normalized_value);
  for (const auto& value : requested) {
    const std::string wanted = normalize_facet_value(value);
    if (!path.empty() && !parsed.is_discarded()) {
      if (const auto found = string_at(parsed, path); found && *found == wanted) return true;
    }
    if (claim_value == wanted) return true;
  }
  return false;
}

}  // namespace velk::graph::people_search
