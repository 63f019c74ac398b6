#include "velk-graph/src/identity_store/identity_pass.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

TEST(IdentityPassTest, JoinsTheSameUserAndThenSettles) {
  test::PersonGraph g;
  const auto p1 = g.person();
  const auto i1 = g.identity(p1, g.telegram(), "user:1");
  const auto p2 = g.person();
  const auto i2 = g.identity(p2, g.account("telegram", "tg-second"), "user:1");
  const auto p3 = g.person();
  const auto i3 = g.identity(p3, g.telegram(), "user:3");

  auto first = run_identity_pass(g.store(), {});
  ASSERT_TRUE(first) << first.error().code << " " << first.error().detail;
  EXPECT_EQ(first->identities, 3u);
  EXPECT_TRUE(first->application.held_back.empty());
  const auto person_of = [&](std::int64_t id) {
    return g.query("SELECT person_id FROM source_identity WHERE id=?1", id);
  };
  EXPECT_EQ(person_of(i1), person_of(i2));
  EXPECT_EQ(person_of(i3), p3);

  // Nothing left to do: the second pass applies nothing.
  auto second = run_identity_pass(g.store(), {.workers = 4, .apply = {}});
  ASSERT_TRUE(second) << second.error().code;
  EXPECT_EQ(second->application.components_applied, 0u);
  EXPECT_FALSE(second->application.graph_changed);
  const auto json = nlohmann::json::parse(identity_pass_report_json(*second));
  EXPECT_EQ(json.at("components_applied"), 0);
  EXPECT_EQ(json.at("identities"), 3);
  EXPECT_TRUE(json.at("held_back").empty());
}

}  // namespace
}  // namespace velk::graph
