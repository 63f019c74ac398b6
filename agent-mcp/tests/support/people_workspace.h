#pragma once
// A workspace with a few named contacts in the contact projections, agent
// access on and every category shared, and the frame to call the people
// tools on it the way the server does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent-mcp/src/people/get_person_tool.h"
#include "agent-mcp/src/people/search_people_tool.h"
#include "velk-graph/src/evidence/projection_apply.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::agent::people::test {

class PeopleWorkspace {
 public:
  struct Contact {
    std::string label;
    double strength = 0.0;
    std::optional<std::int64_t> last_interaction_at;
    std::string tier = "direct";
  };

  explicit PeopleWorkspace(const std::vector<Contact>& contacts) {
    for (std::size_t i = 0; i < contacts.size(); ++i) ids.push_back(g.contact("tg-" + std::to_string(i)));
    g.exec("INSERT OR REPLACE INTO derived_layer_state(layer, version, rows_written, rebuilt_at) VALUES "
           "('interaction_edge', 1, 0, 1), ('person_group_aggregate', 1, 0, 1)");
    auto refreshed = graph::refresh_contact_projection(g.store(), {});
    EXPECT_TRUE(refreshed) << refreshed.error().describe();
    for (std::size_t i = 0; i < contacts.size(); ++i) relabel(ids[i], contacts[i]);
    share_everything();
  }

  // The projection rows of a person, as the projection pass would write them.
  void relabel(std::int64_t person, const Contact& c) {
    for (const char* table : {"contact_projection", "machine_contact_projection"}) {
      g.exec(std::string("UPDATE ") + table +
                 " SET label=?1, strength=?2, last_interaction_at=?3, tier=?4 WHERE person_id=?5",
             c.label, c.strength, c.last_interaction_at, c.tier, person);
    }
  }

  void hide(std::int64_t person) {
    g.exec("INSERT INTO person_owner_state(person_id,spheres_mask,hidden,rated_mask,note_count,caution_count,revision,"
           "hidden_reason,hidden_at) VALUES(?1,0,1,0,0,0,1,'not_relevant',1)",
           person);
  }

  void share_everything() {
    g.exec("UPDATE agent_access_policy SET enabled=1, share_metrics=1, share_topics=1, share_paths=1, "
           "share_message_content=1");
    g.exec("UPDATE agent_access_consent SET version=2, share_profile=1, share_mail=1, share_strategy=1, "
           "share_provenance=1, owner_profile=1, owner_identifiers=1, share_connection_map=1, "
           "share_relationship_brief=1, share_expertise=1, share_message_profiles=1, share_context_memory=1, "
           "share_contacts_on_grant=1, message_corpus_version=3, topics_corpus_version=3");
    g.exec("UPDATE workspace_agent_state SET knowledge_categories=15");
  }

  // The structured answer of a successful call, or the error's code.
  nlohmann::json call(std::string_view tool, nlohmann::json arguments) {
    ToolArguments args{std::move(arguments), false};
    ToolCallScope scope;
    const auto answer = tool == "get_person" ? call_get_person(deps, args, scope) : call_search_people(deps, args, scope);
    const auto* result = std::get_if<nlohmann::json>(&answer);
    if (!result) return {{"rpc_error", true}};
    if (result->value("isError", false)) {
      return {{"error", nlohmann::json::parse(result->at("content").at(0).at("text").get<std::string>())}};
    }
    return result->at("structuredContent");
  }

  static std::string error_code(const nlohmann::json& answer) {
    return answer.contains("error") ? answer["error"]["code"].get<std::string>() : std::string("ok");
  }

  std::vector<std::string> names(const nlohmann::json& answer) {
    std::vector<std::string> out;
    if (!answer.contains("people")) return out;
    for (const auto& p : answer["people"]) out.push_back(p["name"].get<std::string>());
    return out;
  }

  graph::test::PersonGraph g;
  std::vector<std::int64_t> ids;
  AgentQueryQueue queue;
  asio::thread_pool pool{2};
  PeopleToolDeps deps = [this] {
    PeopleToolDeps d;
    d.queue = &queue;
    d.blocking = &pool;
    d.store = [this]() -> std::expected<graph::Store, ToolError> { return g.store(); };
    return d;
  }();
};

}  // namespace velk::agent::people::test
