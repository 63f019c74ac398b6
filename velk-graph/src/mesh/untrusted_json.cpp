#include "velk-graph/src/mesh/untrusted_json.h"

namespace velk::graph {
namespace {

template <class Json>
std::optional<Json> parse_bounded(std::string_view text, std::size_t max_bytes) {
  if (text.size() > max_bytes || !json_nesting_within(text, kUntrustedJsonMaxDepth)) return std::nullopt;
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace

bool json_nesting_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > limit) return false;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return true;
}

std::optional<nlohmann::json> parse_untrusted_json(std::string_view text, std::size_t max_bytes) {
  return parse_bounded<nlohmann::json>(text, max_bytes);
}

std::optional<nlohmann::ordered_json> parse_untrusted_ordered_json(std::string_view text, std::size_t max_bytes) {
  return parse_bounded<nlohmann::ordered_json>(text, max_bytes);
}

}  // namespace velk::graph
