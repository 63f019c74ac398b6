#pragma once
// The text handling the people tools share: trimming, the one sanitiser an
// answer prepares over all its texts, and the cut of long message texts.
#include <span>
#include <string>
#include <string_view>

#include "agent-mcp/src/sanitize/source_sanitizer.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/query_context.h"

namespace velk::agent::people {

// Trimmed of Unicode white space at both ends.
std::string_view trim_text(std::string_view text);

// The first `max_chars` characters and "…" when the text is longer.
std::string cut_with_ellipsis(std::string_view text, std::size_t max_chars);

// The number of Unicode characters of a UTF-8 text.
std::size_t character_count(std::string_view text);

// The sanitiser of one answer, prepared over every text it will show (the
// owner's agent redaction set, the identifiers the workspace knows). A batch
// over the source budget is invalid_argument with the budget message.
ToolResult<SourceSanitizer> prepare_answer_sanitizer(graph::Connection& read, const graph::QueryContext& limits,
                                                     std::span<const std::string_view> texts);

// The sanitised text of a field, at most `max_chars` characters.
ToolResult<std::string> sanitize_field(const SourceSanitizer& sanitizer, std::string_view text, std::size_t max_chars);

}  // namespace velk::agent::people
