#include "apps/desktop/src/people_search_ipc/evidence_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "apps/desktop/src/dispatch/command_call.h"
#include "apps/desktop/src/dispatch/command_catalogue.h"
#include "apps/desktop/src/dispatch/command_registry.h"
#include "apps/desktop/src/dispatch/responder.h"
#include "apps/desktop/src/state_registry.h"
#include "apps/desktop/src/workspace/workspace_slot.h"
#include "velk-graph/tests/support/message_search_graph.h"

namespace velk::desktop {
namespace {

using nlohmann::json;

struct EvidenceCommands {
  graph::test::MessageSearchGraph g;
  StateRegistry states;
  CommandRegistry registry;
  std::shared_ptr<WorkspaceSlot> slot = std::make_shared<WorkspaceSlot>();

  EvidenceCommands() {
    slot->replace(g.store());
    states.manage(slot);
    people_search::register_evidence_commands(registry);
  }

  CommandReply run(json arguments, std::string_view name = "search_evidence") {
    std::optional<CommandReply> answer;
    CommandCall call;
    call.entry = find_catalogue_entry(name);
    call.arguments = std::move(arguments);
    call.states = &states;
    registry.run(std::move(call), Responder([&](CommandReply reply) { answer = std::move(reply); }));
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(std::unexpected(CommandError{"no_answer"}));
  }
};

TEST(EvidenceCommands, PagesHitsAndRefusals) {
  EvidenceCommands f;
  auto readiness = f.run(json::object(), "evidence_readiness");
  ASSERT_TRUE(readiness) << readiness.error().code;
  EXPECT_EQ(readiness->dump(), R"({"completeCurrentRevisions":0,"rebuildRequiredCurrentRevisions":0})");

  const auto tg = f.g.telegram();
  const auto group = f.g.chat(tg, "chat-g", "private_group", "group");
  f.g.message(group, 0, "budget plan", 50);
  f.g.message(group, 0, "budget later", 60);

  struct Case {
    json query;
    std::size_t items;
    std::uint64_t page_size;
  };
  const Case cases[] = {
      {{{"query", "budget"}, {"page", 0}, {"pageSize", 0}}, 1, 1},
      {{{"query", "budget"}, {"page", 0}, {"pageSize", 500}, {"unknown", 1}}, 2, 100},
      {json::array({"budget", 1, 1, nullptr, "chat-g", nullptr, 60, 60}), 0, 1},
      {{{"query", "?!"}, {"page", 0}, {"pageSize", 10}}, 0, 10},
  };
  for (const auto& c : cases) {
    auto page = f.run(json{{"query", c.query}});
    ASSERT_TRUE(page) << page.error().code << " " << c.query.dump();
    EXPECT_EQ((*page)["items"].size(), c.items) << c.query.dump();
    EXPECT_EQ((*page)["pageSize"], c.page_size);
  }
  auto page = f.run(json{{"query", {{"query", "plan"}, {"page", 0}, {"pageSize", 5}}}});
  ASSERT_TRUE(page);
  const auto& item = (*page)["items"][0];
  EXPECT_EQ(item["snippet"], "budget \u27E6plan\u27E7");
  const auto& evidence = item["evidence"];
  EXPECT_FALSE(evidence.contains("authorIdentityId"));
  EXPECT_FALSE(evidence.contains("authorLabel"));
  EXPECT_EQ(evidence["chatPublicId"], "chat-g");
  EXPECT_EQ(evidence["occurredAt"], 50);
  EXPECT_EQ(evidence["locator"].dump(),
            R"({"artifactId":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a10","chatExternalId":"chat-g","messageExternalId":"1","revisionNo":1})");
  EXPECT_EQ(evidence["deletedObserved"], false);
  EXPECT_EQ((*page)["total"], 1);

  const struct {
    json arguments;
    const char* code;
  } refusals[] = {
      {json::object(), "invalid args"},
      {json{{"query", {{"query", "x"}, {"page", 0}}}}, "invalid args"},
      {json{{"query", {{"query", "x"}, {"page", -1}, {"pageSize", 1}}}}, "invalid args"},
      {json{{"query", {{"query", "x"}, {"page", 0}, {"pageSize", 1}, {"chatId", 5}}}}, "invalid args"},
      {json{{"query", {{"query", "x"}, {"page", 0}, {"pageSize", 1}, {"occurredAtOrAfter", 10},
                       {"occurredAtOrBefore", 9}}}},
       "record_limit"},
  };
  for (const auto& r : refusals) {
    auto answer = f.run(r.arguments);
    ASSERT_FALSE(answer) << r.arguments.dump();
    EXPECT_TRUE(answer.error().code.starts_with(r.code)) << answer.error().code;
  }
  readiness = f.run(json::object(), "evidence_readiness");
  ASSERT_TRUE(readiness);
  EXPECT_EQ((*readiness)["completeCurrentRevisions"], 2);

  // A closed workspace.
  f.slot->replace(std::nullopt);
  readiness = f.run(json::object(), "evidence_readiness");
  ASSERT_FALSE(readiness);
  EXPECT_EQ(readiness.error().code, "workspace_unavailable");
}

}  // namespace
}  // namespace velk::desktop
