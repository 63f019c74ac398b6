#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/agent/mail_handoff_settlement.h"
#include "velk-graph/src/settings/workspace_preferences.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::graph {
namespace {

class MailHandoff : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = store_.connection();
    ASSERT_TRUE(conn);
    const std::string topic(63, 'a');
    for (auto [id, state, done_at] : {std::tuple{1, "offered", -1}, std::tuple{2, "read", -1},
                                      std::tuple{3, "done", 150}, std::tuple{4, "revoked", -1}}) {
      auto s = (*conn)->execute(
          "INSERT INTO "
          "mail_handoff(id,topic_key,thread_keys,instruction,state,created_at,"
          "read_at,done_at) "
          "VALUES(?1,?2,'[]','Reply kindly',?3,100,?4,?5)",
          id, topic + std::to_string(id), std::string_view(state),
          std::string_view(state) == "offered" ? std::optional<int>() : std::optional<int>(120),
          done_at < 0 ? std::optional<int>() : std::optional<int>(done_at));
      ASSERT_TRUE(s) << s.error().describe();
    }
  }

  std::string rows() {
    auto conn = store_.connection();
    auto text = (*conn)->query_text(
        "SELECT group_concat(id || ':' || state || "
        "':' || coalesce(done_at,'-'), ' ') FROM "
        "(SELECT * FROM mail_handoff ORDER BY id)");
    EXPECT_TRUE(text);
    return text ? text->value_or("") : "";
  }

  velk::testing::TempDir dir_;
  Store store_ = test::make_current_workspace(dir_);
};

TEST_F(MailHandoff, SettlesOnlyOpenHandOffsNotBeforeTheirCreation) {
  const std::string before = rows();
  EXPECT_EQ(before, "1:offered:- 2:read:- 3:done:150 4:revoked:-");
  // Unchanged by an empty list.
  auto none = settle_mail_handoffs(store_, store_.generations(), {});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);

  const std::vector<HandoffDone> done = {{1, 50}, {2, 200}, {3, 300}, {4, 300}, {99, 300}, {2, 400}};
  auto settled = settle_mail_handoffs(store_, store_.generations(), done);
  ASSERT_TRUE(settled) << settled.error().describe();
  EXPECT_EQ(*settled, 2u);
  EXPECT_EQ(rows(), "1:done:100 2:done:200 3:done:150 4:revoked:-");
}

TEST_F(MailHandoff, MovedGenerationsWriteNothing) {
  const StoreGenerations captured = store_.generations();
  invalidate_store_connection(store_.pool());  // as a lock and unlock would
  const std::vector<HandoffDone> done = {{1, 200}};
  auto settled = settle_mail_handoffs(store_, captured, done);
  ASSERT_TRUE(settled) << settled.error().describe();
  EXPECT_EQ(*settled, 0u);
  EXPECT_EQ(rows(), "1:offered:- 2:read:- 3:done:150 4:revoked:-");

  auto fresh = settle_mail_handoffs(store_, store_.generations(), done);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(*fresh, 1u);
}

TEST_F(MailHandoff, AgentRouteMustBeAnOfferedChoice) {
  const std::vector<TaskRoute> available = {{"agent", TaskEngine::local, "local-small", true},
                                            {"agent", TaskEngine::codex, "gpt-x", true}};
  struct Case {
    const char* name;
    TaskRoute route;
    std::optional<std::string> failure;
  };
  const Case cases[] = {
      {"offered choice", {"agent", TaskEngine::codex, "gpt-x", true}, std::nullopt},
      {"engine not offered with that model", {"agent", TaskEngine::claude_code, "gpt-x", true}, "invalid_input"},
      {"another task kind", {"t2", TaskEngine::codex, "gpt-x", true}, "invalid_input"},
  };
  for (const auto& c : cases) {
    auto result = set_agent_task_route(store_, c.route, available);
    if (c.failure) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.failure) << c.name;
    } else {
      ASSERT_TRUE(result) << c.name << ": " << result.error();
    }
  }
  auto prefs = load_workspace_preferences(store_);
  ASSERT_TRUE(prefs) << prefs.error().describe();
  bool found = false;
  for (const auto& route : prefs->task_routes) {
    if (route.task_kind != "agent") continue;
    found = true;
    EXPECT_EQ(route.engine, TaskEngine::codex);
    EXPECT_EQ(route.model_id, "gpt-x");
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace velk::graph
