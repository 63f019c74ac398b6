#include "agent-mcp/src/server/client_label.h"

#include <nlohmann/json.hpp>

namespace velk::agent {
namespace {

constexpr std::size_t kCollectLimit = 160;
constexpr std::size_t kLabelLimit = 40;

bool is_listed_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one UTF-8 character at `i`; an ill-formed byte counts as one
// character that is dropped.
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto cont = static_cast<unsigned char>(s[i + k]);
    if ((cont & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (cont & 0x3F);
  }
  i += len;
  return c;
}

}  // namespace

std::string normalize_client_label(std::optional<std::string_view> name) {
  const std::string_view text = name.value_or("");
  std::string collected;
  std::size_t i = 0;
  while (i < text.size() && collected.size() < kCollectLimit) {
    const char32_t c = next_char(text, i);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_') {
      collected.push_back(static_cast<char>(c));
    } else if (is_listed_space(c)) {
      collected.push_back(' ');
    }
  }
  std::string joined;
  for (std::size_t k = 0; k < collected.size(); ++k) {
    if (collected[k] == ' ') {
      if (!joined.empty() && joined.back() != ' ') joined.push_back(' ');
    } else {
      joined.push_back(collected[k]);
    }
  }
  if (joined.size() > kLabelLimit) joined.resize(kLabelLimit);
  while (!joined.empty() && joined.back() == ' ') joined.pop_back();
  return joined.empty() ? std::string("unknown") : joined;
}

std::optional<std::string> extract_result_error_code(const nlohmann::json& content) {
  if (!content.is_array() || content.size() != 1) return std::nullopt;
  const auto& block = content[0];
  if (!block.is_object() || block.value("type", "") != "text") return std::nullopt;
  const auto text = block.find("text");
  if (text == block.end() || !text->is_string()) return std::nullopt;
  const auto parsed = nlohmann::json::parse(text->get_ref<const std::string&>(), nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  const auto code = parsed.find("code");
  if (code == parsed.end() || !code->is_string()) return std::nullopt;
  return code->get<std::string>();
}

std::string_view client_kind_of_label(std::string_view label) {
  std::string folded(label);
  for (auto& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (folded == "claude-code" || folded == "claude code") return "claude_code";
  if (folded == "codex" || folded == "codex-cli" || folded == "codex-mcp-client") return "codex";
  return "other";
}

}  // namespace velk::agent
