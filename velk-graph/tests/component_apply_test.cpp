#include "velk-graph/src/identity_store/component_apply.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "velk-graph/src/person/owner_join_cohorts.h"
#include "velk-graph/src/storage/savepoint.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

using identity::PersonAssignment;
using identity::PlanComponent;

struct Outcome {
  std::optional<std::string> held_back;  // the code a refusal logs
  std::string placement;                 // identity:person after the call
};

// Applies the plan's components one after another, each in its own
// savepoint, as plan application does.
Outcome apply(test::PersonGraph& g, const identity::ResolutionPlan& plan, const std::vector<std::int64_t>& ids,
              PersonAssignments& assignments) {
  Outcome outcome;
  auto components = form_identity_components(plan);
  EXPECT_TRUE(components);
  if (!components) return outcome;
  EXPECT_TRUE(g.conn().exec("BEGIN IMMEDIATE"));
  for (const auto& component : *components) {
    auto savepoint = Savepoint::begin(g.conn(), "identity_component");
    EXPECT_TRUE(savepoint);
    auto applied = apply_identity_component(g.conn(), component, assignments);
    if (applied) {
      EXPECT_TRUE(savepoint->release());
      continue;
    }
    const auto code = held_back_code(applied.error());
    EXPECT_TRUE(code) << applied.error().detail;
    if (code) outcome.held_back = std::string(*code);
  }
  EXPECT_TRUE(g.conn().exec("COMMIT"));
  for (const auto id : ids) {
    if (!outcome.placement.empty()) outcome.placement += ' ';
    outcome.placement += std::to_string(g.query("SELECT person_id FROM source_identity WHERE id=?1", id));
  }
  return outcome;
}

identity::ApplyItem item(std::size_t component, std::vector<identity::PlannedLink> links = {},
                         std::optional<identity::PlanMarker> marker = std::nullopt) {
  identity::ApplyItem out;
  out.component = component;
  out.links = std::move(links);
  out.marker = marker;
  return out;
}

identity::PlannedLink same_platform(std::int64_t a, std::int64_t b) {
  identity::PlannedLink link;
  link.rule_id = identity::RuleId::same_platform_id_v1;
  link.anchor_identity_id = a;
  link.member_identity_id = b;
  return link;
}

TEST(ComponentApplyTest, MergesSplitsAndRefusals) {
  test::PersonGraph g;
  const auto tg = g.telegram();
  // Two persons that one rule joins.
  const auto p1 = g.person();
  const auto i1 = g.identity(p1, tg, "user:1");
  const auto p2 = g.person();
  // The same user seen through a second account of the platform.
  const auto i2 = g.identity(p2, g.account("telegram", "tg-second"), "user:1");
  // One person the plan spreads over three clusters.
  const auto p3 = g.person();
  const auto i3 = g.identity(p3, tg, "user:3");
  const auto i4 = g.identity(p3, tg, "user:4");
  const auto i5 = g.identity(p3, tg, "user:5");
  const auto three_way = [&](std::optional<identity::PlanMarker> marker) {
    identity::ResolutionPlan plan;
    plan.components = {PlanComponent{{i3}, {PersonAssignment::Kind::keep_person, p3}, {p3}},
                       PlanComponent{{i4}, {PersonAssignment::Kind::create_person, i4}, {p3}},
                       PlanComponent{{i5}, {PersonAssignment::Kind::create_person, i5}, {p3}}};
    plan.apply_items = {item(1, {}, marker)};
    return plan;
  };
  const std::vector<std::int64_t> all{i1, i2, i3, i4, i5};
  const auto p = [](std::int64_t id) { return std::to_string(id); };

  {
    SCOPED_TRACE("a split without a marker is held back and writes nothing");
    PersonAssignments assignments;
    const auto outcome = apply(g, three_way(std::nullopt), all, assignments);
    EXPECT_EQ(outcome.held_back, "invalid_plan");
    EXPECT_EQ(outcome.placement, p(p1) + " " + p(p2) + " " + p(p3) + " " + p(p3) + " " + p(p3));
    EXPECT_TRUE(assignments.empty());
  }
  {
    SCOPED_TRACE("a three-way split keeps the target and gives each part a person");
    PersonAssignments assignments;
    const auto outcome = apply(g, three_way(identity::PlanMarker::evidence_withdrawn), all, assignments);
    EXPECT_FALSE(outcome.held_back);
    ASSERT_EQ(assignments.size(), 2u);
    const auto p4 = assignments.at(i4);
    const auto p5 = assignments.at(i5);
    EXPECT_NE(p4, p5);
    EXPECT_EQ(outcome.placement, p(p1) + " " + p(p2) + " " + p(p3) + " " + p(p4) + " " + p(p5));
  }
  {
    SCOPED_TRACE("a merge joins the second person into the target");
    identity::ResolutionPlan plan;
    plan.components = {PlanComponent{{i1, i2}, {PersonAssignment::Kind::keep_person, p1}, {p1, p2}}};
    plan.apply_items = {item(0, {same_platform(i1, i2)})};
    PersonAssignments assignments;
    const auto outcome = apply(g, plan, all, assignments);
    EXPECT_FALSE(outcome.held_back);
    EXPECT_EQ(outcome.placement.substr(0, outcome.placement.find(' ', p(p1).size() + 1)), p(p1) + " " + p(p1));
    EXPECT_EQ(g.text("SELECT status FROM person WHERE id=?1", p2), "merged");
  }
  {
    SCOPED_TRACE("a plan from before the merge no longer fits the graph");
    identity::ResolutionPlan plan;
    plan.components = {PlanComponent{{i2}, {PersonAssignment::Kind::keep_person, p2}, {p2}}};
    plan.apply_items = {item(0)};
    PersonAssignments assignments;
    EXPECT_EQ(apply(g, plan, all, assignments).held_back, "invalid_plan");
  }
}

TEST(ComponentApplyTest, ASplitThroughAnOwnerJoinCohortIsHeldBack) {
  test::PersonGraph g;
  const auto person = g.person();
  const auto a = g.identity(person, g.telegram(), "user:1");
  const auto b = g.identity(person, g.telegram(), "user:2");
  g.exec("INSERT INTO merge_event(kind,actor,rule_id,survivor_person_id,payload_json,created_at) "
         "VALUES('split','owner','owner.split.v1',?1,'{}',5)",
         person);
  const auto event = g.conn().last_insert_rowid();
  g.exec("INSERT INTO owner_join_event(event_id,status) VALUES(?1,'recorded')", event);
  std::vector<std::int64_t> subjects;
  for (const auto identity : {a, b}) subjects.push_back(*ensure_owner_join_subject(g.conn(), identity));
  ASSERT_TRUE(create_owner_join_cohort(g.conn(), event, 3, "whole_owner", subjects, "active"));

  identity::ResolutionPlan plan;
  plan.components = {PlanComponent{{a}, {PersonAssignment::Kind::keep_person, person}, {person}},
                     PlanComponent{{b}, {PersonAssignment::Kind::create_person, b}, {person}}};
  plan.apply_items = {item(1, {}, identity::PlanMarker::evidence_withdrawn)};
  PersonAssignments assignments;
  const auto outcome = apply(g, plan, {a, b}, assignments);
  EXPECT_EQ(outcome.held_back, "owner_merge_requires_confirmation");
  EXPECT_EQ(outcome.placement, std::to_string(person) + " " + std::to_string(person));
}

}  // namespace
}  // namespace velk::graph
