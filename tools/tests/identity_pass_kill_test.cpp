// `velk-store identity-pass` killed with SIGKILL at random moments: every
// write of the pass is a short transaction, so whatever moment the process
// dies at, the workspace must stay sound and the next pass must end where an
// uninterrupted pass ends.
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/identity/identity_change_watch.h"
#include "velk-graph/src/identity_store/identity_graph_checks.h"
#include "velk-graph/src/identity_store/identity_pass.h"
#include "velk-graph/src/storage/connection_pool.h"
#include "velk-graph/src/storage/store.h"
#include "velk-graph/tests/support/stored_identity_snapshot.h"

namespace {

namespace fs = std::filesystem;
using namespace velk::graph;
using Clock = std::chrono::steady_clock;

constexpr const char* kKey = "identity pass kill test";

Store open_store(const fs::path& path) {
  StoreConfig config;
  config.path = path;
  config.key_text = SecretString(kKey);
  config.max_idle = 1;
  return Store::build(std::move(config));
}

// Starts the tool; the caller waits for it or kills it.
pid_t start_pass(const fs::path& workspace) {
  const std::string binary = VELK_STORE_BINARY;
  const std::string file = workspace.string();
  const std::string key = std::string("VELK_STORE_KEY=") + kKey;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) ::_exit(120);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    char* const argv[] = {const_cast<char*>(binary.c_str()), const_cast<char*>("identity-pass"),
                          const_cast<char*>(file.c_str()), nullptr};
    char* const envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), const_cast<char*>(key.c_str()), nullptr};
    ::execve(argv[0], argv, envp);
    ::_exit(121);
  }
  return pid;
}

// Who is with whom, without the ids that depend on when persons were made:
// every person is named by its smallest identity.
std::string settled_state(Connection& conn) {
  std::map<std::int64_t, std::int64_t> first_identity;
  std::vector<std::pair<std::int64_t, std::int64_t>> identity_person;
  {
    auto stmt = conn.prepare("SELECT id, person_id FROM source_identity ORDER BY id");
    EXPECT_TRUE(stmt);
    while (stmt && stmt->step().value_or(false)) {
      identity_person.emplace_back(stmt->column_int64(0), stmt->column_int64(1));
      first_identity.emplace(stmt->column_int64(1), stmt->column_int64(0));
    }
  }
  std::string out;
  for (const auto& [identity, person] : identity_person)
    out += std::to_string(identity) + ":" + std::to_string(first_identity[person]) + ",";
  std::set<std::string> candidates;
  auto stmt = conn.prepare(
      "SELECT person_a, person_b, anchor_a, anchor_b, rule_id, review_rank, state FROM merge_candidate");
  EXPECT_TRUE(stmt);
  while (stmt && stmt->step().value_or(false)) {
    candidates.insert(std::to_string(first_identity[stmt->column_int64(0)]) + "-" +
                      std::to_string(first_identity[stmt->column_int64(1)]) + "-" +
                      std::to_string(stmt->column_int64(2)) + "-" + std::to_string(stmt->column_int64(3)) + "-" +
                      stmt->column_text_or_empty(4) + "-" + std::to_string(stmt->column_double(5)) + "-" +
                      stmt->column_text_or_empty(6));
  }
  out += "|";
  for (const auto& c : candidates) out += c + ",";
  return out;
}

std::string pass_to_the_end(const fs::path& path) {
  Store store = open_store(path);
  auto pass = run_identity_pass(store, {});
  EXPECT_TRUE(pass) << (pass ? "" : pass.error().code + " " + pass.error().detail);
  auto conn = store.connection();
  EXPECT_TRUE(conn);
  if (!conn) return {};
  EXPECT_EQ((*conn)->query_int64("SELECT COUNT(*) FROM identity_change_watch").value_or(-1), 0);
  return settled_state(**conn);
}

TEST(IdentityPassKill, KilledPassesLeaveASoundGraphAndTheNextPassEndsAsAnUninterruptedOne) {
  velk::testing::TempDir dir;
  const fs::path workspace = dir.file("ws.db");
  const fs::path reference = dir.file("reference.db");
  const fs::path timing = dir.file("timing.db");
  {
    Store store = open_store(workspace);
    auto conn = store.connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(test::fill_generated_workspace(**conn, 6'000));
    ASSERT_TRUE((*conn)->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  fs::copy_file(workspace, reference);
  fs::copy_file(workspace, timing);

  // How long an uninterrupted run of the tool takes, to spread the kills over it.
  const auto started = Clock::now();
  const pid_t timed = start_pass(timing);
  int status = 0;
  ASSERT_EQ(::waitpid(timed, &status, 0), timed);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto full = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();

  std::mt19937 random(20261218);
  std::uniform_int_distribution<long> moment(1, std::max<long>(2, full));
  int killed = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const pid_t pid = start_pass(workspace);
    std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
    ::kill(pid, SIGKILL);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status)) ++killed;

    // What opening the workspace checks and clears.
    Store store = open_store(workspace);
    auto conn = store.connection();
    ASSERT_TRUE(conn);
    EXPECT_TRUE(verify_graph_integrity(**conn));
    EXPECT_EQ(identity_graph_violation_count(**conn).value_or(-1), 0);
    ASSERT_TRUE(clear_identity_change_watch(**conn));
    EXPECT_EQ((*conn)->query_int64("SELECT COUNT(*) FROM identity_change_watch").value_or(-1), 0);
  }

  // Most moments fall inside a run (the last rounds may find little left).
  EXPECT_GE(killed, 3);
  EXPECT_EQ(pass_to_the_end(workspace), pass_to_the_end(reference));
}

}  // namespace
