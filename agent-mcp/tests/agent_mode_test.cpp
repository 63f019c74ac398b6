#include "agent-mcp/src/server/agent_mode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <thread>

#include "agent-mcp/src/server/usage_log.h"
#include "test-support/src/temp_dir.h"
#include "velk-graph/src/workspace/workspace_open.h"

namespace velk::agent {
namespace {

constexpr std::string_view kBundle = "ai.example.velk.test";
const std::string kRawKey = "x'" + std::string(64, '7') + "'";

native::ProcessEnvironment home_only(const std::filesystem::path& home) {
  native::ProcessEnvironment env;
  env.set("HOME", home.string());
  return env;
}

// Runs the mode over pipes with `input` as the whole client side.
struct ModeRun {
  int status = -1;
  std::string out;
  std::string err;
};

ModeRun run_mode(AgentModeInputs inputs, const std::string& input) {
  std::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  std::ostringstream errors;
  inputs.errors = &errors;
  inputs.input_fd = in[0];
  inputs.output_fd = out[1];
  inputs.guard_stdout = false;
  ModeRun run;
  std::thread writer([&] {
    std::string_view rest = input;
    while (!rest.empty()) {
      const ssize_t n = ::write(in[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(in[1]);
  });
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) run.out.append(buf, static_cast<std::size_t>(n));
  });
  run.status = run_agent_server_mode(inputs);
  ::close(in[0]);
  ::close(out[1]);
  writer.join();
  reader.join();
  ::close(out[0]);
  run.err = errors.str();
  return run;
}

std::vector<nlohmann::json> lines_of(const std::string& text) {
  std::vector<nlohmann::json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"codex","version":"1"}}})"
    "\n";

TEST(AgentServerMode, InputClosedAtOnceFailsTheSession) {
  testing::TempDir home;
  AgentModeInputs inputs;
  inputs.bundle_id = kBundle;
  inputs.env = home_only(home.path());
  const auto run = run_mode(inputs, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "velk: mcp_session_error\n");
  EXPECT_TRUE(run.out.empty());
}

TEST(AgentServerMode, NoHomeMeansNoWorkspacePath) {
  AgentModeInputs inputs;
  inputs.bundle_id = kBundle;
  inputs.user_home = [] { return std::optional<std::filesystem::path>("relative/home"); };
  const auto run = run_mode(inputs, kInitialize);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "velk: workspace_path_unavailable\n");
  EXPECT_TRUE(run.out.empty()) << "nothing is read or answered";
}

TEST(AgentServerMode, ServesAStatusCallAndEndsNormally) {
  testing::TempDir home;
  AgentModeInputs inputs;
  inputs.bundle_id = kBundle;
  inputs.env = home_only(home.path());
  const auto run = run_mode(
      inputs, kInitialize + R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
                            R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_velk_status"}})" "\n");
  EXPECT_EQ(run.status, 0) << run.err;
  const auto frames = lines_of(run.out);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1]["result"]["structuredContent"]["workspace"], "absent");
  // The use was written under the state home, private.
  const auto logs = home.path() / ".local/state" / kBundle / "logs";
  EXPECT_EQ(testing::read_file(logs / "mcp-usage.jsonl"),
            R"({"day":")" + utc_day(std::chrono::system_clock::now()) +
                R"(","tool":"get_velk_status","client":"codex"})" "\n");
  EXPECT_EQ(std::filesystem::status(logs).permissions(), std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(logs / "mcp-usage.jsonl").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(AgentServerMode, AFloodOfRequestsStillEndsNormally) {
  testing::TempDir home;
  AgentModeInputs inputs;
  inputs.bundle_id = kBundle;
  inputs.env = home_only(home.path());
  std::string input = kInitialize;
  // The same identifier twice in a row is refused unless the first was
  // answered; 17 distinct unanswered ones cannot all be admitted. Either way
  // the session ends as after a normal end of input.
  for (int i = 1; i <= 17; ++i)
    input += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"tools/call","params":{"name":"get_velk_status"}})" "\n";
  const auto run = run_mode(inputs, input);
  EXPECT_EQ(run.status, 0) << run.err;
  for (const auto& frame : lines_of(run.out)) EXPECT_EQ(frame["jsonrpc"], "2.0");
}

TEST(AgentServerMode, FindsTheWorkspaceOfTheHomeDirectory) {
  testing::TempDir home;
  const auto dirs = native::resolve_process_directories(home_only(home.path()), kBundle, [] {
    return std::optional<std::filesystem::path>();
  });
  ASSERT_TRUE(dirs.has_value());
  const auto workspace = workspace_database_path(dirs->data_dir);
  EXPECT_EQ(workspace, home.path() / ".local/share" / kBundle / "workspace.db");

  WorkspaceAccess missing(workspace, [](const std::filesystem::path&) {
    return std::expected<graph::SecretString, std::string>(graph::SecretString(kRawKey));
  });
  EXPECT_EQ(missing.open_read_only().error(), "workspace_unavailable");

  {
    auto made = graph::open_workspace_store(workspace, std::make_shared<graph::KeyRecord>(graph::SecretString(kRawKey)),
                                            graph::static_upgrade_ladder());
    ASSERT_TRUE(made.has_value()) << made.error().code();
  }
  int key_reads = 0;
  WorkspaceAccess access(workspace, [&](const std::filesystem::path& path) {
    ++key_reads;
    EXPECT_EQ(path, workspace);
    return std::expected<graph::SecretString, std::string>(graph::SecretString(kRawKey));
  });
  EXPECT_TRUE(access.open_read_only().has_value());
  EXPECT_TRUE(access.open_read_only().has_value());
  EXPECT_EQ(key_reads, 1) << "the key is read once per process";

  WorkspaceAccess keyless(workspace, unavailable_workspace_key_source());
  EXPECT_EQ(keyless.open_read_only().error(), "workspace_unavailable");
}

TEST(WarnFutureWorkspaceClock, WarnsOnceBeyondFiveMinutes) {
  struct Row {
    int ahead_db, ahead_wal;
    bool warned;
  };
  const Row rows[] = {{300, 0, false}, {301, 0, true}, {0, 301, true}, {400, 400, true}};
  for (const auto& row : rows) {
    testing::TempDir dir;
    const auto db = dir.file("workspace.db");
    auto wal = db;
    wal += "-wal";
    const auto now = std::chrono::system_clock::now();
    const auto now_s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    for (const auto& [path, ahead] : {std::pair{db, row.ahead_db}, std::pair{wal, row.ahead_wal}}) {
      testing::write_file(path, "x");
      const timespec times[2] = {{now_s + ahead, 0}, {now_s + ahead, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    std::ostringstream errors;
    EXPECT_EQ(warn_future_workspace_clock(db, now, errors), row.warned);
    EXPECT_EQ(errors.str(), row.warned ? "velk: workspace_clock_future_file\n" : "");
  }
}

}  // namespace
}  // namespace velk::agent
