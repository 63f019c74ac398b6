#include "apps/desktop/src/crash/crash_report_client.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "apps/desktop/src/crash/private_files.h"
#include "test-support/src/temp_dir.h"

namespace velk::desktop {
namespace {

using velk::testing::TempDir;
using velk::testing::read_file;
using velk::testing::write_file;

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(DiagnosticsSettings, SharingIsOptIn) {
  struct Case {
    const char* content;  // nullptr: no file
    bool share;
  };
  const Case cases[] = {
      {nullptr, false},
      {R"({"enabled": false})", false},
      {R"({"enabled": true})", true},
      {R"({"share_extras": true, "enabled": false})", true},
      {R"({"share_extras": false, "enabled": true})", false},
      {R"({"share_extras": null, "enabled": true})", true},
      {R"({"share_extras": true, "unknown": [1, 2]})", true},
      {R"({})", false},
      {"[]", false},
      {"[true, null]", true},
      {"[null, true]", true},
      {"[true]", false},
      {R"({"share_extras": true, "share_extras": true})", false},
      {R"({"share_extras": "yes"})", false},
      {"not json", false},
      {"", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir.file("diagnostics-settings.json");
    if (c.content != nullptr) write_file(path, c.content);
    EXPECT_EQ(read_share_extras(path), c.share) << (c.content ? c.content : "(missing)");
  }
  TempDir dir;
  std::filesystem::create_directory(dir.file("diagnostics-settings.json"));  // present but unreadable as a file
  EXPECT_FALSE(read_share_extras(dir.file("diagnostics-settings.json")));
}

TEST(InstallId, NormalisesVersionFourAndRefusesOthers) {
  EXPECT_EQ(parse_install_id("0F3E52A8-9C1B-4D2E-8F00-ABCDEF012345"),
            std::optional<std::string>("0f3e52a8-9c1b-4d2e-8f00-abcdef012345"));
  EXPECT_FALSE(parse_install_id("0f3e52a8-9c1b-1d2e-8f00-abcdef012345").has_value());  // version 1
  EXPECT_FALSE(parse_install_id("0f3e52a89c1b4d2e8f00abcdef012345x").has_value());
  EXPECT_FALSE(parse_install_id("0f3e52a8-9c1b-4d2e-8f00-abcdef01234g").has_value());
  EXPECT_FALSE(parse_install_id("").has_value());

  TempDir dir;
  write_file(dir.file("install-id"), " 0F3E52A8-9C1B-4D2E-8F00-ABCDEF012345\n");
  EXPECT_EQ(read_install_id(dir.path()), std::optional<std::string>("0f3e52a8-9c1b-4d2e-8f00-abcdef012345"));
  write_file(dir.file("install-id"), "0f3e52a8-9c1b-1d2e-8f00-abcdef012345");
  EXPECT_FALSE(read_install_id(dir.path()).has_value());
}

TEST(InstallId, CreatedOnceAndKeptPrivately) {
  TempDir dir;
  const auto diagnostics = dir.path() / "a" / "diagnostics";
  const auto first = load_or_create_install_id(diagnostics);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(parse_install_id(*first), first);
  EXPECT_EQ(read_file(diagnostics / "install-id"), *first);  // no line end
  EXPECT_EQ(mode_of(diagnostics / "install-id"), 0600);
  EXPECT_EQ(mode_of(diagnostics), 0700);
  EXPECT_EQ(mode_of(dir.path() / "a"), 0700);
  EXPECT_EQ(load_or_create_install_id(diagnostics), first);
}

TEST(ReportingEndpoint, AcceptsOnlyAWellFormedAddress) {
  struct Case {
    const char* address;
    const char* envelope;  // nullptr: no endpoint
  };
  const Case cases[] = {
      {"https://0123abcdef@reports.example.net/42", "https://reports.example.net/api/42/envelope/"},
      {"https://ABCDEF01@reports.example.net:8443/base/inner/7", "https://reports.example.net:8443/base/inner/api/7/envelope/"},
      {"http://0123abcdef@reports.example.net/42", nullptr},
      {"https://@reports.example.net/42", nullptr},
      {"https://reports.example.net/42", nullptr},
      {"https://0123xyz@reports.example.net/42", nullptr},
      {"https://0123abcdef:secret@reports.example.net/42", nullptr},
      {"https://0123abcdef@reports.example.net/42?x=1", nullptr},
      {"https://0123abcdef@reports.example.net/42#frag", nullptr},
      {"https://0123abcdef@reports.example.net/project", nullptr},
      {"https://0123abcdef@reports.example.net/", nullptr},
      {"https://0123abcdef@reports.example.net", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto endpoint = parse_reporting_endpoint(c.address);
    if (c.envelope == nullptr) {
      EXPECT_FALSE(endpoint.has_value()) << c.address;
    } else {
      ASSERT_TRUE(endpoint.has_value()) << c.address;
      EXPECT_EQ(endpoint->envelope_url, c.envelope);
    }
  }
  EXPECT_EQ(parse_reporting_endpoint("https://0123abcdef@reports.example.net/42")->public_key, "0123abcdef");
}

TEST(CrashReportClient, WithoutDirectoriesItIsInert) {
  const auto client = create_crash_report_client("ai.example.app", {"main.js"}, {std::nullopt, ProcessKind::app});
  EXPECT_FALSE(client->enabled);
  EXPECT_FALSE(client->network_enabled);
  EXPECT_FALSE(client->share_extras.load());
  EXPECT_FALSE(client->identifier.has_value());
  EXPECT_TRUE(client->asset_file_names.empty());
  EXPECT_EQ(client->logs_dir, "/dev/null");
  EXPECT_EQ(client->diagnostics_dir, "/dev/null");
  EXPECT_TRUE(client->settings_path.empty());
  EXPECT_TRUE(client->session_id.empty());
  EXPECT_FALSE(client->limiter.budget_path.has_value());
  EXPECT_FALSE(client->can_send());
}

TEST(CrashReportClient, AnApplicationClientMakesItsPrivateFilesAndNeverSends) {
  TempDir dir;
  const native::ProcessDirectories dirs{dir.path() / "state" / "logs", dir.path() / "data"};
  const auto client = create_crash_report_client("ai.example.app", {"main.js"}, {dirs, ProcessKind::app});
  ASSERT_TRUE(client->enabled);
  EXPECT_EQ(client->identifier, std::optional<std::string>("ai.example.app"));
  EXPECT_EQ(client->diagnostics_dir, dirs.data_dir / "diagnostics");
  EXPECT_TRUE(parse_install_id(client->session_id).has_value());
  EXPECT_TRUE(client->install_id.has_value());
  EXPECT_FALSE(client->share_extras.load());  // no settings file: off
  EXPECT_FALSE(client->endpoint.has_value());
  EXPECT_FALSE(client->can_send());
  EXPECT_EQ(client->http.timeout, std::chrono::seconds(10));
  EXPECT_FALSE(client->http.follow_redirects);
  for (const auto& d : {dirs.data_dir, dirs.logs_dir, dirs.logs_dir / "pending", client->diagnostics_dir,
                        client->diagnostics_dir / "pending"}) {
    EXPECT_EQ(mode_of(d), 0700) << d;
  }
  EXPECT_EQ(mode_of(dirs.logs_dir / "velk.jsonl"), 0600);
  EXPECT_EQ(*client->limiter.throttle_path, client->diagnostics_dir / "throttle.json");
  EXPECT_EQ(*client->limiter.budget_path, client->diagnostics_dir / "budget.json");
}

TEST(CrashReportClient, ASharingSettingIsHonouredAndAnUnusableDataDirectoryGivesTheInertClient) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "data");
  write_file(dir.path() / "data" / "diagnostics-settings.json", R"({"share_extras": true})");
  const native::ProcessDirectories dirs{dir.path() / "logs", dir.path() / "data"};
  EXPECT_TRUE(create_crash_report_client("x", {}, {dirs, ProcessKind::app})->share_extras.load());

  write_file(dir.path() / "blocker", "a file where a directory should be");
  const native::ProcessDirectories blocked{dir.path() / "logs", dir.path() / "blocker" / "data"};
  EXPECT_FALSE(create_crash_report_client("x", {}, {blocked, ProcessKind::app})->enabled);
}

TEST(LocalLog, RotatesAtTwoMebibytesAndReloadsTheLatestValidRecords) {
  TempDir dir;
  const auto logs = dir.path() / "logs";
  std::filesystem::create_directories(logs);
  std::string text;
  for (int i = 0; i < 400; ++i) text += R"({"n":)" + std::to_string(i) + "}\nbroken line\n";
  write_file(logs / "velk.jsonl", text);
  {
    const auto log = open_local_log(logs, dir.path() / "diag");
    ASSERT_NE(log, nullptr);
    ASSERT_EQ(log->recent_events().size(), kLocalLogRecentEvents);
    EXPECT_EQ(log->recent_events().front(), R"({"n":80})");
    EXPECT_EQ(log->recent_events().back(), R"({"n":399})");
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "diag" / "pending"));
  }
  write_file(logs / "velk.jsonl", std::string(kLocalLogRotateBytes + 1, 'x'));
  const auto log = open_local_log(logs, dir.path() / "diag");
  ASSERT_NE(log, nullptr);
  EXPECT_TRUE(log->recent_events().empty());
  EXPECT_EQ(std::filesystem::file_size(logs / "velk.jsonl.1"), kLocalLogRotateBytes + 1);
  EXPECT_EQ(std::filesystem::file_size(logs / "velk.jsonl"), 0u);
  EXPECT_TRUE(log->append(R"({"n":1})"));
  EXPECT_EQ(read_file(logs / "velk.jsonl"), "{\"n\":1}\n");
}

}  // namespace
}  // namespace velk::desktop
