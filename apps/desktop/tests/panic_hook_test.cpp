#include "apps/desktop/src/crash/panic_hook.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "test-support/src/temp_dir.h"

namespace velk::desktop {
namespace {

using velk::testing::TempDir;

std::shared_ptr<CrashReportClient> client_in(const TempDir& dir) {
  return create_crash_report_client("ai.example.app", {},
                                    {native::ProcessDirectories{dir.path() / "logs", dir.path() / "data"},
                                     ProcessKind::app});
}

std::vector<nlohmann::ordered_json> markers(const std::shared_ptr<CrashReportClient>& client) {
  std::vector<nlohmann::ordered_json> out;
  const auto dir = client->diagnostics_dir / "panics";
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    auto j = nlohmann::ordered_json::parse(velk::testing::read_file(entry.path()));
    EXPECT_EQ(entry.path().filename().string(), j["report"].get<std::string>() + ".json");
    out.push_back(std::move(j));
  }
  return out;
}

TEST(PanicHookDeathTest, AnUncaughtExceptionLeavesOneMarker) {
  ::testing::FLAGS_gtest_death_test_style = "fast";
  TempDir dir;
  auto client = client_in(dir);
  ASSERT_TRUE(client->enabled);
  EXPECT_DEATH(
      {
        install_crash_panic_hook(client);
        std::thread([] { throw std::runtime_error("owner text must not leak"); }).join();
      },
      "");
  const auto found = markers(client);
  ASSERT_EQ(found.size(), 1u);
  const auto& m = found.front();
  std::vector<std::string> keys;
  for (auto it = m.begin(); it != m.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"pid", "started_ms", "at_ms", "report", "key", "process", "charged"}));
  EXPECT_EQ(m["key"], "panic|uncaught_exception");
  EXPECT_TRUE(m["pid"].is_number_integer());
  EXPECT_TRUE(m["at_ms"].is_number_unsigned());
  EXPECT_FALSE(m["charged"].get<bool>());
  EXPECT_EQ(m.dump().find("owner text"), std::string::npos);
}

TEST(PanicHookDeathTest, TerminateWithoutExceptionAndTheInertClient) {
  ::testing::FLAGS_gtest_death_test_style = "fast";
  TempDir dir;
  auto client = client_in(dir);
  EXPECT_DEATH(
      {
        install_crash_panic_hook(client);
        std::terminate();
      },
      "");
  const auto found = markers(client);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.front()["key"], "panic|terminate");

  auto inert = create_crash_report_client("x", {}, {std::nullopt, ProcessKind::app});
  EXPECT_FALSE(write_panic_marker(*inert, *panic_marker_now("k")));
}

TEST(PanicMarker, FieldOrder) {
  PanicMarker m{12, std::nullopt, 5, "0f3e52a8-9c1b-4d2e-8f00-abcdef012345", "panic|x", "velk", false};
  EXPECT_EQ(panic_marker_json(m),
            R"({"pid":12,"started_ms":null,"at_ms":5,"report":"0f3e52a8-9c1b-4d2e-8f00-abcdef012345",)"
            R"("key":"panic|x","process":"velk","charged":false})");
  const auto now = panic_marker_now("k");
  ASSERT_TRUE(now.has_value());
  ASSERT_TRUE(now->started_ms.has_value());
  EXPECT_LE(*now->started_ms, now->at_ms);
}

}  // namespace
}  // namespace velk::desktop
