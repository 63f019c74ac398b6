// Goal reads for agents on the current schema: the current-version check,
// the host plan status and the keyset-paged goal search.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/agent_reads/goal_agent_reads.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::graph {
namespace {

using velk::testing::TempDir;

TEST(HostPlanStatusTest, RevertRecord) {
  struct Case {
    std::optional<std::string> revert;
    HostPlanStatus expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, HostPlanStatus::waiting},
      {R"({"host_plan":"plan-1"})", HostPlanStatus::complete},
      {R"({"plan_id":"plan-1"})", HostPlanStatus::complete},
      // "host_plan" is taken when present, even when it is not a string.
      {R"({"host_plan":7,"plan_id":"plan-1"})", HostPlanStatus::waiting},
      {R"({"host_plan":null,"plan_id":"plan-1","plan_stale":true})", HostPlanStatus::stale},
      {R"({"plan_stale":true})", HostPlanStatus::stale},
      {R"({"plan_stale":1})", HostPlanStatus::waiting},
      {R"({"plan_stale":false})", HostPlanStatus::waiting},
      {R"({"host_plan":"p","plan_stale":true})", HostPlanStatus::complete},
      {R"(["plan_id"])", HostPlanStatus::waiting},
      {"not json", HostPlanStatus::waiting},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host_plan_status_from_revert(c.revert), c.expected) << c.revert.value_or("(none)");
}

TEST(HostPlanStatusTest, OnlyAppliedGoalProposalsThatAskedForAPlan) {
  const std::optional<std::string> done(R"({"plan_id":"x"})");
  EXPECT_EQ(host_plan_status({"applied", "goal.create", true, done}), HostPlanStatus::complete);
  EXPECT_EQ(host_plan_status({"applied", "goal.revise", true, std::nullopt}), HostPlanStatus::waiting);
  EXPECT_EQ(host_plan_status({"applied", "plan.build", true, done}), std::nullopt);
  EXPECT_EQ(host_plan_status({"pending", "goal.create", true, done}), std::nullopt);
  EXPECT_EQ(host_plan_status({"applied", "goal.create", false, done}), std::nullopt);
}

TEST(GoalPersonAnchorKeyTest, DerivedFromKeyMaterial) {
  EXPECT_FALSE(goal_person_anchor_key(std::nullopt));
  const std::vector<std::uint8_t> material(32, 7), other(32, 8);
  const auto key = goal_person_anchor_key(std::span<const std::uint8_t>(material));
  const auto again = goal_person_anchor_key(std::span<const std::uint8_t>(material));
  const auto different = goal_person_anchor_key(std::span<const std::uint8_t>(other));
  ASSERT_TRUE(key && again && different);
  EXPECT_EQ(key->bytes, again->bytes);
  EXPECT_NE(key->bytes, different->bytes);
  EXPECT_NE(key->bytes, (std::array<std::uint8_t, 32>{}));
  // The BLAKE3 derive-key answer for this context and material, computed
  // with an independent tool.
  std::string hex;
  for (const auto byte : key->bytes) {
    constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  EXPECT_EQ(hex, "2d28c88cd83f61ac270f9da989cf036a236ecb924d63a11e2e7ccf612a906fdc");
}

constexpr const char* kProjects = R"SQL(
INSERT INTO project(id,name,created_at,updated_at,archived_at) VALUES ('live','Live',1,1,NULL),('old','Old',1,1,5);
)SQL";

std::string goal(const std::string& id, const std::string& logical, const std::string& project, int version,
                 const std::string& objective, int created_at) {
  return "INSERT INTO goal_version(id,logical_id,project_id,version,goal_json,created_at) VALUES ('" + id + "','" +
         logical + "','" + project + "'," + std::to_string(version) + ",'{\"objective\":\"" + objective +
         "\"}'," + std::to_string(created_at) + ");";
}

class GoalAgentReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.emplace(test::make_current_workspace(dir_));
    auto conn = store_->open_connection();
    ASSERT_TRUE(conn) << conn.error().describe();
    conn_ = std::move(*conn);
    ASSERT_TRUE(conn_.exec(kProjects));
  }

  std::vector<std::string> search_ids(std::string_view text, std::uint32_t page = 21) {
    auto found = search_current_goals(query_, conn_, text, std::nullopt, page, true);
    EXPECT_TRUE(found) << found.error().describe();
    std::vector<std::string> ids;
    if (found)
      for (const auto& hit : found->hits) ids.push_back(hit.id);
    return ids;
  }

  TempDir dir_;
  std::optional<Store> store_;
  Connection conn_;
  QueryContext query_;
};

TEST_F(GoalAgentReadsTest, CurrentGoalVersion) {
  ASSERT_TRUE(conn_.exec(goal("a1", "a", "live", 1, "x", 1) + goal("a2", "a", "live", 2, "x", 2) +
                         goal("b1", "b", "old", 1, "x", 1)));
  for (const auto& [id, current] : std::vector<std::pair<std::string, bool>>{
           {"a1", false}, {"a2", true}, {"b1", false}, {"none", false}}) {
    auto answer = is_current_goal_version(conn_, id);
    ASSERT_TRUE(answer) << answer.error().describe();
    EXPECT_EQ(*answer, current) << id;
  }
}

TEST_F(GoalAgentReadsTest, SearchMatchesLiterally) {
  ASSERT_TRUE(conn_.exec(goal("pct", "pct", "live", 1, "grow 50% revenue", 10) +
                         goal("plain", "plain", "live", 1, "grow 50 revenue", 11) +
                         goal("under", "under", "live", 1, "ship a_b", 12) +
                         goal("nounder", "nounder", "live", 1, "ship axb", 13) +
                         goal("slash", "slash", "live", 1, "a\\\\b", 14) +
                         goal("old1", "v", "live", 1, "versioned", 15) + goal("new2", "v", "live", 2, "revised", 16) +
                         goal("arch", "arch", "old", 1, "grow 50% archived", 17)));
  EXPECT_EQ(search_ids("50%"), (std::vector<std::string>{"pct"}));
  EXPECT_EQ(search_ids("a_b"), (std::vector<std::string>{"under"}));
  EXPECT_EQ(search_ids("\\"), (std::vector<std::string>{"slash"}));
  EXPECT_EQ(search_ids("versioned"), (std::vector<std::string>{}));
  EXPECT_EQ(search_ids("revised"), (std::vector<std::string>{"new2"}));
  EXPECT_EQ(search_ids("grow"), (std::vector<std::string>{"plain", "pct"}));

  auto found = search_current_goals(query_, conn_, "ship a_b", std::nullopt, 5, true);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->hits.size(), 1u);
  EXPECT_EQ(found->hits[0].goal["objective"], "ship a_b");
  EXPECT_EQ(found->hits[0].created_at, 12);
  EXPECT_EQ(found->hits[0].fields, (std::vector<std::string>{"objective", "context"}));
}

TEST_F(GoalAgentReadsTest, SearchPagesByKey) {
  // 22 matching goals; two share a creation time so the id breaks the tie.
  std::string rows;
  for (int i = 0; i < 22; ++i) {
    const std::string id = "g" + std::to_string(100 + i);
    rows += goal(id, id, "live", 1, "match", i == 21 ? 20 : i);
  }
  ASSERT_TRUE(conn_.exec(rows));

  auto first = search_current_goals(query_, conn_, "match", std::nullopt, 21, true);
  ASSERT_TRUE(first) << first.error().describe();
  ASSERT_EQ(first->hits.size(), 21u);
  EXPECT_EQ(first->hits[0].id, "g121");  // created 20 with g120: the larger id first
  EXPECT_EQ(first->hits[1].id, "g120");
  ASSERT_TRUE(first->next);
  EXPECT_EQ(*first->next, (GoalSearchCursor{1, "g101"}));

  auto second = search_current_goals(query_, conn_, "match", first->next, 21, true);
  ASSERT_TRUE(second) << second.error().describe();
  ASSERT_EQ(second->hits.size(), 1u);
  EXPECT_EQ(second->hits[0].id, "g100");
  EXPECT_FALSE(second->next);

  // The page is capped at 21.
  auto capped = search_current_goals(query_, conn_, "match", std::nullopt, 500, true);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->hits.size(), 21u);
  EXPECT_TRUE(capped->next);

  // The cursor's tie-break: after (20, "g121") comes g120.
  auto tie = search_current_goals(query_, conn_, "match", GoalSearchCursor{20, "g121"}, 1, true);
  ASSERT_TRUE(tie);
  ASSERT_EQ(tie->hits.size(), 1u);
  EXPECT_EQ(tie->hits[0].id, "g120");

  auto empty = search_current_goals(query_, conn_, "match", std::nullopt, 0, true);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->hits.empty());
  EXPECT_FALSE(empty->next);
}

TEST_F(GoalAgentReadsTest, SearchGates) {
  ASSERT_TRUE(conn_.exec(goal("g", "g", "live", 1, "match", 1)));
  // Disabled: empty without touching the store, even on a closed connection.
  Connection closed;
  auto disabled = search_current_goals(query_, closed, "match", std::nullopt, 5, false);
  ASSERT_TRUE(disabled);
  EXPECT_TRUE(disabled->hits.empty());

  QueryContext cancelled;
  cancelled.cancellation_tokens.push_back(std::make_shared<std::atomic<bool>>(true));
  auto stopped = search_current_goals(cancelled, conn_, "match", std::nullopt, 5, true);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, StoreErrorKind::cancelled);

  QueryContext late;
  late.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  auto over = search_current_goals(late, conn_, "match", std::nullopt, 5, true);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, StoreErrorKind::budget_exceeded);

  // A stored document that does not decode fails the search.
  ASSERT_TRUE(conn_.exec("INSERT INTO goal_version(id,logical_id,project_id,version,goal_json,created_at) "
                         "VALUES ('bad','bad','live',1,'match, not json',2);"));
  auto broken = search_current_goals(query_, conn_, "match", std::nullopt, 5, true);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, StoreErrorKind::database_error);
}

}  // namespace
}  // namespace velk::graph
