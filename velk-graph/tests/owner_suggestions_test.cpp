#include "velk-graph/src/person/owner_suggestions.h"

#include <gtest/gtest.h>

#include <string>

#include "velk-graph/src/person/owner_card.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

// Replies with what the write left on the person's cards, read inside the
// same transaction.
StoreResult<nlohmann::json> read_back(Connection& connection, std::int64_t person) {
  auto decisions = connection.query_int64(
      "SELECT count(*) FROM owner_suggestion_decision d JOIN source_identity card ON card.id = d.card_identity_id "
      "WHERE card.person_id = ?1",
      person);
  if (!decisions) return fail(decisions.error());
  return nlohmann::json{{"person", person}, {"decisions", *decisions}};
}

TEST(OwnerSuggestions, DecisionLandsOnANewCardAndReplies) {
  test::PersonGraph g;
  const std::int64_t person = g.contact("user:1");
  auto reply = decide_owner_suggestion(g.store(), g.public_id(person), SuggestionKind::note_signal, "gift",
                                       SuggestionDecision::reject, &read_back);
  ASSERT_TRUE(reply) << reply.error().describe();
  EXPECT_EQ(*reply, (nlohmann::json{{"person", person}, {"decisions", 1}}));
  EXPECT_EQ(g.text("SELECT kind || '/' || key || '/' || decision FROM owner_suggestion_decision"),
            "note_signal/gift/reject");
  EXPECT_EQ(g.query("SELECT count(*) FROM source_identity card JOIN source_account account ON account.id = "
                    "card.account_id WHERE account.platform = 'manual' AND card.is_owner = 0 AND card.person_id = ?1",
                    person),
            1);
}

TEST(OwnerSuggestions, RefusedDecisionsWriteNothing) {
  struct Case {
    const char* name;
    std::string key;
    bool owner;
    StoreErrorKind error;
  };
  const Case cases[] = {
      {"empty key", "", false, StoreErrorKind::database_error},
      {"key too long", std::string(257, 'k'), false, StoreErrorKind::database_error},
      {"the owner", "family", true, StoreErrorKind::invalid_selection},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::PersonGraph g;
    std::int64_t person = g.contact("user:1");
    if (c.owner) {
      person = g.person("owner");
      g.identity(person, g.telegram(), "user:self", std::nullopt, true);
    }
    auto reply = decide_owner_suggestion(g.store(), g.public_id(person), SuggestionKind::sphere, c.key,
                                         SuggestionDecision::accept, &read_back);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, c.error);
    EXPECT_EQ(g.query("SELECT count(*) FROM owner_suggestion_decision"), 0);
    EXPECT_EQ(g.query("SELECT count(*) FROM source_account WHERE platform = 'manual'"), 0);
  }
}

TEST(OwnerSuggestions, CircleRecommendationEvents) {
  test::PersonGraph g;
  const std::int64_t person = g.contact("user:1");
  const std::string ref = g.public_id(person);
  // Dismissing a person without a card makes the card and writes one event.
  auto dismissed = set_circle_recommendation(g.store(), ref, true, &read_back);
  ASSERT_TRUE(dismissed) << dismissed.error().describe();
  EXPECT_EQ(g.text("SELECT op || '/' || value FROM owner_label_event"), "set/dismissed");
  // A second card carrying a later event: clearing writes on both cards, never
  // earlier than that event.
  const std::int64_t second = g.identity(person, g.account("manual", "cards"), "card-2");
  const std::int64_t later = g.query("SELECT max(created_at) FROM owner_label_event") + 3600;
  g.exec("INSERT INTO owner_label_event(public_id,card_identity_id,axis,value,op,origin,created_at) "
         "VALUES('later',?1,'circle_recommendation','dismissed','set','owner',?2)",
         second, later);
  auto cleared = set_circle_recommendation(g.store(), ref, false, &read_back);
  ASSERT_TRUE(cleared) << cleared.error().describe();
  EXPECT_EQ(g.query("SELECT count(DISTINCT card_identity_id) FROM owner_label_event WHERE op = 'clear' "
                    "AND value IS NULL AND created_at = ?1",
                    later),
            2);
}

}  // namespace
}  // namespace velk::graph
