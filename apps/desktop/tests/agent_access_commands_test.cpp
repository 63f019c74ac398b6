#include "apps/desktop/src/agent_access/agent_access_commands.h"
#include "apps/desktop/src/app_state.h"
#include "apps/desktop/src/workspace/workspace_slot.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "apps/desktop/src/dispatch/command_call.h"
#include "apps/desktop/src/dispatch/command_catalogue.h"
#include "apps/desktop/src/dispatch/responder.h"
#include "apps/desktop/src/state_registry.h"
#include "apps/desktop/src/workspace/workspace_operation_gate.h"
#include "test-support/src/temp_dir.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::desktop {
namespace {

class AgentAccessCommands : public ::testing::Test {
 protected:
  AgentAccessCommands() {
    register_agent_access_commands(registry_);
    auto slot = std::make_shared<WorkspaceSlot>();
    slot->replace(store_);
    states_.manage(slot);
    states_.manage(std::make_shared<AppState>());
  }

  CommandReply invoke(std::string_view name, nlohmann::json arguments) {
    CommandCall call;
    call.entry = find_catalogue_entry(name);
    EXPECT_NE(call.entry, nullptr);
    call.arguments = std::move(arguments);
    call.states = &states_;
    std::promise<CommandReply> promise;
    auto answer = promise.get_future();
    registry_.run(std::move(call), Responder([&promise](CommandReply reply) { promise.set_value(std::move(reply)); }));
    return answer.get();
  }

  std::string revision() {
    auto view = invoke("agent_access_get", nlohmann::json::object());
    EXPECT_TRUE(view);
    return view ? (*view)["revision"].get<std::string>() : std::string();
  }

  std::string code_of(const CommandReply& reply) { return reply ? std::string("ok") : reply.error().code; }

  velk::testing::TempDir dir_;
  graph::Store store_ = graph::test::make_current_workspace(dir_);
  CommandRegistry registry_;
  StateRegistry states_;
};

TEST_F(AgentAccessCommands, GetAnswersTheViewOfANewWorkspace) {
  auto view = invoke("agent_access_get", nlohmann::json::object());
  ASSERT_TRUE(view) << view.error().code;
  EXPECT_EQ((*view)["policy"]["enabled"], false);
  EXPECT_EQ((*view)["policy"]["shareMetrics"], true);
  EXPECT_EQ((*view)["consent"]["version"], 2);
  EXPECT_EQ((*view)["tools"].size(), 46U);
  EXPECT_EQ((*view)["server"]["args"].dump(), R"(["mcp"])");
  const auto command = (*view)["server"]["command"].get<std::string>();
  EXPECT_TRUE(command.starts_with("/")) << command;
  EXPECT_TRUE((*view)["revision"].get<std::string>().starts_with("ar1:"));
  EXPECT_EQ((*view)["readiness"]["layers"].size(), 4U);
}

TEST_F(AgentAccessCommands, PolicyEditsAreOptimistic) {
  const auto start = revision();
  const nlohmann::json same{{"request", {{"expectedRevision", start}, {"patch", {{"shareMetrics", true}}}}}};
  auto unchanged = invoke("agent_access_update", same);
  ASSERT_TRUE(unchanged) << unchanged.error().code;
  EXPECT_EQ((*unchanged)["revision"], start);

  const nlohmann::json on{{"request", {{"expectedRevision", start}, {"patch", {{"enabled", true}}}}}};
  auto changed = invoke("agent_access_update", on);
  ASSERT_TRUE(changed) << changed.error().code;
  EXPECT_NE((*changed)["revision"], start);
  EXPECT_EQ((*changed)["policy"]["enabled"], true);
  EXPECT_EQ(code_of(invoke("agent_access_update", on)), "stale_cursor");

  const nlohmann::json long_revision{
      {"request", {{"expectedRevision", std::string(129, 'a')}, {"patch", nlohmann::json::object()}}}};
  EXPECT_EQ(code_of(invoke("agent_access_update", long_revision)), "invalid_request");
  const nlohmann::json as_array{{"request", nlohmann::json::array({revision(), {{"enabled", false}}})}};
  EXPECT_EQ(code_of(invoke("agent_access_update", as_array)), "ok");
  const nlohmann::json unknown_field{{"request", {{"expectedRevision", revision()}, {"patch", {{"nope", true}}}}}};
  EXPECT_NE(code_of(invoke("agent_access_update", unknown_field)), "ok");
  const nlohmann::json wrong_type{{"request", {{"expectedRevision", revision()}, {"patch", {{"enabled", 1}}}}}};
  EXPECT_NE(code_of(invoke("agent_access_update", wrong_type)), "ok");
}

TEST_F(AgentAccessCommands, ConsentEditsKeepTheContractRules) {
  const auto edit = [&](nlohmann::json patch) {
    return code_of(invoke("agent_access_corpus_consent_update",
                          {{"request", {{"expectedRevision", revision()}, {"patch", std::move(patch)}}}}));
  };
  EXPECT_EQ(edit({{"version", 1}}), "invalid_selection");
  EXPECT_EQ(edit({{"ownerIdentifiers", true}}), "invalid_selection");
  EXPECT_EQ(edit({{"ownerIdentifiers", true}, {"ownerProfile", true}}), "ok");
  EXPECT_EQ(edit({{"messageCorpusVersion", 3}}), "ok");
  EXPECT_NE(edit({{"messageCorpusVersion", 4294967296ULL}}), "ok");
  auto view = invoke("agent_access_get", nlohmann::json::object());
  ASSERT_TRUE(view);
  EXPECT_EQ((*view)["consent"]["ownerIdentifiers"], true);
  EXPECT_EQ((*view)["consent"]["messageCorpusVersion"], 3);
}

TEST_F(AgentAccessCommands, EnhancedLockWithholdsEveryLayer) {
  {
    auto conn = store_.connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->exec(
        "INSERT OR REPLACE INTO workspace_security(id, enhanced_lock_enabled) VALUES ('default', 1)"));
  }
  auto view = invoke("agent_access_get", nlohmann::json::object());
  ASSERT_TRUE(view);
  for (const auto& layer : (*view)["readiness"]["layers"]) {
    EXPECT_EQ(layer["status"], "withheld");
    EXPECT_EQ(layer["reason"], "enhanced_lock_enabled");
  }
  EXPECT_EQ((*view)["readiness"]["blockReason"], "enhanced_lock_enabled");
}

}  // namespace
}  // namespace velk::desktop
