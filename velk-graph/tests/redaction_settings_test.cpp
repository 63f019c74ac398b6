#include "velk-graph/src/settings/redaction_settings.h"

#include <gtest/gtest.h>

#include "test-support/src/temp_dir.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::graph {
namespace {

using velk::testing::TempDir;
using Categories = std::vector<std::string>;

class RedactionSettingsTest : public ::testing::Test {
 protected:
  RedactionSettings read() {
    auto conn = store.connection();
    EXPECT_TRUE(conn);
    auto settings = load_redaction_settings(**conn);
    EXPECT_TRUE(settings) << settings.error().describe();
    return settings ? *settings : RedactionSettings{};
  }
  void exec(const std::string& sql) {
    auto conn = store.connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->exec(sql)) << sql;
  }
  std::string text(const std::string& sql) {
    auto conn = store.connection();
    EXPECT_TRUE(conn);
    auto value = (*conn)->query_text(sql);
    EXPECT_TRUE(value) << sql;
    return value && *value ? **value : std::string("NULL");
  }

  TempDir dir;
  Store store = test::make_current_workspace(dir);
};

TEST_F(RedactionSettingsTest, AFreshWorkspaceReadsAsTheDefaultSets) {
  const RedactionSettings fresh = read();
  EXPECT_EQ(fresh, RedactionSettings{});
  EXPECT_EQ(fresh.mcp_mask, 223);
  EXPECT_EQ(redaction_settings_json(fresh).dump(),
            R"({"model":{"revision":0,"redacted":["private_person","private_address","private_email",)"
            R"("private_phone","private_url","account_number","secret"]},"mcp":{"revision":0,"redacted":)"
            R"(["private_person","private_address","private_email","private_phone","private_url",)"
            R"("account_number","secret"]},"updatedAt":0})");
}

TEST_F(RedactionSettingsTest, UpdatesMoveOnlyTheirOwnRevision) {
  // The same set in another order and without "secret" writes nothing.
  auto same = update_redaction_set(store, RedactionTarget::mcp, 0,
                                   Categories{"account_number", "private_url", "private_phone", "private_email",
                                              "private_address", "private_person", "private_person"});
  ASSERT_TRUE(same) << same.error().describe();
  EXPECT_EQ(same->mcp_revision, 0);
  EXPECT_EQ(same->updated_at, 0);

  auto narrowed = update_redaction_set(store, RedactionTarget::mcp, 0, Categories{});
  ASSERT_TRUE(narrowed) << narrowed.error().describe();
  EXPECT_EQ(narrowed->mcp_mask, kSecretCategoryBit);
  EXPECT_EQ(narrowed->mcp_revision, 1);
  EXPECT_EQ(narrowed->model_revision, 0);
  EXPECT_GT(narrowed->updated_at, 0);
  // Writing the agent set never moves the loosening epoch.
  EXPECT_EQ(narrowed->model_loosening_epoch, 0);
  EXPECT_EQ(text("SELECT mcp_redaction_json FROM ai_budget_policy"), R"(["secret"])");
  EXPECT_EQ(read(), *narrowed);

  // A second update stating the same revision is stale.
  EXPECT_EQ(update_redaction_set(store, RedactionTarget::mcp, 0, Categories{"private_date"}).error().kind,
            StoreErrorKind::ai_execution_stale);
}

TEST_F(RedactionSettingsTest, RefusalsLeaveEverythingAsItWas) {
  struct Row {
    std::string name;
    std::int64_t expected;
    Categories categories;
    StoreErrorKind kind;
  };
  const std::vector<Row> rows = {
      {"nine entries", 0, Categories(9, "secret"), StoreErrorKind::ai_policy_error},
      {"revision past 2^53-1", kMaxRedactionRevision + 1, {}, StoreErrorKind::ai_policy_error},
      {"negative revision", -1, {}, StoreErrorKind::ai_policy_error},
      {"unknown category", 0, {"private_pet"}, StoreErrorKind::ai_policy_error},
      {"other revision", 3, {}, StoreErrorKind::ai_execution_stale},
  };
  for (const auto& row : rows) {
    for (auto target : {RedactionTarget::model, RedactionTarget::mcp}) {
      auto result = update_redaction_set(store, target, row.expected, row.categories);
      ASSERT_FALSE(result) << row.name;
      EXPECT_EQ(result.error().kind, row.kind) << row.name;
    }
  }
  EXPECT_EQ(read(), RedactionSettings{});

  // A set at the last revision can no longer change, but an equal list still answers.
  exec("UPDATE ai_budget_policy SET mcp_redaction_revision=9007199254740991");
  EXPECT_EQ(update_redaction_set(store, RedactionTarget::mcp, kMaxRedactionRevision, {}).error().kind,
            StoreErrorKind::ai_policy_error);
  EXPECT_TRUE(update_redaction_set(store, RedactionTarget::mcp, kMaxRedactionRevision,
                                   redaction_list_of(kDefaultRedactionMask)));
}

TEST_F(RedactionSettingsTest, UnreadableStoredSetsFailEveryReadAndUpdate) {
  for (std::string stored : {R"(["secret","private_pet"])", R"({"a":1})", R"("secret")", R"([1])"}) {
    exec("UPDATE ai_budget_policy SET model_redaction_json='" + stored + "'");
    auto conn = store.connection();
    ASSERT_TRUE(conn);
    EXPECT_EQ(load_redaction_settings(**conn).error().kind, StoreErrorKind::ai_policy_error) << stored;
    EXPECT_EQ(update_redaction_set(store, RedactionTarget::mcp, 0, {}).error().kind, StoreErrorKind::ai_policy_error);
  }
  exec(R"(UPDATE ai_budget_policy SET model_redaction_json='["private_url","private_url"]')");
  EXPECT_EQ(read().model_mask, (1u << 4) | kSecretCategoryBit);
}

TEST_F(RedactionSettingsTest, LooseningTheModelSetRevokesOpenApprovals) {
  exec(R"(INSERT INTO ai_execution_preview(id,revision,preview_json,upper_microusd,created_at,expires_at,approved)
          VALUES ('p-active',1,'{}',10,1,4102444800,1),('p-paused',1,'{}',10,1,4102444800,1),
                 ('p-done',1,'{}',10,1,4102444800,1),('p-open',1,'{}',10,1,4102444800,0);
          INSERT INTO ai_execution_approval(id,preview_id,state,approved_microusd,unallocated_microusd,approved_at,expires_at)
          VALUES ('a-active','p-active','active',10,7,1,4102444800),('a-paused','p-paused','paused',10,5,1,4102444800),
                 ('a-done','p-done','completed',10,3,1,4102444800);
          INSERT INTO ai_execution_stage(id,preview_id,stage_json,stage_state)
          VALUES ('s1','p-active','{}','running'),('s2','p-active','{}','completed'),('s3','p-done','{}','pending');)");

  // Adding a category is no loosening.
  auto tightened = update_redaction_set(store, RedactionTarget::model, 0, redaction_list_of(0xFF));
  ASSERT_TRUE(tightened) << tightened.error().describe();
  EXPECT_EQ(tightened->model_revision, 1);
  EXPECT_EQ(tightened->model_loosening_epoch, 0);
  EXPECT_EQ(text("SELECT group_concat(state) FROM (SELECT state FROM ai_execution_approval ORDER BY id)"),
            "active,completed,paused");

  auto loosened = update_redaction_set(store, RedactionTarget::model, 1, Categories{"secret"});
  ASSERT_TRUE(loosened) << loosened.error().describe();
  EXPECT_EQ(loosened->model_revision, 2);
  EXPECT_EQ(loosened->model_loosening_epoch, 1);
  EXPECT_EQ(text("SELECT group_concat(state || ':' || unallocated_microusd) FROM "
                 "(SELECT * FROM ai_execution_approval ORDER BY id)"),
            "revoked:0,completed:3,revoked:0");
  EXPECT_EQ(text("SELECT group_concat(stage_state) FROM (SELECT stage_state FROM ai_execution_stage ORDER BY id)"),
            "cancelled,completed,pending");
  EXPECT_EQ(text("SELECT approved || ':' || (expires_at <= strftime('%s','now')) FROM ai_execution_preview "
                 "WHERE id='p-open'"),
            "1:1");

  // Adding back moves only the revision.
  auto added = update_redaction_set(store, RedactionTarget::model, 2, Categories{"private_date"});
  ASSERT_TRUE(added);
  EXPECT_EQ(added->model_revision, 3);
  EXPECT_EQ(added->model_loosening_epoch, 1);
}

TEST_F(RedactionSettingsTest, WriteMcpInsideTheCallersTransaction) {
  auto conn = store.connection();
  ASSERT_TRUE(conn);
  Connection& c = **conn;
  ASSERT_TRUE(c.exec("BEGIN IMMEDIATE"));
  EXPECT_EQ(write_mcp_redaction(c, 0, redaction_list_of(kDefaultRedactionMask), 50), RedactionWrite::unchanged);
  EXPECT_EQ(write_mcp_redaction(c, 1, {}, 50).error().kind, StoreErrorKind::ai_execution_stale);
  EXPECT_EQ(write_mcp_redaction(c, 0, Categories(9, "secret"), 50).error().kind, StoreErrorKind::ai_policy_error);
  EXPECT_EQ(write_mcp_redaction(c, 0, Categories{"private_email"}, 50), RedactionWrite::changed);
  ASSERT_TRUE(c.exec("COMMIT"));
  const RedactionSettings after = read();
  EXPECT_EQ(after.mcp_mask, (1u << 2) | kSecretCategoryBit);
  EXPECT_EQ(after.mcp_revision, 1);
  EXPECT_EQ(after.updated_at, 50);
  EXPECT_EQ(after.model_revision, 0);
}

}  // namespace
}  // namespace velk::graph
