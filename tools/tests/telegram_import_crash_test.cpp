// A Telegram import killed with SIGKILL while it captures the bytes, after
// several committed slices and after its last slice: after the start-up sweep nothing is
// half-made (no capturing artifact, no staged rows, the attempt
// 'interrupted'), and the next run completes the same graph an uninterrupted
// import makes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "test-support/src/telegram_export_generator.h"
#include "test-support/src/temp_dir.h"
#include "velk-graph/src/ingest/artifacts/import_attempts.h"
#include "velk-graph/src/storage/connection_pool.h"
#include "velk-graph/src/storage/store.h"
#include "velk-graph/tests/support/telegram_dump.h"

namespace velk::graph {
namespace {

constexpr const char* kKey = "crash-test-key";

pid_t start_store_tool(const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("VELK_STORE_KEY", kKey, 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(VELK_STORE_BINARY));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(VELK_STORE_BINARY, argv.data());
    ::_exit(127);
  }
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

Store open_store(const std::filesystem::path& path) {
  StoreConfig config;
  config.path = path;
  config.key_text = SecretString(std::string(kKey));
  return Store::build(std::move(config));
}

std::int64_t read_int(const Store& store, const char* sql) {
  auto conn = store.connection();
  if (!conn) return -1;
  auto value = (*conn)->query_int64(sql);
  return value.value_or(-1);
}

// Kills the tool once `ready` holds, polling every 2 ms; false when the tool
// ended on its own first.
bool kill_when(pid_t pid, const Store& store, const std::function<bool()>& ready) {
  while (true) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;
    if (ready()) {
      ::kill(pid, SIGKILL);
      wait_for(pid);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  (void)store;
}

void expect_swept(const Store& store) {
  auto swept = mark_interrupted_imports(store);
  ASSERT_TRUE(swept) << swept.error().describe();
  EXPECT_EQ(read_int(store, "SELECT COUNT(*) FROM artifact_blob WHERE state = 'capturing'"), 0);
  EXPECT_EQ(read_int(store, "SELECT COUNT(*) FROM import_pending_range") +
                read_int(store, "SELECT COUNT(*) FROM import_contact_counter"),
            0);
  EXPECT_EQ(read_int(store, "SELECT COUNT(*) FROM artifact_import_attempt WHERE state NOT IN ('interrupted', "
                            "'completed', 'duplicate')"),
            0);
}

std::string dump(const Store& store) {
  auto conn = store.connection();
  EXPECT_TRUE(conn);
  return conn ? test::telegram_graph_dump(**conn) : std::string();
}

TEST(TelegramImportCrash, KilledRunsLeaveNothingHalfMadeAndTheNextRunCompletes) {
  velk::testing::TempDir dir;
  velk::testing::ExportGeneratorOptions options;
  options.target_bytes = 3u << 20;
  const auto generated = velk::testing::generate_telegram_export(options);
  const auto export_path = dir.file("result.json");
  {
    std::ofstream out(export_path, std::ios::binary);
    out << generated.json;
  }
  const auto reference_path = dir.file("reference.db");
  const auto workspace_path = dir.file("workspace.db");
  ASSERT_EQ(wait_for(start_store_tool({"create", reference_path.string()})), 0);
  ASSERT_EQ(wait_for(start_store_tool({"create", workspace_path.string()})), 0);
  ASSERT_EQ(wait_for(start_store_tool({"import-telegram", reference_path.string(), export_path.string(), "--slice",
                                       "20"})),
            0);
  Store reference = open_store(reference_path);
  const std::string expected = dump(reference);
  ASSERT_EQ(read_int(reference, "SELECT COUNT(*) FROM message"), static_cast<std::int64_t>(generated.messages));

  Store store = open_store(workspace_path);
  // During the capture: a chunk is stored, the artifact still capturing.
  const pid_t capturing =
      start_store_tool({"import-telegram", workspace_path.string(), export_path.string(), "--slice", "20"});
  ASSERT_TRUE(kill_when(capturing, store, [&] {
    return read_int(store, "SELECT COUNT(*) FROM artifact_blob_chunk") >= 1 &&
           read_int(store, "SELECT COUNT(*) FROM artifact_blob WHERE state = 'capturing'") == 1;
  }));
  expect_swept(store);
  EXPECT_EQ(read_int(store, "SELECT COUNT(*) FROM artifact_blob"), 0);

  // After at least three committed slices of 20 records.
  const pid_t slicing =
      start_store_tool({"import-telegram", workspace_path.string(), export_path.string(), "--slice", "20"});
  ASSERT_TRUE(kill_when(slicing, store, [&] {
    return read_int(store, "SELECT ifnull(MAX(committed_records), 0) FROM artifact_import_attempt") >= 61;
  }));
  EXPECT_GT(read_int(store, "SELECT COUNT(*) FROM message"), 0);
  expect_swept(store);
  EXPECT_EQ(read_int(store, "SELECT COUNT(*) FROM artifact_import_attempt WHERE state = 'interrupted'"), 1);

  // After the last slice, in the final steps (the committed count has
  // every slice but not yet the frequent contacts).
  const std::int64_t last_slice =
      read_int(reference, "SELECT committed_records FROM artifact_import_attempt") -
      read_int(reference, "SELECT COUNT(*) FROM telegram_top_peer");
  const pid_t finishing =
      start_store_tool({"import-telegram", workspace_path.string(), export_path.string(), "--slice", "20"});
  if (kill_when(finishing, store, [&] {
        return read_int(store, "SELECT ifnull(MAX(committed_records), 0) FROM artifact_import_attempt WHERE state "
                               "<> 'interrupted'") >= last_slice;
      })) {
    expect_swept(store);
  }

  ASSERT_EQ(wait_for(start_store_tool({"import-telegram", workspace_path.string(), export_path.string(), "--slice",
                                       "20"})),
            0);
  EXPECT_EQ(dump(store), expected);
  EXPECT_EQ(read_int(store, "SELECT COUNT(*) FROM message"), static_cast<std::int64_t>(generated.messages));
  EXPECT_EQ(read_int(store, "SELECT COUNT(*) FROM message m WHERE (SELECT COUNT(*) FROM message_revision r WHERE "
                            "r.message_id = m.id) <> 1"),
            0);
}

}  // namespace
}  // namespace velk::graph
