#include "velk-graph/src/identity_store/plan_components.h"

#include <gtest/gtest.h>

#include <vector>

namespace velk::graph {
namespace {

using identity::PersonAssignment;
using identity::PlanComponent;
using identity::ResolutionPlan;

PlanComponent keep(std::int64_t person, std::vector<std::int64_t> ids, std::vector<std::int64_t> earlier) {
  return {std::move(ids), {PersonAssignment::Kind::keep_person, person}, std::move(earlier)};
}
PlanComponent create(std::vector<std::int64_t> ids, std::vector<std::int64_t> earlier) {
  const auto first = ids.front();
  return {std::move(ids), {PersonAssignment::Kind::create_person, first}, std::move(earlier)};
}

ResolutionPlan plan_with(std::vector<PlanComponent> components, std::vector<std::size_t> items) {
  ResolutionPlan plan;
  plan.components = std::move(components);
  for (const auto index : items) {
    identity::ApplyItem item;
    item.component = index;
    plan.apply_items.push_back(item);
  }
  return plan;
}

struct Shape {
  std::int64_t anchor;
  std::vector<std::size_t> members;
  std::vector<bool> has_item;
};

std::vector<Shape> shapes(const std::vector<IdentityComponent>& components) {
  std::vector<Shape> out;
  for (const auto& c : components) {
    Shape shape{c.anchor, {}, {}};
    for (const auto& m : c.members) {
      shape.members.push_back(m.plan_component);
      shape.has_item.push_back(m.item != nullptr);
    }
    out.push_back(shape);
  }
  return out;
}

TEST(PlanComponentsTest, GroupsClustersSharingSnapshotPersons) {
  struct Case {
    const char* name;
    ResolutionPlan plan;
    std::vector<Shape> expected;
  };
  const std::vector<Case> cases = {
      {"no apply items takes nothing", plan_with({keep(1, {10}, {1}), keep(2, {20}, {2})}, {}), {}},
      {"a merge of two persons is one member",
       plan_with({keep(1, {10, 20}, {1, 2}), keep(3, {30}, {3})}, {0}),
       {{10, {0}, {true}}}},
      // A three-way split: only the part that changes carries an item, the
      // unchanged parts are taken along so the person can be split.
      {"split takes unchanged neighbours breadth-first",
       plan_with({keep(1, {11, 15}, {1}), create({12}, {1}), keep(7, {9}, {1, 7}), keep(8, {40}, {8}),
                  keep(6, {5}, {7})},
                 {1}),
       {{5, {0, 1, 2, 4}, {false, true, false, false}}}},
      {"components sorted by anchor, not plan order",
       plan_with({keep(1, {50}, {1}), keep(2, {20}, {2}), create({30, 3}, {3})}, {0, 1, 2}),
       {{3, {2}, {true}}, {20, {1}, {true}}, {50, {0}, {true}}}},
  };
  for (const auto& c : cases) {
    auto formed = form_identity_components(c.plan);
    ASSERT_TRUE(formed) << c.name << ": " << formed.error().detail;
    const auto got = shapes(*formed);
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].anchor, c.expected[i].anchor) << c.name;
      EXPECT_EQ(got[i].members, c.expected[i].members) << c.name;
      EXPECT_EQ(got[i].has_item, c.expected[i].has_item) << c.name;
    }
  }
}

TEST(PlanComponentsTest, TargetsFollowTheAssignment) {
  auto formed = form_identity_components(plan_with({keep(4, {10}, {4}), create({12, 11}, {4})}, {1}));
  ASSERT_TRUE(formed);
  ASSERT_EQ(formed->size(), 1u);
  const auto& members = formed->front().members;
  EXPECT_EQ(members[0].target, (ClusterTarget{ClusterTarget::Kind::person, 4}));
  EXPECT_EQ(members[1].target, (ClusterTarget{ClusterTarget::Kind::person_of_identity, 12}));
  EXPECT_EQ(formed->front().anchor, 10);
}

TEST(PlanComponentsTest, MalformedPlansFailBeforeAnyWrite) {
  const std::vector<std::pair<const char*, ResolutionPlan>> cases = {
      {"empty identity list", plan_with({keep(1, {}, {1})}, {0})},
      {"empty snapshot persons", plan_with({keep(1, {10}, {})}, {0})},
      {"item beyond the components", plan_with({keep(1, {10}, {1})}, {1})},
      {"two items for one component", plan_with({keep(1, {10}, {1})}, {0, 0})},
      {"identity in two components", plan_with({keep(1, {10}, {1}), keep(2, {10}, {2})}, {0, 1})},
  };
  for (const auto& [name, plan] : cases) EXPECT_FALSE(form_identity_components(plan)) << name;
}

}  // namespace
}  // namespace velk::graph
