#include "apps/desktop/src/person_review_ipc/policy_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "apps/desktop/src/dispatch/command_call.h"
#include "apps/desktop/src/dispatch/command_catalogue.h"
#include "apps/desktop/src/dispatch/command_registry.h"
#include "apps/desktop/src/dispatch/responder.h"
#include "apps/desktop/src/state_registry.h"
#include "identity-resolution/src/resolver/resolution_types.h"
#include "test-support/src/temp_dir.h"
#include "velk-graph/src/storage/connection_pool.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::desktop {
namespace {

using nlohmann::json;

struct PolicyCommands {
  velk::testing::TempDir dir;
  std::shared_ptr<graph::Store> store =
      std::make_shared<graph::Store>(graph::test::make_current_workspace(dir));
  StateRegistry states;
  CommandRegistry registry;

  PolicyCommands() {
    states.manage(store);
    person_review::register_commands(registry);
  }

  CommandReply run(std::string_view name, json arguments) {
    std::optional<CommandReply> answer;
    CommandCall call;
    call.entry = find_catalogue_entry(name);
    call.arguments = std::move(arguments);
    call.states = &states;
    registry.run(std::move(call), Responder([&](CommandReply reply) { answer = std::move(reply); }));
    EXPECT_TRUE(answer.has_value()) << name;
    return answer.value_or(std::unexpected(CommandError{"no_answer"}));
  }

  std::int64_t count(std::string_view sql) {
    auto conn = store->connection();
    EXPECT_TRUE(conn);
    auto value = (*conn)->query_int64(sql);
    EXPECT_TRUE(value) << sql;
    return value.value_or(-1);
  }
  void exec(std::string_view sql) {
    auto conn = store->connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->exec(sql)) << sql;
  }
};

TEST(PersonReviewPolicyCommands, TurningR10OffDropsTheReviewQueueOnceAndBumpsBothRevisions) {
  PolicyCommands f;
  f.exec("INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES(1,'telegram','t','me',1);"
         "INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES(1,'p1','contact',1,1),(2,'p2','contact',1,1);"
         "INSERT INTO source_identity(id,public_id,account_id,external_id,person_id) VALUES(1,'i1',1,'1',1),(2,'i2',1,'2',2);"
         "INSERT INTO merge_candidate(id,person_a,person_b,anchor_a,anchor_b,rule_id,review_rank,reasons_json,state,"
         "resolver_version,created_at) VALUES(1,1,2,1,2,'R8.name_only.v2',0.5,'{\"reasons\":[]}','pending',1,1),"
         "(2,1,2,1,2,'R3.strong_identifier.v1',0.5,'{\"reasons\":[]}','rejected',1,1);"
         "INSERT INTO merge_candidate_assessment(candidate_id,model,prompt_version,input_sha256,probability,"
         "reasons_json,created_at) VALUES(1,'m','p','" + std::string(64, 'a') + "',0.5,'{}',1),"
         "(2,'m','p','" + std::string(64, 'b') + "',0.5,'{}',1)");
  const std::int64_t revision = f.count("SELECT revision FROM identity_resolution_state");
  const std::int64_t review = f.count("SELECT review_revision FROM identity_resolution_state");

  auto read = f.run("identity_address_book_policy", json::object());
  ASSERT_TRUE(read) << read.error().code;
  EXPECT_EQ(read->dump(), R"({"enabled":true,"remainingSystemLinks":0})");

  auto same = f.run("identity_set_address_book_policy", json{{"enabled", true}});
  ASSERT_TRUE(same);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM merge_candidate WHERE state='pending'"), 1);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM merge_candidate_assessment"), 2);
  EXPECT_EQ(f.count("SELECT revision FROM identity_resolution_state"), revision);

  auto off = f.run("identity_set_address_book_policy", json{{"enabled", false}});
  ASSERT_TRUE(off) << off.error().code;
  EXPECT_EQ(off->dump(), R"({"enabled":false,"remainingSystemLinks":0})");
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM merge_candidate WHERE state='pending'"), 0);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM merge_candidate WHERE state='rejected'"), 1);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM merge_candidate_assessment"), 0);
  EXPECT_EQ(f.count("SELECT revision FROM identity_resolution_state"), revision + 1);
  EXPECT_EQ(f.count("SELECT review_revision FROM identity_resolution_state"), review + 1);

  auto other = f.run("identity_email_name_policy", json::object());
  ASSERT_TRUE(other);
  EXPECT_EQ(other->dump(), R"({"enabled":true,"remainingSystemLinks":0})");
}

TEST(PersonReviewPolicyCommands, ASetterWithoutABooleanIsAnArgumentError) {
  PolicyCommands f;
  for (const json& arguments : {json::object(), json{{"enabled", 1}}, json{{"enabled", "false"}}}) {
    auto refused = f.run("identity_set_email_name_policy", arguments);
    ASSERT_FALSE(refused) << arguments.dump();
    EXPECT_NE(refused.error().code.find("`enabled`"), std::string::npos);
  }
  EXPECT_EQ(f.count("SELECT r11_enabled FROM identity_resolution_policy"), 1);
}

}  // namespace
}  // namespace velk::desktop
