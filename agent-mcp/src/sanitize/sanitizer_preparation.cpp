#include "agent-mcp/src/sanitize/sanitizer_preparation.h"

#include "velk-graph/src/settings/redaction_settings.h"

namespace velk::agent {
namespace {

constexpr std::uint8_t kAlwaysForAgents = 0xDE;  // all but private_person and private_date
constexpr std::uint8_t kOwnerChosenForAgents = kPrivatePersonBit | kPrivateDateBit;

constexpr std::string_view kKnownIdentifiers =
    "SELECT w.value,CASE i.kind WHEN 'email' THEN 2 WHEN 'phone' THEN 3 WHEN 'telegram_user' THEN 255 ELSE 4 END "
    "FROM json_each(?1) AS w JOIN identifier AS i ON i.kind IN('phone','email','linkedin_url','twitter_user_url',"
    "'telegram_username','facebook_user_url','telegram_user') AND i.value_norm=w.value "
    "UNION SELECT w.value,255 FROM json_each(?1) AS w JOIN source_identity AS s ON s.external_id=w.value";

}  // namespace

graph::StoreResult<std::vector<std::pair<std::string, std::uint8_t>>> find_known_identifier_values(
    graph::Connection& conn, const graph::QueryContext& query, std::span<const std::string> words) {
  if (auto in_time = graph::check_query_deadline(query); !in_time) return graph::fail(in_time.error());
  for (const auto& word : words) {
    if (word.size() > kMaxTermBytes) return graph::fail(graph::StoreErrorKind::record_limit);
  }
  std::string bound;
  try {
    bound = nlohmann::json(std::vector<std::string>(words.begin(), words.end())).dump();
  } catch (...) {
    return graph::fail(graph::StoreErrorKind::internal_error);
  }
  auto stmt = conn.cached(kKnownIdentifiers);
  if (!stmt) return graph::fail(stmt.error());
  if (auto b = stmt->bind_all(bound); !b) return graph::fail(b.error());
  std::vector<std::pair<std::string, std::uint8_t>> pairs;
  for (;;) {
    auto row = stmt->step();
    if (!row) return graph::fail(row.error());
    if (!*row) break;
    pairs.emplace_back(stmt->column_text_or_empty(0), static_cast<std::uint8_t>(stmt->column_int64(1)));
  }
  return pairs;
}

std::uint8_t agent_output_category_mask(std::uint8_t stored_mask) {
  return static_cast<std::uint8_t>(kAlwaysForAgents | (stored_mask & kOwnerChosenForAgents));
}

ToolResult<SourceSanitizer> prepare_source_sanitizer(const SanitizerSources& sources,
                                                     std::span<const std::string_view> texts,
                                                     std::size_t term_limit) {
  auto terms = collect_sanitizer_terms(texts, term_limit);
  if (!terms) return tool_fail(terms.error());
  SourceSanitizer sanitizer;

  std::vector<std::string> chunk;
  chunk.reserve(std::min(terms->size(), kIdentifierLookupChunk));
  const auto flush = [&]() -> ToolStatus {
    if (chunk.empty()) return {};
    auto pairs = find_known_identifier_values(sources.read, sources.query, chunk);
    if (!pairs) return tool_fail(query_error_to_tool_error(pairs.error()));
    // A word that comes back twice keeps the category of its last pair.
    for (auto& [word, category] : *pairs) sanitizer.private_terms.insert_or_assign(std::move(word), category);
    chunk.clear();
    return {};
  };
  for (const auto& term : *terms) {
    chunk.push_back(term);
    if (chunk.size() == kIdentifierLookupChunk) {
      if (auto s = flush(); !s) return tool_fail(s.error());
    }
  }
  if (auto s = flush(); !s) return tool_fail(s.error());
  if (auto in_time = graph::check_query_deadline(sources.query); !in_time) {
    return tool_fail(query_error_to_tool_error(in_time.error()));
  }

  RedactionPolicy policy{0, agent_output_category_mask(graph::kDefaultRedactionMask)};
  if (sources.has_settings) {
    auto settings = graph::load_redaction_settings(sources.read);
    if (!settings) return tool_fail(query_error_to_tool_error(settings.error()));
    policy = RedactionPolicy{static_cast<std::uint64_t>(settings->mcp_revision),
                             agent_output_category_mask(settings->mcp_mask)};
  }
  sanitizer.policy = policy;
  sanitizer.table_policy = policy;
  sanitizer.shared_placeholders = sources.shared_placeholders;
  sanitizer.private_values = sources.private_values ? sources.private_values : no_private_value_detection();
  return sanitizer;
}

}  // namespace velk::agent
