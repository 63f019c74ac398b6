#include "agent-mcp/src/server/goal_read_frame.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/agent_reads/snapshot_token.h"
#include "velk-graph/src/read_log/read_log_writer.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::agent {
namespace {

std::vector<graph::ReadLogLine> log_lines(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<graph::ReadLogLine> out;
  std::string text;
  while (std::getline(in, text)) {
    auto line = graph::parse_read_log_line(text);
    EXPECT_TRUE(line) << text;
    if (line) out.push_back(*line);
  }
  return out;
}

std::string code_of(const nlohmann::json& result) {
  if (!result.value("isError", false)) return "answer";
  return nlohmann::json::parse(result.at("content").at(0).at("text").get<std::string>()).at("code");
}

class GoalReadFrame : public ::testing::Test {
 public:
  void run(const std::string& sql) {
    auto conn = store_.connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->exec(sql));
  }

 protected:
  void SetUp() override {
    run("UPDATE agent_access_policy SET enabled=1");
    auto read = begin_agent_read(store_, {});
    ASSERT_TRUE(read);
    token_ = *graph::read_agent_snapshot_token((*read)->connection(), (*read)->file_identity(), (*read)->limits());
    key_ = std::make_shared<graph::AgentAuditSecret>();
    key_->bytes.fill(3);
  }

  GoalReadCall call(std::optional<std::string> goal = "goal-1") {
    GoalReadCall c;
    c.tool = "get_goal";
    c.client_label = "Agent";
    c.goal_id = std::move(goal);
    c.store = &store_;
    c.limits = {QueryClock::now() + std::chrono::seconds(5), {}};
    c.read_log = log_;
    c.key = key_;
    return c;
  }

  // A fake body: answers three objects, optionally running `between` after
  // it read (the owner acting while the answer is on its way).
  GoalToolBody body(std::function<void()> between = {}) {
    return [this, between](const GateLimits&) -> ToolResult<GoalBodyAnswer> {
      if (between) between();
      return GoalBodyAnswer{nlohmann::ordered_json{{"data", {1, 2, 3}}}, token_, 3};
    };
  }

  velk::testing::TempDir dir_;
  graph::Store store_ = graph::test::make_current_workspace(dir_);
  std::filesystem::path log_ = graph::read_log_paths(dir_.path()).log;
  std::string token_;
  std::shared_ptr<graph::AgentAuditSecret> key_;
};

TEST_F(GoalReadFrame, SuccessfulReadIsPreparedThenReleased) {
  auto outcome = run_goal_tool_read(call(), body());
  EXPECT_EQ(code_of(outcome.result), "answer");
  ASSERT_TRUE(outcome.release);
  auto lines = log_lines(log_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].outcome, "prepared");
  EXPECT_EQ(lines[0].object_count, 0u);
  EXPECT_EQ(lines[0].goal_ref, derive_goal_ref(key_->bytes, "goal-1"));
  EXPECT_TRUE(lines[0].session_ref);
  EXPECT_TRUE(graph::verify_read_receipt(lines[0], key_->bytes, outcome.release->epoch->view()));

  ASSERT_TRUE(release_read_log_line(*outcome.release, key_->bytes));
  lines = log_lines(log_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].outcome, "released");
  EXPECT_EQ(lines[1].object_count, 3u);
  EXPECT_EQ(lines[1].read_id, lines[0].read_id);
  EXPECT_TRUE(graph::verify_read_receipt(lines[1], key_->bytes, outcome.release->epoch->view()));
}

TEST_F(GoalReadFrame, RefusalsLeaveOneRefusalLine) {
  struct Case {
    const char* name;
    std::function<void(GoalReadFrame&)> between;
    const char* code;
  };
  const Case cases[] = {
      {"access switched off after the body",
       [](GoalReadFrame& t) { t.run("UPDATE agent_access_policy SET enabled=0"); }, "access_disabled"},
      {"enhanced lock on after the body",
       [](GoalReadFrame& t) {
         t.run("INSERT OR REPLACE INTO workspace_security(id, enhanced_lock_enabled) VALUES ('default', 1)");
       },
       "enhanced_lock_enabled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log_);
    run("UPDATE agent_access_policy SET enabled=1; DELETE FROM workspace_security");
    auto outcome = run_goal_tool_read(call(), body([&] { c.between(*this); }));
    EXPECT_EQ(code_of(outcome.result), c.code);
    EXPECT_FALSE(outcome.release);
    auto lines = log_lines(log_);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].outcome, c.code);
    EXPECT_FALSE(lines[0].read_id);
    EXPECT_FALSE(lines[0].generation);
    EXPECT_TRUE(lines[0].goal_ref);
  }

  std::filesystem::remove(log_);
  run("UPDATE agent_access_policy SET enabled=1; DELETE FROM workspace_security");
  auto failed = run_goal_tool_read(call(), [](const GateLimits&) -> ToolResult<GoalBodyAnswer> {
    return tool_fail(new_tool_error(tool_code::not_found, "No goal with that id. Use search_people to find a person_id."));
  });
  EXPECT_EQ(code_of(failed.result), "not_found");
  auto lines = log_lines(log_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].outcome, "not_found");
  EXPECT_FALSE(lines[0].read_id);
}

TEST_F(GoalReadFrame, NoGoalNoReferencesAndNoLogNoLine) {
  auto outcome = run_goal_tool_read(call(std::nullopt), body());
  auto lines = log_lines(log_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_FALSE(lines[0].goal_ref);
  EXPECT_FALSE(lines[0].session_ref);

  std::filesystem::remove(log_);
  auto without = call();
  without.read_log.reset();
  auto unlogged = run_goal_tool_read(without, body());
  EXPECT_EQ(code_of(unlogged.result), "answer");
  EXPECT_FALSE(unlogged.release);
  EXPECT_FALSE(std::filesystem::exists(log_));
  without.refuse_without_read_log = true;
  EXPECT_EQ(code_of(run_goal_tool_read(without, body()).result), "read_log_unavailable");
}

TEST_F(GoalReadFrame, HeldLogLockPastTheDeadline) {
  const auto paths = graph::read_log_paths(dir_.path());
  const int holder = ::open(paths.lock.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  auto short_call = call();
  short_call.limits.deadline = QueryClock::now() + std::chrono::milliseconds(300);
  auto outcome = run_goal_tool_read(short_call, body());
  ::close(holder);
  EXPECT_EQ(code_of(outcome.result), "deadline_exceeded");
  EXPECT_TRUE(log_lines(log_).empty());
}

TEST_F(GoalReadFrame, GateGoalReadForm) {
  GateWorkspace workspace{&store_, record_workspace_file(store_.path())};
  const GateLimits limits{QueryClock::now() + std::chrono::seconds(5), {}};
  EXPECT_TRUE(run_access_gate(goal_read_gate("get_goal", token_), workspace, limits));
  auto stale = run_access_gate(goal_read_gate("get_goal", "s1.other"), workspace, limits);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code, "snapshot_changed");
}

}  // namespace
}  // namespace velk::agent
