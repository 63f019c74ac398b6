// Nothing secret-like, no link and no phone number in a person's name
// reaches an agent through either people tool.
#include <gtest/gtest.h>

#include "agent-mcp/tests/support/people_workspace.h"

namespace velk::agent::people {
namespace {

using nlohmann::json;

TEST(PeopleRedaction, NamesLoseTokensLinksAndPhoneNumbersInBothTools) {
  test::PeopleWorkspace w({{"Ivan token=abc https://evil.example/x +7 (912) 345-67-89", 0.4, 1700000000}});
  const std::string id = w.g.public_id(w.ids[0]);
  w.g.exec("INSERT INTO person_fact(person_id, facet, kind, value, normalized, origin, extractor, status, fact_key, "
           "created_at) VALUES (?1, 'role', 'title', 'CTO, call +7 (912) 345-67-89 or see https://evil.example/x', "
           "'cto', 'typed', 'test@1', 'confirmed', printf('%064d', 1), 1)",
           w.ids[0]);
  const json answers[] = {
      w.call("search_people", {{"query", "Ivan"}}),
      w.call("search_people", {{"compact", true}}),
      w.call("get_person", {{"person_id", id}}),
  };
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.dump());
    ASSERT_FALSE(answer.contains("error"));
    // The texts of the answer (tokens and references are random-looking
    // and left out of the search).
    std::string text;
    auto person_texts = [&text](const json& p) {
      text += p["name"].get<std::string>() + "\n" + p.value("summary", json::object()).dump() + "\n";
    };
    for (const auto& p : answer.value("people", json::array())) person_texts(p);
    if (answer.contains("person")) person_texts(answer["person"]);
    for (const auto& f : answer.value("facts", json::array())) text += f["value"].dump() + "\n";
    ASSERT_NE(text.find("Ivan"), std::string::npos);
    for (const char* leaked : {"token=abc", "abc", "evil.example", "https:", "912", "345-67-89"}) {
      EXPECT_EQ(text.find(leaked), std::string::npos) << leaked;
    }
  }
  EXPECT_TRUE(answers[0]["people"][0]["name"].get<std::string>().starts_with("Ivan"));
}

}  // namespace
}  // namespace velk::agent::people
