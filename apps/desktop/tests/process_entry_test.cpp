#include "apps/desktop/src/entry/process_entry.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test-support/src/temp_dir.h"

namespace velk::desktop {
namespace {

// Slots that record which mode ran and with what client.
struct Recorder {
  std::string ran;
  int context_builds = 0;
  std::shared_ptr<CrashReportClient> client;
  std::ostringstream err;
  EntrySlots slots;

  explicit Recorder(bool fill_every_slot = true) {
    slots.install_panic_hook = false;
    slots.error_stream = &err;
    slots.user_home = [] { return std::optional<std::filesystem::path>{}; };
    slots.build_context = [this] {
      ++context_builds;
      return build_application_context(embedded_asset_table());
    };
    if (!fill_every_slot) return;
    slots.file_panel_probe = [this] {
      ran = "file-panel-probe";
      return 3;
    };
    auto mode = [this](std::string name, int status) {
      return [this, name, status](const ModeCall& call) {
        ran = name;
        client = call.crash_client;
        return status;
      };
    };
    slots.agent_server = mode("mcp", 20);
    slots.diagnostics = mode("diagnostics", 21);
    slots.goal_probe = mode("goal-probe", 22);
    slots.owner_goal_judgements = mode("owner-goal-judgements", 23);
    slots.owner_labels = mode("owner-labels", 24);
    slots.ner_evaluate = mode("ner-evaluate", 25);
    slots.cards_llm = mode("cards-llm", 26);
    slots.task_evaluate = [this](std::string, std::vector<std::string> args, ExitStatusSender sender) {
      ran = "task-evaluate";
      if (args.size() > 2 && args[2] == "send") sender.send(42);
    };
    slots.desktop = [this](ApplicationContext context, std::shared_ptr<CrashReportClient> c) {
      ran = "desktop:" + context.main_window.label;
      client = std::move(c);
      return 0;
    };
  }

  int run_with(std::vector<std::string> args, const native::ProcessEnvironment& env) {
    args.insert(args.begin(), "velk");
    return run(args, env, slots);
  }
};

native::ProcessEnvironment home_env(const testing::TempDir& dir) {
  native::ProcessEnvironment env;
  env.set("HOME", dir.path().string());
  return env;
}

struct ModeCase {
  std::vector<std::string> args;
  int status;
  const char* ran;
  const char* err;
};

TEST(ProcessEntry, ModeTable) {
  const ModeCase cases[] = {
      {{}, 0, "desktop:main", ""},
      {{"help"}, 0, "desktop:main", ""},
      {{"x", "mcp"}, 0, "desktop:main", ""},
      {{"MCP"}, 0, "desktop:main", ""},
      {{"mcp"}, 20, "mcp", ""},
      {{"diagnostics"}, 21, "diagnostics", ""},
      {{"goal-probe"}, 22, "goal-probe", ""},
      {{"owner-goal-judgements"}, 23, "owner-goal-judgements", ""},
      {{"owner-labels"}, 24, "owner-labels", ""},
      {{"ner-evaluate"}, 25, "ner-evaluate", ""},
      {{"cards-llm"}, 26, "cards-llm", ""},
      {{"task-evaluate", "send"}, 42, "task-evaluate", ""},
      {{"task-evaluate"}, 1, "task-evaluate", ""},
      {{"file-panel-probe"}, 3, "file-panel-probe", ""},
      {{"--contacts-ui-bench"}, 2, "", "velk-benchmark: feature_required\n"},
      {{"mcp", "--contacts-ui-bench"}, 2, "", "velk-benchmark: feature_required\n"},
      {{"diagnostics", "x", "--contacts-ui-bench"}, 2, "", "velk-benchmark: feature_required\n"},
      {{"--contacts-ui-bench", "--native-audit-account-fixture"}, 2, "", "native-audit: feature_required\n"},
      {{"file-panel-probe", "--contacts-ui-bench"}, 3, "file-panel-probe", ""},
  };
  for (const auto& c : cases) {
    testing::TempDir home;
    Recorder r;
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.run_with(c.args, home_env(home)), c.status) << label;
    EXPECT_EQ(r.ran, c.ran) << label;
    EXPECT_EQ(r.err.str(), c.err) << label;
  }
}

TEST(ProcessEntry, RefusedOptionAsProgramNameStopsEveryMode) {
  testing::TempDir home;
  Recorder r;
  std::vector<std::string> args = {"--native-audit-account-fixture", "mcp"};
  EXPECT_EQ(run(args, home_env(home), r.slots), 2);
  EXPECT_EQ(r.err.str(), "native-audit: feature_required\n");
  EXPECT_EQ(r.ran, "");
}

TEST(ProcessEntry, TheProbeBuildsNoContextAndStartsNoCrashReporting) {
  testing::TempDir home;
  Recorder r;
  EXPECT_EQ(r.run_with({"file-panel-probe"}, home_env(home)), 3);
  EXPECT_EQ(r.context_builds, 0);
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".local"));
}

TEST(ProcessEntry, AFailingContextBuilderEndsWith101) {
  testing::TempDir home;
  Recorder r;
  r.slots.build_context = []() -> ApplicationContext { throw std::runtime_error("broken constant"); };
  EXPECT_EQ(r.run_with({"mcp"}, home_env(home)), 101);
  EXPECT_EQ(r.ran, "");
  const auto err = r.err.str();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("context"), std::string::npos);
  // The probe does not need the context.
  EXPECT_EQ(r.run_with({"file-panel-probe"}, home_env(home)), 3);
}

TEST(ProcessEntry, UnfilledSlotsAreNotImplemented) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"mcp"}, {"diagnostics"}, {"task-evaluate"}, {"cards-llm"}, {"file-panel-probe"}}) {
    testing::TempDir home;
    Recorder r(false);
    EXPECT_EQ(r.run_with(args, home_env(home)), 1) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err.str(), "velk: not_implemented\n");
  }
}

TEST(ProcessEntry, WithoutAnyHomeEveryModeRunsWithAnInertClient) {
  native::ProcessEnvironment no_home;
  no_home.set("XDG_DATA_HOME", "/nonexistent-velk-test/data");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"mcp"}, {"diagnostics"}, {"goal-probe"}, {"owner-labels"}, {"cards-llm"}}) {
    Recorder r;
    r.run_with(args, no_home);
    ASSERT_NE(r.client, nullptr) << ::testing::PrintToString(args);
    EXPECT_FALSE(r.client->enabled);
    EXPECT_FALSE(r.client->network_enabled);
    EXPECT_EQ(r.client->diagnostics_dir, "/dev/null");
    EXPECT_EQ(r.client->session_state.load(), 0);
  }
}

TEST(ProcessEntry, TheAgentServerGetsItsOwnLogFolderAndKind) {
  testing::TempDir home;
  Recorder r;
  ASSERT_EQ(r.run_with({"mcp"}, home_env(home)), 20);
  ASSERT_TRUE(r.client->enabled);
  EXPECT_TRUE(r.client->is_agent_server);
  EXPECT_EQ(r.client->session_state.load(), 2);
  EXPECT_EQ(r.client->logs_dir.filename(), "mcp");
  EXPECT_EQ(r.client->limiter.throttle_path->parent_path().filename(), "mcp");
  // The agent server never creates the installation id.
  EXPECT_FALSE(r.client->install_id.has_value());

  Recorder app;
  ASSERT_EQ(app.run_with({}, home_env(home)), 0);
  ASSERT_TRUE(app.client->enabled);
  EXPECT_FALSE(app.client->is_agent_server);
  EXPECT_EQ(app.client->session_state.load(), 1);
  EXPECT_TRUE(app.client->install_id.has_value());
  EXPECT_TRUE(app.client->asset_file_names.contains("console.js"));
}

}  // namespace
}  // namespace velk::desktop
