#pragma once
// The one preparation of an answer's sanitiser: the words of all the texts
// the answer will show are looked up in the graph once (known identifiers
// become private terms), the owner's agent redaction set gives the policy,
// and the agent read's placeholder table is shared by every text.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent-mcp/src/sanitize/source_sanitizer.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/query_context.h"

namespace velk::agent {

inline constexpr std::size_t kIdentifierLookupChunk = 4096;

// Which of `words` are identifiers the workspace knows: e-mail addresses
// (2), phone numbers (3), profile links and user names (4), Telegram user
// ids and the external ids of source identities (255). One statement; the
// query deadline is checked first; a word over 512 bytes is "record_limit".
graph::StoreResult<std::vector<std::pair<std::string, std::uint8_t>>> find_known_identifier_values(
    graph::Connection& conn, const graph::QueryContext& query, std::span<const std::string> words);

// The categories agents never see whatever the owner chose (addresses,
// e-mail, phone, links, account numbers, secrets), plus person names and
// dates when the owner's agent set holds them.
std::uint8_t agent_output_category_mask(std::uint8_t stored_mask);

struct SanitizerSources {
  graph::Connection& read;  // the agent read
  const graph::QueryContext& query;
  // False when no settings store is attached: the default policy applies.
  bool has_settings = true;
  // The agent read's placeholder table, shared by every text of the answer.
  std::shared_ptr<SharedPlaceholders> shared_placeholders;
  // Private-value detection; none set means the stand-in that finds nothing.
  std::shared_ptr<const PrivateValuePass> private_values;
};

// `term_limit`: 262,144 for answers that may hold very many texts, 4096 for
// the others. Budget failures are invalid_argument, store failures the
// converted store error.
ToolResult<SourceSanitizer> prepare_source_sanitizer(const SanitizerSources& sources,
                                                     std::span<const std::string_view> texts,
                                                     std::size_t term_limit);

}  // namespace velk::agent
