#include "velk-graph/src/person/exact_identifier_links.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

std::int64_t x_identifier(test::PersonGraph& g, const std::string& number) {
  g.exec("INSERT INTO identifier(kind,value_norm,norm_version) VALUES('twitter_user_url',?1,1)",
         "https://x.com/i/user/" + number);
  return g.conn().last_insert_rowid();
}

int serial = 0;

void observe(test::PersonGraph& g, std::int64_t identity, std::int64_t identifier, const char* provenance) {
  g.exec("INSERT INTO identity_identifier(identity_id,identifier_id,provenance,display_value,observation_key,"
         "observed_at) VALUES(?1,?2,?3,'x',?4,1)",
         identity, identifier, provenance, "obs-" + std::to_string(++serial));
}

// The owner's contact P with a card on which the owner typed X account 123.
struct Typed {
  std::int64_t person = 0;
  std::int64_t identifier = 0;
};

Typed typed_contact(test::PersonGraph& g) {
  Typed t;
  t.person = g.person();
  const std::int64_t card = g.identity(t.person, g.account("manual", "cards"), "card-p");
  t.identifier = x_identifier(g, "123");
  observe(g, card, t.identifier, "owner");
  return t;
}

std::int64_t holder(test::PersonGraph& g, const Typed& t, const char* platform, const std::string& external) {
  const std::int64_t q = g.person();
  const std::int64_t identity = g.identity(q, g.account(platform, std::string(platform) + "-acct"), external);
  observe(g, identity, t.identifier, "archive");
  return q;
}

TEST(ExactIdentifierLinks, MergesOnlyTheOneMatchingContact) {
  struct Case {
    const char* name;
    std::function<void(test::PersonGraph&, const Typed&)> others;
    std::int64_t merges;
  };
  const Case cases[] = {
      {"one holder", [](test::PersonGraph& g, const Typed& t) { holder(g, t, "twitter", "user:123"); }, 1},
      {"two holders",
       [](test::PersonGraph& g, const Typed& t) {
         holder(g, t, "twitter", "user:123");
         const std::int64_t second = g.person();
         const std::int64_t identity = g.identity(second, g.account("twitter", "other-acct"), "user:123");
         observe(g, identity, t.identifier, "archive");
       },
       0},
      {"holder with its own manual card",
       [](test::PersonGraph& g, const Typed& t) {
         const std::int64_t q = holder(g, t, "twitter", "user:123");
         g.identity(q, g.account("manual", "cards"), "card-q");
       },
       0},
      {"matching number on another platform",
       [](test::PersonGraph& g, const Typed& t) { holder(g, t, "telegram", "user:123"); }, 0},
      {"another number", [](test::PersonGraph& g, const Typed& t) { holder(g, t, "twitter", "user:124"); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::PersonGraph g;
    const Typed t = typed_contact(g);
    c.others(g, t);
    auto merges = link_exact_twitter_user_ids(g.conn(), t.person);
    ASSERT_TRUE(merges) << merges.error().describe();
    EXPECT_EQ(*merges, c.merges);
    EXPECT_EQ(g.query("SELECT COUNT(*) FROM merge_event WHERE rule_id='owner.exact_twitter_user_id.v1' "
                      "AND survivor_person_id=?1",
                      t.person),
              c.merges);
  }
}

TEST(ExactIdentifierLinks, OwnerChoicesOnlyWhereCardsDisagree) {
  test::PersonGraph g;
  const std::int64_t p = g.person();
  auto card = [&](const char* external, const char* name) {
    const std::int64_t identity = g.identity(p, g.account("manual", "cards"), external);
    g.exec("INSERT INTO identity_attribute_observation(identity_id,field,value,provenance,recorded_at,"
           "observation_key) VALUES(?1,'display_name',?2,'owner',1,?3)",
           identity, name, std::string("typed-") + external);
    return identity;
  };
  const std::int64_t first = card("c1", "Ann");
  card("c2", "Ann");
  ASSERT_TRUE(record_person_owner_choices(g.conn(), p, {}, {{"display_name", first}}));
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM person_owner_choice"), 0);
  const std::int64_t third = card("c3", "Annie");
  ASSERT_TRUE(record_person_owner_choices(g.conn(), p, {}, {{"display_name", third}}));
  EXPECT_EQ(g.query("SELECT attribute_observation_id FROM person_owner_choice WHERE field='display_name'"),
            g.query("SELECT id FROM identity_attribute_observation WHERE identity_id=?1", third));
}

}  // namespace
}  // namespace velk::graph
