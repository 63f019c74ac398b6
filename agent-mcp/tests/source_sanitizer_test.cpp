#include "agent-mcp/src/sanitize/source_sanitizer.h"

#include <gtest/gtest.h>

namespace velk::agent {
namespace {

constexpr std::uint8_t kNoNumberCategories = kDefaultCategoryMask & ~(kPrivatePhoneBit | kAccountNumberBit);

SourceSanitizer plain_sanitizer(std::uint8_t mask = kDefaultCategoryMask) {
  SourceSanitizer s;
  s.policy = RedactionPolicy{1, mask};
  s.table_policy = s.policy;
  return s;
}

SafeText sanitize(const SourceSanitizer& s, std::string_view text, std::size_t max_chars = 8000) {
  auto out = sanitize_source_text(s, text, max_chars, s.policy);
  EXPECT_TRUE(out) << text;
  return out ? *out : SafeText{};
}

}  // namespace

void PrintTo(const SafeText& value, std::ostream* os) { *os << safe_text_json(value).dump(); }

namespace {

const ToolError kBudget = new_tool_error(tool_code::invalid_argument, "Source text exceeds the safe output budget.");

TEST(SanitizeSourceText, Limits) {
  const auto s = plain_sanitizer();
  EXPECT_TRUE(sanitize_source_text(s, "x", 8000, s.policy));
  EXPECT_EQ(sanitize_source_text(s, "x", 8001, s.policy).error(), kBudget);
  std::string at_limit;
  for (int i = 0; i < 131072; ++i) at_limit += "a ";
  auto cut = sanitize_source_text(s, at_limit, 10, s.policy);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->text_truncated);
  EXPECT_EQ(sanitize_source_text(s, at_limit + "a", 10, s.policy).error(), kBudget);

  EXPECT_EQ(sanitize(s, "abc", 0), (SafeText{"", false, true}));
  EXPECT_EQ(sanitize(s, "", 0), (SafeText{"", false, false}));
  EXPECT_EQ(sanitize(s, "abc", 3), (SafeText{"abc", false, false}));
}

TEST(SanitizeSourceText, PassesBAndC) {
  struct Row {
    std::string name;
    std::uint8_t mask;
    std::string text;
    SafeText expected;
  };
  const std::vector<Row> rows = {
      {"phone removed with its blank", kDefaultCategoryMask, "Call +7 (912) 345-67-89 today",
       {"Call [redacted] today", true, false}},
      {"phone kept without number categories", kNoNumberCategories, "Call +7 (912) 345-67-89 today",
       {"Call +7 (912) 345-67-89 today", false, false}},
      {"account category alone removes it", kAccountNumberBit, "Call +7 (912) 345-67-89 today",
       {"Call [redacted] today", true, false}},
      {"six digits stay", kDefaultCategoryMask, "code 123456.", {"code 123456.", false, false}},
      {"seven digits go", kDefaultCategoryMask, "code 1234567.", {"code [redacted]", true, false}},
      {"date stays when dates are not private", kDefaultCategoryMask, "on 2024-03-12 14:30 ok",
       {"on 2024-03-12 14:30 ok", false, false}},
      {"date is a number when dates are private", 0xFF, "on 2024-03-12 ok", {"on [redacted] ok", true, false}},
      {"token= whatever the mask", 0, "  token=abc def\t", {"  [redacted] def\t", true, false}},
      {"address follows private_email", kPrivateEmailBit, "mail ann@example.org now",
       {"mail [redacted] now", true, false}},
      {"address kept otherwise", 0, "mail ann@example.org now", {"mail ann@example.org now", false, false}},
      {"white space runs kept", 0, "a \n\n b", {"a \n\n b", false, false}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(sanitize(plain_sanitizer(row.mask), row.text), row.expected) << row.name;
  }
}

TEST(SanitizeSourceText, PrivateTerms) {
  auto s = plain_sanitizer(kDefaultCategoryMask);
  s.private_terms = {{"ivanov", 0}, {"12345678", 255}, {"ann.example", 2}};
  EXPECT_EQ(sanitize(s, "IVANOV, Ivanov/Petrov wrote"), (SafeText{"[redacted], [redacted]/Petrov wrote", true, false}));
  // "-" joins a term: the hyphenated name is another term.
  EXPECT_EQ(sanitize(s, "Ivanov-Petrov").text, "Ivanov-Petrov");
  // A category the mask leaves out keeps the term; 255 is redacted whatever the mask.
  s.policy.category_mask = 0;
  EXPECT_EQ(sanitize(s, "Ivanov id12345678").text, "Ivanov id12345678");
  s.private_terms["id12345678"] = 255;
  EXPECT_EQ(sanitize(s, "Ivanov id12345678").text, "Ivanov [redacted]");
}

TEST(SanitizeSourceText, CharactersNotBytes) {
  const auto s = plain_sanitizer();
  const SafeText cut = sanitize(s, "привет мир", 3);
  EXPECT_EQ(cut, (SafeText{"при", false, true}));
  // Broken bytes become U+FFFD, never reach the JSON writer raw, and count as one character each.
  const SafeText broken = sanitize(s, "a\xFF\xC3" "b", 8000);
  EXPECT_EQ(broken.text, "a\xEF\xBF\xBD\xEF\xBF\xBD" "b");
  EXPECT_NO_THROW((void)safe_text_json(broken).dump());
  // A cut-off sequence is one broken character, not one per byte.
  EXPECT_EQ(sanitize(s, "\xE2\x82x").text, "\xEF\xBF\xBDx");
  EXPECT_EQ(safe_text_json(SafeText{"x", true, false}).dump(), R"({"text":"x","redacted":true,"text_truncated":false})");
}

// A stand-in for private-value detection: every "Anna" and "Boris" is a person.
class NamesPass final : public PrivateValuePass {
 public:
  std::optional<std::string> replace_private_values(std::string_view text, const RedactionPolicy&,
                                                    PlaceholderTable& table) const override {
    if (text.find("FAIL") != std::string_view::npos) return std::nullopt;
    std::string out(text);
    for (std::string_view name : {"Anna", "Boris"}) {
      for (auto at = out.find(name); at != std::string::npos; at = out.find(name)) {
        out.replace(at, name.size(), table.placeholder_for(name, 0));
      }
    }
    return out;
  }
};

TEST(SanitizeSourceText, OneAnswerSharesItsPlaceholders) {
  auto s = plain_sanitizer();
  s.private_values = std::make_shared<NamesPass>();
  s.shared_placeholders = std::make_shared<SharedPlaceholders>();

  EXPECT_EQ(sanitize(s, "Boris met Anna"), (SafeText{"[PERSON_2] met [PERSON_1]", true, false}));
  EXPECT_EQ(sanitize(s, "Anna again"), (SafeText{"[PERSON_1] again", true, false}));
  EXPECT_EQ(sanitize(s, "nobody"), (SafeText{"nobody", false, false}));

  // A policy the shared table was not set up for gets a table of its own.
  RedactionPolicy other{2, kDefaultCategoryMask};
  auto separate = sanitize_source_text(s, "Boris", 100, other);
  ASSERT_TRUE(separate);
  EXPECT_EQ(separate->text, "[PERSON_1]");
  EXPECT_EQ(sanitize(s, "Boris").text, "[PERSON_2]");

  // A shared table set up for another mask is emptied first.
  s.shared_placeholders->table.emplace(static_cast<std::uint8_t>(0x01));
  EXPECT_EQ(sanitize(s, "Boris").text, "[PERSON_1]");

  EXPECT_EQ(sanitize_source_text(s, "FAIL", 100, s.policy).error(), kBudget);
}

TEST(CollectSanitizerTerms, Table) {
  const std::vector<std::string_view> texts = {"Anna-Maria met ИВАН_2", "anna-maria"};
  auto terms = collect_sanitizer_terms(texts, 100);
  ASSERT_TRUE(terms);
  EXPECT_EQ(*terms, (std::set<std::string>{"Anna-Maria", "anna-maria", "met", "ИВАН_2", "иван_2"}));

  EXPECT_TRUE(collect_sanitizer_terms({}, 0)->empty());
  const std::string long_term(513, 'x');
  const std::vector<std::string_view> with_long = {long_term, "ok"};
  EXPECT_EQ(*collect_sanitizer_terms(with_long, 10), (std::set<std::string>{"ok"}));

  // 256 capital dotted I: 512 bytes as written, 768 lower-cased.
  std::string dotted;
  for (int i = 0; i < 256; ++i) dotted += "\xC4\xB0";
  const std::vector<std::string_view> growing = {dotted};
  EXPECT_EQ(*collect_sanitizer_terms(growing, 10), (std::set<std::string>{dotted}));

  EXPECT_EQ(collect_sanitizer_terms(texts, 4).error(), kBudget);
  EXPECT_TRUE(collect_sanitizer_terms(texts, 5));

  const std::string half(131072, 'a');
  const std::vector<std::string_view> at_limit = {half, half};
  EXPECT_TRUE(collect_sanitizer_terms(at_limit, 10));
  const std::vector<std::string_view> over = {half, half, "b"};
  EXPECT_EQ(collect_sanitizer_terms(over, 10).error(), kBudget);
}

}  // namespace
}  // namespace velk::agent
