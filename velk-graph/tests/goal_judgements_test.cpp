#include "velk-graph/src/person/goal_judgements.h"

#include <gtest/gtest.h>

#include <functional>

#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

constexpr const char* kPlan = "11111111-1111-4111-8111-111111111111";
constexpr const char* kJudgement = "22222222-2222-4222-8222-222222222222";
constexpr const char* kVersion =
    R"({"goal_template":"g1","role_taxonomy":"r1","tactic_taxonomy":"t1","feature_schema":"f1",)"
    R"("normalization_weights":"n1","portfolio_algorithm":"p1"})";

class GoalJudgements : public ::testing::Test {
 protected:
  void SetUp() override {
    person_ = g_.contact("100");
    other_ = g_.contact("200");
    identity_ = g_.text("SELECT public_id FROM source_identity WHERE person_id=?1", person_);
    g_.exec("INSERT INTO project(id,name,created_at,updated_at) VALUES('proj','Project',1,1)");
    g_.exec("INSERT INTO goal_version(id,logical_id,project_id,version,goal_json,created_at) "
            "VALUES('goal-1','goal','proj',1,'{}',1)");
    g_.exec("INSERT INTO strategy_run(id,goal_version_id,request_key,run_version,request_json,response_json,created_at) "
            "VALUES('run-1','goal-1','key-1',1,'{}',?1,1)",
            std::string(R"({"strategy_version":)") + kVersion + "}");
    g_.exec("INSERT INTO strategy_plan(id,run_id,status,snapshot_json,created_at) VALUES(?1,'run-1','ready','{}',1)",
            kPlan);
    // The judged person is listed first by identity, later by the request's
    // exact reference.
    add_action(1, "person:" + g_.public_id(other_));
    add_action(2, "identity:" + identity_);
    add_action(3, "person:" + g_.public_id(person_));
  }
  void add_action(int ordinal, const std::string& ref) {
    g_.exec("INSERT INTO strategy_action(id,plan_id,action_key,ordinal,snapshot_json,created_at) "
            "VALUES(?1,?2,?1,?3,json_object('person_id',?4),1)",
            "action-" + std::to_string(ordinal), kPlan, ordinal, ref);
  }
  GoalJudgementRequest request(GoalJudgement judgement = GoalJudgement::useful) {
    return GoalJudgementRequest{kJudgement, kPlan, "person:" + g_.public_id(person_), judgement, std::nullopt};
  }
  StoreResult<GoalJudgementReply> judge(const GoalJudgementRequest& r, std::int64_t now = 1000) {
    return record_goal_candidate_judgement(g_.conn(), r, now);
  }

  test::PersonGraph g_;
  std::int64_t person_ = 0;
  std::int64_t other_ = 0;
  std::string identity_;
};

TEST_F(GoalJudgements, WritesOnceAndReplays) {
  auto first = judge(request());
  ASSERT_TRUE(first) << first.error().describe();
  EXPECT_TRUE(first->written_now);
  EXPECT_EQ(first->candidate_rank, 3);
  EXPECT_EQ(first->candidate_ref, "person:" + g_.public_id(person_));
  EXPECT_EQ(first->goal_id, "goal-1");
  // The digest is that of the six fields in their order.
  auto version = load_strategy_plan_version(g_.conn(), "run-1");
  ASSERT_TRUE(version);
  EXPECT_EQ(g_.text("SELECT strategy_version FROM goal_candidate_judgement"), version->strategy_version);

  auto again = judge(request(), 2000);
  ASSERT_TRUE(again) << again.error().describe();
  EXPECT_FALSE(again->written_now);
  EXPECT_EQ(again->created_at, first->created_at);
  EXPECT_EQ(again->candidate_rank, 3);
  EXPECT_EQ(g_.query("SELECT COUNT(*) FROM goal_candidate_judgement"), 1);
  // The judgement hangs on the person's owner card.
  EXPECT_EQ(g_.query("SELECT identity.person_id FROM goal_candidate_judgement judgement JOIN source_identity identity "
                     "ON identity.id=judgement.card_identity_id"),
            person_);
}

TEST_F(GoalJudgements, Refusals) {
  ASSERT_TRUE(judge(request()));
  struct Case {
    const char* name;
    std::function<GoalJudgementRequest(GoalJudgementRequest)> change;
    StoreErrorKind code;
  };
  const Case cases[] = {
      {"same id, other judgement",
       [](auto r) {
         r.judgement = GoalJudgement::unsure;
         return r;
       },
       StoreErrorKind::invalid_strategy},
      {"reason without not_useful",
       [](auto r) {
         r.public_id = "33333333-3333-4333-8333-333333333333";
         r.reason = JudgementReason::other;
         return r;
       },
       StoreErrorKind::invalid_strategy},
      {"upper-case uuid",
       [](auto r) {
         r.public_id = "3333333A-3333-4333-8333-333333333333";
         return r;
       },
       StoreErrorKind::invalid_strategy},
      {"unknown person",
       [](auto r) {
         r.public_id = "33333333-3333-4333-8333-333333333333";
         r.person_ref = "person:nobody";
         return r;
       },
       StoreErrorKind::person_not_found},
  };
  for (const auto& c : cases) {
    auto r = judge(c.change(request()));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.code) << c.name;
  }
  // A person not in the plan.
  const std::int64_t stranger = g_.contact("300");
  auto outside = judge(GoalJudgementRequest{"44444444-4444-4444-8444-444444444444", kPlan,
                                            "person:" + g_.public_id(stranger), GoalJudgement::useful, std::nullopt});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().kind, StoreErrorKind::invalid_strategy);
  // The goal was revised after the plan.
  g_.exec("INSERT INTO goal_version(id,logical_id,project_id,version,goal_json,created_at) "
          "VALUES('goal-2','goal','proj',2,'{}',2)");
  auto stale = judge(request());
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind, StoreErrorKind::stale_cursor);
}

TEST_F(GoalJudgements, TenThousandPerGoalAndTimeNeverGoesBack) {
  auto first = judge(request(), 5000);
  ASSERT_TRUE(first);
  const std::int64_t card = g_.query("SELECT card_identity_id FROM goal_candidate_judgement");
  // 9,999 stored in all: one more is allowed, and it takes the latest time.
  g_.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 9998) "
          "INSERT INTO goal_candidate_judgement(public_id,goal_id,card_identity_id,judgement,strategy_version,"
          "created_at) SELECT 'bulk-'||i,'goal-1',?1,'unsure','v',5000 FROM n",
          card);
  auto last = judge(GoalJudgementRequest{"55555555-5555-4555-8555-555555555555", kPlan,
                                         "person:" + g_.public_id(other_), GoalJudgement::unsure, std::nullopt},
                    10);
  ASSERT_TRUE(last) << last.error().describe();
  EXPECT_EQ(last->created_at, 5000);
  EXPECT_EQ(last->candidate_rank, 1);
  auto refused = judge(GoalJudgementRequest{"66666666-6666-4666-8666-666666666666", kPlan,
                                            "person:" + g_.public_id(other_), GoalJudgement::unsure, std::nullopt});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::record_limit);
}

}  // namespace
}  // namespace velk::graph
