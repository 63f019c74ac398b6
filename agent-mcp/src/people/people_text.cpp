#include "agent-mcp/src/people/people_text.h"

#include <memory>

#include "agent-mcp/src/sanitize/sanitizer_preparation.h"
#include "velk-graph/src/ingest/import_sink/export_text.h"

namespace velk::agent::people {

std::string_view trim_text(std::string_view text) { return graph::import_sink::trim_unicode(text); }

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

std::string cut_with_ellipsis(std::string_view text, std::size_t max_chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == max_chars) return std::string(text.substr(0, i)) + "\u2026";
    ++seen;
  }
  return std::string(text);
}

ToolResult<SourceSanitizer> prepare_answer_sanitizer(graph::Connection& read, const graph::QueryContext& limits,
                                                     std::span<const std::string_view> texts) {
  SanitizerSources sources{read, limits, true, std::make_shared<SharedPlaceholders>(), nullptr};
  return prepare_source_sanitizer(sources, texts, kSourceTermLimit);
}

ToolResult<std::string> sanitize_field(const SourceSanitizer& sanitizer, std::string_view text,
                                       std::size_t max_chars) {
  auto safe = sanitize_source_text(sanitizer, text, max_chars, sanitizer.policy);
  if (!safe) return tool_fail(safe.error());
  return std::move(safe->text);
}

}  // namespace velk::agent::people
