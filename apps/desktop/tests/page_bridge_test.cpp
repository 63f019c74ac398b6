#include "apps/desktop/src/shell/page_bridge.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/desktop/src/dispatch/command_call.h"
#include "apps/desktop/src/dispatch/command_registry.h"
#include "apps/desktop/src/dispatch/dispatcher.h"
#include "apps/desktop/src/security/security_state.h"

namespace velk::desktop {
namespace {

using nlohmann::json;

struct BridgeFixture {
  StateRegistry states;
  std::shared_ptr<SecurityRuntime> lock = std::make_shared<SecurityRuntime>();
  CommandRegistry registry;
  std::unique_ptr<Dispatcher> dispatcher;
  std::unique_ptr<InvokeGuard> guard;
  std::unique_ptr<PageBridge> bridge;
  std::mutex mutex;
  std::vector<std::string> posted;

  BridgeFixture() {
    states.manage(lock);
    // A body that reports progress twice and echoes its arguments.
    EXPECT_TRUE(registry
                    .add_body("app_close_flush_ack",
                              [](CommandCall call, Responder reply) {
                                auto channel = call.channel("onProgress");
                                if (!channel) {
                                  reply.answer(std::unexpected(channel.error()));
                                  return;
                                }
                                (*channel)->send(json{{"step", 1}});
                                (*channel)->send(json{{"step", 2}});
                                reply.answer(ReplyJson(call.arguments.dump()));
                              })
                    .has_value());
    dispatcher = std::make_unique<Dispatcher>(registry, DispatchServices{&states, nullptr, nullptr});
    guard = std::make_unique<InvokeGuard>(lock, *dispatcher, nullptr);
    bridge = std::make_unique<PageBridge>(*guard, [this](std::string payload) {
      std::lock_guard l(mutex);
      posted.push_back(std::move(payload));
    });
  }

  std::string send(std::string_view message) {
    std::vector<std::string> replies;
    bridge->handle(message, [&](std::string reply) { replies.push_back(std::move(reply)); });
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? "" : replies[0];
  }
};

TEST(PageBridge, MalformedMessagesGetTheFixedText) {
  BridgeFixture f;
  const std::string deep = std::string(70, '[') + std::string(70, ']');
  const std::string too_big = R"({"cmd":"bootstrap_status","args":{"x":")" + std::string(kMaxPageMessageBytes, 'a') + "\"}}";
  const std::string cases[] = {
      "not json",
      "[]",
      R"({"args":{}})",
      R"({"cmd":5})",
      R"({"cmd":"bootstrap_status","args":[1]})",
      R"({"cmd":"bootstrap_status","channels":{"onProgress":-1}})",
      R"({"cmd":"bootstrap_status","cmd":"bootstrap_status"})",
      R"({"cmd":"bootstrap_status","args":{"x":)" + deep + "}}",
      too_big,
  };
  for (const auto& message : cases) {
    SCOPED_TRACE(message.substr(0, 80));
    EXPECT_EQ(f.send(message), R"({"error":"malformed message"})");
  }
}

TEST(PageBridge, RepliesCarryTheValueOrTheShellsErrors) {
  BridgeFixture f;
  const auto status = json::parse(f.send(R"({"cmd":"bootstrap_status"})"));
  EXPECT_EQ(status.at("ok").at("app_version"), "0.5.4");
  EXPECT_EQ(f.send(R"({"cmd":"no_such_command","args":{}})"), R"({"error":"command no_such_command not found"})");
  // A catalogue command no module has given a body yet says so.
  EXPECT_EQ(f.send(R"({"cmd":"security_status"})"), R"({"error":"not_implemented"})");
  // A missing channel is the shell's argument error.
  EXPECT_EQ(json::parse(f.send(R"({"cmd":"app_close_flush_ack"})")).at("error"),
            "invalid args `onProgress` for command `app_close_flush_ack`: missing channel");
}

TEST(PageBridge, ProgressReachesThePageFunctionBeforeTheReply) {
  BridgeFixture f;
  const auto reply = json::parse(f.send(R"({"cmd":"app_close_flush_ack","args":{"a":1},"channels":{"onProgress":9}})"));
  EXPECT_EQ(reply.at("ok"), R"({"a":1})");
  ASSERT_EQ(f.posted.size(), 2u);
  EXPECT_EQ(f.posted[0], R"({"kind":"progress","channel":9,"message":{"step":1}})");
  EXPECT_EQ(f.posted[1], R"({"kind":"progress","channel":9,"message":{"step":2}})");
}

TEST(PageBridge, EventsAndTheDeliveryScript) {
  EXPECT_EQ(event_payload("mesh://flush-before-close", json{{"requestId", 3}}),
            R"({"kind":"event","event":"mesh://flush-before-close","payload":{"requestId":3}})");
  // The payload is passed as a string literal: nothing in it runs.
  EXPECT_EQ(page_delivery_script(R"({"x":"</script><b>\"')"), R"(window.__velkReceive("{\"x\":\"</script><b>\\\"'");)");
  for (std::string_view ok : {"mesh://flush-before-close", "velk-security-locked", "a_b:c/d"}) {
    EXPECT_TRUE(valid_event_name(ok)) << ok;
  }
  for (std::string_view bad : {"", "a b", "x;alert(1)", "é"}) EXPECT_FALSE(valid_event_name(bad)) << bad;
}

}  // namespace
}  // namespace velk::desktop
