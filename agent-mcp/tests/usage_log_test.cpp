#include "agent-mcp/src/server/usage_log.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "test-support/src/temp_dir.h"

namespace velk::agent {
namespace {

using std::chrono::sys_days;
using namespace std::chrono;

TEST(UsageLog, OneLinePerDayToolAndClientKind) {
  testing::TempDir dir;
  const auto day1 = sys_days{2026y / 3 / 4} + 10h;
  const auto day2 = sys_days{2026y / 3 / 5} + 1h;
  {
    UsageLogState log(dir.path() / "logs");
    log.record("get_person", "Claude Code", day1);
    log.record("get_person", "claude-code", day1);  // same kind
    log.record("get_person", "cursor", day1);
    log.record("get_person", "Claude Code", day2);
  }
  // A new process finds the lines already written in the file.
  UsageLogState again(dir.path() / "logs");
  again.record("get_person", "Claude Code", day1);
  EXPECT_EQ(testing::read_file(dir.path() / "logs/mcp-usage.jsonl"),
            "{\"day\":\"2026-03-04\",\"tool\":\"get_person\",\"client\":\"claude_code\"}\n"
            "{\"day\":\"2026-03-04\",\"tool\":\"get_person\",\"client\":\"other\"}\n"
            "{\"day\":\"2026-03-05\",\"tool\":\"get_person\",\"client\":\"claude_code\"}\n");
}

TEST(UsageLog, RepairsModesAndAMissingNewlineAndStopsAtTheSizeLimit) {
  testing::TempDir dir;
  const auto logs = dir.path() / "logs";
  std::filesystem::create_directories(logs);
  ::chmod(logs.c_str(), 0755);
  const auto file = logs / "mcp-usage.jsonl";
  testing::write_file(file, "partial");
  ::chmod(file.c_str(), 0644);
  const auto day = sys_days{2026y / 1 / 2};
  UsageLogState log(logs);
  log.record("get_mail", "codex", day);
  EXPECT_EQ(testing::read_file(file), "partial\n{\"day\":\"2026-01-02\",\"tool\":\"get_mail\",\"client\":\"codex\"}\n");
  struct stat info {};
  ASSERT_EQ(::stat(logs.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  const std::string full(kUsageLogLimitBytes - 10, 'x');
  testing::write_file(file, full);
  UsageLogState capped(logs);
  capped.record("get_mail", "codex", day);
  EXPECT_EQ(testing::read_file(file), full) << "a line that would pass the limit is not written";
}

}  // namespace
}  // namespace velk::agent
