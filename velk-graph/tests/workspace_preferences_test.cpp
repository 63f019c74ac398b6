#include "velk-graph/src/settings/workspace_preferences.h"

#include <gtest/gtest.h>

#include <string>

#include "test-support/src/temp_dir.h"
#include "velk-graph/tests/support/current_workspace.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph {
namespace {

using velk::testing::TempDir;

class WorkspacePreferencesTest : public ::testing::Test {
 protected:
  void seed(const std::string& sql) {
    auto conn = store.open_connection();
    ASSERT_TRUE(conn) << conn.error().describe();
    auto s = conn->exec(sql);
    ASSERT_TRUE(s) << sql << ": " << s.error().describe();
  }
  std::string rows(const std::string& sql) {
    auto conn = store.connection();
    EXPECT_TRUE(conn);
    return test::query_rows(**conn, sql);
  }

  TempDir dir;
  Store store = test::make_current_workspace(dir);
};

TEST_F(WorkspacePreferencesTest, ReadsTheRowAndTheRoutesTheOwnerSees) {
  seed(
      "PRAGMA ignore_check_constraints=ON; UPDATE workspace_preferences SET full_name='Ann',email='a@x',role='r',telegram_url='t',linkedin_url='l',"
      "x_url='x',website_url='w',language='ru',max_cpu_cores=-1,max_memory_percent=55,max_parallel_tasks=3,"
      "max_model_storage_bytes=8589934592,updated_at=42,soft_personal_enabled=0 WHERE id='default'");
  auto prefs = load_workspace_preferences(store);
  ASSERT_TRUE(prefs) << prefs.error().describe();
  EXPECT_EQ(prefs->full_name, "Ann");
  EXPECT_EQ(prefs->website_url, "w");
  EXPECT_EQ(prefs->language, "ru");
  EXPECT_EQ(prefs->max_cpu_cores, 0u);  // a negative stored value reads as 0
  EXPECT_EQ(prefs->max_memory_percent, 55u);
  EXPECT_EQ(prefs->max_parallel_tasks, 3u);
  EXPECT_EQ(prefs->max_model_storage_bytes, 8589934592u);
  EXPECT_EQ(prefs->updated_at, 42);
  EXPECT_FALSE(prefs->soft_personal_enabled);

  // Row order is kept; the fixed version-2 routes are hidden; query parsing
  // is shown as editable although its row is fixed.
  std::string kinds;
  for (const auto& route : prefs->task_routes) kinds += route.task_kind + (route.editable ? "+" : "-") + ";";
  EXPECT_EQ(rows("SELECT COUNT(*) FROM settings_task_route"), "39;");
  EXPECT_EQ(prefs->task_routes.size(), 35u);
  EXPECT_EQ(kinds.find("_v2"), std::string::npos) << kinds;
  EXPECT_TRUE(kinds.starts_with("embeddings-;contact_classification-;")) << kinds;
  EXPECT_TRUE(kinds.ends_with("circle_draft+;query_parse+;")) << kinds;
  EXPECT_EQ(prefs->task_routes[7], (TaskRoute{"t2", TaskEngine::local, "gemma-4-12b-it-qat-q4_0", true}));
}

TEST_F(WorkspacePreferencesTest, ThemeTextsOutsideDarkAndLightReadAsSystem) {
  struct Case {
    const char* stored;
    Theme theme;
  };
  const Case cases[] = {
      {"system", Theme::system}, {"dark", Theme::dark}, {"light", Theme::light},
      {"Dark", Theme::system},   {"", Theme::system},   {"sepia", Theme::system},
  };
  for (const auto& c : cases) {
    seed("PRAGMA ignore_check_constraints=ON; UPDATE workspace_preferences SET theme='" + std::string(c.stored) + "'");
    auto prefs = load_workspace_preferences(store);
    ASSERT_TRUE(prefs) << c.stored << ": " << prefs.error().describe();
    EXPECT_EQ(prefs->theme, c.theme) << c.stored;
  }
}

TEST_F(WorkspacePreferencesTest, AMissingRowOrAnUnknownEngineIsADatabaseError) {
  seed("PRAGMA ignore_check_constraints=ON; UPDATE settings_task_route SET engine='openrouter' WHERE task_kind='t5'");
  auto unknown = load_workspace_preferences(store);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, StoreErrorKind::database_error);

  seed("DELETE FROM workspace_preferences");
  auto missing = load_workspace_preferences(store);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, StoreErrorKind::database_error);
  auto conn = store.connection();
  ASSERT_TRUE(conn);
  EXPECT_FALSE(read_model_merge_enabled(**conn));
}

TEST_F(WorkspacePreferencesTest, SettingTheModelMergeSwitchWritesOnlyAChange) {
  seed("UPDATE workspace_preferences SET updated_at=5, rule_merge_enabled=0");
  auto conn = store.connection();
  ASSERT_TRUE(conn);
  Connection& c = **conn;

  auto same = set_model_merge_enabled(c, true);
  ASSERT_TRUE(same) << same.error().describe();
  EXPECT_FALSE(*same);
  EXPECT_EQ(test::query_rows(c, "SELECT model_merge_enabled,updated_at FROM workspace_preferences"), "1|5;");

  auto off = set_model_merge_enabled(c, false);
  ASSERT_TRUE(off);
  EXPECT_TRUE(*off);
  EXPECT_EQ(test::query_rows(c, "SELECT model_merge_enabled,updated_at>1000000000 FROM workspace_preferences"),
            "0|1;");
  EXPECT_EQ(read_model_merge_enabled(c), false);
  EXPECT_EQ(read_rule_merge_enabled(c), false);
  EXPECT_EQ(set_model_merge_enabled(c, false), false);
}

TEST_F(WorkspacePreferencesTest, BandConsentWritesAllowedChangesAndSkipsRefusedOnes) {
  using O = ConsentOrigin;
  using S = ConsentScope;
  struct Step {
    const char* what;
    std::optional<std::uint8_t> band;
    O origin;
    S scope;
    const char* row_after;  // band|origin|revision|scope
  };
  const Step steps[] = {
      {"first consent", 2, O::data_settings, S::participating_groups, "2|data_settings|1|participating_groups;"},
      {"same again keeps the revision", 2, O::data_settings, S::participating_groups,
       "2|data_settings|1|participating_groups;"},
      {"settings with corridors are skipped", 3, O::data_settings, S::personal_with_corridors,
       "2|data_settings|1|participating_groups;"},
      {"preset other than band 1 with all corridors is skipped", 0, O::velk_cloud_preset, S::personal,
       "2|data_settings|1|participating_groups;"},
      {"preset band 1 with intros is skipped", 1, O::velk_cloud_preset, S::personal_with_intros,
       "2|data_settings|1|participating_groups;"},
      {"no band is a change", std::nullopt, O::data_settings, S::participating_groups,
       "<null>|data_settings|2|participating_groups;"},
      {"no band again keeps it", std::nullopt, O::data_settings, S::participating_groups,
       "<null>|data_settings|2|participating_groups;"},
      {"the hosted preset", 1, O::velk_cloud_preset, S::participating_with_all_corridors,
       "1|velk_cloud_preset|3|participating_with_all_corridors;"},
      {"the preset again", 1, O::velk_cloud_preset, S::participating_with_all_corridors,
       "1|velk_cloud_preset|3|participating_with_all_corridors;"},
      {"only the origin changes", 1, O::data_settings, S::personal_with_intros,
       "1|data_settings|4|personal_with_intros;"},
  };
  auto conn = store.connection();
  ASSERT_TRUE(conn);
  for (const auto& step : steps) {
    auto s = upsert_band_consent(**conn, step.band, step.origin, step.scope);
    ASSERT_TRUE(s) << step.what << ": " << s.error().describe();
    EXPECT_EQ(test::query_rows(**conn, "SELECT band,origin,revision,scope FROM settings_context_memory_band_consent"),
              step.row_after)
        << step.what;
  }
  auto out_of_range = upsert_band_consent(**conn, 5, O::data_settings, S::personal);
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error().kind, StoreErrorKind::invalid_selection);
}

TEST(ConsentSliceToken, HashesThePrefixTextBandAndScopeOnly) {
  EXPECT_EQ(consent_slice_token("abc", 0, ConsentScope::personal),
            "b81fa74943103e50d689c0fc623ca8d2185b634298beae99e6031ee7ddd396ee");
  EXPECT_EQ(consent_slice_token("", 4, ConsentScope::participating_with_all_corridors),
            "3709c68da26378c65cb7ce052c2ee96bbf3d4f752d03afb9f75c06a226c27113");
  EXPECT_NE(consent_slice_token("abc", 1, ConsentScope::personal), consent_slice_token("abc", 0, ConsentScope::personal));
}

TEST(AgentPermissionRule, ParsesOnlyTheExactTexts) {
  struct Case {
    const char* text;
    std::optional<AgentPermissionRule> rule;
  };
  const Case cases[] = {
      {"ask", AgentPermissionRule::ask},
      {"always_thread", AgentPermissionRule::always_thread},
      {"always", AgentPermissionRule::always},
      {"owner_only", AgentPermissionRule::owner_only},
      {"suggest", AgentPermissionRule::suggest},
      {"Ask", std::nullopt},
      {"ask ", std::nullopt},
      {"", std::nullopt},
      {"always_threads", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_agent_permission_rule(c.text), c.rule) << c.text;
}

}  // namespace
}  // namespace velk::graph
