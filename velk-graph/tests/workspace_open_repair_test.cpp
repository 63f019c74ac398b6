// Every opening runs the ensure chain, and it still repairs: each case takes
// away (or changes) one object or row that one member of the chain keeps,
// opens the workspace, and checks that the object stands again and that the
// whole schema is exactly the stored current one. The openings skip work
// whose objects already stand as the chain would leave them, so these cases
// guard that the skipping never hides a missing or altered object.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/storage/migration/schema_description.h"
#include "velk-graph/src/storage/migration/schema_runner.h"
#include "velk-graph/src/storage/migration/upgrade_ladder.h"
#include "velk-graph/src/workspace/workspace_open.h"
#include "velk-graph/tests/support/store_fixture.h"

namespace velk::graph {
namespace {

using velk::testing::TempDir;

struct RepairCase {
  const char* name;
  // Run with foreign keys off on a current workspace.
  const char* damage;
  // One integer: 1 while the object stands as the chain keeps it, else 0.
  const char* stands;
};

constexpr const char* kTriggerStands =
    "SELECT COUNT(*) FROM sqlite_master WHERE type='trigger' AND name='contact_projection_membership_person' "
    "AND sql LIKE '%status, kind ON person%'";

std::string named(const char* type, const char* name) {
  return std::string("SELECT COUNT(*) FROM sqlite_master WHERE type='") + type + "' AND name='" + name + "'";
}

const RepairCase kCases[] = {
    {"singleton_default_row", "DELETE FROM workspace_preferences WHERE id='default'",
     "SELECT COUNT(*) FROM workspace_preferences WHERE id='default'"},
    {"claim_run_index", "DROP INDEX intelligence_claim_run", nullptr},
    {"hosted_analysis_index", "DROP INDEX ai_task_run_hosted_item", nullptr},
    {"budget_default_row", "DELETE FROM ai_budget_policy WHERE id='default'",
     "SELECT COUNT(*) FROM ai_budget_policy WHERE id='default'"},
    {"local_task_route", "DELETE FROM settings_task_route WHERE task_kind='zez_plan'",
     "SELECT COUNT(*) FROM settings_task_route WHERE task_kind='zez_plan'"},
    {"context_v2_task_route", "DELETE FROM settings_task_route WHERE task_kind='query_parse'",
     "SELECT COUNT(*) FROM settings_task_route WHERE task_kind='query_parse'"},
    {"circle_task_policy", "DELETE FROM circle_v2_model_task_policy WHERE task_kind='circle_assess'",
     "SELECT COUNT(*) FROM circle_v2_model_task_policy WHERE task_kind='circle_assess'"},
    {"harness_subscription_index", "DROP INDEX ai_task_run_subscription_time", nullptr},
    {"agent_thread_index", "DROP INDEX agent_thread_project", nullptr},
    {"apple_source_index", "DROP INDEX address_book_card_identity", nullptr},
    {"identity_policy_index", "DROP INDEX chat_by_direct_peer", nullptr},
    {"machine_projection_index", "DROP INDEX call_event_latest_completed", nullptr},
    {"apple_call_view", "DROP VIEW all_call_events", nullptr},
    {"apple_chat_index", "DROP INDEX apple_handle_class_artifact", nullptr},
    {"apple_calendar_index", "DROP INDEX apple_calendar_source_run", nullptr},
    {"membership_trigger_missing", "DROP TRIGGER contact_projection_membership_person", kTriggerStands},
    {"membership_trigger_altered",
     "DROP TRIGGER contact_projection_membership_person; "
     "CREATE TRIGGER contact_projection_membership_person AFTER UPDATE OF status ON person BEGIN "
     "UPDATE contact_projection_revision SET membership_revision = membership_revision + 1 WHERE id = 'default'; "
     "END",
     kTriggerStands},
    {"owner_affiliation_trigger", "DROP TRIGGER owner_affiliation_limit", nullptr},
    {"connection_map_index", "DROP INDEX person_fact_place", nullptr},
    {"gmail_classification_index", "DROP INDEX gmail_correspondent_class_identifier", nullptr},
    {"agent_turn_route_alignment",
     "UPDATE settings_task_route SET model_id='drifted' WHERE task_kind='agent_turn'",
     "SELECT COUNT(*) FROM settings_task_route turn JOIN settings_task_route agent ON agent.task_kind='agent' "
     "WHERE turn.task_kind='agent_turn' AND turn.model_id=agent.model_id AND turn.engine=agent.engine"},
};

// The probe of a case that names no query of its own: the object named in
// its DROP statement exists.
std::string stands_query(const RepairCase& c) {
  if (c.stands) return c.stands;
  const std::string damage = c.damage;
  const auto type_start = damage.find(' ') + 1;
  const auto name_start = damage.find(' ', type_start) + 1;
  std::string type = damage.substr(type_start, name_start - 1 - type_start);
  for (auto& ch : type) ch = static_cast<char>(ch - 'A' + 'a');
  return named(type.c_str(), damage.substr(name_start).c_str());
}

std::int64_t int_of(Connection& conn, const std::string& sql) {
  auto v = conn.query_int64(sql);
  EXPECT_TRUE(v) << sql << ": " << (v ? "" : v.error().describe());
  return v.value_or(-1);
}

class EnsureRepair : public ::testing::TestWithParam<RepairCase> {};

TEST_P(EnsureRepair, OpeningRestoresWhatOneMemberKeeps) {
  const auto& c = GetParam();
  TempDir dir;
  const auto path = dir.file("workspace.db");
  const auto key = std::make_shared<KeyRecord>(SecretString(test::kRawKey));
  {
    auto created = open_workspace_store(path, key, static_upgrade_ladder());
    ASSERT_TRUE(created) << created.error().describe();
    // A second opening on the same file: the state every later opening sees.
    auto again = open_workspace_store(path, key, static_upgrade_ladder());
    ASSERT_TRUE(again) << again.error().describe();
  }
  const std::string stands = stands_query(c);
  {
    auto store = Store::build(test::config_for(path, test::kRawKey));
    auto conn = store.connection();
    ASSERT_TRUE(conn) << conn.error().describe();
    ASSERT_EQ(int_of(**conn, stands), 1) << "the fresh workspace lacks the object";
    ASSERT_TRUE((*conn)->exec("PRAGMA foreign_keys=OFF"));
    auto damaged = (*conn)->exec(c.damage);
    ASSERT_TRUE(damaged) << damaged.error().describe();
    ASSERT_EQ(int_of(**conn, stands), 0) << "the damage took nothing away";
  }
  auto store = open_workspace_store(path, key, static_upgrade_ladder());
  ASSERT_TRUE(store) << store.error().describe();
  auto conn = store->connection();
  ASSERT_TRUE(conn) << conn.error().describe();
  EXPECT_EQ(int_of(**conn, stands), 1);
  auto live = describe_schema(**conn);
  ASSERT_TRUE(live) << live.error().describe();
  EXPECT_EQ(compare_with_stored(*live, *stored_description(kCurrentSchemaVersion), false), DescriptionMatch::exact);
}

// A file verified once in this process and changed afterwards is described
// and refused again: what the process remembers is the exact catalogue it
// verified, not the file. The file differs from a created one only in the
// spacing of one trigger's text (the same description, another catalogue),
// so its acceptance comes from describing it, then from the memory.
TEST(VerifiedCatalogue, ChangeAfterAVerifiedOpeningIsStillRefused) {
  TempDir dir;
  const auto path = dir.file("workspace.db");
  const auto key = std::make_shared<KeyRecord>(SecretString(test::kRawKey));
  ASSERT_TRUE(open_workspace_store(path, key, static_upgrade_ladder()));
  {
    auto store = Store::build(test::config_for(path, test::kRawKey));
    auto conn = store.connection();
    ASSERT_TRUE(conn) << conn.error().describe();
    auto text =
        (*conn)->query_text("SELECT sql FROM sqlite_master WHERE type='trigger' AND name='owner_affiliation_limit'");
    ASSERT_TRUE(text && *text);
    std::string respaced = **text;
    const auto at = respaced.find(" ON ");
    ASSERT_NE(at, std::string::npos);
    respaced.insert(at, " ");
    ASSERT_TRUE((*conn)->exec("DROP TRIGGER owner_affiliation_limit"));
    ASSERT_TRUE((*conn)->exec(respaced));
  }
  for (int opening = 0; opening < 2; ++opening) {
    auto store = open_workspace_store(path, key, static_upgrade_ladder());
    ASSERT_TRUE(store) << store.error().describe();
  }
  {
    auto store = Store::build(test::config_for(path, test::kRawKey));
    auto conn = store.connection();
    ASSERT_TRUE(conn) << conn.error().describe();
    ASSERT_TRUE((*conn)->exec("CREATE TABLE stray_table(id INTEGER PRIMARY KEY)"));
  }
  auto refused = open_workspace_store(path, key, static_upgrade_ladder());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::workspace_schema_mismatch);
  {
    auto store = Store::build(test::config_for(path, test::kRawKey));
    auto conn = store.connection();
    ASSERT_TRUE(conn) << conn.error().describe();
    ASSERT_TRUE((*conn)->exec("DROP TABLE stray_table"));
  }
  EXPECT_TRUE(open_workspace_store(path, key, static_upgrade_ladder()));
}

// An opening of a sound current file writes nothing: no schema change (which
// would make every other connection of the file parse the schema again) and
// no page in the write-ahead log (which the last connection folds back).
TEST(QuietOpening, ASoundCurrentFileIsLeftUntouched) {
  TempDir dir;
  const auto path = dir.file("workspace.db");
  const auto key = std::make_shared<KeyRecord>(SecretString(test::kRawKey));
  std::int64_t schema_version = -1;
  for (int opening = 0; opening < 3; ++opening) {
    auto store = open_workspace_store(path, key, static_upgrade_ladder());
    ASSERT_TRUE(store) << store.error().describe();
    auto conn = store->connection();
    ASSERT_TRUE(conn) << conn.error().describe();
    const auto version = int_of(**conn, "PRAGMA schema_version");
    if (opening > 0) {
      EXPECT_EQ(version, schema_version) << "opening " << opening << " changed the schema";
      std::error_code ec;
      const auto log_size = std::filesystem::file_size(path.string() + "-wal", ec);
      EXPECT_EQ(ec ? 0 : log_size, 0u) << "opening " << opening << " wrote to the file";
    }
    schema_version = version;
  }
}

INSTANTIATE_TEST_SUITE_P(EachEnsureMember, EnsureRepair, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RepairCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velk::graph
