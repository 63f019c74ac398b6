#include "velk-graph/src/read_log/read_log_import.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/ai_execution/agent_state_epoch.h"
#include "velk-graph/src/read_log/read_receipt.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::graph {
namespace {

namespace fs = std::filesystem;

class ReadLogImport : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = store_.connection();
    ASSERT_TRUE(conn);
    auto epoch = read_agent_state_epoch(**conn);
    ASSERT_TRUE(epoch);
    epoch_ = *epoch;
  }

  ReadLogLine line(std::string outcome, std::optional<std::string> read_id = std::nullopt, std::uint64_t count = 0) {
    ReadLogLine l;
    l.ts = 1'700'000'000 + static_cast<std::int64_t>(++stamp_);
    l.client_label = "Agent";
    l.tool = "get_goal";
    l.outcome = std::move(outcome);
    l.object_count = count;
    l.read_id = std::move(read_id);
    return l;
  }
  ReadLogLine sealed(ReadLogLine l) {
    const auto secret = agent_audit_secret(store_);
    compute_read_receipt_id(l, secret.bytes, epoch_);
    return l;
  }
  void append_raw(const std::string& text, const fs::path& file) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << text;
  }
  void append(const ReadLogLine& l) { append_raw(read_log_line_json(l) + "\n", paths_.log); }
  void touch_lock() { append_raw("", paths_.lock); }

  ReadLogImportStats import() {
    auto stats = import_read_log(dir_.path(), store_, store_.generations());
    EXPECT_TRUE(stats) << (stats ? "" : stats.error().code);
    return stats ? *stats : ReadLogImportStats{};
  }
  std::vector<std::string> rows() {
    auto conn = store_.connection();
    auto stmt = (*conn)->prepare("SELECT outcome || ':' || object_count || ':' || coalesce(read_id,'-') FROM mcp_read_log ORDER BY id");
    std::vector<std::string> out;
    while (*stmt->step()) out.push_back(stmt->column_text_or_empty(0));
    return out;
  }

  velk::testing::TempDir dir_;
  Store store_ = test::make_current_workspace(dir_);
  ReadLogPaths paths_ = read_log_paths(dir_.path());
  std::string epoch_;
  int stamp_ = 0;
};

const std::string kRead1(32, '1');
const std::string kRead2(32, '2');

TEST_F(ReadLogImport, AdmissionAndStorageRules) {
  touch_lock();
  append(sealed(line("prepared", kRead1)));
  append(sealed(line("released", kRead1, 4)));   // promotes the prepared row
  append(line("released", kRead2, 3));           // unverified release
  append(line("prepared", std::string(32, '3')));  // unverified prepare
  append(line("prepared", std::string(32, '4'), 2));  // unverified with a count: refused
  auto forged = sealed(line("prepared", std::string(32, '5')));
  forged.object_count = 9;  // edited after sealing
  append(forged);
  append(line("not_found"));  // a refusal line, no grant: admitted
  auto granted = line("contact_release", std::string(32, '6'));
  granted.grant_ref = std::string(64, 'a');
  granted.generation = contact_grant_generation(agent_audit_secret(store_).bytes, epoch_);
  append(granted);
  auto stale_grant = granted;
  stale_grant.read_id = std::string(32, '7');
  stale_grant.generation = std::string(64, '0');
  append(stale_grant);
  append_raw("{\"ts\":1,\"client_label\":\"a\",\"tool\":\"t\",\"object_count\":0,\"outcome\":\"x\",\"extra\":1}\n",
             paths_.log);
  append_raw("   \n", paths_.log);
  append_raw(std::string(4096, 'x') + "\n", paths_.log);
  append_raw("{\"ts\":1,\"cli", paths_.log);  // still being written

  const auto stats = import();
  EXPECT_EQ(stats.imported, 5u);
  EXPECT_EQ(stats.rejected, 6u);
  EXPECT_EQ(rows(), (std::vector<std::string>{"ok:4:" + kRead1, "unverified_released:3:-", "unverified_prepared:0:-",
                                              "not_found:0:-", "contact_release:0:" + std::string(32, '6')}));
  // The partial last line is left for the next run; nothing is stored twice.
  const auto cursor = parse_read_log_cursor([&] {
    std::ifstream in(paths_.cursor);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }());
  EXPECT_EQ(cursor.offset, fs::file_size(paths_.log) - std::string("{\"ts\":1,\"cli").size());
  fs::remove(paths_.cursor);
  const auto again = import();
  EXPECT_EQ(again.imported, 0u);
  EXPECT_EQ(rows().size(), 5u);
}

TEST_F(ReadLogImport, ReleasedHandoffReadMarksTheHandoffRead) {
  {
    auto conn = store_.connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->exec("INSERT INTO mail_handoff(id, topic_key, thread_keys, instruction, created_at) VALUES "
                              "(5, '" + std::string(64, 'f') + "', '[]', 'reply', 1800000000)"));
  }
  touch_lock();
  auto prepared = line("prepared", kRead1);
  prepared.tool = "get_mail_handoff";
  prepared.handoff_ref = 5;
  auto released = prepared;
  released.outcome = "released";
  released.object_count = 1;
  append(sealed(prepared));
  append(sealed(released));
  const auto stats = import();
  EXPECT_EQ(stats.imported, 1u);
  EXPECT_EQ(stats.handoffs_read, 1u);
  auto conn = store_.connection();
  auto state = (*conn)->query_int64("SELECT (state = 'read') + (read_at = created_at) * 2 FROM mail_handoff WHERE id = 5");
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, 3) << "read, and never earlier than its creation";
  EXPECT_EQ(rows(), (std::vector<std::string>{"ok:1:" + kRead1}));
  // The same release again changes nothing.
  fs::remove(paths_.cursor);
  EXPECT_EQ(import().handoffs_read, 0u);
}

TEST_F(ReadLogImport, RotationBetweenRunsReadsBothFiles) {
  touch_lock();
  append(line("not_found"));
  EXPECT_EQ(import().imported, 1u);
  append(line("not_found"));
  fs::rename(paths_.log, paths_.previous);
  append(line("not_found"));
  append(line("not_found"));
  EXPECT_EQ(import().imported, 3u);
  EXPECT_EQ(rows().size(), 4u);
  struct stat current {};
  ASSERT_EQ(::stat(paths_.log.c_str(), &current), 0);
  std::ifstream in(paths_.cursor);
  const auto cursor = parse_read_log_cursor(std::string(std::istreambuf_iterator<char>(in), {}));
  EXPECT_EQ(cursor, (ReadLogCursor{static_cast<std::uint64_t>(current.st_ino), fs::file_size(paths_.log)}));
}

TEST_F(ReadLogImport, FullBatchesContinue) {
  touch_lock();
  std::string text;
  for (std::size_t i = 0; i < kReadLogBatchLines + 1; ++i) text += read_log_line_json(line("not_found")) + "\n";
  append_raw(text, paths_.log);
  const auto stats = import();
  EXPECT_EQ(stats.imported, kReadLogBatchLines + 1);
}

TEST_F(ReadLogImport, HeldWriterLockEndsQuietly) {
  touch_lock();
  append(line("not_found"));
  const int holder = ::open(paths_.lock.c_str(), O_RDWR);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  EXPECT_EQ(import(), ReadLogImportStats{});
  ::close(holder);
  EXPECT_EQ(import().imported, 1u);
}

TEST_F(ReadLogImport, WriterAndImporterInTwoProcesses) {
  constexpr int kLines = 300;
  ReadLogLine template_line = line("prepared");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int i = 0; i < kLines; ++i) {
      auto l = template_line;
      l.outcome = "not_found";
      l.ts += i;
      if (!log_goal_tool_read(paths_.log, l, QueryContext{std::chrono::steady_clock::now() + std::chrono::seconds(20), {}}))
        ::_exit(1);
    }
    ::_exit(0);
  }
  std::uint64_t imported = 0;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    auto stats = import_read_log(dir_.path(), store_, store_.generations());
    ASSERT_TRUE(stats);
    imported += stats->imported;
  }
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  auto stats = import_read_log(dir_.path(), store_, store_.generations());
  ASSERT_TRUE(stats);
  imported += stats->imported;
  EXPECT_EQ(imported, static_cast<std::uint64_t>(kLines));
  EXPECT_EQ(rows().size(), static_cast<std::size_t>(kLines));
}

}  // namespace
}  // namespace velk::graph
