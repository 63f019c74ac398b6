#include "agent-mcp/src/people/get_person_tool.h"

#include <gtest/gtest.h>

#include "agent-mcp/tests/support/people_workspace.h"

namespace velk::agent::people {
namespace {

using nlohmann::json;
using test::PeopleWorkspace;

class GetPerson : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = new PeopleWorkspace({{"Anna Petrova", 0.91234, 1700000000}, {"Boris", 0.5, 1690000000}});
    auto& w = *shared_;
    w.g.exec("INSERT INTO artifact_blob(id, byte_size, state, created_at) VALUES ('blob', 0, 'ready', 1)");
    const auto account = w.g.telegram();
    const auto anna_identity = w.g.query("SELECT id FROM source_identity WHERE person_id = ?1", w.ids[0]);
    w.g.exec("UPDATE source_identity SET label = 'Anna' WHERE id = ?1", anna_identity);
    w.g.exec("INSERT INTO chat(public_id, account_id, external_id, kind, label, direct_peer_identity_id) "
             "VALUES ('chat-anna', ?1, 'c1', 'personal_chat', 'Anna', ?2)",
             account, anna_identity);
    const auto chat = w.g.conn().last_insert_rowid();
    // Six messages, newest first: 6 plain, 5 deleted, 4 only white space,
    // 3, 2, 1 without a time.
    const struct {
      int n;
      std::optional<std::int64_t> at;
      const char* text;
      bool deleted;
    } messages[] = {{1, std::nullopt, "first", false}, {2, 1600000000, "second", false},
                    {3, 1600000100, "third", false},   {4, 1600000200, "   ", false},
                    {5, 1600000300, "gone", true},     {6, 1600000400, "sixth", false}};
    for (const auto& m : messages) {
      w.g.exec("INSERT INTO message(account_id, chat_id, external_id, message_type, author_identity_id, occurred_at, "
               "deleted_observed_at) VALUES (?1, ?2, ?3, 'message', ?4, ?5, ?6)",
               account, chat, std::to_string(m.n), anna_identity, m.at,
               m.deleted ? std::optional<std::int64_t>(1) : std::nullopt);
      const auto message = w.g.conn().last_insert_rowid();
      w.g.exec("INSERT INTO message_revision(message_id, revision_no, content_hash, artifact_id, is_current, "
               "content_text) VALUES (?1, 1, ?2, 'blob', 1, ?3)",
               message, "h" + std::to_string(m.n), std::string(m.text));
      w.g.exec("UPDATE message SET current_revision_id = ?1 WHERE id = ?2", w.g.conn().last_insert_rowid(), message);
    }
    // 23 facts: the second an owner statement, the third with a known confidence.
    for (int i = 0; i < 23; ++i) {
      w.g.exec("INSERT INTO person_fact(person_id, facet, kind, value, normalized, origin, extractor, status, "
               "confidence, fact_key, created_at) VALUES (?1, 'interest', 'topic', ?2, ?2, ?3, 'test@1', "
               "'confirmed', ?4, printf('%064d', ?5), 1)",
               w.ids[0], "value " + std::to_string(i), std::string(i == 1 ? "owner" : "typed"),
               i == 2 ? std::optional<double>(0.875) : std::nullopt, i);
    }
    w.g.exec("INSERT INTO relationship_context(person_id, context, confidence, derived_from, algorithm_version, "
             "computed_at) VALUES (?1, 'work', 0.8, 'deterministic', 1, 5)",
             w.ids[0]);
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  void SetUp() override { w().share_everything(); }

  static PeopleWorkspace& w() { return *shared_; }
  std::string anna() { return w().g.public_id(w().ids[0]); }
  json get(json args) { return w().call("get_person", std::move(args)); }
  static std::string refusal(const json& answer) {
    if (!answer.contains("error")) return "ok";
    return answer["error"]["code"].get<std::string>() + ": " + answer["error"]["message"].get<std::string>();
  }

  static PeopleWorkspace* shared_;
};
PeopleWorkspace* GetPerson::shared_ = nullptr;

TEST_F(GetPerson, DefaultSectionsOfAPersonWithEverythingShared) {
  const auto answer = get({{"person_id", "  " + anna() + " "}});
  ASSERT_EQ(refusal(answer), "ok") << answer.dump();
  EXPECT_EQ(answer["person"],
            (json{{"person_id", anna()},
                  {"name", "Anna Petrova"},
                  {"tier", "direct"},
                  {"relationship",
                   {{"score", 0.912}, {"direct_messages", 0}, {"group_messages", 0}, {"shared_groups", 0},
                    {"last_interaction", "2023-11-14"}}}}));
  json sections = json::array();
  for (const auto& f : answer["section_freshness"]) sections.push_back(f["section"].get<std::string>() + "=" + f["status"].get<std::string>() + (f.contains("reason") ? "/" + f["reason"].get<std::string>() : ""));
  EXPECT_EQ(sections, json::array({"names=current", "relationship=current", "profile=unavailable/profile_not_built",
                                   "topics=unavailable/context_memory_preparing", "recent=current",
                                   "constraints=unavailable/not_exposed"}));
  EXPECT_EQ(answer["topics"], json::array());
  EXPECT_EQ(answer["withheld"], json::array());
  EXPECT_EQ(answer["facts"].size(), 20u);
  EXPECT_TRUE(answer.contains("facts_next_cursor"));
  EXPECT_EQ(answer["profile"], (json{{"freshness", "unavailable"}, {"conflicts", 1}, {"conflictsPartial", true}}));
  EXPECT_TRUE(answer["relationship_observation_ref"].get<std::string>().starts_with("e1."));
  for (const char* absent : {"behaviour", "context", "relationship_brief", "commitments", "relationship_thread",
                             "expertise", "open_url"}) {
    EXPECT_FALSE(answer.contains(absent)) << absent;
  }
  EXPECT_EQ(answer["schema_version"], "quorve.query.v1");
  EXPECT_TRUE(answer["snapshot_token"].get<std::string>().starts_with("s1."));
}

TEST_F(GetPerson, RecentMessagesSkipBlankRowsKeepDeletedOnesAndPage) {
  const auto first = get({{"person_id", anna()}, {"recent_messages", 3}, {"sections", {"recent"}}});
  ASSERT_EQ(refusal(first), "ok") << first.dump();
  // Newest first: sixth, the deleted fifth (no text), the blank fourth skipped.
  ASSERT_EQ(first["recent_messages"].size(), 2u);
  EXPECT_EQ(first["recent_messages"][0], (json{{"date", "2020-09-13"}, {"chat", "Anna Petrova"}, {"from", "Anna"},
                                               {"deleted_observed", false}}));
  EXPECT_EQ(first["recent_messages"][1]["deleted_observed"], true);
  for (const auto& m : first["recent_messages"]) EXPECT_FALSE(m.contains("text")) << "free text stays withheld";
  ASSERT_TRUE(first.contains("recent_next_cursor"));
  const auto second =
      get({{"person_id", anna()}, {"recent_messages", 3}, {"recent_cursor", first["recent_next_cursor"]}});
  ASSERT_EQ(refusal(second), "ok") << second.dump();
  ASSERT_EQ(second["recent_messages"].size(), 3u);
  EXPECT_FALSE(second["recent_messages"][2].contains("date")) << "the undated message comes last";
  EXPECT_FALSE(second.contains("recent_next_cursor"));

  const std::string stale = "stale_cursor: The recent messages cursor is stale. Repeat the person request.";
  EXPECT_EQ(refusal(get({{"person_id", anna()}, {"recent_messages", 4}, {"recent_cursor", first["recent_next_cursor"]}})),
            stale);
  EXPECT_EQ(refusal(get({{"person_id", anna()}, {"recent_messages", 3}, {"sections", {"profile"}},
                         {"recent_cursor", first["recent_next_cursor"]}})),
            stale);
}

TEST_F(GetPerson, FactsCarryReferencesAndPageBehindACursor) {
  const auto first = get({{"person_id", anna()}, {"sections", {"profile"}}});
  ASSERT_EQ(refusal(first), "ok");
  const auto& facts = first["facts"];
  EXPECT_FALSE(facts[0].contains("ownerStatementRef"));
  EXPECT_TRUE(facts[1]["ownerStatementRef"].get<std::string>().starts_with("e1."));
  EXPECT_EQ(facts[2]["confidence"], 0.875);
  EXPECT_TRUE(facts[0]["confidence"].is_null());
  EXPECT_EQ(facts[0]["value"], (json{{"text", "value 0"}, {"redacted", false}, {"text_truncated", false}}));
  const auto second = get({{"person_id", anna()}, {"sections", {"profile"}}, {"facts_cursor", first["facts_next_cursor"]}});
  ASSERT_EQ(refusal(second), "ok") << second.dump();
  EXPECT_EQ(second["facts"].size(), 3u);
  EXPECT_FALSE(second.contains("facts_next_cursor"));
  // Another person's request cannot continue Anna's facts.
  EXPECT_EQ(refusal(get({{"person_id", w().g.public_id(w().ids[1])}, {"facts_cursor", first["facts_next_cursor"]}})),
            "stale_cursor: The facts cursor is stale. Repeat the person request.");
}

TEST_F(GetPerson, RefusalsOfTheArguments) {
  const std::string id = anna();
  const struct {
    const char* name;
    json args;
    std::string expected;
  } cases[] = {
      {"blank id", {{"person_id", "   "}},
       "invalid_argument: person_id must be a non-empty id returned by search_people"},
      {"nine sections", {{"person_id", id}, {"sections", {"names", "relationship", "profile", "topics", "recent",
                                                          "constraints", "brief", "expertise", "names"}}},
       "invalid_argument: sections contains an unsupported or duplicate selection"},
      {"repeated section", {{"person_id", id}, {"sections", {"recent", "recent"}}},
       "invalid_argument: sections contains an unsupported or duplicate selection"},
      {"recent_messages 0", {{"person_id", id}, {"recent_messages", 0}},
       "invalid_argument: recent_messages must be between 1 and 20"},
      {"recent_messages 21", {{"person_id", id}, {"recent_messages", 21}},
       "invalid_argument: recent_messages must be between 1 and 20"},
      {"cursor with two dots", {{"person_id", id}, {"facts_cursor", "c1.a.b"}},
       "stale_cursor: Invalid or expired navigation handle. Repeat the original search."},
      {"unknown person", {{"person_id", "nobody"}},
       "not_found: No person with that id. Use search_people to find a person_id."},
      {"unknown section", {{"person_id", id}, {"sections", {"gossip"}}}, "invalid_argument: Invalid tool arguments."},
      {"no person_id", json::object(), "invalid_argument: Invalid tool arguments."},
      {"unknown member", {{"person_id", id}, {"verbose", true}}, "invalid_argument: Invalid tool arguments."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(get(c.args)), c.expected);
  }
  EXPECT_EQ(refusal(get({{"person_id", id}, {"recent_messages", 20}, {"sections", json::array()}})), "ok");
}

TEST_F(GetPerson, WithheldCategoriesLeaveTheirSectionsOut) {
  w().g.exec("UPDATE agent_access_policy SET share_metrics=0, share_message_content=0");
  w().g.exec("UPDATE agent_access_consent SET share_profile=0, share_relationship_brief=0");
  const auto answer = get({{"person_id", anna()}, {"sections", {"relationship", "profile", "recent", "brief", "expertise"}}});
  ASSERT_EQ(refusal(answer), "ok") << answer.dump();
  EXPECT_FALSE(answer["person"].contains("relationship"));
  for (const char* absent : {"recent_messages", "facts", "profile", "relationship_observation_ref"}) {
    EXPECT_FALSE(answer.contains(absent)) << absent;
  }
  EXPECT_EQ(answer["withheld"], json::array({"metrics", "message_content", "profile_content", "relationship_brief"}));
  json statuses = json::array();
  for (const auto& f : answer["section_freshness"]) statuses.push_back(f.value("reason", f["status"].get<std::string>()));
  EXPECT_EQ(statuses, json::array({"owner_consent_disabled", "owner_consent_disabled", "owner_consent_disabled",
                                   "owner_consent_disabled", "expertise_not_profiled"}));
  // An empty selection: the card and nothing else.
  const auto bare = get({{"person_id", anna()}, {"sections", json::array()}});
  EXPECT_EQ(bare["section_freshness"], json::array());
  EXPECT_EQ(bare["withheld"], json::array({"metrics", "profile_content"}));
}

TEST_F(GetPerson, HiddenPeopleAreNotFound) {
  w().hide(w().ids[1]);
  EXPECT_EQ(refusal(get({{"person_id", w().g.public_id(w().ids[1])}})),
            "not_found: No person with that id. Use search_people to find a person_id.");
}

TEST(PersonAppLink, OnlyCanonicalIdsUnderARegisteredScheme) {
  const std::string id = "0123abcd-4567-89ab-cdef-0123456789ab";
  EXPECT_EQ(person_app_link(DeepLinkScheme::development, id), "velk-dev://v1/person/" + id);
  EXPECT_EQ(person_app_link(DeepLinkScheme::release, id), "velk://v1/person/" + id);
  EXPECT_EQ(person_app_link(DeepLinkScheme::none, id), std::nullopt);
  EXPECT_EQ(person_app_link(DeepLinkScheme::release, "0123ABCD-4567-89ab-cdef-0123456789ab"), std::nullopt);
  EXPECT_EQ(person_app_link(DeepLinkScheme::release, id.substr(1)), std::nullopt);
}

TEST(FreeMessageText, OnlyWhereNoRedactionNeedsDetection) {
  EXPECT_FALSE(free_message_text_allowed(0xDF, false));
  EXPECT_FALSE(free_message_text_allowed(0x02, false)) << "addresses need detection";
  EXPECT_TRUE(free_message_text_allowed(0xDF, true));
  EXPECT_TRUE(free_message_text_allowed(0x80 | 0x40 | 0x04, false));
}

TEST(PeopleRecords, WritersLeaveAbsentMembersOutInWireOrder) {
  EXPECT_EQ(write_expertise_list({{"capability", "python", std::nullopt, 0.87654, "inferred", "e1.x"},
                                  {"capability", "lang", "ru", 1.0, "confirmed", "e1.y"}})
                .dump(),
            R"([{"facet":"capability","signal":"python","level":0.877,"status":"inferred","evidenceRef":"e1.x"},)"
            R"({"facet":"capability","signal":"lang","choice":"ru","level":1.0,"status":"confirmed","evidenceRef":"e1.y"}])");
  PersonView person{"p", "N", "observed", std::nullopt, CompactSummaryView{}, std::nullopt};
  EXPECT_EQ(person_json(person).dump(), R"({"person_id":"p","name":"N","tier":"observed"})")
      << "an empty summary is left out, not {}";
  person.summary->direct_messages = 3;
  person.relationship = RelationshipView{0.5, 1, 2, 3, std::nullopt, "2024-01-01", std::nullopt, std::nullopt, 7};
  EXPECT_EQ(person_json(person).dump(),
            R"({"person_id":"p","name":"N","tier":"observed","relationship":{"score":0.5,"direct_messages":1,)"
            R"("group_messages":2,"shared_groups":3,"last_direct_contact":"2024-01-01","window_person_messages":7},)"
            R"("summary":{"direct_messages":3}})");
}

TEST(PeopleDates, CalendarDatesFlooredToTheUtcDay) {
  EXPECT_EQ(format_unix_date(-1), "1969-12-31");
  EXPECT_EQ(format_unix_date(0), "1970-01-01");
  EXPECT_EQ(format_unix_date(1700000000), "2023-11-14");
  EXPECT_EQ(format_unix_date(253402300800), std::nullopt) << "the year 10000";
  EXPECT_EQ(round_to_thousandths(0.12345), 0.123);
  EXPECT_EQ(round_to_thousandths(0.9996), 1.0);
}

}  // namespace
}  // namespace velk::agent::people
