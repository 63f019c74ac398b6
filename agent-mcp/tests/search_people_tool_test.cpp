#include "agent-mcp/src/people/search_people_tool.h"

#include <gtest/gtest.h>

#include "agent-mcp/tests/support/people_workspace.h"

namespace velk::agent::people {
namespace {

using nlohmann::json;
using test::PeopleWorkspace;
using Names = std::vector<std::string>;

// Strength order: Anna, Carl, Dmitry and Boris tie on strength (Dmitry
// spoke later), anna-lisa. Carl has no dated interaction.
std::vector<PeopleWorkspace::Contact> five_contacts() {
  return {{"Anna Petrova", 0.9, 1700000000},
          {"Boris", 0.5, 1690000000},
          {"Carl 50% off", 0.7, std::nullopt},
          {"anna-lisa", 0.2, 1710000000, "group_co_member"},
          {"Dmitry", 0.5, 1695000000}};
}

class SearchPeople : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { shared_ = new PeopleWorkspace(five_contacts()); }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  void SetUp() override { shared_->share_everything(); }

  // Every page of a keyset walk, following next_cursor.
  Names walk(json args) {
    Names out;
    for (int guard = 0; guard < 10; ++guard) {
      const auto answer = w().call("search_people", args);
      EXPECT_EQ(PeopleWorkspace::error_code(answer), "ok") << answer.dump();
      for (const auto& n : w().names(answer)) out.push_back(n);
      if (!answer.contains("next_cursor")) return out;
      args["cursor"] = answer["next_cursor"];
    }
    ADD_FAILURE() << "the walk did not end";
    return out;
  }

  static PeopleWorkspace& w() { return *shared_; }
  static PeopleWorkspace* shared_;
};
PeopleWorkspace* SearchPeople::shared_ = nullptr;

TEST_F(SearchPeople, KeysetPagesFollowEveryOrderToTheEnd) {
  const struct {
    const char* name;
    json args;
    Names expected;
  } cases[] = {
      {"strength by default", {{"limit", 2}}, {"Anna Petrova", "Carl 50% off", "Dmitry", "Boris", "anna-lisa"}},
      {"strength, page of one", {{"limit", 1}, {"sort", "strength"}},
       {"Anna Petrova", "Carl 50% off", "Dmitry", "Boris", "anna-lisa"}},
      {"recent, undated last", {{"limit", 2}, {"sort", "recent"}},
       {"anna-lisa", "Anna Petrova", "Dmitry", "Boris", "Carl 50% off"}},
      {"name, case-insensitive", {{"limit", 3}, {"sort", "name"}},
       {"Anna Petrova", "anna-lisa", "Boris", "Carl 50% off", "Dmitry"}},
      {"name substring", {{"query", "  ANNA "}, {"limit", 1}}, {"Anna Petrova", "anna-lisa"}},
      {"a percent sign is literal", {{"query", "50%"}}, {"Carl 50% off"}},
      {"tier filter", {{"tier", "group_co_member"}}, {"anna-lisa"}},
      {"white space only browses", {{"query", "   "}, {"limit", 5}},
       {"Anna Petrova", "Carl 50% off", "Dmitry", "Boris", "anna-lisa"}},
      {"nobody", {{"query", "zzz"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(walk(c.args), c.expected);
  }
}

TEST_F(SearchPeople, PagesReportTotalsAndCursorsOnlyWhenMoreFollow) {
  const auto first = w().call("search_people", {{"limit", 2}});
  EXPECT_EQ(first["total"], 5);
  EXPECT_EQ(first["total_state"], "known");
  EXPECT_EQ(first["page"], 0);
  EXPECT_EQ(first["limit"], 2);
  ASSERT_TRUE(first.contains("next_cursor"));
  const auto second = w().call("search_people", {{"limit", 2}, {"cursor", first["next_cursor"]}});
  EXPECT_EQ(second["page"], 1);
  EXPECT_EQ(second["total"], 5);
  // Exactly full with nothing behind: no cursor.
  EXPECT_FALSE(w().call("search_people", {{"limit", 5}}).contains("next_cursor"));
  // An explicit page reads at page × limit and never issues a cursor.
  const auto explicit_page = w().call("search_people", {{"limit", 2}, {"page", 1}});
  EXPECT_EQ(w().names(explicit_page), (Names{"Dmitry", "Boris"}));
  EXPECT_FALSE(explicit_page.contains("next_cursor"));
  EXPECT_EQ(explicit_page["page"], 1);
  EXPECT_TRUE(w().call("search_people", {{"page", 1000}})["people"].empty());
}

TEST_F(SearchPeople, RefusalsComeInStepOrderWithTheirMessages) {
  const auto cursor = w().call("search_people", {{"limit", 2}})["next_cursor"].get<std::string>();
  const std::string long_query(201, 'x');
  const struct {
    const char* name;
    json args;
    std::string expected;  // code: message
  } cases[] = {
      {"query of 201 characters", {{"query", long_query}}, "invalid_argument: query is limited to 200 characters"},
      {"limit 0", {{"limit", 0}}, "invalid_argument: limit must be between 1 and 50"},
      {"limit 51", {{"limit", 51}}, "invalid_argument: limit must be between 1 and 50"},
      {"query before limit", {{"query", long_query}, {"limit", 0}},
       "invalid_argument: query is limited to 200 characters"},
      {"cursor that does not open", {{"cursor", "c1.AAAA"}},
       "stale_cursor: Invalid or expired navigation handle. Repeat the original search."},
      {"cursor with an e1 prefix", {{"cursor", "e1" + cursor.substr(2)}},
       "stale_cursor: Invalid or expired navigation handle. Repeat the original search."},
      {"cursor of another page size", {{"cursor", cursor}, {"limit", 3}},
       "stale_cursor: The people cursor is stale or belongs to different filters. Repeat the search."},
      {"cursor of another order", {{"cursor", cursor}, {"limit", 2}, {"sort", "name"}},
       "stale_cursor: The people cursor is stale or belongs to different filters. Repeat the search."},
      {"cursor and page", {{"cursor", cursor}, {"limit", 2}, {"page", 1}},
       "invalid_argument: Use either page or cursor, not both"},
      {"page 1001", {{"page", 1001}}, "invalid_argument: page must be between 0 and 1000; continue with cursor"},
      {"both forms of one bound", {{"quiet_for_days", 30}, {"last_contact_to_at", 1700000000}},
       "invalid_argument: Give each last-contact bound either as a time or in days, not both"},
      {"contacted_within_days 0", {{"contacted_within_days", 0}},
       "invalid_argument: contacted_within_days must be between 1 and 36500"},
      {"window_days 3651", {{"window_days", 3651}}, "invalid_argument: window_days must be between 1 and 3650"},
      {"activity without the relationship layer", {{"sort", "two_way"}},
       "busy: VELK is busy writing to the workspace. Retry in a moment."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = w().call("search_people", c.args);
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    const auto& e = answer["error"];
    EXPECT_EQ(e["code"].get<std::string>() + ": " + e["message"].get<std::string>(), c.expected);
  }
  // A different compact value keeps the cursor usable.
  EXPECT_EQ(PeopleWorkspace::error_code(w().call("search_people", {{"cursor", cursor}, {"limit", 2}, {"compact", true}})),
            "ok");
}

TEST_F(SearchPeople, ArgumentsOutsideTheSchemaAreRefusedBeforeAnyRead) {
  for (const json& args : {json{{"unknown", 1}}, json{{"limit", "20"}}, json{{"limit", -1}},
                           json{{"tier", "close"}}, json{{"platforms", {"telegram", "fax"}}}, json{{"compact", 1}},
                           json::array()}) {
    SCOPED_TRACE(args.dump());
    const auto answer = w().call("search_people", args);
    ASSERT_TRUE(answer.contains("error"));
    EXPECT_EQ(answer["error"]["message"], "Invalid tool arguments.");
  }
  EXPECT_EQ(PeopleWorkspace::error_code(w().call("search_people", {{"limit", nullptr}, {"tier", nullptr}})), "ok");
}

TEST_F(SearchPeople, WithoutMetricsRowsFallBackToNameOrderAndSayWhy) {
  w().g.exec("UPDATE agent_access_policy SET share_metrics=0");
  const auto strength = w().call("search_people", {{"limit", 2}, {"compact", true}});
  EXPECT_EQ(w().names(strength), (Names{"Anna Petrova", "anna-lisa"}));
  EXPECT_EQ(strength["warnings"], json::array({"Relationship sorting requires metrics access; results are ordered by name."}));
  EXPECT_EQ(strength["total"], 0);
  EXPECT_EQ(strength["total_state"], "withheld");
  EXPECT_EQ(strength["withheld"], json::array({"metrics"}));
  for (const auto& p : strength["people"]) {
    EXPECT_FALSE(p.contains("relationship"));
    EXPECT_FALSE(p.contains("summary")) << "an empty summary is left out";
  }
  EXPECT_EQ(walk({{"limit", 2}}), (Names{"Anna Petrova", "anna-lisa", "Boris", "Carl 50% off", "Dmitry"}));
  EXPECT_TRUE(w().call("search_people", {{"sort", "name"}})["warnings"].empty());
  // Filters that need a withheld category refuse.
  EXPECT_EQ(PeopleWorkspace::error_code(w().call("search_people", {{"quiet_for_days", 3}})), "category_disabled");
  w().g.exec("UPDATE agent_access_consent SET share_profile=0");
  EXPECT_EQ(PeopleWorkspace::error_code(w().call("search_people", {{"role", "cto"}})), "category_disabled");
  EXPECT_EQ(w().call("search_people", {{"compact", true}})["withheld"], json::array({"metrics", "profile_content"}));
}

TEST_F(SearchPeople, CompactRowsCarryHeadlinesAndStrength) {
  const auto anna = w().ids[0];
  w().g.exec("INSERT INTO person_fact(person_id, facet, kind, value, normalized, origin, extractor, status, fact_key, "
             "created_at) VALUES (?1, 'role', 'title', 'Head of research', 'head of research', 'typed', 'test@1', "
             "'confirmed', printf('%064d', 1), 1)",
             anna);
  const auto answer = w().call("search_people", {{"limit", 1}, {"compact", true}});
  ASSERT_EQ(answer["people"].size(), 1u);
  EXPECT_EQ(answer["people"][0]["summary"], (json{{"headline", "Head of research"}, {"strength", 0.9}}));
  EXPECT_FALSE(answer["people"][0].contains("knowledge"));
  // The profile filter finds her by role.
  EXPECT_EQ(walk({{"role", "research"}}), (Names{"Anna Petrova"}));
  EXPECT_EQ(walk({{"facet", "role"}}), (Names{"Anna Petrova"}));
  w().g.exec("DELETE FROM person_fact WHERE person_id = ?1", anna);
}

TEST_F(SearchPeople, ACursorIsStaleOnceTheWorkspaceChanged) {
  const auto first = w().call("search_people", {{"limit", 2}});
  w().g.exec("INSERT INTO person_fact(person_id, facet, kind, value, normalized, origin, extractor, status, fact_key, "
             "created_at) VALUES (?1, 'interest', 'topic', 'Sailing', 'sailing', 'typed', 'test@1', 'confirmed', "
             "printf('%064d', 2), 1)",
             w().ids[1]);
  const auto next = w().call("search_people", {{"limit", 2}, {"cursor", first["next_cursor"]}});
  EXPECT_EQ(PeopleWorkspace::error_code(next), "stale_cursor");
  const auto expected =
      w().call("search_people", {{"limit", 2}, {"expected_snapshot", first["snapshot_token"]}});
  EXPECT_EQ(PeopleWorkspace::error_code(expected), "snapshot_changed");
  w().g.exec("DELETE FROM person_fact WHERE person_id = ?1", w().ids[1]);
}

TEST_F(SearchPeople, HiddenPeopleAndAccessOff) {
  w().hide(w().ids[1]);
  EXPECT_EQ(walk({{"limit", 50}}), (Names{"Anna Petrova", "Carl 50% off", "Dmitry", "anna-lisa"}));
  w().g.exec("DELETE FROM person_owner_state WHERE person_id = ?1", w().ids[1]);
  w().g.exec("UPDATE agent_access_policy SET enabled=0");
  EXPECT_EQ(PeopleWorkspace::error_code(w().call("search_people", json::object())), "access_disabled");
}

TEST(SearchPeopleActivity, WindowFromDaysOrTimes) {
  const std::int64_t now = 1'700'000'000;
  SearchPeopleInput in;
  in.contacted_within_days = 7;
  auto window = validate_activity_window(in, std::nullopt, now);
  ASSERT_TRUE(window && *window);
  EXPECT_EQ((*window)->from, 1'699'395'200);
  EXPECT_EQ((*window)->window_start, now - 365 * 86'400);
  // A pair from different bounds is fine.
  SearchPeopleInput mixed;
  mixed.quiet_for_days = 3;
  mixed.last_contact_from_at = 5;
  ASSERT_TRUE(validate_activity_window(mixed, std::nullopt, now));
  // No activity: none without an activity order, a default window with one.
  EXPECT_FALSE(*validate_activity_window({}, std::nullopt, now));
  auto two_way = validate_activity_window({}, ContactActivitySort::two_way_desc, now);
  ASSERT_TRUE(two_way && *two_way);
  EXPECT_EQ((*two_way)->activity_sort, ContactActivitySort::two_way_desc);
  // Subtraction saturates.
  SearchPeopleInput far;
  far.quiet_for_days = 36500;
  auto saturated = validate_activity_window(far, std::nullopt, std::numeric_limits<std::int64_t>::min() + 5);
  ASSERT_TRUE(saturated && *saturated);
  EXPECT_EQ((*saturated)->to, std::numeric_limits<std::int64_t>::min());
}

json big_compact_page(std::size_t people, std::size_t headline_bytes) {
  json answer = {{"total", people}, {"people", json::array()}};
  for (std::size_t i = 0; i < people; ++i) {
    answer["people"].push_back({{"person_id", std::to_string(i)},
                                {"name", "P"},
                                {"tier", "direct"},
                                {"summary", {{"headline", std::string(headline_bytes, 'h')}}}});
  }
  return answer;
}

TEST(SearchPeopleFit, CompactPagesShrinkFromTheBackNonCompactOnesAreRefused) {
  // 50 people with 700-byte headlines: about 70 KB twice over in the tool result.
  const nlohmann::ordered_json answer = big_compact_page(50, 700);
  auto fitted = fit_search_people_answer(answer, true);
  ASSERT_TRUE(fitted);
  EXPECT_TRUE(*answer_fits(*fitted));
  std::size_t whole = 0;
  while (whole < 50 && (*fitted)["people"][whole].contains("summary")) ++whole;
  ASSERT_GT(whole, 0u);
  for (std::size_t i = whole; i < 50; ++i) EXPECT_FALSE((*fitted)["people"][i].contains("summary")) << i;
  // One more whole person would not fit.
  json more = *fitted;
  more["people"][whole]["summary"] = {{"headline", std::string(700, 'h')}};
  EXPECT_FALSE(*answer_fits(more));

  const auto refused = fit_search_people_answer(answer, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The response exceeds the safe output budget. Use a smaller page.");
  // Small answers pass unchanged.
  const nlohmann::ordered_json small = big_compact_page(3, 10);
  EXPECT_EQ(*fit_search_people_answer(small, true), json(small));
}

}  // namespace
}  // namespace velk::agent::people
