#include "agent-mcp/src/sanitize/secret_spans.h"

#include <gtest/gtest.h>

namespace velk::agent {
namespace {

constexpr std::uint8_t kNone = 0;
constexpr std::uint8_t kEmail = 1u << 2;
constexpr std::uint8_t kUrl = 1u << 4;
constexpr std::uint8_t kAll = 0xFF;

TEST(RedactSecretSpans, Table) {
  struct Row {
    std::string token;
    std::uint8_t mask;
    bool redacted;
  };
  const std::string run40(40, 'a');
  const std::vector<Row> rows = {
      {"", kAll, false},
      {"hello", kAll, false},
      // Markers anywhere, whatever the mask.
      {"risk-free", kNone, true},
      {"Bearer", kNone, true},
      {"api_key=x", kNone, true},
      {"-----BEGIN", kNone, true},
      {"tg-message:12", kNone, true},
      // Paths, also quoted; a backslash anywhere.
      {"\"/etc/passwd\"", kNone, true},
      {"(/tmp)", kNone, true},
      {"~/notes", kNone, true},
      {"a\\b", kNone, true},
      {"/", kNone, true},
      {"((((", kNone, false},
      // "user" followed by digits and punctuation only.
      {"user123", kNone, true},
      {"User-12.", kNone, true},
      {"user", kNone, false},
      {"username", kNone, false},
      {"user12a", kNone, false},
      // Long ASCII letter-and-digit runs.
      {run40, kNone, true},
      {run40.substr(1), kNone, false},
      {run40.substr(2) + "\xC3\xA9" "b", kNone, false},
      {"x." + run40, kNone, true},
      // Control characters that are not white space.
      {"a\x07" "b", kNone, true},
      {"a\xC2\x90" "b", kNone, true},
      // Links follow private_url only.
      {"https://example.org", kUrl, true},
      {"https://example.org", kEmail, false},
      {"www.example.org", kUrl, true},
      {"t.me/someone", kNone, false},
      // Handles follow private_url, addresses private_email.
      {"(@handle", kUrl, true},
      {"(@handle", kEmail, false},
      {"ann@example.org", kEmail, true},
      {"ann@example.org", kUrl, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(redact_secret_spans(std::string_view(row.token), row.mask), row.redacted)
        << "token '" << row.token << "' mask " << int(row.mask);
  }
}

TEST(RedactSecretSpans, Helpers) {
  EXPECT_FALSE(is_digits_or_ascii_punct(std::nullopt));
  EXPECT_FALSE(is_digits_or_ascii_punct(U""));
  EXPECT_TRUE(is_digits_or_ascii_punct(U"12-!~"));
  EXPECT_FALSE(is_digits_or_ascii_punct(U"12 3"));
  EXPECT_TRUE(has_long_ascii_alnum_run(std::u32string(40, U'Z')));
  std::u32string split(39, U'Z');
  split.push_back(U'-');
  split.append(39, U'Z');
  EXPECT_FALSE(has_long_ascii_alnum_run(split));
}

}  // namespace
}  // namespace velk::agent
