#include "velk-graph/src/person_profile/agent_people_search.h"

#include <gtest/gtest.h>

#include "velk-graph/src/evidence/projection_apply.h"
#include "velk-graph/src/people_search/people_search_runner.h"
#include "velk-graph/src/person/person_recent_messages.h"
#include "velk-graph/src/person_profile/agent_person_profile.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

// Labelled contacts in a fresh projection.
struct LabelledGraph {
  test::PersonGraph g;
  std::vector<std::int64_t> people;

  explicit LabelledGraph(const std::vector<std::string>& labels) {
    for (std::size_t i = 0; i < labels.size(); ++i) people.push_back(g.contact("tg-" + std::to_string(i)));
    g.exec("INSERT OR REPLACE INTO derived_layer_state(layer, version, rows_written, rebuilt_at) VALUES "
           "('interaction_edge', 1, 0, 1), ('person_group_aggregate', 1, 0, 1)");
    auto refreshed = refresh_contact_projection(g.store(), {});
    EXPECT_TRUE(refreshed) << refreshed.error().describe();
    for (std::size_t i = 0; i < labels.size(); ++i) {
      g.exec("UPDATE machine_contact_projection SET label = ?1 WHERE person_id = ?2", labels[i], people[i]);
    }
  }
  void hide(std::int64_t person) {
    g.exec("INSERT INTO person_owner_state(person_id,spheres_mask,hidden,rated_mask,note_count,caution_count,revision,"
           "hidden_reason,hidden_at) VALUES(?1,0,1,0,0,0,1,'not_relevant',1)",
           person);
  }
};

template <class Change>
AgentPeopleSearchRequest request_with(Change change) {
  AgentPeopleSearchRequest r;
  change(r);
  return r;
}

std::vector<std::string> labels_of(const LabelSearchPage& page) {
  std::vector<std::string> out;
  for (const auto& r : page.rows) out.push_back(r.label);
  return out;
}

TEST(SearchPeopleByLabel, LiteralPatternsPagingAndHiddenPeople) {
  std::vector<std::string> labels;
  for (int i = 0; i < 30; ++i) labels.push_back("Match " + std::string(i < 10 ? "0" : "") + std::to_string(i));
  labels.push_back("Sale 50% now");
  labels.push_back("Sale 500 now");
  labels.push_back("Без имени");
  LabelledGraph f(labels);
  const QueryContext query;

  auto percent = search_people_by_label(f.g.conn(), query, "50%", std::nullopt, 25);
  ASSERT_TRUE(percent);
  EXPECT_EQ(labels_of(*percent), std::vector<std::string>{"Sale 50% now"});

  auto first = search_people_by_label(f.g.conn(), query, "match", std::nullopt, 25);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->rows.size(), 21u) << "pages hold at most 21";
  EXPECT_EQ(first->rows.back().label, "Match 20");
  ASSERT_TRUE(first->next_after);
  auto second = search_people_by_label(f.g.conn(), query, "MATCH", first->next_after, 25);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->rows.size(), 9u);
  EXPECT_EQ(second->rows.front().label, "Match 21");
  EXPECT_FALSE(second->next_after);

  // Unnamed people are never listed; hidden ones neither.
  auto unnamed = search_people_by_label(f.g.conn(), query, "имени", std::nullopt, 5);
  ASSERT_TRUE(unnamed);
  EXPECT_TRUE(unnamed->rows.empty());
  f.hide(f.people[30]);
  auto hidden = search_people_by_label(f.g.conn(), query, "50%", std::nullopt, 5);
  ASSERT_TRUE(hidden);
  EXPECT_TRUE(hidden->rows.empty());
  EXPECT_FALSE(read_person_projection_for_agent(f.g.conn(), query, f.people[30]).value());
  EXPECT_TRUE(read_person_projection_for_agent(f.g.conn(), query, f.people[0]).value());
}

TEST(AgentPeopleSearch, RefusesOutsideItsLimitsAndWhileTheProjectionIsBehind) {
  LabelledGraph f({"Ann", "Bob"});
  const QueryContext query;
  const struct {
    const char* name;
    AgentPeopleSearchRequest request;
    bool with_cursor;
  } refused[] = {
      {"page of 51", request_with([](auto& r) { r.page_size = 51; }), false},
      {"offset over 1000", request_with([](auto& r) { r.offset = 1001; }), false},
      {"offset with a cursor", request_with([](auto& r) { r.offset = 1; }), true},
      {"text over 800 bytes", request_with([](auto& r) { r.text = std::string(801, 'a'); }), false},
      {"unknown facet", request_with([](auto& r) { r.facet = "hobby"; }), false},
      {"empty role", request_with([](auto& r) { r.role = ""; }), false},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    std::optional<AgentPeopleCursor> cursor;
    if (c.with_cursor) cursor = AgentPeopleCursor{"x", c.request};
    auto page = prepare_agent_people_search(f.g.conn(), query, c.request, cursor);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().kind, StoreErrorKind::record_limit);
  }
  // A cursor issued under other settings.
  const auto by_name = request_with([](auto& r) {
    r.order = PeopleOrder::name;
    r.page_size = 1;
  });
  auto first = prepare_agent_people_search(f.g.conn(), query, by_name, std::nullopt);
  ASSERT_TRUE(first && first->next);
  AgentPeopleSearchRequest by_strength = by_name;
  by_strength.order = PeopleOrder::strength;
  EXPECT_EQ(prepare_agent_people_search(f.g.conn(), query, by_strength, first->next).error().kind,
            StoreErrorKind::record_limit);
  auto second = prepare_agent_people_search(f.g.conn(), query, by_name, first->next);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->rows.size(), 1u);
  EXPECT_EQ(second->rows[0].label, "Bob");
  // A relationship filter before the relationship-thread layer exists.
  const auto activity = request_with([](auto& r) { r.filters_by_relationship = true; });
  EXPECT_EQ(prepare_agent_people_search(f.g.conn(), query, activity, std::nullopt).error().kind, StoreErrorKind::busy);
  // A projection behind the graph.
  f.g.exec("UPDATE contact_projection_revision SET revision = revision + 1 WHERE id = 'default'");
  EXPECT_EQ(prepare_agent_people_search(f.g.conn(), query, by_name, std::nullopt).error().kind, StoreErrorKind::busy);
}

TEST(PeopleSearchRunner, SecondQueryRowsFollowAndNegativeTotalsReadAsZero) {
  LabelledGraph f({"Ann", "Bob"});
  PeopleCandidateRequest request;
  request.order = PeopleOrder::name;
  auto prepared = build_people_candidate_search(f.g.conn(), request);
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->total, 2);
  auto only_main = read_agent_people_page(f.g.conn(), 7, *prepared, 200);
  ASSERT_TRUE(only_main);
  EXPECT_EQ(only_main->hits.size(), 2u);
  EXPECT_EQ(only_main->start, 7u);
  EXPECT_EQ(only_main->pool_limit, 200u);
  prepared->second = prepared->main;
  prepared->total = -3;
  auto both = read_agent_people_page(f.g.conn(), 0, *prepared, 200);
  ASSERT_TRUE(both);
  ASSERT_EQ(both->hits.size(), 4u) << "no duplicates removed";
  EXPECT_EQ(both->hits[2].public_id, both->hits[0].public_id);
  EXPECT_EQ(both->hits[3].public_id, both->hits[1].public_id);
  EXPECT_EQ(both->total, 0u);
  prepared->second->values.pop_back();
  EXPECT_FALSE(read_agent_people_page(f.g.conn(), 0, *prepared, 200)) << "a parameter count mismatch fails";
}

TEST(PersonRecentMessages, PagesNewestFirstAndIgnoresOtherPlatforms) {
  LabelledGraph f({"Ann"});
  auto& g = f.g;
  g.exec("INSERT INTO artifact_blob(id, byte_size, state, created_at) VALUES ('blob', 0, 'ready', 1)");
  const auto telegram = g.telegram();
  const auto gmail = g.account("gmail", "me@example.org");
  const auto ann = g.query("SELECT id FROM source_identity WHERE person_id = ?1", f.people[0]);
  g.exec("INSERT INTO chat(public_id, account_id, external_id, kind, label, direct_peer_identity_id) "
         "VALUES ('c-ann', ?1, 'c1', 'personal_chat', 'Ann', ?2)",
         telegram, ann);
  const auto chat = g.conn().last_insert_rowid();
  g.exec("INSERT INTO chat(public_id, account_id, external_id, kind, label, direct_peer_identity_id) "
         "VALUES ('c-mail', ?1, 'm1', 'personal_chat', 'Ann', ?2)",
         gmail, ann);
  const auto mail_chat = g.conn().last_insert_rowid();
  for (int i = 1; i <= 4; ++i) {
    g.exec("INSERT INTO message(account_id, chat_id, external_id, message_type, author_identity_id, occurred_at) "
           "VALUES (?1, ?2, ?3, 'message', ?4, ?5)",
           telegram, chat, std::to_string(i), ann, i == 1 ? std::nullopt : std::optional<std::int64_t>(100 * i));
  }
  g.exec("INSERT INTO message(account_id, chat_id, external_id, message_type, author_identity_id, occurred_at) "
         "VALUES (?1, ?2, 'm', 'message', ?3, 999)",
         gmail, mail_chat, ann);
  const QueryContext query;
  const auto ref = g.public_id(f.people[0]);
  auto page = list_person_recent_messages(g.conn(), query, ref, std::nullopt, 2);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->rows.size(), 2u);
  EXPECT_EQ(page->rows[0].occurred_at, 400) << "the mail message is never listed";
  EXPECT_EQ(page->rows[1].occurred_at, 300);
  ASSERT_TRUE(page->next);
  auto rest = list_person_recent_messages(g.conn(), query, ref, page->next, 500);
  ASSERT_TRUE(rest);
  ASSERT_EQ(rest->rows.size(), 2u);
  EXPECT_FALSE(rest->rows[1].occurred_at) << "undated last";
  EXPECT_FALSE(rest->next);
  auto one = list_person_recent_messages(g.conn(), query, ref, std::nullopt, 0);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->rows.size(), 1u);
  EXPECT_TRUE(list_person_recent_messages(g.conn(), query, "nobody", std::nullopt, 5)->rows.empty());
  f.hide(f.people[0]);
  EXPECT_TRUE(list_person_recent_messages(g.conn(), query, ref, std::nullopt, 5)->rows.empty());

  EXPECT_EQ(author_filter_sql(std::nullopt), "0");
  EXPECT_EQ(author_filter_sql(std::vector<std::int64_t>{4, 9}), "author.id IN (4,9)");
}

TEST(RelationshipContextRead, NothingWhenDisabledHiddenOrMissing) {
  LabelledGraph f({"Ann", "Bob"});
  f.g.exec("INSERT INTO relationship_context(person_id, context, confidence, derived_from, algorithm_version, "
           "computed_at) VALUES (?1, 'work', 0.8765, 'model', 2, 77)",
           f.people[0]);
  const QueryContext query;
  const auto ann = f.g.public_id(f.people[0]);
  EXPECT_EQ(read_relationship_context(f.g.conn(), query, ann, true).value(),
            (RelationshipContextRow{ann, "work", 877, "model", 2, 77}));
  EXPECT_FALSE(read_relationship_context(f.g.conn(), query, ann, false).value());
  EXPECT_FALSE(read_relationship_context(f.g.conn(), query, f.g.public_id(f.people[1]), true).value());
  f.hide(f.people[0]);
  EXPECT_FALSE(read_relationship_context(f.g.conn(), query, ann, true).value());
}

}  // namespace
}  // namespace velk::graph
