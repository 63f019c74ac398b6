#include "velk-graph/src/person_profile/projection_readiness.h"

#include <gtest/gtest.h>

#include <vector>

#include "velk-graph/src/storage/migration/contact_projection_membership.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

using std::chrono::microseconds;

// A fake clock that only moves when the pause sleeps, and records each slice.
struct FakeTime {
  std::chrono::steady_clock::time_point now{};
  std::vector<microseconds> slices;
  std::function<void()> on_sleep;

  ProjectionWaitPorts ports(std::function<StoreStatus(const Store&, const CancelChain&)> rebuild) {
    ProjectionWaitPorts p;
    p.rebuild = std::move(rebuild);
    p.now = [this] { return now; };
    p.sleep = [this](microseconds d) {
      slices.push_back(d);
      now += d;
      if (on_sleep) on_sleep();
    };
    return p;
  }
};

class ProjectionReadiness : public ::testing::Test {
 protected:
  void SetUp() override {
    g_.exec("DELETE FROM contact_projection_count");
    g_.exec("DELETE FROM derived_layer_state");
    for (const char* layer : {"interaction_edge", "person_group_aggregate"}) {
      g_.exec("INSERT INTO derived_layer_state(layer,version,rows_written,rebuilt_at) VALUES(?1,1,0,1)", layer);
    }
    g_.exec("INSERT OR REPLACE INTO contact_projection_state(id,revision,algorithm_version,row_count,"
            "membership_revision) SELECT 'default',revision,?1,0,membership_revision FROM contact_projection_revision",
            kContactProjectionAlgorithmVersion);
  }
  void make_stale() { g_.exec("UPDATE contact_projection_revision SET revision=revision+1"); }
  void make_current() {
    g_.exec("UPDATE contact_projection_state SET revision=(SELECT revision FROM contact_projection_revision)");
  }

  test::PersonGraph g_;
  FakeTime time_;
  int rebuilds_ = 0;
};

TEST_F(ProjectionReadiness, FreshnessAnswers) {
  EXPECT_EQ(check_contact_projection_freshness(g_.conn()).value(), ProjectionFreshness::current);
  auto fresh = contact_projection_fresh(g_.conn());
  ASSERT_TRUE(fresh) << fresh.error().describe();
  EXPECT_TRUE(*fresh);
  make_stale();
  EXPECT_EQ(check_contact_projection_freshness(g_.conn()).value(), ProjectionFreshness::stale);
  g_.exec("UPDATE contact_projection_revision SET membership_revision=membership_revision+1");
  EXPECT_EQ(check_contact_projection_freshness(g_.conn()).value(), ProjectionFreshness::unusable);
  g_.exec("DELETE FROM contact_projection_state");
  EXPECT_EQ(check_contact_projection_freshness(g_.conn()).value(), ProjectionFreshness::unusable);
}

TEST_F(ProjectionReadiness, UnbuiltSourceLayerAnswersFalseWithoutRebuilding) {
  g_.exec("UPDATE derived_layer_state SET version=0 WHERE layer='interaction_edge'");
  auto probe = probe_contact_projection(g_.conn());
  ASSERT_TRUE(probe);
  EXPECT_TRUE(*probe);
  int attempts = 3;
  auto ready = await_contact_projection(g_.store(), {}, attempts, time_.ports([&](auto&, auto&) -> StoreStatus {
    ++rebuilds_;
    return {};
  }));
  ASSERT_TRUE(ready);
  EXPECT_FALSE(*ready);
  EXPECT_EQ(rebuilds_, 0);
}

TEST_F(ProjectionReadiness, ThreeTriesTwoPausesThenFalseAtOnce) {
  make_stale();
  int attempts = 3;
  const auto ports = time_.ports([&](auto&, auto&) -> StoreStatus {
    ++rebuilds_;
    return {};
  });
  auto ready = await_contact_projection(g_.store(), {}, attempts, ports, microseconds(12'000));
  ASSERT_TRUE(ready);
  EXPECT_FALSE(*ready);
  EXPECT_EQ(rebuilds_, 3);
  EXPECT_EQ(attempts, 0);
  // Two pauses of 12 ms, each in slices of at most 5 ms.
  EXPECT_EQ(time_.slices, (std::vector<microseconds>{microseconds(5000), microseconds(5000), microseconds(2000),
                                                      microseconds(5000), microseconds(5000), microseconds(2000)}));
  auto again = await_contact_projection(g_.store(), {}, attempts, ports);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(rebuilds_, 3);
}

TEST_F(ProjectionReadiness, RebuildThatCatchesUpAnswersTrue) {
  make_stale();
  int attempts = 3;
  auto ready = await_contact_projection(g_.store(), {}, attempts, time_.ports([&](auto&, auto&) -> StoreStatus {
    if (++rebuilds_ == 2) make_current();
    return {};
  }));
  ASSERT_TRUE(ready);
  EXPECT_TRUE(*ready);
  EXPECT_EQ(attempts, 1);
}

TEST_F(ProjectionReadiness, CancelEndsThePauseAtItsNextSlice) {
  make_stale();
  auto token = std::make_shared<std::atomic<bool>>(false);
  const std::shared_ptr<std::atomic<bool>> tokens[] = {std::make_shared<std::atomic<bool>>(false), token};
  const CancelChain chain{tokens};
  time_.on_sleep = [&] {
    if (time_.slices.size() == 2) token->store(true);
  };
  int attempts = 3;
  auto ready = await_contact_projection(g_.store(), chain, attempts, time_.ports([](auto&, auto&) -> StoreStatus {
    return {};
  }));
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error().kind, StoreErrorKind::cancelled);
  EXPECT_EQ(time_.slices.size(), 2u);
}

}  // namespace
}  // namespace velk::graph
