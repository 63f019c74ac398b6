#include "velk-graph/src/storage/migration/message_ids.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace velk::graph {
namespace {

using Ids = std::vector<std::string>;

std::string inner_of(std::size_t bytes) { return std::string(bytes, 'a'); }

TEST(MessageIdsTest, ExtractsBracketedIds) {
  struct Case {
    const char* name;
    std::string value;
    Ids expected;
  };
  const std::vector<Case> cases = {
      {"empty value", "", {}},
      {"no brackets", "a@example.org", {}},
      {"one id", "<a@example.org>", {"<a@example.org>"}},
      {"folded list", "<a@x>\r\n <b@y>\t<c@z>", {"<a@x>", "<b@y>", "<c@z>"}},
      {"repeat kept once, first position", "<a@x> <b@y> <a@x> <c@z>", {"<a@x>", "<b@y>", "<c@z>"}},
      {"blanks inside brackets trimmed", "<  a@x \t>", {"<a@x>"}},
      {"unicode blanks trimmed", "<\u3000a@x\u00a0>", {"<a@x>"}},
      {"space in the middle dropped", "<a @x> <b@y>", {"<b@y>"}},
      {"no-break space in the middle dropped", "<a\u00a0@x>", {}},
      {"line separator in the middle dropped", "<a\u2028@x>", {}},
      {"empty brackets skipped", "<> < > <a@x>", {"<a@x>"}},
      {"open without close ends the scan", "<a@x> <b@y", {"<a@x>"}},
      {"inner open bracket belongs to the id", "<a<b@x>", {"<a<b@x>"}},
      {"stray close before open", "> junk <a@x>", {"<a@x>"}},
      {"text around ids ignored", "Re: <a@x> (was <b@y>)", {"<a@x>", "<b@y>"}},
      {"996-byte inner kept", "<" + inner_of(996) + ">", {"<" + inner_of(996) + ">"}},
      {"997-byte inner dropped", "<" + inner_of(997) + "> <b@y>", {"<b@y>"}},
      // Non-white-space bytes that share lead bytes with white space stay.
      {"ideographic full stop kept", "<a\u3002b>", {"<a\u3002b>"}},
      {"en dash kept", "<a\u2013b>", {"<a\u2013b>"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_message_ids(c.value), c.expected) << c.name;
  }
}

TEST(MessageIdsTest, ParsesHeaderPairs) {
  struct Case {
    const char* name;
    std::string json;
    std::vector<HeaderPair> expected;
  };
  const std::vector<Case> cases = {
      {"pairs in order", R"([["From","a@x"],["In-Reply-To","<b@y>"]])", {{"From", "a@x"}, {"In-Reply-To", "<b@y>"}}},
      {"other shapes skipped",
       R"([["A","1"],["B"],["C","3","x"],[1,"2"],["D",null],"E",{"F":"6"},["G","7"]])",
       {{"A", "1"}, {"G", "7"}}},
      {"object, not array", R"({"In-Reply-To":"<a@x>"})", {}},
      {"not JSON", "In-Reply-To: <a@x>", {}},
      {"empty text", "", {}},
      {"empty array", "[]", {}},
      {"escaped strings", R"([["X-A","line\nnext \u00e9"]])", {{"X-A", "line\nnext \u00e9"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_header_pairs(c.json), c.expected) << c.name;
  }
}

TEST(MessageIdsTest, RefusesDeeplyNestedHeaderLists) {
  const std::string deep = "[" + std::string(200, '[') + std::string(200, ']') + R"(,["A","1"]])";
  EXPECT_TRUE(parse_header_pairs(deep).empty());
  // Moderate nesting elsewhere in the list does not hide the good pairs.
  const std::string moderate = "[" + std::string(10, '[') + std::string(10, ']') + R"(,["A","1"]])";
  EXPECT_EQ(parse_header_pairs(moderate), (std::vector<HeaderPair>{{"A", "1"}}));
}

TEST(MessageIdsTest, DerivesThreadHeaders) {
  struct Case {
    const char* name;
    std::vector<HeaderPair> headers;
    ThreadHeaders expected;
  };
  const std::vector<Case> cases = {
      {"no headers", {}, {}},
      {"lower-case names count",
       {{"in-reply-to", "<a@x>"}, {"references", "<r1@x> <a@x>"}},
       {"<a@x>", {"<r1@x>", "<a@x>"}}},
      {"only the first header of each name",
       {{"In-Reply-To", "<first@x>"}, {"REFERENCES", "<r1@x>"}, {"In-Reply-To", "<second@x>"},
        {"References", "<r2@x>"}},
       {"<first@x>", {"<r1@x>"}}},
      {"first id of the In-Reply-To value", {{"In-Reply-To", "<a@x> <b@y>"}}, {"<a@x>", {}}},
      {"a first header without ids hides a later one",
       {{"In-Reply-To", "none"}, {"In-Reply-To", "<b@y>"}},
       {std::nullopt, {}}},
      {"similar names do not count", {{"X-In-Reply-To", "<a@x>"}, {"Reference", "<b@y>"}}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(derive_thread_headers(c.headers), c.expected) << c.name;
  }
}

TEST(MessageIdsTest, LongReferenceListsKeepTheFirstAndTheLast99) {
  auto id = [](int n) { return "<r" + std::to_string(n) + "@x>"; };
  for (int count : {99, 100, 101, 150}) {
    std::string value;
    for (int n = 1; n <= count; ++n) value += id(n) + " ";
    const std::vector<HeaderPair> headers = {{"References", value}};
    const auto refs = derive_thread_headers(headers).references;
    Ids expected;
    if (count <= 100) {
      for (int n = 1; n <= count; ++n) expected.push_back(id(n));
    } else {
      expected.push_back(id(1));
      for (int n = count - 98; n <= count; ++n) expected.push_back(id(n));
    }
    EXPECT_EQ(refs, expected) << count;
  }
}

TEST(MessageIdsTest, ReferencesJson) {
  EXPECT_EQ(references_to_json({}), std::nullopt);
  const Ids ids = {"<a@x>", "<q\"b\\c@y>"};
  EXPECT_EQ(references_to_json(ids), std::optional<std::string>(R"(["<a@x>","<q\"b\\c@y>"])"));
  // Bytes that are not UTF-8 are replaced; the result is still JSON.
  const Ids odd = {"<\xff@x>"};
  auto text = references_to_json(odd);
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(nlohmann::json::accept(*text));
}

}  // namespace
}  // namespace velk::graph
