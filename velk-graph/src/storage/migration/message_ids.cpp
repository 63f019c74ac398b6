#include "velk-graph/src/storage/migration/message_ids.h"

#include <nlohmann/json.hpp>

#include <unordered_set>

namespace velk::graph {
namespace {

// Stored header lists come from outside mail (and from restored backups), so
// they are read with bounds before anything looks at them.
constexpr std::size_t kMaxHeadersJsonBytes = 16U * 1024U * 1024U;
constexpr int kMaxJsonDepth = 64;

// The byte length of the white-space character that starts at `at`, or 0.
// White space is the Unicode White_Space set: tab to carriage return, space,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and
// U+3000, matched on their UTF-8 bytes.
std::size_t whitespace_length_at(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) -> unsigned {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0x100U;
  };
  const unsigned b0 = byte(0);
  if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
  if (b0 == 0xC2) return (byte(1) == 0x85 || byte(1) == 0xA0) ? 2 : 0;
  if (b0 == 0xE1) return (byte(1) == 0x9A && byte(2) == 0x80) ? 3 : 0;
  if (b0 == 0xE2) {
    const unsigned b1 = byte(1);
    const unsigned b2 = byte(2);
    if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
    if (b1 == 0x81 && b2 == 0x9F) return 3;
    return 0;
  }
  if (b0 == 0xE3) return (byte(1) == 0x80 && byte(2) == 0x80) ? 3 : 0;
  return 0;
}

std::string_view trim_whitespace(std::string_view text) {
  for (std::size_t n = whitespace_length_at(text, 0); n > 0; n = whitespace_length_at(text, 0)) {
    text.remove_prefix(n);
  }
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = false;
    for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
      if (whitespace_length_at(text, text.size() - n) == n) {
        text.remove_suffix(n);
        trimmed = true;
        break;
      }
    }
  }
  return text;
}

bool contains_whitespace(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (whitespace_length_at(text, i) > 0) return true;
  }
  return false;
}

bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> extract_message_ids(std::string_view value) {
  std::vector<std::string> ids;
  std::unordered_set<std::string> seen;
  std::size_t position = 0;
  for (;;) {
    const auto open = value.find('<', position);
    if (open == std::string_view::npos) break;
    const auto close = value.find('>', open + 1);
    if (close == std::string_view::npos) break;
    position = close + 1;
    const auto inner = trim_whitespace(value.substr(open + 1, close - open - 1));
    if (inner.empty() || contains_whitespace(inner) || inner.size() + 2 > kMaxMessageIdBytes) continue;
    std::string id;
    id.reserve(inner.size() + 2);
    id.push_back('<');
    id.append(inner);
    id.push_back('>');
    if (seen.insert(id).second) ids.push_back(std::move(id));
  }
  return ids;
}

std::vector<HeaderPair> parse_header_pairs(std::string_view headers_json) {
  std::vector<HeaderPair> pairs;
  if (headers_json.size() > kMaxHeadersJsonBytes) return pairs;
  bool too_deep = false;
  nlohmann::json::parser_callback_t limit_depth = [&too_deep](int depth, nlohmann::json::parse_event_t,
                                                              nlohmann::json&) {
    if (depth > kMaxJsonDepth) {
      too_deep = true;
      return false;
    }
    return true;
  };
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(headers_json.begin(), headers_json.end(), limit_depth,
                                     /*allow_exceptions=*/false);
  } catch (const std::exception&) {
    return pairs;
  }
  if (too_deep || document.is_discarded() || !document.is_array()) return pairs;
  for (const auto& element : document) {
    if (!element.is_array() || element.size() != 2 || !element[0].is_string() || !element[1].is_string()) continue;
    pairs.emplace_back(element[0].get<std::string>(), element[1].get<std::string>());
  }
  return pairs;
}

ThreadHeaders derive_thread_headers(std::span<const HeaderPair> headers) {
  const HeaderPair* in_reply_to = nullptr;
  const HeaderPair* references = nullptr;
  for (const auto& header : headers) {
    if (in_reply_to == nullptr && equals_ascii_ignoring_case(header.first, "In-Reply-To")) in_reply_to = &header;
    if (references == nullptr && equals_ascii_ignoring_case(header.first, "References")) references = &header;
  }
  ThreadHeaders result;
  if (in_reply_to != nullptr) {
    auto ids = extract_message_ids(in_reply_to->second);
    if (!ids.empty()) result.in_reply_to = std::move(ids.front());
  }
  if (references != nullptr) {
    result.references = extract_message_ids(references->second);
    if (result.references.size() > kMaxReferences) {
      // The root of the conversation and its most recent stretch.
      auto& ids = result.references;
      ids.erase(ids.begin() + 1, ids.end() - static_cast<std::ptrdiff_t>(kMaxReferences - 1));
    }
  }
  return result;
}

std::optional<std::string> references_to_json(std::span<const std::string> ids) {
  if (ids.empty()) return std::nullopt;
  auto array = nlohmann::json::array();
  for (const auto& id : ids) array.push_back(id);
  // Ids cut from raw header bytes may hold invalid UTF-8; replace rather than throw.
  return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace velk::graph
