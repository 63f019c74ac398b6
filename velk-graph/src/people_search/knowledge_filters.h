#pragma once
// What a knowledge request asks of the people search: facet terms by kind,
// checked into a context specification, and the rule that decides whether
// a stored claim matches a requested facet value.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {
class Connection;
}

namespace velk::graph::people_search {

inline constexpr std::size_t kMaxKnowledgeItems = 32;
inline constexpr std::size_t kMaxFacetTermBytes = 512;
inline constexpr std::uint8_t kMaxFacetKind = 12;

struct KnowledgeItem {
  std::string text;
  std::uint8_t kind = 0;
};

struct KnowledgeRequest {
  std::vector<KnowledgeItem> items;
  std::vector<std::string> entries;
};

struct ContextSpecification {
  KnowledgeRequest request;
  std::int64_t now = 0;
  std::optional<std::string> platform;
  std::optional<std::string> extra;
};

// More than 32 items or entries, or a facet term that is blank or longer
// than 512 bytes, is "invalid_selection".
StoreResult<ContextSpecification> open_context_specification(Connection& connection, KnowledgeRequest request,
                                                             std::int64_t now, std::optional<std::string> platform,
                                                             std::optional<std::string> extra);

// The claim facets a kind searches ("industry", "company" for kind 3 ...).
std::span<const std::string_view> kind_facets(std::uint8_t kind);

// White space runs collapsed to one space, trimmed.
std::string normalize_facet_value(std::string_view value);

// True as soon as one requested value matches the claim: by the kind's
// path inside the claim's JSON value, or by the claim's normalised value.
bool claim_matches_facet(std::string_view facet, std::string_view value_json, std::string_view normalized_value,
                         std::uint8_t kind, std::span<const std::string> requested);

}  // namespace velk::graph::people_search
