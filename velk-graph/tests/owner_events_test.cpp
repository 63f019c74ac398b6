#include "velk-graph/src/annotations/owner_events.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "velk-graph/src/person/owner_card.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

constexpr std::int64_t kNow = 1000;

std::int64_t card_of(test::PersonGraph& g, std::int64_t person) {
  auto card = ensure_owner_hiding_card(g.conn(), person);
  EXPECT_TRUE(card) << card.error().describe();
  return card.value_or(0);
}

void label_event(test::PersonGraph& g, std::int64_t card, std::int64_t at) {
  auto s = record_owner_label_event(
      g.conn(), OwnerLabelEvent{card, "circle_recommendation", "dismissed", std::nullopt, "set", "owner", at});
  ASSERT_TRUE(s) << s.error().describe();
}

TEST(OwnerEvents, NextEventTimeNeverGoesBackForItsOwnTable) {
  struct Case {
    const char* name;
    std::function<void(test::PersonGraph&, std::int64_t person)> history;
    OwnerEventTable table;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"no card", [](test::PersonGraph&, std::int64_t) {}, OwnerEventTable::label, kNow},
      {"older label event", [](test::PersonGraph& g, std::int64_t p) { label_event(g, card_of(g, p), kNow - 5); },
       OwnerEventTable::label, kNow},
      {"later label event on a second card",
       [](test::PersonGraph& g, std::int64_t p) {
         card_of(g, p);
         label_event(g, g.identity(p, g.account("manual", "cards"), "card-2"), kNow + 7);
       },
       OwnerEventTable::label, kNow + 7},
      {"a later label event does not move visibility",
       [](test::PersonGraph& g, std::int64_t p) { label_event(g, card_of(g, p), kNow + 7); },
       OwnerEventTable::visibility, kNow},
      {"later visibility event",
       [](test::PersonGraph& g, std::int64_t p) {
         g.exec("INSERT INTO person_visibility_event(public_id,card_identity_id,state,reason,created_at) "
                "VALUES('v-1',?1,'hidden','other',?2)",
                card_of(g, p), kNow + 3);
       },
       OwnerEventTable::visibility, kNow + 3},
      {"later hiding recorded in the owner state",
       [](test::PersonGraph& g, std::int64_t p) {
         card_of(g, p);
         g.exec("INSERT INTO person_owner_state(person_id,spheres_mask,hidden,hidden_reason,hidden_at,rated_mask,"
                "note_count,caution_count,revision) "
                "VALUES(?1,0,1,'other',?2,0,0,0,1)",
                p, kNow + 9);
       },
       OwnerEventTable::visibility, kNow + 9},
      {"another person's event", [](test::PersonGraph& g, std::int64_t) {
         label_event(g, card_of(g, g.contact("user:other")), kNow + 50);
       },
       OwnerEventTable::label, kNow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::PersonGraph g;
    const std::int64_t person = g.contact("user:1");
    c.history(g, person);
    auto time = next_card_event_time(g.conn(), c.table, person, kNow);
    ASSERT_TRUE(time) << time.error().describe();
    EXPECT_EQ(*time, c.expected);
  }
}

TEST(OwnerEvents, LabelEventsTheTableRefusesAreErrors) {
  test::PersonGraph g;
  const std::int64_t card = card_of(g, g.contact("user:1"));
  auto refused = record_owner_label_event(
      g.conn(), OwnerLabelEvent{card, "circle_recommendation", "kept", std::nullopt, "set", "owner", kNow});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::database_error);
  label_event(g, card, kNow);
  EXPECT_EQ(g.text("SELECT public_id FROM owner_label_event").size(), 36u);
}

TEST(OwnerEvents, ContactReferences) {
  test::PersonGraph g;
  const std::int64_t contact = g.contact("user:1");
  const std::int64_t owner = g.person("owner");
  g.identity(owner, g.telegram(), "user:self", std::nullopt, true);
  struct Case {
    std::string reference;
    std::optional<std::int64_t> person;
    StoreErrorKind error;
  };
  const Case cases[] = {
      {"", std::nullopt, StoreErrorKind::invalid_selection},
      {std::string(257, 'a'), std::nullopt, StoreErrorKind::invalid_selection},
      {"person:unknown", std::nullopt, StoreErrorKind::person_not_found},
      {"person:" + g.public_id(owner), std::nullopt, StoreErrorKind::invalid_selection},
      {g.public_id(contact), contact, StoreErrorKind::internal_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference.substr(0, 40));
    auto person = parse_contact_public_id(g.conn(), c.reference);
    if (c.person) {
      ASSERT_TRUE(person) << person.error().describe();
      EXPECT_EQ(*person, *c.person);
    } else {
      ASSERT_FALSE(person);
      EXPECT_EQ(person.error().kind, c.error);
    }
  }
}

}  // namespace
}  // namespace velk::graph
