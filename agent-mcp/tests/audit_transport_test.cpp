#include "agent-mcp/src/server/audit_transport.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace velk::agent {
namespace {

// A transport between two pipes, with the client's ends kept by the test.
class PipeTransport {
 public:
  PipeTransport() {
    EXPECT_EQ(::pipe(in_), 0);
    EXPECT_EQ(::pipe(out_), 0);
    auto input = open_stdio_fd(in_[0]);
    auto output = open_stdio_fd(out_[1]);
    EXPECT_TRUE(input && output);
    ::close(in_[0]);
    ::close(out_[1]);
    transport = std::make_unique<AuditTransport>(std::move(*input), std::move(*output));
  }
  ~PipeTransport() {
    transport.reset();
    if (in_[1] >= 0) ::close(in_[1]);
    ::close(out_[0]);
  }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(in_[1], bytes.data(), bytes.size());
      ASSERT_GT(n, 0);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void close_input() {
    ::close(in_[1]);
    in_[1] = -1;
  }
  // Every frame written so far.
  std::vector<nlohmann::json> frames() {
    ::fcntl(out_[0], F_SETFL, ::fcntl(out_[0], F_GETFL) | O_NONBLOCK);
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(out_[0], buf, sizeof buf);
      if (n <= 0) break;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
    std::vector<nlohmann::json> out;
    std::size_t pos;
    while ((pos = pending_.find('\n')) != std::string::npos) {
      out.push_back(nlohmann::json::parse(pending_.substr(0, pos)));
      pending_.erase(0, pos + 1);
    }
    return out;
  }
  int client_input_fd() const { return in_[1]; }
  int client_output_fd() const { return out_[0]; }

  std::unique_ptr<AuditTransport> transport;

 private:
  int in_[2]{-1, -1};
  int out_[2]{-1, -1};
  std::string pending_;
};

std::string ping(const std::string& id) { return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})" "\n"; }

// A valid ping padded with blanks to `total` bytes including its line feed.
std::string padded_ping(std::size_t total) {
  std::string line = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  line.resize(total - 1, ' ');
  line.push_back('\n');
  return line;
}

TEST(AuditTransport, LineLimitCountsTheLineFeed) {
  struct Row {
    std::size_t total;
    bool admitted;
  };
  for (const Row row : {Row{kMaxLineBytes, true}, Row{kMaxLineBytes + 1, false}}) {
    PipeTransport t;
    // The line arrives in many reads of the 8 KiB buffer.
    std::thread writer([&] {
      t.send(padded_ping(row.total));
      t.send(ping("2"));
      t.close_input();
    });
    std::vector<std::string> ids;
    while (auto m = t.transport->receive()) ids.push_back(render_request_id(*m->message.id));
    writer.join();
    std::vector<std::string> expected;
    if (row.admitted) expected.emplace_back("1");
    expected.emplace_back("2");
    EXPECT_EQ(ids, expected) << row.total;
    EXPECT_TRUE(t.frames().empty()) << "an over-long line is skipped without a reply";
  }
}

TEST(AuditTransport, AnswersInvalidRequestsAndStaysSilentOnGarbage) {
  struct Row {
    std::string line;
    bool replied;
  };
  const Row rows[] = {
      {"not json", false},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"p\xFF\"}", false},
      {"", false},
      {R"({"jsonrpc":"2.0","method":"vendor/own"})", false},
      {R"({"jsonrpc":"2.0","method":"notifications/progress","params":{}})", false},
      {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", true},
      {R"({"hello":"world"})", true},
      {std::string(65, '[') + std::string(65, ']'), true},
  };
  for (const auto& row : rows) {
    PipeTransport t;
    t.send(row.line + "\n" + ping("9"));
    auto m = t.transport->receive();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(*m->message.id, RequestId{std::int64_t{9}});
    const auto frames = t.frames();
    if (row.replied) {
      ASSERT_EQ(frames.size(), 1u) << row.line;
      EXPECT_EQ(frames[0], nlohmann::json::parse(
                               R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request"}})"));
    } else {
      EXPECT_TRUE(frames.empty()) << row.line;
    }
  }
}

TEST(AuditTransport, SeventeenthUnansweredRequestEndsTheInput) {
  PipeTransport t;
  for (int i = 1; i <= 17; ++i) t.send(ping(std::to_string(i)));
  std::vector<IncomingMessage> admitted;
  while (auto m = t.transport->receive()) admitted.push_back(std::move(*m));
  EXPECT_EQ(admitted.size(), 16u);
  EXPECT_TRUE(t.transport->stopped());
  EXPECT_FALSE(t.transport->send_answer(std::int64_t{1}, {{"jsonrpc", "2.0"}, {"id", 1}, {"result", {}}}));
  EXPECT_TRUE(t.frames().empty());
}

TEST(AuditTransport, AnsweredRequestsGiveTheirPermitBack) {
  PipeTransport t;
  for (int i = 1; i <= 40; ++i) {
    t.send(ping(std::to_string(i)));
    auto m = t.transport->receive();
    ASSERT_TRUE(m.has_value()) << i;
    const auto id = *m->message.id;
    m.reset();
    EXPECT_TRUE(t.transport->send_answer(id, {{"jsonrpc", "2.0"}, {"id", request_id_json(id)}, {"result", {}}}));
  }
  EXPECT_EQ(t.frames().size(), 40u);
}

TEST(AuditTransport, NumberAndTextIdentifiersAreDifferentButARepeatEndsTheInput) {
  PipeTransport t;
  t.send(ping("7") + ping("\"7\"") + ping("7") + ping("8"));
  ASSERT_TRUE(t.transport->receive().has_value());
  ASSERT_TRUE(t.transport->receive().has_value());
  EXPECT_EQ(t.transport->in_flight(), 2u);
  EXPECT_FALSE(t.transport->receive().has_value());
  EXPECT_TRUE(t.transport->stopped());
  EXPECT_FALSE(t.transport->receive().has_value()) << "nothing is received after the end";
}

TEST(AuditTransport, CancellationFreesTheRequestAndDropsItsAnswer) {
  PipeTransport t;
  t.send(ping("3"));
  t.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})" "\n");
  t.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})" "\n");
  ASSERT_TRUE(t.transport->receive().has_value());
  auto cancel = t.transport->receive();
  ASSERT_TRUE(cancel.has_value()) << "the unknown identifier is skipped";
  EXPECT_EQ(cancel->message.method, "notifications/cancelled");
  EXPECT_EQ(*cancel->message.id, RequestId{std::int64_t{3}});
  EXPECT_EQ(t.transport->in_flight(), 0u);
  EXPECT_FALSE(t.transport->send_answer(std::int64_t{3}, {{"jsonrpc", "2.0"}, {"id", 3}, {"result", {}}}));
  EXPECT_TRUE(t.frames().empty());
}

TEST(AuditTransport, OnlyTheFirstInitializedNotificationPasses) {
  PipeTransport t;
  const std::string initialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n";
  t.send(initialized + initialized + ping("1"));
  EXPECT_EQ(t.transport->receive()->message.method, "notifications/initialized");
  EXPECT_EQ(t.transport->receive()->message.method, "ping");
}

TEST(AuditTransport, TheAuditNonceNeverReachesTheClient) {
  struct Row {
    nlohmann::json nonce;
    bool matched;
  };
  for (const Row& row : {Row{"n-1", true}, Row{"other", false}, Row{42, false}}) {
    PipeTransport t;
    std::vector<std::string> audited;
    t.transport->set_audit_send_hook([&](const RequestId&, AuditRecord r) { audited.push_back(r.nonce); });
    t.send(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"x"}})" "\n");
    auto m = t.transport->receive();
    ASSERT_TRUE(m && m->slot);
    m->slot->record = AuditRecord{"n-1"};
    nlohmann::json answer = {{"jsonrpc", "2.0"}, {"id", 5}, {"result", {{"content", nlohmann::json::array()}}}};
    answer["result"]["_meta"][std::string(kAuditNonceKey)] = row.nonce;
    answer["result"]["_meta"]["other"] = 1;
    ASSERT_TRUE(t.transport->send_answer(std::int64_t{5}, answer));
    const auto frames = t.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FALSE(frames[0]["result"]["_meta"].contains(kAuditNonceKey));
    EXPECT_EQ(frames[0]["result"]["_meta"]["other"], 1);
    EXPECT_EQ(audited.size(), row.matched ? 1u : 0u);
    EXPECT_FALSE(m->slot->record.has_value()) << "the record is taken out either way";
  }
}

TEST(AuditTransport, GivesTheDescriptorsTheirFlagsBack) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  const int in_flags = ::fcntl(in[0], F_GETFL);
  const int out_flags = ::fcntl(out[1], F_GETFL);
  {
    auto input = open_stdio_fd(in[0]);
    auto output = open_stdio_fd(out[1]);
    ASSERT_TRUE(input && output);
    EXPECT_NE(::fcntl(in[0], F_GETFL) & O_NONBLOCK, 0) << "the flags are shared with the original";
    AuditTransport transport(std::move(*input), std::move(*output));
    transport.close();
  }
  EXPECT_EQ(::fcntl(in[0], F_GETFL), in_flags);
  EXPECT_EQ(::fcntl(out[1], F_GETFL), out_flags);
  for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
}

TEST(AuditTransport, AClosedOutputStopsTheTransport) {
  // As in the agent-server mode: a closed reader is a write error, not a kill.
  std::signal(SIGPIPE, SIG_IGN);
  PipeTransport t;
  ::close(t.client_output_fd());
  t.send(ping("1"));
  auto m = t.transport->receive();
  ASSERT_TRUE(m.has_value());
  EXPECT_FALSE(t.transport->send_answer(std::int64_t{1}, {{"jsonrpc", "2.0"}, {"id", 1}, {"result", {}}}));
  EXPECT_TRUE(t.transport->stopped());
}

TEST(AuditTransport, RegularFileInputIsAlwaysReady) {
  char name[] = "/tmp/velk-mcp-input-XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::unlink(name);
  const std::string text = ping("1") + ping("2");
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::lseek(fd, 0, SEEK_SET);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  auto input = open_stdio_fd(fd);
  auto output = open_stdio_fd(out[1]);
  ASSERT_TRUE(input && output);
  AuditTransport transport(std::move(*input), std::move(*output));
  int count = 0;
  while (transport.receive()) ++count;
  EXPECT_EQ(count, 2);
  for (int f : {fd, out[0], out[1]}) ::close(f);
}

}  // namespace
}  // namespace velk::agent
