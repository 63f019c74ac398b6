// The developer tools run as separate processes here, the way a user runs
// them: bad input must end in a clear message and exit status 1 (never a
// crash, a hang or an uncaught exception), and a refused command must leave
// no file or directory behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "test-support/src/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using velk::testing::read_file;
using velk::testing::TempDir;
using velk::testing::write_file;

constexpr const char* kKey = "correct horse battery staple";

struct Outcome {
  bool exited = false;  // false: ended by a signal
  int status = -1;      // exit status, or the signal number
  std::string out;
  std::string err;
};

struct Launch {
  std::vector<std::string> args;
  std::optional<std::string> key_env;  // VELK_STORE_KEY
  std::optional<std::string> stdout_path;
  std::optional<rlim_t> file_size_limit;
};

// Runs a tool with a clean environment; its output is kept in files beside
// (not inside) the directory a test inspects.
Outcome run_tool(const TempDir& scratch, const Launch& launch) {
  const std::string out_path = launch.stdout_path.value_or(scratch.file("stdout").string());
  const std::string err_path = scratch.file("stderr").string();
  std::vector<std::string> env_text = {"PATH=/usr/bin:/bin", "ASAN_OPTIONS=" + std::string(std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : ""),
                                       "UBSAN_OPTIONS=" + std::string(std::getenv("UBSAN_OPTIONS") ? std::getenv("UBSAN_OPTIONS") : "")};
  if (launch.key_env) env_text.push_back("VELK_STORE_KEY=" + *launch.key_env);
  std::vector<char*> argv;
  for (const auto& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) ::_exit(120);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (launch.file_size_limit) {
      // A write past the limit then fails with EFBIG, as on a full disk.
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{*launch.file_size_limit, *launch.file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(121);
  }
  Outcome outcome;
  int wait_status = 0;
  if (pid < 0 || ::waitpid(pid, &wait_status, 0) != pid) return outcome;
  outcome.exited = WIFEXITED(wait_status);
  outcome.status = outcome.exited ? WEXITSTATUS(wait_status) : WTERMSIG(wait_status);
  if (!launch.stdout_path) outcome.out = read_file(out_path);
  outcome.err = read_file(err_path);
  return outcome;
}

std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) names.insert(fs::relative(entry.path(), dir).string());
  return names;
}

class ToolInput : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(work()); }
  fs::path work() const { return scratch.file("work"); }
  Outcome store(std::vector<std::string> args, std::optional<std::string> key_env = kKey) const {
    args.insert(args.begin(), VELK_STORE_BINARY);
    return run_tool(scratch, Launch{std::move(args), std::move(key_env), std::nullopt, std::nullopt});
  }
  void create_workspace(const fs::path& path) const {
    const auto made = store({"create", path.string()});
    ASSERT_TRUE(made.exited && made.status == 0) << made.err;
  }
  TempDir scratch;
};

TEST_F(ToolInput, BadKeyFilesAreRefusedBeforeAnythingIsMade) {
  const fs::path keys = scratch.file("keys");
  fs::create_directory(keys);
  ASSERT_EQ(::mkfifo((keys / "fifo").c_str(), 0600), 0);
  {
    const int fd = ::open((keys / "sparse").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{3} << 30), 0);  // 3 GiB, sparse
    ::close(fd);
  }
  write_file(keys / "large", std::string(4097, 'k'));
  write_file(keys / "empty", "");
  write_file(keys / "line-feed", "\n");
  write_file(keys / "zero-byte", std::string("ab\0cd", 5));
  fs::create_directory(keys / "directory");
  struct Case {
    fs::path key_file;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {keys / "directory", "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {keys / "fifo", "not a regular file"},
      {keys / "sparse", "larger than 4096 bytes"},
      {keys / "large", "larger than 4096 bytes"},
      {keys / "empty", "empty"},
      {keys / "line-feed", "empty"},
      {keys / "zero-byte", "zero byte"},
      {keys / "missing", "cannot be opened"},
      {keys / std::string(300, 'k'), "cannot be opened"},
  };
  for (const auto& c : cases) {
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"create", (work() / "ws.db").string()},
          std::vector<std::string>{"open", (work() / "new" / "deeper" / "ws.db").string()},
          std::vector<std::string>{"sql", (work() / "ws.db").string(), "SELECT 1"}}) {
      SCOPED_TRACE(c.key_file.filename().string().substr(0, 20) + " " + command[0]);
      std::vector<std::string> args = {"--key-file", c.key_file.string()};
      args.insert(args.end(), command.begin(), command.end());
      const auto outcome = store(args, std::nullopt);
      EXPECT_TRUE(outcome.exited) << "signal " << outcome.status;
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.err.rfind("velk-store: database_key_error (", 0), 0U) << outcome.err;
      EXPECT_NE(outcome.err.find(c.reason), std::string::npos) << outcome.err;
      EXPECT_TRUE(listing(work()).empty());
    }
  }
}

TEST_F(ToolInput, KeyFileAndEnvironmentShareOneTrailingLineFeedRule) {
  const fs::path ws = work() / "ws.db";
  write_file(scratch.file("key"), std::string(kKey) + "\n");
  {
    const auto made = store({"--key-file", scratch.file("key").string(), "create", ws.string()}, std::nullopt);
    ASSERT_TRUE(made.exited && made.status == 0) << made.err;
  }
  const std::string longest(4096, 'q');
  write_file(scratch.file("longest"), longest);
  struct Case {
    std::optional<std::string> file_text;  // else the environment holds `text`
    std::string text;
    bool opens;
  };
  const std::vector<Case> cases = {
      {std::nullopt, kKey, true},
      {std::nullopt, std::string(kKey) + "\n", true},
      {std::nullopt, std::string(kKey) + "\n\n", false},
      {std::string(kKey), "", true},
      {std::string(kKey) + "\n", "", true},
      {std::string(kKey) + "\n\n", "", false},
      {std::string(kKey) + "\r\n", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.file_text ? "file [" + *c.file_text : "env [" + c.text) << "]");
    Outcome outcome;
    if (c.file_text) {
      write_file(scratch.file("try"), *c.file_text);
      outcome = store({"--key-file", scratch.file("try").string(), "sql", ws.string(), "SELECT 7 AS n"}, std::nullopt);
    } else {
      outcome = store({"sql", ws.string(), "SELECT 7 AS n"}, c.text);
    }
    ASSERT_TRUE(outcome.exited);
    if (c.opens) {
      EXPECT_EQ(outcome.status, 0) << outcome.err;
      EXPECT_EQ(outcome.out, "{\"n\":7}\n");
    } else {
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.err, "velk-store: database_key_error\n");
    }
  }
  // A key file of exactly the limit is accepted.
  const auto at_limit =
      store({"--key-file", scratch.file("longest").string(), "create", (work() / "long.db").string()}, std::nullopt);
  EXPECT_TRUE(at_limit.exited && at_limit.status == 0) << at_limit.err;
}

TEST_F(ToolInput, RefusedCommandsLeaveNothingBehind) {
  const fs::path ws = work() / "ws.db";
  create_workspace(ws);
  const auto before = listing(work());
  const std::string long_name = (work() / std::string(300, 'w')).string();
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> key_env;
    std::string error;  // the start of standard error
  };
  const std::vector<Case> cases = {
      {{"sql", (work() / "wz.db").string(), "SELECT 1"}, kKey, "velk-store: not_found"},
      {{"sql", (work() / "missing" / "ws.db").string(), "CREATE TABLE t(x)"}, kKey, "velk-store: not_found"},
      {{"describe", (work() / "wz.db").string()}, kKey, "velk-store: not_found"},
      {{"counts", (work() / "wz.db").string()}, kKey, "velk-store: not_found"},
      {{"sql", ws.string(), "CREATE TABLE a(x); CREATE TABLE b(x)"}, kKey, "velk-store: invalid_selection"},
      {{"sql", ws.string(), "SELECT 1; garbage"}, kKey, "velk-store: invalid_selection"},
      {{"open", (work() / "a" / "b" / "ws.db").string()}, "", "velk-store: database_key_error"},
      {{"open", (work() / "a" / "b" / "ws.db").string()}, "\n", "velk-store: database_key_error"},
      {{"open", (work() / "a" / "b" / "ws.db").string()}, std::nullopt, "velk-store: database_key_error"},
      {{"create", (work() / "a" / "ws.db").string()}, "", "velk-store: database_key_error"},
      {{"create", (work() / "a" / "ws.db").string()}, kKey, "velk-store: io_error"},
      {{"create", ws.string()}, kKey, "velk-store: workspace_schema_obsolete"},
      {{"create", long_name}, kKey, "velk-store: io_error"},
      {{"sql", long_name, "SELECT 1"}, kKey, "velk-store: io_error"},
      {{"open", long_name}, kKey, "velk-store: "},
      {{"open", long_name + "/ws.db"}, kKey, "velk-store: "},
      {{"create", ws.string(), "--version", "27x"}, kKey, "velk-store: invalid_selection"},
      {{"create", ws.string(), "--version", "99999999999999999999"}, kKey, "velk-store: invalid_selection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.args[0] << " " << c.args.back().substr(0, 60));
    const auto outcome = store(c.args, c.key_env);
    EXPECT_TRUE(outcome.exited) << "signal " << outcome.status;
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err.rfind(c.error, 0), 0U) << outcome.err;
    EXPECT_EQ(listing(work()), before);
  }
  // The refused second statement did not run, nor did the first.
  const auto tables = store({"sql", ws.string(), "SELECT count(*) AS n FROM sqlite_schema WHERE name IN ('a','b')"});
  EXPECT_EQ(tables.out, "{\"n\":0}\n") << tables.err;
  // Blanks and comments after the one statement are not a second one.
  const auto one = store({"sql", ws.string(), "SELECT 1 AS n;  -- the end\n /* more */ "});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, "{\"n\":1}\n");
}

TEST_F(ToolInput, CreateOnAFullDiskLeavesNoFiles) {
  // Limits below and around the size the new workspace's files reach.
  for (const rlim_t limit : {rlim_t{4096}, rlim_t{65536}, rlim_t{262144}}) {
    SCOPED_TRACE(limit);
    const auto outcome = run_tool(
        scratch, Launch{{VELK_STORE_BINARY, "create", (work() / "ws.db").string()}, kKey, std::nullopt, limit});
    EXPECT_TRUE(outcome.exited) << "signal " << outcome.status;
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_EQ(outcome.err.rfind("velk-store: ", 0), 0U) << outcome.err;
    EXPECT_TRUE(listing(work()).empty());
  }
}

TEST_F(ToolInput, OutputThatCannotBeWrittenIsAFailure) {
  const fs::path ws = work() / "ws.db";
  create_workspace(ws);
  struct Case {
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {{VELK_STORE_BINARY, "counts", ws.string()}},
      {{VELK_STORE_BINARY, "describe", ws.string()}},
      {{VELK_STORE_BINARY, "sql", ws.string(), "SELECT 1"}},
      {{VELK_INVOKE_BINARY, "bootstrap_status"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const auto full = run_tool(scratch, Launch{c.args, kKey, "/dev/full", std::nullopt});
    EXPECT_TRUE(full.exited) << "signal " << full.status;
    EXPECT_EQ(full.status, 1) << full.err;
    const auto written = run_tool(scratch, Launch{c.args, kKey, std::nullopt, std::nullopt});
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_FALSE(written.out.empty());
  }
}

TEST_F(ToolInput, InvokeAnswersBadInputWithACode) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{std::string(300, 'c')}, "{\"err\":\"unknown_command\"}\n"},
      {{"bootstrap_status", "{not json"}, "{\"err\":\"invalid_arguments\"}\n"},
      {{"bootstrap_status", "\"\xff\""}, "{\"err\":\"invalid_arguments\"}\n"},
      {{"no_such_command", std::string(100000, '[')}, "{\"err\":\"invalid_arguments\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0].substr(0, 20));
    std::vector<std::string> args = {VELK_INVOKE_BINARY};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto outcome = run_tool(scratch, Launch{args, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_TRUE(outcome.exited) << "signal " << outcome.status;
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, c.out);
  }
}

}  // namespace
