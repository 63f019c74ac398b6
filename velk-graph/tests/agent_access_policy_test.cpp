#include "velk-graph/src/agent/agent_access_policy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "test-support/src/temp_dir.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::graph {
namespace {

class AgentAccessPolicyStore : public ::testing::Test {
 protected:
  AgentAccessSnapshot snapshot() {
    auto conn = store_.connection();
    EXPECT_TRUE(conn);
    auto s = load_agent_access_snapshot(**conn);
    EXPECT_TRUE(s) << s.error().describe();
    return s.value_or(AgentAccessSnapshot{});
  }

  void run(const std::string& sql) {
    auto conn = store_.connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->exec(sql)) << sql;
  }

  std::int64_t count(const std::string& sql) {
    auto conn = store_.connection();
    EXPECT_TRUE(conn);
    auto n = (*conn)->query_int64(sql);
    EXPECT_TRUE(n) << sql;
    return n.value_or(-1);
  }

  std::string text(const std::string& sql) {
    auto conn = store_.connection();
    EXPECT_TRUE(conn);
    auto t = (*conn)->query_text(sql);
    EXPECT_TRUE(t) << sql;
    return t && *t ? **t : std::string("<null>");
  }

  velk::testing::TempDir dir_;
  Store store_ = test::make_current_workspace(dir_);
};

TEST(AgentAccessRevisionToken, MatchesTheReferenceKeyDerivation) {
  // Reference values from the BLAKE3 command-line tool in derive-key mode
  // over the epoch bytes and the revision as 8 bytes big-endian.
  EXPECT_EQ(agent_access_revision_token("0123456789abcdef0123456789abcdef", 300),
            "ar1:221083eecbccb4ef673a6aa4239be29d64e6363d491aaa59434a2b0f3fa8bf8b");
  const std::string base = agent_access_revision_token("0123456789abcdef0123456789abcdef", 300);
  EXPECT_NE(agent_access_revision_token("0123456789abcdef0123456789abcdef", 301), base);
  EXPECT_NE(agent_access_revision_token("0123456789abcdef0123456789abcdee", 300), base);
}

TEST_F(AgentAccessPolicyStore, NewWorkspaceAndMissingRows) {
  const AgentAccessSnapshot fresh = snapshot();
  EXPECT_EQ(fresh.policy, AgentAccessPolicy{});
  EXPECT_FALSE(fresh.policy.enabled);
  EXPECT_TRUE(fresh.policy.share_metrics);
  EXPECT_TRUE(fresh.policy.share_paths);
  ASSERT_TRUE(fresh.consent);
  AgentCorpusConsent off;
  off.version = 2;
  EXPECT_EQ(*fresh.consent, off);
  EXPECT_EQ(fresh.policy_revision, 0u);
  EXPECT_EQ(fresh.data_revision, 0u);
  EXPECT_EQ(fresh.epoch.size(), 32u);

  // The snapshot's time is the later of the state's and the policy's.
  run("UPDATE agent_access_policy SET updated_at=70; UPDATE workspace_agent_state SET updated_at=50");
  EXPECT_EQ(snapshot().updated_at, 70);
  run("UPDATE workspace_agent_state SET updated_at=90");
  EXPECT_EQ(snapshot().updated_at, 90);

  // Corpus versions beyond 32 bits read as 0.
  run("UPDATE agent_access_consent SET message_corpus_version=4294967296, topics_corpus_version=4294967295");
  EXPECT_EQ(snapshot().consent->message_corpus_version, 0u);
  EXPECT_EQ(snapshot().consent->topics_corpus_version, 4294967295u);

  run("DELETE FROM agent_access_consent");
  EXPECT_FALSE(snapshot().consent);
  run("UPDATE agent_access_policy SET enabled=1, share_metrics=0; DELETE FROM agent_access_policy");
  EXPECT_EQ(snapshot().policy, AgentAccessPolicy{});
  EXPECT_EQ(snapshot().updated_at, 90);

  run("DELETE FROM workspace_agent_state");
  auto conn = store_.connection();
  ASSERT_TRUE(conn);
  auto missing = load_agent_access_snapshot(**conn);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, StoreErrorKind::database_error);
}

TEST_F(AgentAccessPolicyStore, EditIsOptimisticAndBumpsOnlyOnChange) {
  const AgentAccessSnapshot start = snapshot();
  const std::string token = agent_access_revision_token(start);
  std::string one_byte_off = token;
  one_byte_off.back() = one_byte_off.back() == '0' ? '1' : '0';

  // Keeping every switch writes nothing: same snapshot, same token.
  auto kept = update_agent_access(store_, AgentAccessPatch{}, token);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, start);

  // A stale token changes nothing, even when the patch would.
  AgentAccessPatch topics_on;
  topics_on.share_topics = SwitchPatch::on;
  auto stale = update_agent_access(store_, topics_on, one_byte_off);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "stale_cursor");
  EXPECT_EQ(snapshot(), start);

  auto changed = update_agent_access(store_, topics_on, token);
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_TRUE(changed->policy.share_topics);
  EXPECT_EQ(changed->policy_revision, start.policy_revision + 1);
  EXPECT_EQ(changed->epoch, start.epoch);
  EXPECT_NE(agent_access_revision_token(*changed), token);
  EXPECT_EQ(*changed, snapshot()) << "the answer is the committed state";
  EXPECT_GT(changed->updated_at, 0);

  // Repeating the same request with the old token is refused.
  auto repeated = update_agent_access(store_, topics_on, token);
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error(), "stale_cursor");

  // Setting a switch to the value it has is no change and does not bump.
  auto same = update_agent_access(store_, topics_on, agent_access_revision_token(*changed));
  ASSERT_TRUE(same);
  EXPECT_EQ(same->policy_revision, changed->policy_revision);

  AgentAccessPatch mixed;
  mixed.enabled = SwitchPatch::on;
  mixed.share_metrics = SwitchPatch::off;
  mixed.share_message_content = SwitchPatch::keep;
  auto second = update_agent_access(store_, mixed, agent_access_revision_token(*changed));
  ASSERT_TRUE(second) << second.error();
  const AgentAccessPolicy expected{true, false, true, true, false};
  EXPECT_EQ(second->policy, expected);
  EXPECT_EQ(second->policy_revision, start.policy_revision + 2);
  // The consent and data revision are not touched by a switch edit.
  EXPECT_EQ(second->consent, start.consent);
  EXPECT_EQ(second->data_revision, start.data_revision);
}

TEST_F(AgentAccessPolicyStore, RefusalsBeforeAndAtTheWriter) {
  const AgentAccessSnapshot start = snapshot();
  const std::string token = agent_access_revision_token(start);
  AgentAccessPatch enable;
  enable.enabled = SwitchPatch::on;
  const Store deadline = store_.with_writer_wait(WriterWaitMode::deadline);
  {
    auto held = store_.writer_lock().lock();
    ASSERT_TRUE(held);
    // The length check comes before the writer: these answer at once.
    for (const std::string& bad : {std::string(), std::string(129, 'a')}) {
      const auto begin = std::chrono::steady_clock::now();
      auto result = update_agent_access(deadline, enable, bad);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "invalid_request");
      EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1000));
    }
    // With the writer held a deadline write gives up with "busy".
    const auto begin = std::chrono::steady_clock::now();
    auto busy = update_agent_access(deadline, enable, token);
    const auto waited = std::chrono::steady_clock::now() - begin;
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), "busy");
    EXPECT_LT(waited, std::chrono::seconds(5));
  }
  EXPECT_EQ(snapshot(), start);
  // A token of 128 bytes is a well-formed (if stale) expectation.
  auto stale = update_agent_access(deadline, enable, std::string(128, 'a'));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "stale_cursor");
  auto done = update_agent_access(deadline, enable, token);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(done->policy.enabled);
}

TEST_F(AgentAccessPolicyStore, RaiseStopsTheOutsideAgentsCircleWork) {
  const std::string digest(64, 'd');
  run("INSERT INTO circle_v2_operation(scope,operation_id,digest,actor,is_root,authority,grant_revision,epoch,state,"
      "created_at,command) VALUES"
      "('s1','op-queued','" + digest + "','external_mcp',1,'auto',1,1,'queued',10,'{}'),"
      "('s1','op-dispatching','" + digest + "','external_mcp',1,'auto',1,1,'dispatching',10,'{}'),"
      "('s1','op-delivered','" + digest + "','external_mcp',1,'auto',1,1,'delivered',10,'{}'),"
      "('s1','op-owner','" + digest + "','owner',1,'owner',1,1,'queued',10,'{}')");
  run("INSERT INTO circle_v2_network_intent(scope,intent_id,operation_id,digest,intent_json,state) VALUES"
      "('s1','i-queued','op-queued','x','{}','queued'),"
      "('s1','i-dispatching','op-dispatching','x','{}','dispatching'),"
      "('s1','i-owner','op-owner','x','{}','queued')");
  run("INSERT INTO circle_v2_grant(scope,actor,revision,grant_json) VALUES"
      "('s1','external_mcp',4,'{\"mode\":\"ask\",\"allowed_actions\":[],\"revision\":4,\"max_recipients\":2}'),"
      "('s1','in_app',7,'{\"revision\":7}')");
  run("INSERT INTO circle_v2_handle(scope,actor,handle,kind,target) VALUES"
      "('s1','external_mcp','h1','peer','p1'),('s1','in_app','h2','peer','p1')");

  AgentAccessPatch enable;
  enable.enabled = SwitchPatch::on;
  auto done = update_agent_access(store_, enable, agent_access_revision_token(snapshot()));
  ASSERT_TRUE(done) << done.error();

  struct Row {
    const char* sql;
    const char* expected;
  };
  const Row rows[] = {
      {"SELECT state||'/'||IFNULL(command,'null') FROM circle_v2_operation WHERE operation_id='op-queued'",
       "cancelled/null"},
      {"SELECT state||'/'||IFNULL(command,'null') FROM circle_v2_operation WHERE operation_id='op-dispatching'",
       "reconcile/null"},
      {"SELECT state||'/'||IFNULL(command,'null') FROM circle_v2_operation WHERE operation_id='op-delivered'",
       "delivered/{}"},
      {"SELECT state||'/'||IFNULL(command,'null') FROM circle_v2_operation WHERE operation_id='op-owner'",
       "queued/{}"},
      {"SELECT state FROM circle_v2_network_intent WHERE intent_id='i-queued'", "cancelled"},
      {"SELECT state FROM circle_v2_network_intent WHERE intent_id='i-dispatching'", "reconcile"},
      {"SELECT state FROM circle_v2_network_intent WHERE intent_id='i-owner'", "queued"},
      {"SELECT revision||' '||grant_json FROM circle_v2_grant WHERE actor='external_mcp'",
       R"(5 {"mode":"ask","allowed_actions":[],"revision":5,"max_recipients":2})"},
      {"SELECT revision||' '||grant_json FROM circle_v2_grant WHERE actor='in_app'", R"(7 {"revision":7})"},
      {"SELECT group_concat(actor) FROM circle_v2_handle", "in_app"},
  };
  for (const Row& row : rows) EXPECT_EQ(text(row.sql), row.expected) << row.sql;
}

TEST_F(AgentAccessPolicyStore, AFailedRaiseRollsTheWholeEditBack) {
  struct Case {
    const char* name;
    const char* setup;
    const char* code;
  };
  const Case cases[] = {
      {"more than 100 grants",
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<101) "
       "INSERT INTO circle_v2_grant(scope,actor,revision,grant_json) "
       "SELECT 'scope-'||i,'external_mcp',1,'{\"revision\":1}' FROM n",
       "invalid_selection"},
      {"a revision at its maximum",
       "INSERT INTO circle_v2_grant(scope,actor,revision,grant_json) VALUES"
       "('s1','external_mcp',9223372036854775807,'{\"revision\":9223372036854775807}')",
       "invalid_selection"},
      {"a grant that is not a record", "INSERT INTO circle_v2_grant VALUES('s1','external_mcp',3,'[3]')",
       "malformed_json"},
  };
  for (const Case& c : cases) {
    run("DELETE FROM circle_v2_grant");
    run(c.setup);
    run("INSERT INTO circle_v2_operation(scope,operation_id,digest,actor,is_root,authority,grant_revision,epoch,"
        "state,created_at) VALUES('s1','op','" + std::string(64, 'd') + "','external_mcp',1,'auto',1,1,'queued',1)");
    const AgentAccessSnapshot start = snapshot();
    AgentAccessPatch enable;
    enable.enabled = SwitchPatch::on;
    auto result = update_agent_access(store_, enable, agent_access_revision_token(start));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.code) << c.name;
    EXPECT_EQ(snapshot(), start) << c.name;
    EXPECT_EQ(text("SELECT state FROM circle_v2_operation WHERE operation_id='op'"), "queued") << c.name;
    run("DELETE FROM circle_v2_operation");
  }
}

TEST_F(AgentAccessPolicyStore, RenewalServiceReplacesTheHandleDeletion) {
  run("INSERT INTO circle_v2_grant VALUES('s1','external_mcp',1,'{\"revision\":1}'),"
      "('s2','external_mcp',2,'{\"revision\":2}')");
  run("INSERT INTO circle_v2_handle(scope,actor,handle,kind,target) VALUES('s1','external_mcp','h1','peer','p1')");
  std::vector<std::string> seen;
  ExternalAgentHandleRenewal renew = [&](Connection&, std::string_view scope, std::string_view grant) {
    seen.push_back(std::string(scope) + "=" + std::string(grant));
    return StoreStatus{};
  };
  auto conn = store_.connection();
  ASSERT_TRUE(conn);
  AgentAccessPatch enable;
  enable.enabled = SwitchPatch::on;
  auto token = agent_access_revision_token(snapshot());
  auto done = apply_agent_access_patch(**conn, enable, token, renew);
  ASSERT_TRUE(done) << done.error().describe();
  EXPECT_EQ(seen, (std::vector<std::string>{R"(s1={"revision":2})", R"(s2={"revision":3})"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM circle_v2_handle"), 1) << "the service decides about handles";

  // A failing service fails the edit.
  renew = [](Connection&, std::string_view, std::string_view) -> StoreStatus { return fail(StoreErrorKind::busy); };
  AgentAccessPatch disable;
  disable.enabled = SwitchPatch::off;
  auto refused = apply_agent_access_patch(**conn, disable, agent_access_revision_token(*done), renew);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::busy);
  EXPECT_TRUE(snapshot().policy.enabled);
  EXPECT_TRUE((*conn)->autocommit()) << "no transaction is left open";
}

}  // namespace
}  // namespace velk::graph
