#include "agent-mcp/src/server/client_label.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velk::agent {
namespace {

// Joins without a temporary + chain (GCC 12 warns falsely on those).
std::string join(std::string head, std::string_view tail) {
  head.append(tail);
  return head;
}

TEST(NormalizeClientLabel, Table) {
  struct Row {
    std::optional<std::string> name;
    std::string label;
  };
  const std::string letters200(200, 'a');
  const Row rows[] = {
      {std::nullopt, "unknown"},
      {"", "unknown"},
      {"!!!", "unknown"},
      {"\xC3\xA9\xC3\xA9", "unknown"},
      {"Claude Code", "Claude Code"},
      {"a\tb", "a b"},
      {"  lead   and trail  ", "lead and trail"},
      {"\xCE\xB1word", "word"},
      {"a\xE3\x80\x80" "b", "a b"},
      {letters200, std::string(40, 'a')},
      {join(std::string(39, 'x'), " y"), std::string(39, 'x')},
      {join(std::string(160, '!'), "abc"), "abc"},
      {join(std::string(160, 'b'), "zzz"), std::string(40, 'b')},
      {join(std::string(160, ' '), "late"), "unknown"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(normalize_client_label(row.name), row.label) << row.name.value_or("<none>");
  }
}

TEST(ExtractResultErrorCode, ReadsOnlyTheOneTextBlock) {
  auto block = [](std::string text) { return nlohmann::json{{"type", "text"}, {"text", std::move(text)}}; };
  EXPECT_EQ(extract_result_error_code(nlohmann::json::array({block(R"({"code":"stale_cursor","message":"m"})")})),
            "stale_cursor");
  EXPECT_EQ(extract_result_error_code(nlohmann::json::array({block(R"({"code":5})")})), std::nullopt);
  EXPECT_EQ(extract_result_error_code(nlohmann::json::array({block("not json")})), std::nullopt);
  EXPECT_EQ(extract_result_error_code(nlohmann::json::array({block(R"(["code"])")})), std::nullopt);
  EXPECT_EQ(extract_result_error_code(
                nlohmann::json::array({block(R"({"code":"a"})"), block(R"({"code":"b"})")})),
            std::nullopt);
}

TEST(ClientKindOfLabel, FoldsCase) {
  EXPECT_EQ(client_kind_of_label("Claude Code"), "claude_code");
  EXPECT_EQ(client_kind_of_label("claude-code"), "claude_code");
  EXPECT_EQ(client_kind_of_label("Codex-MCP-Client"), "codex");
  EXPECT_EQ(client_kind_of_label("codex-cli"), "codex");
  EXPECT_EQ(client_kind_of_label("claude"), "other");
}

}  // namespace
}  // namespace velk::agent
