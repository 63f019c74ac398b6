#include "velk-graph/src/identity_store/plan_application.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "velk-graph/src/identity_journal/identity_journal.h"
#include "velk-graph/src/identity_store/component_index.h"
#include "velk-graph/src/identity_store/identity_snapshot.h"
#include "velk-graph/src/identity_store/plan_components.h"
#include "velk-graph/src/writer_gate/import_gate.h"
#include "velk-graph/src/writer_gate/writer_gate.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

using identity::PersonAssignment;
using identity::PlanComponent;

identity::ApplyItem merge_item(std::size_t component, std::int64_t a, std::int64_t b) {
  identity::ApplyItem item;
  item.component = component;
  identity::PlannedLink link;
  link.rule_id = identity::RuleId::same_platform_id_v1;
  link.anchor_identity_id = a;
  link.member_identity_id = b;
  item.links = {link};
  return item;
}

struct Fixture {
  test::PersonGraph g;
  std::int64_t p1 = 0, p2 = 0, p3 = 0, p4 = 0;
  std::int64_t i1 = 0, i2 = 0, i3 = 0, i4 = 0;
  identity::ResolutionPlan plan;

  // Two pairs of persons that the same-platform rule joins; the second
  // component's snapshot names a person that no longer holds its identity.
  Fixture() {
    const auto first = g.telegram();
    const auto second = g.account("telegram", "tg-second");
    p1 = g.person();
    i1 = g.identity(p1, first, "user:1");
    p2 = g.person();
    i2 = g.identity(p2, second, "user:1");
    p3 = g.person();
    i3 = g.identity(p3, first, "user:3");
    p4 = g.person();
    i4 = g.identity(p4, second, "user:3");
    plan.components = {PlanComponent{{i1, i2}, {PersonAssignment::Kind::keep_person, p1}, {p1, p2}},
                       PlanComponent{{i3, i4}, {PersonAssignment::Kind::keep_person, p3}, {p3, p4}}};
    plan.apply_items = {merge_item(0, i1, i2), merge_item(1, i3, i4)};
  }
  std::int64_t person_of(std::int64_t identity) {
    return g.query("SELECT person_id FROM source_identity WHERE id=?1", identity);
  }
  std::int64_t revision() { return g.query("SELECT revision FROM identity_resolution_state"); }
};

TEST(PlanApplicationTest, AppliesComponentsAndHoldsBackTheOnesThatNoLongerFit) {
  Fixture f;
  f.plan.components[0].earlier_person_ids = {f.p1, f.p2};
  // The second component names a snapshot person it does not find.
  f.plan.components[1].earlier_person_ids = {f.p3, f.p4 + 100};
  const auto before = f.revision();
  std::vector<std::uint64_t> progress;
  RecordingIdentityJobLog log;
  PlanApplyOptions options;
  options.log = &log;
  options.progress = [&](std::uint64_t done, std::uint64_t total) {
    progress.push_back(done);
    EXPECT_EQ(total, 2u);
  };
  auto applied = apply_resolution_plan(f.g.store(), f.plan, options);
  ASSERT_TRUE(applied) << applied.error().detail;
  EXPECT_EQ(applied->components_applied, 1u);
  EXPECT_EQ(applied->held_back, (std::vector<HeldBackComponent>{{f.i3, "invalid_plan"}}));
  EXPECT_EQ(log.events, (std::vector<IdentityJobEvent>{{"warn", "identity component held back", "invalid_plan", f.i3}}));
  EXPECT_TRUE(applied->graph_changed);
  EXPECT_EQ(f.person_of(f.i2), f.p1);
  EXPECT_EQ(f.person_of(f.i4), f.p4);
  EXPECT_EQ(f.revision(), before + 1);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 1u);

  // Applying the same plan again finds the graph moved under the first
  // component and changes nothing.
  auto again = apply_resolution_plan(f.g.store(), f.plan, {});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->components_applied, 0u);
  EXPECT_EQ(again->held_back.size(), 2u);
  EXPECT_FALSE(again->graph_changed);
  EXPECT_EQ(f.revision(), before + 1);
}

TEST(PlanApplicationTest, RefusedPlansAndCancellationWriteNothing) {
  Fixture f;
  const auto before = f.revision();
  std::atomic<bool> cancel{true};
  PlanApplyOptions options;
  options.cancel = &cancel;
  auto cancelled = apply_resolution_plan(f.g.store(), f.plan, options);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, PlanApplyFailure::Kind::cancelled);

  auto malformed = f.plan;
  malformed.apply_items.push_back(merge_item(7, f.i1, f.i2));
  auto refused = apply_resolution_plan(f.g.store(), malformed, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, PlanApplyFailure::Kind::invalid_plan);

  EXPECT_EQ(f.person_of(f.i2), f.p2);
  EXPECT_EQ(f.revision(), before);
}

TEST(PlanApplicationTest, ChangesOfOtherWritersDeferOrRestart) {
  // Armed journal: the component whose identity another writer renamed after
  // the snapshot is deferred, the other one applied.
  {
    Fixture f;
    auto token = arm_identity_journal(f.g.store());
    ASSERT_TRUE(token);
    auto loaded = load_identity_snapshot(f.g.conn());
    ASSERT_TRUE(loaded && loaded->journal_mark);
    auto components = form_identity_components(f.plan);
    ASSERT_TRUE(components);
    JournalReplayState journal;
    journal.index = std::make_shared<const identity::ComponentIndex>(build_component_index(loaded->snapshot, *components));
    journal.token = loaded->journal_mark->token;
    journal.cursor = loaded->journal_mark->position;
    f.g.exec("UPDATE source_identity SET label='renamed' WHERE id=?1", f.i4);
    PlanApplyOptions options;
    options.expected_revision = loaded->snapshot.revision;
    options.journal = &journal;
    auto applied = apply_resolution_plan(f.g.store(), f.plan, options);
    ASSERT_TRUE(applied) << applied.error().detail;
    EXPECT_EQ(applied->components_applied, 1u);
    EXPECT_EQ(applied->deferred, std::vector<std::int64_t>{f.i3});
    EXPECT_EQ(f.person_of(f.i2), f.p1);
    EXPECT_EQ(f.person_of(f.i4), f.p4);
    EXPECT_EQ(applied->revision_after, f.revision());
    disarm_identity_journal(f.g.store(), *token);
  }
  // No journal: a moved revision means the plan is stale; nothing is written.
  {
    Fixture f;
    const auto before = f.revision();
    f.g.exec("UPDATE identity_resolution_state SET revision=revision+1");
    PlanApplyOptions options;
    options.expected_revision = before;
    auto stale = apply_resolution_plan(f.g.store(), f.plan, options);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().kind, PlanApplyFailure::Kind::stale_snapshot);
    EXPECT_EQ(f.person_of(f.i2), f.p2);
  }
}

TEST(PlanApplicationTest, AFailureThatCannotBeHeldBackRollsTheWholeBatchBack) {
  Fixture f;
  const auto first = f.g.telegram();
  const auto second = f.g.account("telegram", "tg-second");
  const auto p5 = f.g.person();
  const auto i5 = f.g.identity(p5, first, "user:5");
  const auto p6 = f.g.person();
  const auto i6 = f.g.identity(p6, second, "user:5");
  f.plan.components.push_back(PlanComponent{{i5, i6}, {PersonAssignment::Kind::keep_person, p5}, {p5, p6}});
  f.plan.apply_items.push_back(merge_item(2, i5, i6));
  // The third component's merge fails inside the engine.
  f.g.exec("CREATE TRIGGER refuse_third BEFORE UPDATE OF person_id ON source_identity WHEN OLD.id = " +
           std::to_string(i6) + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const auto before = f.revision();
  auto failed = apply_resolution_plan(f.g.store(), f.plan, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, PlanApplyFailure::Kind::store);
  EXPECT_EQ(failed.error().components_committed, 0u);
  // The first two components were applied in the same batch and went with it.
  EXPECT_EQ(f.person_of(f.i2), f.p2);
  EXPECT_EQ(f.person_of(f.i4), f.p4);
  EXPECT_EQ(f.revision(), before);
}

TEST(PlanApplicationTest, ACancelEndsTheWaitAtTheWriterGate) {
  Fixture f;
  // An owner's writer has just claimed the gate: background writers wait.
  auto& gate = f.g.store().import_gate().writer_gate;
  gate->add_claim("owner_test_claim");
  std::atomic<bool> cancel{false};
  PlanApplyOptions options;
  options.cancel = &cancel;
  std::optional<std::expected<PlanApplication, PlanApplyFailure>> outcome;
  std::thread pass([&] { outcome = apply_resolution_plan(f.g.store(), f.plan, options); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  cancel.store(true);
  pass.join();
  gate->drop_claim("owner_test_claim");
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(outcome->error().kind, PlanApplyFailure::Kind::cancelled);
  EXPECT_EQ(f.person_of(f.i2), f.p2);
}

}  // namespace
}  // namespace velk::graph
