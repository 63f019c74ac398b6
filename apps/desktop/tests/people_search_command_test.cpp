#include "apps/desktop/src/people_search_ipc/people_search_command.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "apps/desktop/src/app_state.h"
#include "apps/desktop/src/dispatch/command_call.h"
#include "apps/desktop/src/dispatch/command_catalogue.h"
#include "apps/desktop/src/dispatch/command_registry.h"
#include "apps/desktop/src/dispatch/responder.h"
#include "apps/desktop/src/state_registry.h"
#include "apps/desktop/src/workspace/workspace_slot.h"
#include "velk-graph/src/evidence/projection_apply.h"
#include "velk-graph/tests/support/message_search_graph.h"

namespace velk::desktop {
namespace {

using nlohmann::json;

struct PeopleSearchCommand {
  graph::test::MessageSearchGraph g;
  StateRegistry states;
  CommandRegistry registry;
  std::shared_ptr<WorkspaceSlot> slot = std::make_shared<WorkspaceSlot>();
  std::shared_ptr<AppState> app = std::make_shared<AppState>();

  PeopleSearchCommand() {
    slot->replace(g.store());
    states.manage(slot);
    states.manage(app);
    people_search::register_people_search_command(registry);
  }

  CommandReply run(json query) {
    std::optional<CommandReply> answer;
    CommandCall call;
    call.entry = find_catalogue_entry("search_people");
    call.arguments = json{{"query", std::move(query)}};
    call.states = &states;
    registry.run(std::move(call), Responder([&](CommandReply reply) { answer = std::move(reply); }));
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(std::unexpected(CommandError{"no_answer"}));
  }
};

json query(std::string text, std::string mode = "auto") {
  return json{{"text", std::move(text)}, {"contacts", json::object()}, {"mode", std::move(mode)},
              {"rerank", true},         {"peopleLimit", 10},           {"hitsPerPerson", 2}};
}

TEST(PeopleSearchCommand, ReplyShapeModesAndRefusals) {
  PeopleSearchCommand f;
  const auto tg = f.g.telegram();
  const auto ann = f.g.person();
  const auto ann_id = f.g.identity(ann, tg, "ann");
  const auto group = f.g.chat(tg, "chat-g", "private_group", "group");
  f.g.message(group, ann_id, "the launch party is on friday", 10);
  const auto gone = f.g.message(group, ann_id, "launch party cancelled secretly", 20);
  f.g.exec("UPDATE message SET deleted_observed_at=30 WHERE id=?1", f.g.message_of(gone));
  ASSERT_TRUE(graph::refresh_contact_projection(f.g.store(), {}));

  // An earlier search still running is told to stop.
  const auto earlier = f.app->interactive_search_stop->begin_search();
  auto answer = f.run(query("\"launch party\""));
  ASSERT_TRUE(answer) << answer.error().code;
  EXPECT_TRUE(earlier->load());
  const auto& reply = *answer;
  EXPECT_EQ(reply["totalPeople"], 1);
  EXPECT_EQ(reply["totalHits"], 1);
  EXPECT_EQ(reply["mode"], "lexical_only");
  EXPECT_EQ(reply["degradedReason"], "embeddings_unavailable");
  EXPECT_FALSE(reply.contains("reranker"));
  EXPECT_FALSE(reply.contains("contextRankingUnavailable"));
  EXPECT_EQ(reply["stale"], false);
  const auto& person = reply["people"][0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : person.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"contact", "hitCount", "hits"}));
  EXPECT_EQ(person["contact"]["identityId"], f.g.public_id(ann));
  const auto& hit = person["hits"][0];
  EXPECT_EQ(hit["matchKind"], "exact");
  EXPECT_EQ(hit["chatKind"], "group");
  EXPECT_EQ(hit["platform"], "telegram");
  EXPECT_EQ(hit["snippet"], "the \u27E6launch party\u27E7 is on friday");
  EXPECT_EQ(hit["evidence"]["deletedObserved"], false);
  EXPECT_FALSE(hit.contains("chunkId"));

  // "exact": the full-text side alone, nothing degraded; a null context
  // intent is no context request.
  auto exact = query("launch", "exact");
  exact["contextIntent"] = nullptr;
  answer = f.run(exact);
  ASSERT_TRUE(answer) << answer.error().code;
  EXPECT_TRUE((*answer)["degradedReason"].is_null());
  EXPECT_FALSE(answer->contains("contextRankingUnavailable"));
  auto with_context = query("launch");
  with_context["contextIntent"] = "experience";
  answer = f.run(with_context);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["contextRankingUnavailable"], true);
  // The array form.
  answer = f.run(json::array({"launch", json::object(), "auto", false, 5, 1, nullptr, "telegram"}));
  ASSERT_TRUE(answer) << answer.error().code;

  const struct {
    json query;
    const char* code;
  } refusals[] = {
      {[] { auto q = query("x"); q["extra"] = 1; return q; }(), "invalid args"},
      {query("x", "fuzzy"), "invalid args"},
      {[] { auto q = query("x"); q.erase("contacts"); return q; }(), "invalid args"},
      {[] { auto q = query("x"); q["peopleLimit"] = 4294967296LL; return q; }(), "invalid args"},
      {[] { auto q = query("x"); q["peopleLimit"] = 1.5; return q; }(), "invalid args"},
      {[] { auto q = query("x"); q["contextSource"] = "myspace"; return q; }(), "invalid args"},
      {query(std::string(16385, 'a')), "record_limit"},
      {query(std::string(16384, 'a')), "record_limit"},  // searched, then refused by the engine's own bound
      {query("   "), "invalid_selection"},
  };
  for (const auto& r : refusals) {
    auto refused = f.run(r.query);
    ASSERT_FALSE(refused) << r.query.dump().substr(0, 200);
    EXPECT_TRUE(refused.error().code.starts_with(r.code)) << refused.error().code;
  }
}

TEST(InteractiveSearchStopSlot, EachSearchStopsTheOneBefore) {
  InteractiveSearchStopSlot slot;
  const auto first = slot.begin_search();
  EXPECT_FALSE(first->load());
  const auto second = slot.begin_search();
  EXPECT_TRUE(first->load());
  EXPECT_FALSE(second->load());
  const auto third = slot.begin_search();
  EXPECT_TRUE(second->load());
  EXPECT_FALSE(third->load());
}

}  // namespace
}  // namespace velk::desktop
