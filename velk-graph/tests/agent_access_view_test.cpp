#include "velk-graph/src/agent/agent_access_view.h"

#include <gtest/gtest.h>

#include "velk-graph/src/agent/agent_consent.h"

namespace velk::graph {
namespace {

AgentAccessSnapshot new_workspace() {
  AgentAccessSnapshot s;
  s.epoch = "0123456789abcdef0123456789abcdef";
  s.consent = default_agent_consent();
  return s;
}

AgentAccessSnapshot sharing_everything() {
  auto s = new_workspace();
  s.policy = AgentAccessPolicy{true, true, true, true, true};
  s.consent->share_profile = true;
  s.consent->message_corpus_version = s.consent->topics_corpus_version = 3;
  return s;
}

std::string layers_of(const nlohmann::ordered_json& readiness) {
  std::string out;
  for (const auto& l : readiness["layers"]) {
    out += l["name"].get<std::string>() + "=" + l["status"].get<std::string>() + "/" +
           l["reason"].get<std::string>() + ";";
  }
  return out + " block=" + readiness["blockReason"].dump();
}

TEST(AgentAccessView, NewWorkspace) {
  const auto snapshot = new_workspace();
  const auto view = build_agent_access_view(snapshot, agent_access_readiness(snapshot, AgentReadinessFacts{}),
                                            std::nullopt, "/opt/velk/velk");
  EXPECT_EQ(view["revision"], agent_access_revision_token(snapshot));
  EXPECT_EQ(view["policy"].dump(),
            R"({"enabled":false,"shareMetrics":true,"shareTopics":false,"sharePaths":true,"shareMessageContent":false})");
  EXPECT_EQ(view["consent"]["version"], 2);
  EXPECT_EQ(view["server"].dump(), R"({"name":"velk","command":"/opt/velk/velk","args":["mcp"]})");
  EXPECT_TRUE(view["preset"].is_null());
  const auto& tools = view["tools"];
  ASSERT_EQ(tools.size(), 46U);
  for (const auto& tool : tools) {
    for (const char* gone : {"list_intros", "list_requests", "find_matches", "get_company"}) {
      EXPECT_NE(tool["name"], gone);
    }
  }
  const auto person = std::find_if(tools.begin(), tools.end(), [](const auto& t) { return t["name"] == "get_person"; });
  ASSERT_NE(person, tools.end());
  EXPECT_EQ((*person)["optional"].dump(),
            R"(["metrics","topics","message_content","profile_content","relationship_brief","expertise"])");
  const auto memory =
      std::find_if(tools.begin(), tools.end(), [](const auto& t) { return t["name"] == "query_context_memory"; });
  ASSERT_NE(memory, tools.end());
  EXPECT_EQ(memory->dump(),
            R"({"name":"query_context_memory","requires":["context_memory","topics","message_content"],)"
            R"("optional":["metrics","expertise"],"corpus":"topics","additionalCorpus":"messages"})");
  EXPECT_FALSE(tools[0].contains("corpus"));
}

TEST(AgentAccessView, Readiness) {
  AgentReadinessFacts locked;
  locked.enhanced_lock_enabled = true;
  AgentReadinessFacts built;
  built.cards_built = built.topics_built = built.topics_dirty = built.messages_imported = true;
  auto v1 = sharing_everything();
  v1.consent->version = 1;
  auto corpus2 = sharing_everything();
  corpus2.consent->topics_corpus_version = 2;
  struct Case {
    const char* name;
    AgentAccessSnapshot snapshot;
    std::optional<AgentReadinessFacts> facts;
    std::string layers;
    bool upgrade;
  };
  const Case cases[] = {
      {"new workspace", new_workspace(), AgentReadinessFacts{},
       "profile_cards=withheld/policy_or_consent_withheld;derived_topics=withheld/policy_or_consent_withheld;"
       "message_fts=withheld/policy_or_consent_withheld;semantic_generation=withheld/message_corpus_withheld; "
       "block=null",
       false},
      {"enhanced lock", sharing_everything(), locked,
       "profile_cards=withheld/enhanced_lock_enabled;derived_topics=withheld/enhanced_lock_enabled;"
       "message_fts=withheld/enhanced_lock_enabled;semantic_generation=withheld/enhanced_lock_enabled; "
       "block=\"enhanced_lock_enabled\"",
       false},
      {"probe unavailable", sharing_everything(), std::nullopt,
       "profile_cards=unknown/readiness_probe_unavailable;derived_topics=unknown/readiness_probe_unavailable;"
       "message_fts=unknown/readiness_probe_unavailable;semantic_generation=unknown/readiness_probe_unavailable; "
       "block=\"security_state_unavailable\"",
       false},
      {"probe facts", sharing_everything(), built,
       "profile_cards=ready/materialized_and_current;derived_topics=stale/derived_revision_dirty;"
       "message_fts=unknown/fts_state_not_exposed;semantic_generation=not_indexed/no_active_generation; block=null",
       false},
      {"older contract", v1, AgentReadinessFacts{},
       "profile_cards=withheld/policy_or_consent_withheld;derived_topics=withheld/policy_or_consent_withheld;"
       "message_fts=withheld/policy_or_consent_withheld;semantic_generation=withheld/message_corpus_withheld; "
       "block=null",
       true},
      {"corpus version neither 0 nor 3", corpus2, AgentReadinessFacts{},
       "profile_cards=not_indexed/cards_not_built;derived_topics=withheld/policy_or_consent_withheld;"
       "message_fts=not_indexed/message_corpus_not_imported;semantic_generation=not_indexed/no_active_generation; "
       "block=null",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto readiness = agent_access_readiness(c.snapshot, c.facts);
    EXPECT_EQ(layers_of(readiness), c.layers);
    EXPECT_EQ(readiness["consentUpgradeRequired"], c.upgrade);
  }
}

}  // namespace
}  // namespace velk::graph
