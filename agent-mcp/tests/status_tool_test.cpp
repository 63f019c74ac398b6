#include "agent-mcp/src/server/status_tool.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test-support/src/temp_dir.h"

namespace velk::agent {
namespace {

native::ProcessEnvironment plugin_env(std::string version, std::string min_app, std::string tools) {
  native::ProcessEnvironment env;
  env.set("VELK_PLUGIN_VERSION", std::move(version));
  env.set("VELK_PLUGIN_MIN_APP_VERSION", std::move(min_app));
  env.set("VELK_PLUGIN_REQUIRED_TOOLS", std::move(tools));
  return env;
}

TEST(ReadPluginCompatibility, RecordsAClaimOnlyWhenEveryRuleHolds) {
  struct Row {
    std::string version, min_app, tools;
    bool claim;
  };
  std::string names33;
  for (int i = 0; i < 33; ++i) names33 += (i ? ",t" : "t") + std::to_string(i);
  const Row rows[] = {
      {"1.2.3", "0.5.0", "get_person,search_people", true},
      {"1.2.3-rc.1+build.7", "0.5.0", "get_person", true},
      {"1.2.3", "0.5.0", "get_person, search_people", false},
      {"1.2.3", "0.5.0", "get_person,,search_people", false},
      {"1.2.3", "0.5.0", "get_person,get_person", false},
      {"1.2.3", "0.5.0", names33, false},
      {"1.2.3", "0.5.0", std::string(65, 'a'), false},
      {"1.2.3", "0.5.0", std::string(64, 'a'), true},
      {"1.2.3", "0.5.0", "Get_person", false},
      {"1.2", "0.5.0", "get_person", false},
      {"1.2.3", "0.5", "get_person", false},
      {"01.2.3", "0.5.0", "get_person", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(read_plugin_compatibility(plugin_env(row.version, row.min_app, row.tools)).has_value(), row.claim)
        << row.version << " " << row.min_app << " " << row.tools;
  }
  // The three lengths together: 4096 bytes pass, 4097 do not.
  const std::string tools = "get_person";
  const std::string version_4096(4096 - 5 - tools.size() - 6, '1');
  EXPECT_TRUE(read_plugin_compatibility(plugin_env("1.2.3-" + version_4096, "0.5.0", tools)).has_value());
  EXPECT_FALSE(read_plugin_compatibility(plugin_env("1.2.3-1" + version_4096, "0.5.0", tools)).has_value());
  native::ProcessEnvironment missing = plugin_env("1.2.3", "0.5.0", "get_person");
  missing.unset("VELK_PLUGIN_VERSION");
  EXPECT_FALSE(read_plugin_compatibility(missing).has_value());
}

TEST(PluginCompatibility, Verdicts) {
  struct Row {
    std::string min_app, tools;
    CompatibilityStatus status;
  };
  const Row rows[] = {
      {"0.5.4", "get_person,get_velk_status", CompatibilityStatus::compatible},
      {"0.5.5", "get_person", CompatibilityStatus::app_too_old},
      {"0.6.0", "no_such_tool", CompatibilityStatus::app_too_old},
      {"0.4.9", "get_person", CompatibilityStatus::compatible},
      {"0.4.9", "no_such_tool", CompatibilityStatus::tool_missing},
      {"1.0.0", "get_person", CompatibilityStatus::unknown},
      {"0.5.4-rc.1", "get_person", CompatibilityStatus::compatible},
      {"0.5.4", "get_goal", CompatibilityStatus::compatible},  // hidden by the core profile, still known
  };
  for (const auto& row : rows) {
    const auto claim = read_plugin_compatibility(plugin_env("2.0.0", row.min_app, row.tools));
    ASSERT_TRUE(claim.has_value()) << row.min_app;
    EXPECT_EQ(plugin_compatibility(claim), row.status) << row.min_app << " " << row.tools;
  }
  EXPECT_EQ(plugin_compatibility(std::nullopt), CompatibilityStatus::unknown);
}

TEST(SemanticVersions, PrecedenceOfPreReleases) {
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                           "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    const auto a = parse_semantic_version(ordered[i]);
    const auto b = parse_semantic_version(ordered[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_LT(compare_semantic_versions(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(compare_semantic_versions(*b, *a), 0);
  }
  EXPECT_EQ(parse_semantic_version("1.2.3-rc.1+b.5")->text(), "1.2.3-rc.1+b.5");
}

TEST(VelkStatusOutput, AlwaysCarriesAllSixFields) {
  const auto claim = read_plugin_compatibility(plugin_env("1.4.0-beta.2", "0.5.0", "get_person"));
  const auto with = velk_status_output({true, false, WorkspaceStatus::present}, claim);
  EXPECT_EQ(with, nlohmann::json::parse(R"({"app_version":"0.5.4","workspace":"present","access_enabled":true,
      "enhanced_lock":false,"plugin_version_seen":"1.4.0-beta.2","compatibility":"compatible"})"));
  const auto without = velk_status_output({}, std::nullopt);
  EXPECT_EQ(without, nlohmann::json::parse(R"({"app_version":"0.5.4","workspace":"unknown","access_enabled":null,
      "enhanced_lock":null,"plugin_version_seen":null,"compatibility":"unknown"})"));
}

TEST(ProbeWorkspaceFile, ReadsOnlyTheFileMetadata) {
  testing::TempDir dir;
  EXPECT_EQ(probe_workspace_file(dir.file("workspace.db")).workspace, WorkspaceStatus::absent);
  testing::write_file(dir.file("workspace.db"), "");
  EXPECT_EQ(probe_workspace_file(dir.file("workspace.db")).workspace, WorkspaceStatus::absent);
  testing::write_file(dir.file("workspace.db"), "not even a database");
  const auto observed = probe_workspace_file(dir.file("workspace.db"));
  EXPECT_EQ(observed.workspace, WorkspaceStatus::unknown);
  EXPECT_FALSE(observed.access_enabled.has_value());
  EXPECT_FALSE(observed.enhanced_lock.has_value());
  EXPECT_EQ(probe_workspace_file(dir.path()).workspace, WorkspaceStatus::absent) << "a directory is no workspace";
}

TEST(ToolProfile, ReadsTheEnvironment) {
  struct Row {
    std::optional<std::string> value;
    ToolProfile profile;
    bool warned;
  };
  const Row rows[] = {
      {std::nullopt, ToolProfile::full, false}, {"", ToolProfile::full, false},
      {"full", ToolProfile::full, false},       {"  full ", ToolProfile::full, false},
      {"core", ToolProfile::core, false},       {"\tcore\xC2\xA0", ToolProfile::core, false},
      {"CORE", ToolProfile::full, true},        {"minimal", ToolProfile::full, true},
  };
  for (const auto& row : rows) {
    native::ProcessEnvironment env;
    if (row.value) env.set("VELK_MCP_TOOL_PROFILE", *row.value);
    std::ostringstream errors;
    EXPECT_EQ(read_tool_profile(env, errors), row.profile) << row.value.value_or("<unset>");
    EXPECT_EQ(errors.str(), row.warned ? "velk: tool_profile_unknown\n" : "");
  }
}

TEST(ServerInstructions, InstructionTextsFollowProfileAndScheme) {
  const auto full = server_instructions(ToolProfile::full, DeepLinkScheme::none);
  const auto core = server_instructions(ToolProfile::core, DeepLinkScheme::none);
  EXPECT_TRUE(full.starts_with(core + " Change data only through propose_changes"));
  EXPECT_TRUE(full.ends_with("null and unknown mean unobserved, not disabled."));
  EXPECT_TRUE(core.ends_with("never direct outreach or an introduction."));
  const auto linked = server_instructions(ToolProfile::core, DeepLinkScheme::development);
  EXPECT_TRUE(linked.ends_with("for list rows give velk-dev://v1/person/{person_id} or velk-dev://v1/ref/{evidence_ref}."));
}

TEST(StatusToolDefinition, PublishesTheClosedSchemas) {
  const auto def = status_tool_definition();
  EXPECT_EQ(def["inputSchema"], nlohmann::json::parse(R"({"type":"object","additionalProperties":false})"));
  EXPECT_EQ(def["annotations"]["title"], def["title"]);
  EXPECT_EQ(def["annotations"]["readOnlyHint"], true);
  EXPECT_FALSE(def["outputSchema"].contains("$schema"));
  EXPECT_EQ(def["outputSchema"]["required"].size(), 6u);
}

}  // namespace
}  // namespace velk::agent
