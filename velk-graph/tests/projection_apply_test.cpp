#include "velk-graph/src/evidence/projection_apply.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

ContactProjectionRefresh refresh(const Store& store, const CancelChain& cancel = {}) {
  auto r = refresh_contact_projection(store, cancel);
  EXPECT_TRUE(r) << r.error().describe();
  return r.value_or(ContactProjectionRefresh{});
}

ProjectionFreshness freshness(test::PersonGraph& g) {
  auto f = check_contact_projection_freshness(g.conn());
  EXPECT_TRUE(f) << f.error().describe();
  return f.value_or(ProjectionFreshness::unusable);
}

void bump_revision(test::PersonGraph& g) {
  g.exec("UPDATE contact_projection_revision SET revision = revision + 1 WHERE id = 'default'");
}

std::int64_t generation(test::PersonGraph& g) {
  auto v = read_contact_projection_generation(g.conn());
  EXPECT_TRUE(v) << v.error().describe();
  return v.value_or(-1);
}

TEST(ProjectionApply, FirstRefreshAppliesThenACurrentProjectionIsLeftUntouched) {
  test::PersonGraph g;
  const auto ann = g.contact("tg-ann");
  g.contact("tg-bob");
  EXPECT_EQ(refresh(g.store()).status, ProjectionRefreshStatus::applied);
  EXPECT_EQ(freshness(g), ProjectionFreshness::current);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM contact_projection"), 2);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM machine_contact_projection"), 2);
  EXPECT_EQ(g.text("SELECT public_id FROM contact_projection WHERE person_id=?1", ann), g.public_id(ann));
  EXPECT_EQ(g.query("SELECT SUM(row_count) FROM contact_projection_count"), 2);
  EXPECT_EQ(g.query("SELECT row_count FROM contact_projection_state"), 2);

  const auto before = generation(g);
  const auto again = refresh(g.store());
  EXPECT_EQ(again.status, ProjectionRefreshStatus::current);
  EXPECT_EQ(again.write_time.count(), 0);
  EXPECT_EQ(generation(g), before);

  // A stale state with an unchanged graph rewrites no row.
  bump_revision(g);
  EXPECT_EQ(freshness(g), ProjectionFreshness::stale);
  EXPECT_EQ(refresh(g.store()).status, ProjectionRefreshStatus::applied);
  EXPECT_EQ(generation(g), before);
  EXPECT_EQ(freshness(g), ProjectionFreshness::current);
}

TEST(ProjectionApply, TheRebuildStepMakesAStaleProjectionUsableAndReportsCancellation) {
  test::PersonGraph g;
  g.contact("tg-ann");
  EXPECT_EQ(freshness(g), ProjectionFreshness::unusable);
  int attempts = 3;
  ProjectionWaitPorts ports;
  ports.rebuild = &rebuild_contact_projection;
  ports.sleep = [](std::chrono::microseconds) {};
  auto ready = await_contact_projection(g.store(), {}, attempts, ports);
  ASSERT_TRUE(ready) << ready.error().describe();
  EXPECT_TRUE(*ready);
  EXPECT_EQ(freshness(g), ProjectionFreshness::current);

  bump_revision(g);
  const std::vector<std::shared_ptr<std::atomic<bool>>> fired{std::make_shared<std::atomic<bool>>(true)};
  auto stopped = rebuild_contact_projection(g.store(), CancelChain{fired});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, StoreErrorKind::cancelled);
  EXPECT_EQ(freshness(g), ProjectionFreshness::stale);
}

TEST(ProjectionApply, ProjectionOfExactlyOneSliceTakesOneBoundedAndOneEmptySlice) {
  test::PersonGraph g;
  for (int i = 0; i < kProjectionSliceStart; ++i) g.contact("tg-" + std::to_string(i));
  const auto r = refresh(g.store());
  EXPECT_EQ(r.status, ProjectionRefreshStatus::applied);
  EXPECT_EQ(r.slices, 2);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM contact_projection"), kProjectionSliceStart);
  EXPECT_GT(r.write_time.count(), 0);
}

TEST(ProjectionApply, MergedPersonLeavesAndAPublicIdMayMoveBetweenPersons) {
  test::PersonGraph g;
  const auto ann = g.contact("tg-ann");
  const auto bob = g.contact("tg-bob");
  const auto cy = g.contact("tg-cy");
  ASSERT_EQ(refresh(g.store()).status, ProjectionRefreshStatus::applied);
  const auto ann_public = g.public_id(ann);
  const auto bob_public = g.public_id(bob);
  // Ann and Bob swap their public ids; Cy is merged away.
  g.exec("UPDATE person SET public_id='swap' WHERE id=?1", ann);
  g.exec("UPDATE person SET public_id=?1 WHERE id=?2", ann_public, bob);
  g.exec("UPDATE person SET public_id=?1 WHERE id=?2", bob_public, ann);
  g.exec("UPDATE person SET status='merged', merged_into=?1 WHERE id=?2", bob, cy);
  bump_revision(g);
  ASSERT_EQ(refresh(g.store()).status, ProjectionRefreshStatus::applied);
  EXPECT_EQ(g.text("SELECT public_id FROM contact_projection WHERE person_id=?1", bob), ann_public);
  EXPECT_EQ(g.text("SELECT public_id FROM contact_projection WHERE person_id=?1", ann), bob_public);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM contact_projection WHERE person_id=?1", cy), 0);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM machine_contact_projection WHERE person_id=?1", cy), 0);
  EXPECT_EQ(g.query("SELECT SUM(row_count) FROM contact_projection_count"), 2);
}

TEST(ProjectionApply, CountsThatNoLongerAddUpAreRebuilt) {
  test::PersonGraph g;
  g.contact("tg-ann");
  ASSERT_EQ(refresh(g.store()).status, ProjectionRefreshStatus::applied);
  g.exec("UPDATE contact_projection_count SET row_count = row_count + 5");
  bump_revision(g);
  ASSERT_EQ(refresh(g.store()).status, ProjectionRefreshStatus::applied);
  EXPECT_EQ(g.query("SELECT SUM(row_count) FROM contact_projection_count"), 1);
  EXPECT_EQ(freshness(g), ProjectionFreshness::current);
}

TEST(ProjectionApply, StoppedRefreshesWriteNothingAndNeverLookCurrent) {
  test::PersonGraph g;
  g.contact("tg-ann");
  auto token = std::make_shared<std::atomic<bool>>(true);
  const std::vector<std::shared_ptr<std::atomic<bool>>> tokens{token};
  EXPECT_EQ(refresh(g.store(), CancelChain{tokens}).status, ProjectionRefreshStatus::cancelled);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM contact_projection"), 0);
  EXPECT_NE(freshness(g), ProjectionFreshness::current);

  auto readonly = open_readonly_store(g.store());
  ASSERT_TRUE(readonly) << readonly.error().describe();
  auto refused = refresh_contact_projection(*readonly, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::invalid_selection);

  const Store closing = g.store();
  closing.cancel();
  EXPECT_EQ(refresh(closing).status, ProjectionRefreshStatus::yielded);
  EXPECT_NE(freshness(g), ProjectionFreshness::current);
}

}  // namespace
}  // namespace velk::graph
