#include "agent-mcp/src/server/mcp_session.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <thread>

namespace velk::agent {
namespace {

// A session over pipes driven line by line from the test.
class PipeSession {
 public:
  explicit PipeSession(std::function<void(ToolCatalogue&)> add_routes) {
    std::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(::pipe(in_), 0);
    EXPECT_EQ(::pipe(out_), 0);
    inputs_.input_fd = in_[0];
    inputs_.output_fd = out_[1];
    inputs_.guard_stdout = false;
    inputs_.errors = &errors_;
    inputs_.add_routes = std::move(add_routes);
    result_ = std::async(std::launch::async, [this] { return serve_mcp_session(inputs_); });
  }
  ~PipeSession() {
    close_input();
    if (result_.valid()) result_.wait();
    for (int fd : {in_[0], out_[0], out_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  void send(const std::string& line) { ASSERT_EQ(::write(in_[1], (line + "\n").data(), line.size() + 1), static_cast<ssize_t>(line.size() + 1)); }
  void close_input() {
    if (in_[1] >= 0) ::close(in_[1]);
    in_[1] = -1;
  }
  nlohmann::json next_frame() {
    for (;;) {
      if (const auto pos = pending_.find('\n'); pos != std::string::npos) {
        auto frame = nlohmann::json::parse(pending_.substr(0, pos));
        pending_.erase(0, pos + 1);
        return frame;
      }
      char buf[4096];
      const ssize_t n = ::read(out_[0], buf, sizeof buf);
      if (n <= 0) return nullptr;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }
  bool finish() {
    close_input();
    return result_.get();
  }
  // Everything written after the session ended.
  std::string rest() {
    ::close(out_[1]);
    out_[1] = -1;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out_[0], buf, sizeof buf)) > 0) pending_.append(buf, static_cast<std::size_t>(n));
    return pending_;
  }
  void initialize() {
    send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
    EXPECT_EQ(next_frame()["id"], 0);
  }

 private:
  int in_[2]{-1, -1};
  int out_[2]{-1, -1};
  std::ostringstream errors_;
  SessionInputs inputs_;
  std::future<bool> result_;
  std::string pending_;
};

// "get_person" here waits until it is released or its call is cancelled, and
// reports which of the two ended it.
struct SlowTool {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<bool> saw_cancel;

  void add(ToolCatalogue& catalogue) {
    catalogue.routes.emplace(
        "get_person",
        ToolRoute{tool_definition("get_person", "Get person", "test", {{"type", "object"}}, {{"type", "object"}}),
                  [this](const ToolArguments&, const ToolCallScope& scope) -> ToolAnswer {
                    while (!scope.cancel.is_set() &&
                           released.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
                    }
                    saw_cancel.set_value(scope.cancel.is_set());
                    return tool_error_result(new_tool_error(tool_code::cancelled, "The request was cancelled."));
                  }});
  }
};

TEST(McpSession, AFastRequestIsAnsweredBeforeASlowOne) {
  SlowTool slow;
  PipeSession session([&](ToolCatalogue& c) { slow.add(c); });
  session.initialize();
  session.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_person"}})");
  session.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  EXPECT_EQ(session.next_frame()["id"], 2);
  slow.release.set_value();
  EXPECT_EQ(session.next_frame()["id"], 1);
  EXPECT_TRUE(session.finish());
}

TEST(McpSession, ACancelledCallSeesItsFlagAndIsNotAnswered) {
  SlowTool slow;
  PipeSession session([&](ToolCatalogue& c) { slow.add(c); });
  session.initialize();
  session.send(R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":{"name":"get_person"}})");
  session.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"c"}})");
  EXPECT_TRUE(slow.saw_cancel.get_future().get());
  session.send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  EXPECT_EQ(session.next_frame()["id"], 3);
  EXPECT_TRUE(session.finish());
  EXPECT_EQ(session.rest(), "") << "nothing was written for the cancelled call";
}

TEST(McpSession, InputEndingBeforeInitializeFails) {
  PipeSession session(nullptr);
  session.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  EXPECT_EQ(session.next_frame()["result"], nlohmann::json::object());
  EXPECT_FALSE(session.finish());
}

}  // namespace
}  // namespace velk::agent
