#include "velk-graph/src/agent_reads/snapshot_token.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "test-support/src/temp_dir.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::graph {
namespace {

class SnapshotTokenStore : public ::testing::Test {
 protected:
  SnapshotTokenMaterial material(std::string_view identity = "1-2") {
    auto conn = store_.connection();
    EXPECT_TRUE(conn);
    auto m = read_snapshot_token_material(**conn, identity, QueryContext{});
    EXPECT_TRUE(m) << m.error().describe();
    return m.value_or(SnapshotTokenMaterial{});
  }
  std::string token(std::string_view identity = "1-2") { return snapshot_token_of(material(identity)); }

  void run(const std::string& sql) {
    auto conn = store_.connection();
    ASSERT_TRUE(conn);
    auto done = (*conn)->exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().describe();
  }

  velk::testing::TempDir dir_;
  Store store_ = test::make_current_workspace(dir_);
};

TEST_F(SnapshotTokenStore, EmptyWorkspaceHasZeroCountersAndAStableToken) {
  const auto m = material();
  EXPECT_EQ(m.source_change_seq, 0);
  EXPECT_EQ(m.identity_resolution_revision, 0);
  EXPECT_EQ(m.intelligence_context_seq, 0);
  EXPECT_EQ(m.mail_gate_revision, 0);
  EXPECT_EQ(m.redaction_revision, 0);
  EXPECT_EQ(m.hidden_person_fingerprint, "0.0.0");
  EXPECT_EQ(snapshot_token_material_text(m),
            m.epoch + ":1-2:" + std::to_string(m.policy_revision) + ":" + std::to_string(m.data_revision) +
                ":0:0:0:0:0:0.0.0");
  const auto first = token();
  EXPECT_EQ(first.size(), kSnapshotTokenLength);
  EXPECT_TRUE(first.starts_with("s1."));
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef", 3), std::string::npos);
  EXPECT_EQ(token(), first);
}

TEST_F(SnapshotTokenStore, EveryVisibleChangeMovesTheToken) {
  std::set<std::string> seen{token()};
  const auto expect_new = [&](const char* what) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(seen.insert(token()).second);
  };
  EXPECT_TRUE(seen.insert(token("1-3")).second) << "replaced file";

  run("INSERT INTO person(id, public_id, kind, created_at, updated_at) VALUES (7, 'p-7', 'contact', 0, 0);"
      "INSERT INTO person_owner_state(person_id, spheres_mask, hidden, hidden_reason, hidden_at, rated_mask,"
      " note_count, caution_count, revision) VALUES (7, 0, 1, 'other', 5, 0, 0, 0, 3)");
  EXPECT_EQ(material().hidden_person_fingerprint, "1.3.7");
  expect_new("person hidden");

  run("UPDATE person_owner_state SET hidden = 0, hidden_reason = NULL, hidden_at = NULL WHERE person_id = 7");
  EXPECT_EQ(material().hidden_person_fingerprint, "0.0.0");

  run("UPDATE mail_agent_gate_state SET revision = revision + 4 WHERE id = 1");
  expect_new("mail gate moved");

  run("UPDATE ai_budget_policy SET mcp_redaction_revision = mcp_redaction_revision + 1 WHERE id = 'default'");
  expect_new("redaction revision bumped");
}

}  // namespace
}  // namespace velk::graph
