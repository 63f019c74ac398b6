#include "agent-mcp/src/people/people_tool_frame.h"

#include <gtest/gtest.h>

#include "agent-mcp/tests/support/people_workspace.h"

namespace velk::agent::people {
namespace {

using nlohmann::json;

struct Outcome {
  std::string code;  // "ok" or the error code
  bool audited = false;
};

Outcome call_with(const PeopleToolDeps& deps) {
  ToolCallScope scope;
  scope.slot = new_audit_slot();
  const auto answer = call_search_people(deps, {json{{"limit", 1}}, false}, scope);
  const auto& result = std::get<nlohmann::json>(answer);
  Outcome out;
  out.code = result.value("isError", false)
                 ? json::parse(result["content"][0]["text"].get<std::string>())["code"].get<std::string>()
                 : "ok";
  std::lock_guard lock(scope.slot->mutex);
  out.audited = scope.slot->record.has_value() && scope.slot->record->nonce.size() == 32;
  return out;
}

TEST(PeopleToolFrame, GateAndSendRecheckDecideBeforeTheAnswerIsRecorded) {
  test::PeopleWorkspace w({{"Ann", 0.5, 1}});
  std::vector<std::string> stages;
  std::mutex stages_mutex;
  auto deps = w.deps;
  deps.observe = [&](std::string_view, PeopleToolStage stage, std::chrono::nanoseconds) {
    std::lock_guard lock(stages_mutex);
    stages.emplace_back(people_tool_stage_text(stage));
  };
  const ToolError refused = new_tool_error(tool_code::access_disabled, "off");
  const struct {
    const char* name;
    AnswerGate gate;
    SendRecheck recheck;
    Outcome expected;
    std::vector<std::string> stages;
  } cases[] = {
      {"no hooks installed", {}, {}, {"ok", true}, {"query_start", "close", "body"}},
      {"both pass", [](const AgentQuery&, const json&) -> ToolStatus { return {}; },
       [](const AgentQuery&) -> ToolStatus { return {}; }, {"ok", true},
       {"query_start", "close", "body", "gate", "send_recheck"}},
      {"the gate refuses", [&](const AgentQuery&, const json&) -> ToolStatus { return tool_fail(refused); },
       [](const AgentQuery&) -> ToolStatus { return {}; }, {"access_disabled", false},
       {"query_start", "close", "body", "gate"}},
      {"the send re-check refuses", [](const AgentQuery&, const json&) -> ToolStatus { return {}; },
       [&](const AgentQuery&) -> ToolStatus { return tool_fail(refused); }, {"access_disabled", false},
       {"query_start", "close", "body", "gate", "send_recheck"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stages.clear();
    deps.gate = c.gate;
    deps.send_recheck = c.recheck;
    const auto outcome = call_with(deps);
    EXPECT_EQ(outcome.code, c.expected.code);
    EXPECT_EQ(outcome.audited, c.expected.audited);
    std::lock_guard lock(stages_mutex);
    EXPECT_EQ(stages, c.stages);
  }
  // Without a workspace nothing runs and nothing is recorded.
  deps.store = []() -> std::expected<graph::Store, ToolError> {
    return std::unexpected(new_tool_error(tool_code::workspace_unavailable, "none"));
  };
  EXPECT_EQ(call_with(deps).code, "workspace_unavailable");
}

}  // namespace
}  // namespace velk::agent::people
