#include "agent-mcp/src/token/people_cursors.h"

#include <gtest/gtest.h>

#include "agent-mcp/src/token/payload_json.h"

namespace velk::agent {
namespace {

const NavigationKey& key() {
  static const NavigationKey k = derive_navigation_key("0123456789abcdef0123456789abcdef", std::string(64, 'c'));
  return k;
}

std::string seal_cursor(std::string_view json) {
  auto token = seal_agent_token(key(), kCursorPrefix, json);
  EXPECT_TRUE(token);
  return token ? *token : std::string();
}

TEST(PeopleCursors, RoundTripEveryPayload) {
  const PersonFactsCursor facts{"s1.aa", "p-1", 32};
  auto facts_token = encode_person_facts_cursor(key(), facts);
  ASSERT_TRUE(facts_token && *facts_token);
  EXPECT_EQ(decode_person_facts_cursor(key(), **facts_token), facts);

  for (std::optional<std::int64_t> at : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{1700000000}}) {
    const PersonRecentCursor recent{"s1.aa", "p-1", 5, at, 99};
    auto token = encode_person_recent_cursor(key(), recent);
    ASSERT_TRUE(token && *token);
    EXPECT_EQ(decode_person_recent_cursor(key(), **token), recent);
  }

  SearchPeopleCursor people{"s1.aa", 3, 20, std::string(64, 'f'), 0,
                            AgentContactKeyset{"p-9", ContactSort::name, false, std::nullopt}, std::nullopt};
  for (bool with_activity : {false, true}) {
    if (with_activity) {
      people.after = AgentContactKeyset{"p-9", ContactSort::strength, true, ContactActivitySort::two_way_desc};
      people.now = 1700000000;
      people.total = 18446744073709551615ull;
    }
    auto token = encode_search_people_cursor(key(), people);
    ASSERT_TRUE(token && *token);
    EXPECT_EQ(decode_search_people_cursor(key(), **token), people);
  }

  const ThreadsCursor threads{std::string(64, '1'), std::string(64, '2'), -5, "t-1"};
  auto threads_token = encode_threads_cursor(key(), threads);
  ASSERT_TRUE(threads_token && *threads_token);
  EXPECT_EQ(decode_threads_cursor(key(), **threads_token), threads);

  auto none = encode_threads_cursor(key(), std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(PeopleCursors, WritesTheDeclaredOrderAndOmitsOnlyWhatMayBeOmitted) {
  SearchPeopleCursor people{"s1.aa", 1, 20, "b", 7, AgentContactKeyset{"p", ContactSort::recent, true, std::nullopt},
                            std::nullopt};
  auto token = encode_search_people_cursor(key(), people);
  ASSERT_TRUE(token && *token);
  auto plain = open_agent_token(key(), kCursorPrefix, **token);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain,
            R"({"snapshot":"s1.aa","page":1,"limit":20,"binding":"b","total":7,)"
            R"("after":{"public_id":"p","sort":"recent","metrics":true}})");

  auto recent = encode_person_recent_cursor(key(), PersonRecentCursor{"s", "p", 5, std::nullopt, 4});
  ASSERT_TRUE(recent && *recent);
  EXPECT_EQ(open_agent_token(key(), kCursorPrefix, **recent),
            R"({"snapshot":"s","person_id":"p","page_size":5,"occurred_at":null,"message_id":4})");

  // The ninth sort has no text: writing it is an internal error.
  people.after.sort = ContactSort::custom;
  EXPECT_EQ(encode_search_people_cursor(key(), people).error(), internal_tool_error());
}

TEST(PeopleCursors, ReadsTheArrayFormAndRefusesMalformedPayloads) {
  struct Row {
    std::string name;
    std::string json;
    bool accepted;
  };
  const std::string keyset = R"({"public_id":"p","sort":"name","metrics":false})";
  const std::vector<Row> people_rows = {
      {"object", R"({"snapshot":"s","page":1,"limit":5,"binding":"b","total":2,"after":)" + keyset + "}", true},
      {"unknown member ignored",
       R"({"zz":1,"snapshot":"s","page":1,"limit":5,"binding":"b","total":2,"after":)" + keyset + "}", true},
      {"array without now", R"(["s",1,5,"b",2,["p","closeness",true]])", true},
      {"array with now", R"(["s",1,5,"b",2,["p","strength",true,"two_way_desc"],10])", true},
      {"total missing", R"({"snapshot":"s","page":1,"limit":5,"binding":"b","after":)" + keyset + "}", false},
      {"after missing", R"({"snapshot":"s","page":1,"limit":5,"binding":"b","total":2})", false},
      {"member twice",
       R"({"snapshot":"s","snapshot":"s","page":1,"limit":5,"binding":"b","total":2,"after":)" + keyset + "}", false},
      {"limit over 32 bits", R"({"snapshot":"s","page":1,"limit":4294967296,"binding":"b","total":2,"after":)" +
                                 keyset + "}",
       false},
      {"negative total", R"({"snapshot":"s","page":1,"limit":5,"binding":"b","total":-1,"after":)" + keyset + "}",
       false},
      {"unknown sort", R"(["s",1,5,"b",2,["p","custom",true]])", false},
      {"unknown activity", R"(["s",1,5,"b",2,["p","name",true,"oldest"]])", false},
      {"keyset without metrics", R"(["s",1,5,"b",2,["p","name"]])", false},
      {"array too long", R"(["s",1,5,"b",2,["p","name",true],10,11])", false},
      {"page as text", R"(["s","1",5,"b",2,["p","name",true]])", false},
      {"not an object", R"("s")", false},
  };
  for (const auto& row : people_rows) {
    auto decoded = decode_search_people_cursor(key(), seal_cursor(row.json));
    EXPECT_EQ(decoded.has_value(), row.accepted) << row.name;
    if (!decoded) {
      EXPECT_EQ(decoded.error(), stale_token_error(kCursorPrefix)) << row.name;
    }
  }

  // The recent cursor's time is optional in the object form but must be there in the array form.
  EXPECT_TRUE(decode_person_recent_cursor(key(), seal_cursor(R"({"snapshot":"s","person_id":"p","page_size":5,)"
                                                             R"("message_id":4})")));
  EXPECT_TRUE(decode_person_recent_cursor(key(), seal_cursor(R"(["s","p",5,null,4])")));
  EXPECT_FALSE(decode_person_recent_cursor(key(), seal_cursor(R"(["s","p",5])")));
  EXPECT_FALSE(decode_person_recent_cursor(key(), seal_cursor(R"(["s","p",5,4])")));

  // A cursor of another listing opens under the same key but does not read as this one.
  auto threads = encode_threads_cursor(key(), ThreadsCursor{"f", "s", 1, "t"});
  ASSERT_TRUE(threads && *threads);
  EXPECT_EQ(decode_person_facts_cursor(key(), **threads).error().code, "stale_cursor");
}

TEST(PeopleOrder, FallsBackToNameWithoutTheMetricsShare) {
  struct Row {
    std::optional<std::string_view> input;
    bool share;
    ContactSort sort;
    std::optional<ContactActivitySort> activity;
    bool fell_back;
  };
  const Row rows[] = {
      {std::nullopt, true, ContactSort::strength, std::nullopt, false},
      {"recent", true, ContactSort::recent, std::nullopt, false},
      {"direct_messages", true, ContactSort::strength, ContactActivitySort::direct_messages_desc, false},
      {"two_way", true, ContactSort::strength, ContactActivitySort::two_way_desc, false},
      {std::nullopt, false, ContactSort::name, std::nullopt, true},
      {"last_contact_asc", false, ContactSort::name, std::nullopt, true},
      {"name", false, ContactSort::name, std::nullopt, false},
  };
  for (const auto& row : rows) {
    auto order = effective_people_order(row.input, row.share);
    ASSERT_TRUE(order);
    EXPECT_EQ(order->sort, row.sort);
    EXPECT_EQ(order->activity, row.activity);
    EXPECT_EQ(order->fell_back, row.fell_back);
  }
  EXPECT_FALSE(effective_people_order("closeness", true));
}

TEST(Bindings, PeopleBindingCarriesActivityOnlyWhenGiven) {
  PeopleSearchFilters filters;
  auto plain = people_filter_binding(filters);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->size(), 64u);
  // The default sort is written out, so omitting it binds like "strength".
  PeopleSearchFilters explicit_sort = filters;
  explicit_sort.sort = "strength";
  EXPECT_EQ(people_filter_binding(explicit_sort), plain);

  PeopleSearchFilters with_activity = filters;
  with_activity.activity.quiet_for_days = 30;
  auto active = people_filter_binding(with_activity);
  ASSERT_TRUE(active);
  EXPECT_NE(*active, *plain);

  PeopleSearchFilters other_limit = filters;
  other_limit.limit = 21;
  EXPECT_NE(people_filter_binding(other_limit), plain);

  EXPECT_NE(thread_filter_binding(std::nullopt, std::nullopt, 10), thread_filter_binding("", std::nullopt, 10));
  EXPECT_EQ(thread_filter_binding("p", "open", 10), thread_filter_binding("p", "open", 10));
  EXPECT_NE(thread_state_digest("s1.a", "d"), thread_state_digest("s1.b", "d"));
  // Text the JSON writer cannot write is an internal error, not a throw.
  EXPECT_EQ(thread_filter_binding("\xFF", std::nullopt, 10).error(), internal_tool_error());
}

}  // namespace
}  // namespace velk::agent
