#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velk-graph/src/passage/evidence_query.h"

namespace velk::graph::passage {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(EvidenceQueryTerms, QuotesWordsAndPhrases) {
  struct Case {
    const char* query;
    std::vector<std::string> terms;
  };
  const Case cases[] = {
      {"hello world", {"\"hello\"", "\"world\""}},
      {"\"exact phrase\"", {"\"exact phrase\""}},
      {"\u00ABexact phrase\u00BB", {"\"exact phrase\""}},
      {"\u201Cexact  phrase\u201D", {"\"exact phrase\""}},
      {"before \u00ABin side\u00BB after", {"\"before\"", "\"in side\"", "\"after\""}},
      // An unclosed mark: every word is a term of its own, earlier pairs too.
      {"\"a b\" \u201Cunclosed words", {"\"a\"", "\"b\"", "\"unclosed\"", "\"words\""}},
      // Marks are only closed by their own partner.
      {"\u00ABmixed\" marks\u00BB", {"\"mixed marks\""}},
      // Query syntax never survives as syntax.
      {"NEAR(a b) OR col:x* -y", {"\"NEAR\"", "\"a\"", "\"b\"", "\"OR\"", "\"col\"", "\"x\"", "\"y\""}},
      {"snake_case \u0432\u0441\u0442\u0440\u0435\u0447\u0430 42\u00B2", {"\"snake_case\"", "\"\u0432\u0441\u0442\u0440\u0435\u0447\u0430\"", "\"42\u00B2\""}},
      {"\"\" ... !!", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    auto terms = parse_evidence_query_terms(c.query);
    ASSERT_TRUE(terms) << c.query;
    EXPECT_EQ(*terms, c.terms) << c.query;
  }
  auto joined = join_evidence_conditions("\u00ABexact phrase\u00BB more");
  ASSERT_TRUE(joined);
  EXPECT_EQ(*joined, "\"exact phrase\" AND \"more\"");
  EXPECT_EQ(join_evidence_conditions("?!").value_or("x"), "");
}

TEST(EvidenceQueryTerms, LimitsOnBytesAndWords) {
  EXPECT_TRUE(parse_evidence_query_terms(std::string(4096, 'a')));
  EXPECT_EQ(parse_evidence_query_terms(std::string(4097, 'a')).error().kind, StoreErrorKind::record_limit);
  EXPECT_TRUE(parse_evidence_query_terms(repeat("w ", 64)));
  EXPECT_EQ(parse_evidence_query_terms(repeat("w ", 65)).error().kind, StoreErrorKind::record_limit);
  // Words inside a phrase count as well.
  EXPECT_EQ(parse_evidence_query_terms("\"" + repeat("w ", 65) + "\"").error().kind, StoreErrorKind::record_limit);
}

TEST(PassageExcerpt, ShortTextIsItsOwnPassage) {
  const std::string text = repeat("abcd ", 40);  // 200 characters
  const std::vector<PassageTerm> terms{{"abcd", false}};
  EXPECT_EQ(cut_passage_excerpt(text, terms, 240), text);
}

TEST(PassageExcerpt, MatchInTheLastSentenceEndsAtTheText) {
  std::string text = repeat("Nothing to see here at all. ", 34);  // 952 characters
  text += "The budget meeting.";                                  // the only match
  ASSERT_GT(char_count(text), 240U);
  const std::vector<PassageTerm> terms{{"budget", false}};
  const std::string excerpt = cut_passage_excerpt(text, terms, 240);
  EXPECT_TRUE(excerpt.starts_with("\u2026"));
  EXPECT_TRUE(excerpt.ends_with("The budget meeting.")) << excerpt;
  EXPECT_EQ(char_count(excerpt), 241U);
}

TEST(PassageExcerpt, ChoosesTheSentenceWithMostDistinctTerms) {
  const std::string filler = repeat("x", 300);
  // First sentence: one term twice; later sentence: two different terms.
  const std::string text = "alpha alpha. " + filler + ". alpha beta here. " + filler;
  const std::vector<PassageTerm> terms{{"alpha", false}, {"beta", false}};
  const std::string excerpt = cut_passage_excerpt(text, terms, 240);
  EXPECT_TRUE(excerpt.starts_with("\u2026 alpha beta here.")) << excerpt;
  EXPECT_TRUE(excerpt.ends_with("\u2026"));

  // No terms: from the start, cut at the end.
  const std::string plain = cut_passage_excerpt(text, {}, 240);
  EXPECT_TRUE(plain.starts_with("alpha alpha."));
  EXPECT_EQ(char_count(plain), 241U);

  // A match deep inside a long sentence starts 60 characters before it.
  const std::string long_sentence = repeat("y", 500) + " target " + repeat("z", 500);
  const std::string deep = cut_passage_excerpt(long_sentence, std::vector<PassageTerm>{{"target", false}}, 240);
  EXPECT_EQ(deep, "\u2026" + repeat("y", 59) + " target " + repeat("z", 240 - 67) + "\u2026");
}

TEST(PassageExcerpt, TermMatchingIsCaseFoldedAndPrefixAware) {
  EXPECT_TRUE(passage_term_matches({"meet", true}, lower_word("MEETING")));
  EXPECT_FALSE(passage_term_matches({"meet", false}, lower_word("MEETING")));
  EXPECT_TRUE(passage_term_matches({"\u0432\u0441\u0442\u0440\u0435\u0447\u0430", false},
                                   lower_word("\u0412\u0421\u0422\u0420\u0415\u0427\u0410")));
  const auto terms = passage_terms_for_query("Budget \u00ABbudget plan\u00BB");
  EXPECT_EQ(terms, (std::vector<PassageTerm>{{"budget", false}, {"plan", false}}));
  EXPECT_EQ(count_matched_terms("the PLAN and the budget and the budget", terms), 2U);
}

}  // namespace
}  // namespace velk::graph::passage
