#include "velk-graph/src/agent/proposal_read_pin.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/agent_reads/goal_agent_reads.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::graph {
namespace {

class ProposalReadPin : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = store_.connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->exec(
        "INSERT INTO agent_proposal(id,revision,client_label,client_key,kind,payload_json,evidence_json,status,"
        "level_at_ingest,created_at,ingested_at,final_payload_json,revert_json) VALUES"
        "('p-goal',1,'agent','k1','goal.create','{\"kind\":\"goal.create\"}','[]','pending','confirm',1,1,NULL,NULL),"
        "('p-fact',2,'agent','k2','person.fact','{\"kind\":\"person.fact\"}','[]','rejected','confirm',1,1,"
        "'{\"kind\":\"person.fact\",\"v\":2}','{\"read_pin\":{\"kind\":\"person_fact\"}}')"));
  }

  // A comparison that records what it was asked and answers `answer`.
  ProposalReadPinCheck recording(std::optional<ProposalStaleReason> answer) {
    return [this, answer](const RawKey& key, Connection&, const AgentAccessSnapshot& snapshot,
                          const AgentProposalRecord& proposal,
                          const std::optional<std::string>& pin) -> StoreResult<std::optional<ProposalStaleReason>> {
      seen_.push_back(proposal);
      pins_.push_back(pin);
      keys_.push_back(key.bytes);
      epochs_.push_back(snapshot.epoch);
      if (cancel_during_check_) cancel_->store(true);
      return answer;
    };
  }

  StoreResult<bool> holds(std::string_view id, const ProposalPinExpectation& expected, const ProposalReadPinCheck& check,
                          bool with_key = true) {
    auto conn = store_.connection();
    EXPECT_TRUE(conn);
    std::optional<std::span<const std::uint8_t>> material;
    if (with_key) material = std::span<const std::uint8_t>(material_);
    return proposal_read_pin_holds(query_, **conn, material, id, expected, check);
  }

  velk::testing::TempDir dir_;
  Store store_ = test::make_current_workspace(dir_);
  std::array<std::uint8_t, 32> material_{1, 2, 3};
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  QueryContext query_{std::nullopt, {cancel_}};
  bool cancel_during_check_ = false;
  std::vector<AgentProposalRecord> seen_;
  std::vector<std::optional<std::string>> pins_;
  std::vector<std::array<std::uint8_t, 32>> keys_;
  std::vector<std::string> epochs_;
};

TEST_F(ProposalReadPin, StoredOrExpectedRecordGoesToTheComparison) {
  struct Case {
    const char* name;
    const char* id;
    std::optional<std::string> expected_kind;
    std::optional<ProposalStaleReason> answer;
    bool holds;
    bool compared;
    const char* compared_kind;
    AgentProposalStatus compared_status;
  };
  const Case cases[] = {
      {"stored, same kind, valid", "p-goal", "goal.create", std::nullopt, true, true, "goal.create",
       AgentProposalStatus::pending},
      {"stored, same kind, stale", "p-goal", "goal.create", ProposalStaleReason::consent_revoked, false, true,
       "goal.create", AgentProposalStatus::pending},
      {"stored, no kind expected", "p-fact", std::nullopt, std::nullopt, true, true, "person.fact",
       AgentProposalStatus::rejected},
      {"stored, other kind", "p-goal", "person.fact", std::nullopt, false, false, "", AgentProposalStatus::queued},
      {"not stored", "p-draft", "mail.task", std::nullopt, true, true, "mail.task", AgentProposalStatus::queued},
      {"not stored, stale", "p-draft", "mail.task", ProposalStaleReason::person_merged, false, true, "mail.task",
       AgentProposalStatus::queued},
  };
  for (const Case& c : cases) {
    seen_.clear();
    pins_.clear();
    ProposalPinExpectation expected{c.expected_kind, R"({"draft":true})", R"({"kind":"circle"})"};
    auto result = holds(c.id, expected, recording(c.answer));
    ASSERT_TRUE(result) << c.name << ": " << result.error().describe();
    EXPECT_EQ(*result, c.holds) << c.name;
    ASSERT_EQ(seen_.size(), c.compared ? 1u : 0u) << c.name;
    if (!c.compared) continue;
    EXPECT_EQ(seen_[0].id, c.id) << c.name;
    EXPECT_EQ(seen_[0].kind, c.compared_kind) << c.name;
    EXPECT_EQ(seen_[0].status, c.compared_status) << c.name;
    EXPECT_EQ(pins_[0], expected.draft_pin) << c.name;
  }
  // The stored record is read whole; the built one carries the expectation.
  seen_.clear();
  ASSERT_TRUE(holds("p-fact", {}, recording(std::nullopt)));
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].payload_json, R"({"kind":"person.fact"})");
  EXPECT_EQ(seen_[0].final_payload_json, std::optional<std::string>(R"({"kind":"person.fact","v":2})"));
  EXPECT_EQ(seen_[0].revert_json, std::optional<std::string>(R"({"read_pin":{"kind":"person_fact"}})"));
  ASSERT_TRUE(holds("p-new", ProposalPinExpectation{"goal.create", R"({"x":1})", std::nullopt}, recording({})));
  EXPECT_EQ(seen_.back().payload_json, R"({"x":1})");
  EXPECT_FALSE(seen_.back().final_payload_json);

  // The comparison gets the anchor key of this material and the access
  // settings of this workspace.
  ASSERT_EQ(keys_.size(), epochs_.size());
  auto expected_key = goal_person_anchor_key(std::span<const std::uint8_t>(material_));
  ASSERT_TRUE(expected_key);
  EXPECT_EQ(keys_.back(), expected_key->bytes);
  EXPECT_EQ(epochs_.back().size(), 32u);
}

TEST_F(ProposalReadPin, RefusalsOfTheQueryAndTheKey) {
  ProposalPinExpectation expected{"goal.create", "{}", std::nullopt};

  auto no_key = holds("p-goal", expected, recording(std::nullopt), /*with_key=*/false);
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error().kind, StoreErrorKind::internal_error);
  EXPECT_TRUE(seen_.empty());

  cancel_->store(true);
  auto cancelled = holds("p-goal", expected, recording(std::nullopt));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, StoreErrorKind::cancelled);
  EXPECT_TRUE(seen_.empty());
  cancel_->store(false);

  query_.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  auto late = holds("p-goal", expected, recording(std::nullopt));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, StoreErrorKind::budget_exceeded);
  EXPECT_TRUE(seen_.empty());
  query_.deadline.reset();

  // The query is checked again before the answer is given.
  cancel_during_check_ = true;
  auto called_off = holds("p-goal", expected, recording(std::nullopt));
  ASSERT_FALSE(called_off);
  EXPECT_EQ(called_off.error().kind, StoreErrorKind::cancelled);
  EXPECT_EQ(seen_.size(), 1u);
  cancel_during_check_ = false;
  cancel_->store(false);

  // The access settings are read before anything else of the proposal.
  {
    auto conn = store_.connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->exec("DELETE FROM workspace_agent_state"));
  }
  auto no_state = holds("p-goal", expected, recording(std::nullopt));
  ASSERT_FALSE(no_state);
  EXPECT_EQ(no_state.error().kind, StoreErrorKind::database_error);
  EXPECT_EQ(seen_.size(), 1u);
}

TEST(AgentProposalStatusText, RoundTripsTheClosedSet) {
  for (std::uint8_t v = 0; v <= 7; ++v) {
    const auto status = static_cast<AgentProposalStatus>(v);
    EXPECT_EQ(parse_agent_proposal_status(agent_proposal_status_text(status)), status);
  }
  EXPECT_EQ(agent_proposal_status_text(AgentProposalStatus::withdrawn), "withdrawn");
  EXPECT_FALSE(parse_agent_proposal_status("Pending"));
  EXPECT_FALSE(parse_agent_proposal_status(""));
}

}  // namespace
}  // namespace velk::graph
