#include "agent-mcp/src/server/audited_send.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/agent_reads/snapshot_token.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::agent {
namespace {

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string result_code(const nlohmann::json& answer) {
  const auto& result = answer.at("result");
  if (!result.value("isError", false)) return "answer";
  const auto text = result.at("content").at(0).at("text").get<std::string>();
  return nlohmann::json::parse(text).at("code").get<std::string>();
}

class AuditedSend : public ::testing::Test {
 public:
  void SetUp() override {
    run("UPDATE agent_access_policy SET enabled=1");
    auto read = begin_agent_read(store_, {});
    ASSERT_TRUE(read);
    auto token = graph::read_agent_snapshot_token((*read)->connection(), (*read)->file_identity(), (*read)->limits());
    ASSERT_TRUE(token);
    token_ = *token;
  }

  void run(const std::string& sql) {
    auto conn = store_.connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->exec(sql));
  }

  AuditRecord record(std::chrono::milliseconds budget = std::chrono::seconds(5)) {
    AuditRecord r("nonce");
    r.recheck = std::make_shared<GateRequest>(SnapshotCheck{token_, {}, {}, {}});
    r.workspace = {&store_, record_workspace_file(store_.path())};
    r.limits = {QueryClock::now() + budget, {}};
    graph::ReadLogLine line;
    line.client_label = "Agent";
    line.tool = "get_goal";
    line.outcome = "released";
    line.object_count = 2;
    line.read_id = std::string(32, 'a');
    r.line = line;
    r.read_log = graph::read_log_paths(dir_.path()).log;
    r.epoch = std::make_shared<graph::SecretString>("epoch-1");
    auto key = std::make_shared<graph::AgentAuditSecret>();
    key->bytes.fill(7);
    r.receipt_key = key;
    return r;
  }

  static nlohmann::json answer() {
    return {{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"content", nlohmann::json::array()}, {"isError", false}}}};
  }

  // One send: the answer as written and whether a line was committed.
  std::pair<std::string, bool> send(AuditRecord r, AuditedSendConfig config = {}) {
    auto step = make_audited_send_step(executor_, blocking_, config);
    auto out = answer();
    auto commit = step(out, std::move(r));
    if (commit) commit();
    return {result_code(out), std::filesystem::exists(graph::read_log_paths(dir_.path()).log) &&
                                  !file_text(graph::read_log_paths(dir_.path()).log).empty()};
  }

  velk::testing::TempDir dir_;
  graph::Store store_ = graph::test::make_current_workspace(dir_);
  std::string token_;
  AgentQueryQueue executor_;
  asio::thread_pool blocking_{2};
};

TEST_F(AuditedSend, OutcomesOfTheReCheck) {
  struct Case {
    const char* name;
    std::function<void(AuditedSend&, AuditRecord&)> setup;
    std::string code;
    bool line;
  };
  const Case cases[] = {
      {"unchanged", [](AuditedSend&, AuditRecord&) {}, "answer", true},
      {"no re-check request", [](AuditedSend&, AuditRecord& r) { r.recheck.reset(); }, "snapshot_changed", false},
      {"access switched off after the read",
       [](AuditedSend& t, AuditRecord&) { t.run("UPDATE agent_access_policy SET enabled=0"); }, "snapshot_changed",
       false},
      {"enhanced lock switched on after the read",
       [](AuditedSend& t, AuditRecord&) {
         t.run("INSERT OR REPLACE INTO workspace_security(id, enhanced_lock_enabled) VALUES ('default', 1)");
       },
       "snapshot_changed", false},
      {"past its deadline", [](AuditedSend&, AuditRecord& r) { r.limits.deadline = QueryClock::now(); },
       "deadline_exceeded", false},
      {"cancelled", [](AuditedSend&, AuditRecord& r) { r.limits.cancel.own->store(true); }, "cancelled", false},
      {"grant withdrawn",
       [](AuditedSend&, AuditRecord& r) {
         r.recheck = std::make_shared<GateRequest>(ContactGrantCheck{std::string(64, 'b'), {}});
       },
       "grant_invalid", false},
      {"gate task throws",
       [](AuditedSend&, AuditRecord& r) {
         r.recheck = std::make_shared<GateRequest>(GoalReadCheck{[](const GateWorkspace&, const GateLimits&) -> ToolStatus {
           throw std::runtime_error("boom");
         }});
       },
       "internal_error", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(graph::read_log_paths(dir_.path()).log);
    run("UPDATE agent_access_policy SET enabled=1; DELETE FROM workspace_security");
    auto r = record();
    c.setup(*this, r);
    const auto [code, line] = send(std::move(r));
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(executor_.admitted.load(), 0u);
  }
}

TEST_F(AuditedSend, PastDeadlineNeverRunsTheGate) {
  int runs = 0;
  auto r = record();
  r.recheck = std::make_shared<GateRequest>(GoalReadCheck{[&](const GateWorkspace&, const GateLimits&) -> ToolStatus {
    ++runs;
    return {};
  }});
  r.limits.deadline = QueryClock::now() - std::chrono::milliseconds(1);
  EXPECT_EQ(send(std::move(r)).first, "deadline_exceeded");
  EXPECT_EQ(runs, 0);
}

TEST_F(AuditedSend, CommittedLineCarriesAVerifyingReceipt) {
  auto r = record();
  const auto key = r.receipt_key;
  ASSERT_TRUE(send(std::move(r)).second);
  auto text = file_text(graph::read_log_paths(dir_.path()).log);
  ASSERT_EQ(text.back(), '\n');
  text.pop_back();
  auto line = graph::parse_read_log_line(text);
  ASSERT_TRUE(line);
  EXPECT_GT(line->ts, 0);
  EXPECT_EQ(line->object_count, 2u);
  EXPECT_TRUE(graph::verify_read_receipt(*line, key->bytes, "epoch-1"));
  EXPECT_FALSE(graph::verify_read_receipt(*line, key->bytes, "epoch-2"));
}

TEST_F(AuditedSend, LockedReadLogStillDeliversTheAnswer) {
  const auto paths = graph::read_log_paths(dir_.path());
  const int holder = ::open(paths.lock.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  const auto [code, line] = send(record(), AuditedSendConfig{std::chrono::milliseconds(60)});
  ::close(holder);
  EXPECT_EQ(code, "answer");
  EXPECT_FALSE(line);
}

TEST_F(AuditedSend, SeventhWaiterIsBusyAtOnce) {
  // Both execution permits are taken: the executor is busy.
  ASSERT_TRUE(executor_.permits.try_acquire());
  ASSERT_TRUE(executor_.permits.try_acquire());
  std::vector<std::string> waited(6);
  std::vector<std::thread> waiters;
  for (std::size_t i = 0; i < waited.size(); ++i) {
    waiters.emplace_back([this, &waited, i] {
      auto out = answer();
      (void)recheck_audited_answer(executor_, blocking_, record(), out);
      waited[i] = result_code(out);
    });
  }
  while (executor_.admitted.load() < 6) std::this_thread::yield();
  auto seventh = answer();
  EXPECT_FALSE(recheck_audited_answer(executor_, blocking_, record(), seventh));
  EXPECT_EQ(result_code(seventh), "busy");
  for (auto& w : waiters) w.join();
  for (const auto& code : waited) EXPECT_EQ(code, "deadline_exceeded");
  EXPECT_EQ(executor_.admitted.load(), 0u);
  executor_.permits.release(2);
}

TEST_F(AuditedSend, TransportWritesTheReplacedAnswer) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  auto input = open_stdio_fd(in[0]);
  auto output = open_stdio_fd(out[1]);
  ASSERT_TRUE(input && output);
  ::close(in[0]);
  ::close(out[1]);
  {
    AuditTransport transport(std::move(*input), std::move(*output));
    transport.set_audit_send_step(make_audited_send_step(executor_, blocking_));
    const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x"}})" "\n";
    ASSERT_EQ(::write(in[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
    auto incoming = transport.receive();
    ASSERT_TRUE(incoming && incoming->slot);
    run("UPDATE agent_access_policy SET enabled=0");
    ToolCallScope scope;
    scope.slot = incoming->slot;
    ASSERT_TRUE(deposit_audit_record(scope, record()));
    auto reply = answer();
    reply["result"]["_meta"][std::string(kAuditNonceKey)] = incoming->slot->record->nonce;
    ASSERT_TRUE(transport.send_answer(std::int64_t{1}, reply));
  }
  ::close(in[1]);
  char buffer[8192];
  const auto n = ::read(out[0], buffer, sizeof buffer);
  ::close(out[0]);
  ASSERT_GT(n, 0);
  const auto frame = nlohmann::json::parse(std::string(buffer, static_cast<std::size_t>(n) - 1));
  EXPECT_EQ(result_code(frame), "snapshot_changed");
  EXPECT_FALSE(frame["result"].contains("_meta"));
}

}  // namespace
}  // namespace velk::agent
