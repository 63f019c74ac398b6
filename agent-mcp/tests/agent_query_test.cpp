#include "agent-mcp/src/server/agent_query.h"

#include <gtest/gtest.h>

#include <string>

#include "test-support/src/temp_dir.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::agent {
namespace {

using graph::KnowledgeCategory;

class AgentQueryStore : public ::testing::Test {
 protected:
  void run(const std::string& sql) {
    auto conn = store_.connection();
    ASSERT_TRUE(conn);
    auto done = (*conn)->exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().describe();
  }

  ToolResult<AgentQuery> begin(std::string_view tool, std::optional<std::string> token = std::nullopt,
                               QueryPrincipal principal = {}) {
    const auto* policy_row = tool_query_policy(tool);
    EXPECT_NE(policy_row, nullptr) << tool;
    return begin_agent_query(store_, principal, *policy_row, token, {});
  }

  // Access on and everything shared under the current consent.
  void share_everything() {
    run("UPDATE agent_access_policy SET enabled=1, share_metrics=1, share_topics=1, share_paths=1,"
        " share_message_content=1;"
        "UPDATE agent_access_consent SET version=2, share_profile=1, share_mail=1, share_strategy=1,"
        " share_provenance=1, owner_profile=1, owner_identifiers=1, share_connection_map=1,"
        " share_relationship_brief=1, share_expertise=1, share_message_profiles=1, share_context_memory=1,"
        " share_contacts_on_grant=1, message_corpus_version=3, topics_corpus_version=3;"
        "UPDATE workspace_agent_state SET knowledge_categories=15");
  }

  velk::testing::TempDir dir_;
  graph::Store store_ = graph::test::make_current_workspace(dir_);
};

std::string refusal_of(const ToolResult<AgentQuery>& query) {
  if (query) return "started";
  return query.error().code + ": " + query.error().message;
}

const std::string kAccessOff = std::string("access_disabled: ") + std::string(kAccessDisabledMessage);
const std::string kCorpus = std::string("category_disabled: ") + std::string(kCorpusRefusedMessage);
std::string disabled(KnowledgeCategory category) {
  const auto e = category_disabled_error(category);
  return e.code + ": " + e.message;
}

TEST(CategoryDisabledError, NamesCodeAndLabel) {
  const auto e = category_disabled_error(KnowledgeCategory::mail_structure);
  EXPECT_EQ(e.code, "category_disabled");
  EXPECT_FALSE(e.reason);
  EXPECT_EQ(e.message,
            "This needs the `mail_structure` category, which the owner has not shared. They can enable Mail in VELK "
            "\u2192 Work \u2192 Agent & MCP.");
}

TEST_F(AgentQueryStore, RefusalOrderAtTheStart) {
  struct Case {
    const char* name;
    const char* setup;  // run after share_everything()
    const char* tool;
    std::string expected;
  };
  const Case cases[] = {
      {"everything shared", "", "query_context_memory", "started"},
      {"access off, tool without categories", "UPDATE agent_access_policy SET enabled=0", "get_evidence", kAccessOff},
      {"enhanced lock before access",
       "UPDATE agent_access_policy SET enabled=0;"
       "INSERT OR REPLACE INTO workspace_security(id, enhanced_lock_enabled) VALUES ('default', 1)",
       "get_evidence", "enhanced_lock_enabled: " + std::string(kEnhancedLockMessage)},
      {"access off before categories", "UPDATE agent_access_policy SET enabled=0, share_paths=0",
       "find_connection_path", kAccessOff},
      {"first refused required category in policy-row order", "UPDATE agent_access_policy SET share_message_content=0",
       "query_context_memory", disabled(KnowledgeCategory::message_content)},
      {"categories before corpora", "UPDATE agent_access_consent SET share_context_memory=0, topics_corpus_version=0",
       "query_context_memory", disabled(KnowledgeCategory::context_memory)},
      {"corpus not consented", "UPDATE agent_access_consent SET topics_corpus_version=2", "list_topics", kCorpus},
      {"owner profile corpus", "UPDATE agent_access_consent SET owner_profile=0, owner_identifiers=0", "get_owner_profile", kCorpus},
      {"consent v1 permits no consent category", "UPDATE agent_access_consent SET version=1, owner_profile=0, owner_identifiers=0",
       "list_goals",
       disabled(KnowledgeCategory::strategy_content)},
      {"knowledge mask 0", "UPDATE workspace_agent_state SET knowledge_categories=0", "find_matches",
       disabled(KnowledgeCategory::matches)},
      {"knowledge bit of matches alone", "UPDATE workspace_agent_state SET knowledge_categories=4", "find_matches",
       "started"},
      {"optional categories never refuse at the start", "UPDATE workspace_agent_state SET knowledge_categories=0",
       "search_mail", "started"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    share_everything();
    run("INSERT OR REPLACE INTO workspace_security(id, enhanced_lock_enabled) VALUES ('default', 0)");
    if (*c.setup) run(c.setup);
    EXPECT_EQ(refusal_of(begin(c.tool)), c.expected);
  }
}

TEST_F(AgentQueryStore, InAppPrincipalIgnoresTheOutsideAgentSwitches) {
  // Access off, consent stale, no knowledge grants: the owner's assistant still reads.
  run("UPDATE agent_access_consent SET version=1; UPDATE workspace_agent_state SET knowledge_categories=0");
  EXPECT_EQ(refusal_of(begin("list_goals")), kAccessOff);
  QueryPrincipal in_app{QueryPrincipal::Kind::in_app, {}};
  EXPECT_EQ(refusal_of(begin("find_matches", std::nullopt, in_app)), "started");
  // Its defaults leave out the owner's own profile.
  EXPECT_EQ(refusal_of(begin("get_owner_profile", std::nullopt, in_app)), kCorpus);
  // An outside agent's mask narrows what the owner allowed.
  share_everything();
  QueryPrincipal narrowed{QueryPrincipal::Kind::external_agent, {true, true, true, false, true}};
  EXPECT_EQ(refusal_of(begin("find_connection_path", std::nullopt, narrowed)), disabled(KnowledgeCategory::paths));
}

TEST_F(AgentQueryStore, ClientSnapshotTokenAndNavigationKey) {
  share_everything();
  auto first = begin("get_evidence");
  ASSERT_TRUE(first) << refusal_of(first);
  EXPECT_EQ(first->snapshot_token.size(), 67U);
  auto again = begin("get_evidence", first->snapshot_token);
  ASSERT_TRUE(again) << refusal_of(again);
  EXPECT_EQ(again->navigation_key.bytes, first->navigation_key.bytes);

  const std::string snapshot_changed = "snapshot_changed: " + std::string(kSnapshotChangedMessage);
  auto last_byte = first->snapshot_token;
  last_byte.back() = last_byte.back() == '0' ? '1' : '0';
  for (const auto& token : {last_byte, first->snapshot_token + "0", first->snapshot_token.substr(0, 66),
                            std::string("s2") + first->snapshot_token.substr(2)}) {
    EXPECT_EQ(refusal_of(begin("get_evidence", token)), snapshot_changed) << token;
  }
  // A new epoch gives another key, so handles sealed before no longer open.
  run("UPDATE workspace_agent_state SET epoch='ffffffffffffffffffffffffffffffff'");
  auto renewed = begin("get_evidence");
  ASSERT_TRUE(renewed) << refusal_of(renewed);
  EXPECT_NE(renewed->navigation_key.bytes, first->navigation_key.bytes);
}

TEST_F(AgentQueryStore, CloseRechecksOnAFreshRead) {
  struct Case {
    const char* name;
    const char* tool;
    const char* during;  // what the owner does while the tool runs
    std::string expected;
  };
  const Case cases[] = {
      {"nothing changed", "search_mail", "", "finished"},
      {"consent withdrawn", "get_workspace_scope", "UPDATE agent_access_policy SET share_metrics=0",
       "category_disabled: " + std::string(kAccessChangedMessage)},
      {"mail withdrawn", "get_evidence", "UPDATE agent_access_consent SET share_provenance=0",
       "category_disabled: " + std::string(kAccessChangedMessage)},
      {"granting does not refuse", "get_evidence",
       "UPDATE agent_access_policy SET share_topics=1; UPDATE workspace_agent_state SET knowledge_categories=15",
       "finished"},
      {"required category withdrawn", "list_goals", "UPDATE agent_access_consent SET share_strategy=0",
       disabled(KnowledgeCategory::strategy_content)},
      {"optional knowledge category revoked", "search_mail",
       "UPDATE workspace_agent_state SET knowledge_categories=14", disabled(KnowledgeCategory::introductions)},
      {"access switched off", "get_evidence", "UPDATE agent_access_policy SET enabled=0", kAccessOff},
      {"person hidden", "get_evidence",
       "INSERT INTO person(id, public_id, kind, created_at, updated_at) VALUES (7, 'p-7', 'contact', 0, 0);"
       "INSERT INTO person_owner_state(person_id, spheres_mask, hidden, hidden_reason, hidden_at, rated_mask,"
       " note_count, caution_count, revision) VALUES (7, 0, 1, 'other', 5, 0, 0, 0, 1)",
       "snapshot_changed: " + std::string(kSnapshotChangedMessage)},
      {"owner profile unchanged", "get_owner_profile", "", "finished"},
      {"owner card edited", "get_owner_profile",
       "INSERT OR REPLACE INTO owner_card(id, given_name, updated_at) VALUES ('default', 'Ann', 1)",
       "snapshot_changed: " + std::string(kSnapshotChangedMessage)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run("DELETE FROM person_owner_state; DELETE FROM person WHERE id = 7; DELETE FROM owner_card");
    share_everything();
    run("UPDATE agent_access_policy SET share_topics=0; UPDATE workspace_agent_state SET knowledge_categories=1");
    auto query = begin(c.tool);
    ASSERT_TRUE(query) << refusal_of(query);
    if (*c.during) run(c.during);
    auto out = finish_tool_query(*query, {{"ok", true}}, {}, {});
    EXPECT_EQ(out ? std::string("finished") : out.error().code + ": " + out.error().message, c.expected);
    if (out) {
      EXPECT_EQ(out->meta.snapshot_token, query->snapshot_token);
    }
  }
}

TEST_F(AgentQueryStore, EnvelopeShapeWithheldAndBudget) {
  run("UPDATE agent_access_policy SET enabled=1, share_metrics=0;"
      "UPDATE agent_access_consent SET version=2, share_strategy=1;"
      "UPDATE workspace_agent_state SET knowledge_categories=0");
  auto query = begin("list_projects_goals");
  ASSERT_TRUE(query) << refusal_of(query);
  Coverage people{"people", CoverageStatus::partial, {CoverageReason::not_indexed}, {}};
  auto out = finish_tool_query(*query, "x", {people}, {"w"});
  ASSERT_TRUE(out) << out.error().message;
  const auto json = query_output_json(*out);
  EXPECT_EQ(json.dump().substr(0, 58), R"({"data":"x","meta":{"schema_version":"quorve.query.v1","sn)");
  EXPECT_EQ(json["meta"]["coverage"].dump(),
            R"([{"domain":"people","status":"partial","reasons":["not_indexed"],"limitations":[]}])");
  EXPECT_EQ(json["meta"]["warnings"].dump(), R"(["w"])");
  EXPECT_EQ(json["meta"]["withheld"].dump(),
            R"(["metrics","topics","message_content","profile_content","mail_content","source_provenance",)"
            R"("connection_map","goal_words"])");

  // The compact envelope may be 65,536 bytes; one more is refused.
  const auto base = json.dump().size() - 1;  // without the one data letter
  auto exact = finish_tool_query(*query, std::string(kQueryOutputBudgetBytes - base, 'a'), {people}, {"w"});
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(query_output_json(*exact).dump().size(), kQueryOutputBudgetBytes);
  auto over = finish_tool_query(*query, std::string(kQueryOutputBudgetBytes - base + 1, 'a'), {people}, {"w"});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "The response exceeds the safe output budget. Use a smaller page.");
}

TEST_F(AgentQueryStore, SearchMailWithholdsTheKnowledgeCategoriesItCannotUse) {
  share_everything();
  run("UPDATE workspace_agent_state SET knowledge_categories=2");
  auto query = begin("search_mail");
  ASSERT_TRUE(query) << refusal_of(query);
  auto out = finish_tool_query(*query, nullptr, {}, {});
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->meta.withheld, (std::vector<std::string>{"introductions"}));
}

TEST(QueryTime, AsOfIsZeroBeforeTheEpoch) {
  using std::chrono::system_clock;
  EXPECT_EQ(seconds_since_epoch(system_clock::time_point{} - std::chrono::seconds(5)), 0U);
  EXPECT_EQ(seconds_since_epoch(system_clock::time_point{} + std::chrono::milliseconds(2500)), 2U);
}

TEST(QueryInputs, TextBounds) {
  std::string cyrillic_200;
  for (int i = 0; i < 200; ++i) cyrillic_200 += "\u0436";
  std::string four_byte_200;
  for (int i = 0; i < 200; ++i) four_byte_200 += "\U0001F600";
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"200 Cyrillic letters", cyrillic_200, true},
      {"201 Cyrillic letters", cyrillic_200 + "\u0436", false},
      {"200 four-byte characters", four_byte_200, true},
      {"201 four-byte characters", four_byte_200 + "\U0001F600", false},
      {"blanks around are trimmed", "  " + cyrillic_200 + "\t\n", true},
      {"empty", "", false},
      {"blanks only", " \t ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = validate_query_text(c.text);
    ASSERT_EQ(text.has_value(), c.accepted);
    if (!text) {
      EXPECT_EQ(text.error(),
                new_tool_error(tool_code::invalid_argument, "Query must contain 1 to 200 Unicode characters."));
    }
  }
  EXPECT_EQ(validate_query_text("  a b ").value_or(""), "a b");

  std::string id_256;
  for (int i = 0; i < 256; ++i) id_256 += "\U0001F600";
  EXPECT_TRUE(validate_person_id_arg(id_256));
  EXPECT_FALSE(validate_person_id_arg(id_256 + "x"));
  EXPECT_FALSE(validate_person_id_arg("   "));
}

TEST(QueryChecks, DeadlineWinsOverAPendingError) {
  graph::QueryContext passed{std::chrono::steady_clock::now(), {}};
  const auto pending = graph::StoreError::make(graph::StoreErrorKind::database_error);
  EXPECT_EQ(check_deadline_with_pending_error(passed, pending).error().code, "deadline_exceeded");
  EXPECT_EQ(run_deadline_checked<int>(passed, graph::fail(pending)).error().code, "deadline_exceeded");
  const graph::QueryContext open{};
  EXPECT_EQ(check_deadline_with_pending_error(open, pending).error().code, "internal_error");
  EXPECT_EQ(run_deadline_checked<int>(open, 4).value_or(0), 4);
  EXPECT_TRUE(ensure_snapshot_unchanged("s1.a", std::string("s1.a")));
  EXPECT_EQ(ensure_snapshot_unchanged("s1.a", std::string("s1.b")).error().code, "snapshot_changed");
  EXPECT_EQ(ensure_snapshot_unchanged("s1.a", graph::StoreResult<std::string>(graph::fail(pending))).error().code,
            "internal_error");
}

}  // namespace
}  // namespace velk::agent
