#include "native/src/process_directories.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velk::native {
namespace {

struct DirectoryCase {
  const char* name;
  std::optional<std::string> home;
  std::optional<std::string> data_home;
  std::optional<std::string> state_home;
  std::optional<std::string> user_entry;
  std::optional<std::string> want_data;  // nullopt: no directories
  std::optional<std::string> want_logs;
};

class DirectoryTable : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(DirectoryTable, ResolvesDataAndLogDirectories) {
  const auto& c = GetParam();
  ProcessEnvironment env;
  if (c.home) env.set("HOME", *c.home);
  if (c.data_home) env.set("XDG_DATA_HOME", *c.data_home);
  if (c.state_home) env.set("XDG_STATE_HOME", *c.state_home);
  const UserHomeLookup user = [&]() -> std::optional<std::filesystem::path> {
    if (c.user_entry) return std::filesystem::path(*c.user_entry);
    return std::nullopt;
  };
  const auto dirs = resolve_process_directories(env, "ai.example.app", user);
  if (!c.want_data) {
    EXPECT_FALSE(dirs.has_value());
    return;
  }
  ASSERT_TRUE(dirs.has_value());
  EXPECT_EQ(dirs->data_dir.string(), *c.want_data);
  EXPECT_EQ(dirs->logs_dir.string(), *c.want_logs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DirectoryTable,
    ::testing::Values(
        DirectoryCase{"home_defaults", "/h", std::nullopt, std::nullopt, "/u", "/h/.local/share/ai.example.app",
                      "/h/.local/state/ai.example.app/logs"},
        DirectoryCase{"xdg_overrides", "/h", "/d", "/s", std::nullopt, "/d/ai.example.app", "/s/ai.example.app/logs"},
        DirectoryCase{"relative_xdg_ignored", "/h", "rel/d", "", std::nullopt, "/h/.local/share/ai.example.app",
                      "/h/.local/state/ai.example.app/logs"},
        DirectoryCase{"empty_home_uses_user_database", "", std::nullopt, std::nullopt, "/u",
                      "/u/.local/share/ai.example.app", "/u/.local/state/ai.example.app/logs"},
        DirectoryCase{"unset_home_uses_user_database", std::nullopt, std::nullopt, std::nullopt, "/u",
                      "/u/.local/share/ai.example.app", "/u/.local/state/ai.example.app/logs"},
        DirectoryCase{"no_home_at_all", std::nullopt, "/d", "/s", std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessDirectories, AnIdentifierThatIsNotOneNameGivesNoDirectories) {
  ProcessEnvironment env;
  env.set("HOME", "/h");
  for (const char* id : {"", ".", "..", "a/b", "../x"}) {
    EXPECT_FALSE(resolve_process_directories(env, id, nullptr).has_value()) << id;
  }
}

TEST(ProcessEnvironment, ReadsTheRunningProcessEnvironment) {
  ::setenv("VELK_NATIVE_TEST_VAR", "x=y", 1);
  const auto env = ProcessEnvironment::current();
  EXPECT_EQ(env.get("VELK_NATIVE_TEST_VAR"), std::optional<std::string>("x=y"));
  EXPECT_FALSE(env.get("VELK_NATIVE_TEST_UNSET").has_value());
}

}  // namespace
}  // namespace velk::native
