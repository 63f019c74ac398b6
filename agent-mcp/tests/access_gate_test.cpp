#include "agent-mcp/src/server/access_gate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/agent_reads/owner_read_digest.h"
#include "velk-graph/src/agent_reads/snapshot_token.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::agent {
namespace {

const std::string kGrantId(64, 'a');

class AccessGate : public ::testing::Test {
 protected:
  void SetUp() override {
    run("UPDATE agent_access_policy SET enabled=1;"
        "UPDATE agent_access_consent SET version=2, share_strategy=1, share_contacts_on_grant=1;"
        "INSERT INTO identifier(id,kind,value_norm,norm_version) VALUES (7,'email','p@example.org',1);");
    const auto now = gate_unix_seconds();
    run("INSERT INTO agent_contact_grant(grant_id,grant_revision,goal_logical_id,step_id,person_anchor,"
        "identifier_id,granted_at,expires_at) VALUES ('" + kGrantId + "',3,'goal-1','step-1','[\"p1\"]',7," +
        std::to_string(now - 10) + "," + std::to_string(now + 3600) + ")");
    grant_ = {"goal-1", "step-1", "[\"p1\"]", 3, 7, now - 10, now + 3600, graph::MediumName::email};
    workspace_ = {&store_, record_workspace_file(store_.path())};
  }

  void run(const std::string& sql) {
    auto conn = store_.connection();
    ASSERT_TRUE(conn);
    auto done = (*conn)->exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().describe();
  }

  std::string current_token() {
    auto read = begin_agent_read(store_, {});
    EXPECT_TRUE(read);
    auto token = graph::read_agent_snapshot_token((*read)->connection(), (*read)->file_identity(), (*read)->limits());
    EXPECT_TRUE(token);
    return *token;
  }

  static GateLimits soon() { return {QueryClock::now() + std::chrono::seconds(5), {}}; }

  std::string outcome(const GateRequest& request, const GateLimits& limits = soon()) {
    auto passed = run_access_gate(request, workspace_, limits);
    return passed ? "pass" : passed.error().code;
  }

  velk::testing::TempDir dir_;
  graph::Store store_ = graph::test::make_current_workspace(dir_);
  GateWorkspace workspace_;
  graph::ContactGrantView grant_;
};

TEST_F(AccessGate, SnapshotFormRefusalsInOrder) {
  const std::string token = current_token();
  struct Case {
    const char* name;
    const char* setup;
    bool stale_token;
    const char* expected;
  };
  const Case cases[] = {
      {"unchanged, no further checks", "", false, "pass"},
      {"stale token", "", true, "snapshot_changed"},
      {"access off beats a stale token", "UPDATE agent_access_policy SET enabled=0", true, "access_disabled"},
      {"enhanced lock beats access off",
       "UPDATE agent_access_policy SET enabled=0;"
       "INSERT OR REPLACE INTO workspace_security(id, enhanced_lock_enabled) VALUES ('default', 1)",
       true, "enhanced_lock_enabled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run(c.setup);
    EXPECT_EQ(outcome(SnapshotCheck{c.stale_token ? "s1.stale" : token, {}, {}, {}}), c.expected);
  }
}

TEST_F(AccessGate, FurtherChecksAndOwnerDigestRunOnTheGateRead) {
  const std::string token = current_token();
  int calls = 0;
  SnapshotCheck check{token, {}, {}, {}};
  check.checks.push_back([&](const AgentReadSession&) -> ToolStatus {
    ++calls;
    return {};
  });
  check.checks.push_back([&](const AgentReadSession&) -> ToolStatus {
    ++calls;
    return tool_fail(new_tool_error(tool_code::stale_ref, "gone"));
  });
  check.checks.push_back([&](const AgentReadSession&) -> ToolStatus {
    ++calls;
    return {};
  });
  EXPECT_EQ(outcome(check), "stale_ref");
  EXPECT_EQ(calls, 2);

  graph::Blake3Out digest{};
  digest[31] = 1;
  SnapshotCheck with_digest{token, digest, [&](const AgentReadSession&) -> graph::StoreResult<graph::Blake3Out> {
                              return digest;
                            }, {}};
  EXPECT_EQ(outcome(with_digest), "pass");
  with_digest.expected_owner_digest->at(0) = 9;
  EXPECT_EQ(outcome(with_digest), "snapshot_changed");

  // The owner-profile digest itself: identifiers shared between read and gate.
  run("UPDATE agent_access_consent SET owner_profile=1");
  auto read = begin_agent_read(store_, {});
  ASSERT_TRUE(read);
  auto owner = graph::digest_owner_agent_read((*read)->connection(), (*read)->limits());
  ASSERT_TRUE(owner);
  read->reset();
  SnapshotCheck profile{current_token(), *owner, {}, {}};
  EXPECT_EQ(outcome(profile), "pass");
  run("UPDATE agent_access_consent SET owner_identifiers=1");
  profile.expected_token = current_token();
  EXPECT_EQ(outcome(profile), "snapshot_changed");
}

TEST_F(AccessGate, DeadlineBeatsCancellation) {
  GateLimits past{QueryClock::now() - std::chrono::milliseconds(1), {}};
  past.cancel.own->store(true);
  EXPECT_EQ(outcome(SnapshotCheck{current_token(), {}, {}, {}}, past), "deadline_exceeded");
  EXPECT_EQ(outcome(ContactGrantCheck{kGrantId, grant_}, past), "deadline_exceeded");

  GateLimits cancelled = soon();
  auto parent = std::make_shared<std::atomic<bool>>(true);
  cancelled.cancel.outer.push_back(parent);
  EXPECT_EQ(outcome(SnapshotCheck{current_token(), {}, {}, {}}, cancelled), "cancelled");
}

TEST_F(AccessGate, ContactGrantForm) {
  struct Case {
    const char* name;
    const char* setup;
    std::function<void(graph::ContactGrantView&)> edit;
    const char* expected;
  };
  const Case cases[] = {
      {"unchanged grant", "", {}, "pass"},
      {"revision moved", "", [](graph::ContactGrantView& g) { g.grant_revision = 2; }, "grant_invalid"},
      {"expiry moved", "", [](graph::ContactGrantView& g) { g.expires_at += 1; }, "grant_invalid"},
      {"step text changed", "", [](graph::ContactGrantView& g) { g.step_id = "step-2"; }, "grant_invalid"},
      {"medium changed", "", [](graph::ContactGrantView& g) { g.medium = graph::MediumName::phone; }, "grant_invalid"},
      {"enhanced lock", "INSERT OR REPLACE INTO workspace_security(id, enhanced_lock_enabled) VALUES ('default', 1)",
       {}, "grant_invalid"},
      {"consent version 1 with every switch on", "UPDATE agent_access_consent SET version=1", {}, "grant_invalid"},
      {"contacts not shared", "UPDATE agent_access_consent SET share_contacts_on_grant=0", {}, "grant_invalid"},
      {"strategy not shared", "UPDATE agent_access_consent SET share_strategy=0", {}, "grant_invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run(c.setup);
    auto seen = grant_;
    if (c.edit) c.edit(seen);
    EXPECT_EQ(outcome(ContactGrantCheck{kGrantId, seen}), c.expected);
  }
  run("UPDATE agent_access_consent SET version=2, share_strategy=1, share_contacts_on_grant=1;"
      "DELETE FROM workspace_security");
  ASSERT_EQ(outcome(ContactGrantCheck{kGrantId, grant_}), "pass");
  run("UPDATE agent_contact_grant SET revoked_at = granted_at");
  EXPECT_EQ(outcome(ContactGrantCheck{kGrantId, grant_}), "grant_invalid");
  EXPECT_EQ(outcome(ContactGrantCheck{std::string(64, 'b'), grant_}), "grant_invalid");
}

TEST_F(AccessGate, EnhancedLockSnapshotVersusGrant) {
  const std::string token = current_token();
  run("INSERT OR REPLACE INTO workspace_security(id, enhanced_lock_enabled) VALUES ('default', 1)");
  auto refused = run_access_gate(SnapshotCheck{token, {}, {}, {}}, workspace_, soon());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kEnhancedLockMessage);
  auto result = gate_tool_access(ContactGrantCheck{kGrantId, grant_}, workspace_, soon());
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->value("isError", false));
  EXPECT_NE(result->dump().find("grant_invalid"), std::string::npos);
}

TEST_F(AccessGate, RecreatedDatabaseFileIsSnapshotChanged) {
  const std::string token = current_token();
  ASSERT_EQ(outcome(SnapshotCheck{token, {}, {}, {}}), "pass");
  // Another workspace moved into the same path: a new inode.
  { auto other = graph::test::make_current_workspace(dir_, "other.db"); }
  std::filesystem::rename(dir_.file("other.db"), store_.path());
  EXPECT_FALSE(workspace_file_unchanged(workspace_));
  EXPECT_EQ(outcome(SnapshotCheck{token, {}, {}, {}}), "snapshot_changed");
  EXPECT_EQ(outcome(ContactGrantCheck{kGrantId, grant_}), "snapshot_changed");
  std::filesystem::remove(store_.path());
  EXPECT_FALSE(workspace_file_unchanged(workspace_));
  // Nothing recorded: no file check.
  EXPECT_TRUE(workspace_file_unchanged(GateWorkspace{&store_, {}}));
}

}  // namespace
}  // namespace velk::agent
