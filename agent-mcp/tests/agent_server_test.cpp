#include "agent-mcp/src/server/agent_server.h"

#include <gtest/gtest.h>

#include "agent-mcp/src/server/client_label.h"
#include "agent-mcp/src/server/mcp_session.h"
#include "agent-mcp/src/server/status_tool.h"
#include "test-support/src/temp_dir.h"

namespace velk::agent {
namespace {

ClientMessage request(RequestId id, std::string method, nlohmann::json params = nullptr) {
  ClientMessage m;
  m.kind = ClientMessage::Kind::request;
  m.id = std::move(id);
  m.method = std::move(method);
  m.params = std::move(params);
  return m;
}

nlohmann::json init_params(std::string version, std::string client = "Claude Code") {
  return {{"protocolVersion", std::move(version)},
          {"capabilities", nlohmann::json::object()},
          {"clientInfo", {{"name", std::move(client)}, {"version", "1"}}}};
}

ToolRoute fake_route(std::string name, ToolHandler handler) {
  return ToolRoute{tool_definition(name, name, "test tool", {{"type", "object"}}, {{"type", "object"}}),
                   std::move(handler)};
}

class AgentServerTest : public ::testing::Test {
 protected:
  AgentServerTest() : blocking_(2) {}

  AgentServer& server(ToolProfile profile = ToolProfile::full) {
    ToolCatalogue catalogue = build_tool_catalogue(env_, errors_, [] { return AgentStatusObservation{}; },
                                                   DeepLinkScheme::none, queue_, blocking_);
    catalogue.profile = profile;
    auto ok = [](const ToolArguments&, const ToolCallScope&) -> ToolAnswer { return answer_tool_result({{"a", 1}}); };
    catalogue.routes.emplace("get_person", fake_route("get_person", ok));
    catalogue.routes.emplace("get_circle_task", fake_route("get_circle_task", ok));
    catalogue.routes.emplace("get_goal", fake_route("get_goal", ok));
    catalogue.routes.emplace("list_proposals", fake_route("list_proposals", ok));
    catalogue.disabled.insert("get_goal");
    catalogue.routes.emplace("search_people",
                             fake_route("search_people", [this](const ToolArguments&, const ToolCallScope& s) {
                               seen_label_ = s.client_label;
                               std::lock_guard lock(s.slot->mutex);
                               s.slot->record = AuditRecord{"nonce-1"};
                               return ToolAnswer{answer_tool_result({{"b", 2}})};
                             }));
    catalogue.routes.emplace("get_mail", fake_route("get_mail", [](const ToolArguments&, const ToolCallScope&) {
                               return ToolAnswer{nlohmann::json{
                                   {"isError", true},
                                   {"content", nlohmann::json::array({{{"type", "text"}, {"text", "plain words"}}})}}};
                             }));
    catalogue.routes.emplace("get_evidence", fake_route("get_evidence", [](const ToolArguments&, const ToolCallScope&) {
                               return ToolAnswer{RpcError{-32603, "kept", std::nullopt}};
                             }));
    server_ = std::make_unique<AgentServer>(std::move(catalogue), usage_, &blocking_);
    return *server_;
  }

  nlohmann::json call(const ClientMessage& m) {
    RequestContext context;
    if (m.method == "tools/call") context.slot = new_audit_slot();
    return server_->dispatch(m, context);
  }
  nlohmann::json initialize(std::string version = "2025-11-25") {
    return call(request(std::int64_t{0}, "initialize", init_params(std::move(version))));
  }
  nlohmann::json call_tool(std::string name, nlohmann::json args = nlohmann::json::object(),
                           RequestId id = std::int64_t{1}) {
    return call(request(std::move(id), "tools/call", {{"name", std::move(name)}, {"arguments", std::move(args)}}));
  }
  std::string usage_text() {
    return std::filesystem::exists(usage_->file()) ? testing::read_file(usage_->file()) : std::string();
  }

  testing::TempDir dir_;
  native::ProcessEnvironment env_;
  std::ostringstream errors_;
  AgentQueryQueue queue_;
  asio::thread_pool blocking_;
  std::shared_ptr<UsageLogState> usage_ = std::make_shared<UsageLogState>(dir_.path() / "logs");
  std::unique_ptr<AgentServer> server_;
  std::string seen_label_;
};

TEST_F(AgentServerTest, NegotiatesTheProtocolVersion) {
  struct Row {
    std::string asked, answered;
  };
  const Row rows[] = {{"2026-07-28", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2024-11-05", "2024-11-05"},
                      {"1999-01-01", "2025-11-25"}};
  for (const auto& row : rows) {
    server();
    const auto answer = initialize(row.asked);
    EXPECT_EQ(answer["result"]["protocolVersion"], row.answered) << row.asked;
    EXPECT_EQ(answer["result"]["serverInfo"], nlohmann::json::parse(R"({"name":"velk","title":"VELK","version":"0.5.4"})"));
    EXPECT_EQ(answer["result"]["capabilities"], nlohmann::json::parse(R"({"tools":{}})"));
  }
}

TEST_F(AgentServerTest, RefusesEveryOtherMethodByItsName) {
  server();
  initialize();
  for (const char* method : {"completion/complete", "logging/setLevel", "prompts/get", "prompts/list",
                             "resources/list", "resources/templates/list", "resources/read", "subscriptions/listen",
                             "resources/subscribe", "resources/unsubscribe", "tasks/get", "tasks/update",
                             "tasks/cancel", "skills/list", "skills/get", "resources/directory/read", "made/up"}) {
    const auto answer = call(request(std::int64_t{3}, method));
    EXPECT_EQ(answer["error"], (nlohmann::json{{"code", -32601}, {"message", method}})) << method;
    EXPECT_EQ(answer["id"], 3);
  }
}

TEST_F(AgentServerTest, PingFollowsTheVersionTheClientAskedFor) {
  server();
  EXPECT_EQ(call(request(std::int64_t{1}, "ping"))["result"], nlohmann::json::object()) << "before initialisation";
  initialize("2025-11-25");
  EXPECT_EQ(call(request(std::int64_t{2}, "ping"))["result"], nlohmann::json::object());
  server();
  initialize("2026-07-28");
  EXPECT_EQ(call(request(std::int64_t{2}, "ping"))["error"], (nlohmann::json{{"code", -32601}, {"message", "ping"}}));
}

TEST_F(AgentServerTest, RequestMetadataRules) {
  server();
  const auto bare = call(request(std::int64_t{1}, "tools/list"));
  EXPECT_EQ(bare["error"]["code"], -32602);
  EXPECT_EQ(bare["error"]["message"],
            "request _meta is missing or has malformed required fields: io.modelcontextprotocol/protocolVersion, "
            "io.modelcontextprotocol/clientCapabilities");
  nlohmann::json meta = {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
                         {"io.modelcontextprotocol/clientCapabilities", nlohmann::json::object()}};
  EXPECT_TRUE(call(request(std::int64_t{2}, "tools/list", {{"_meta", meta}})).contains("result"));
  const auto discover = call(request(std::int64_t{3}, "server/discover", {{"_meta", meta}}));
  EXPECT_EQ(discover["result"]["supportedVersions"].size(), 5u);

  initialize();
  const auto missing_caps = call(request(
      std::int64_t{4}, "server/discover", {{"_meta", {{"io.modelcontextprotocol/protocolVersion", "2025-11-25"}}}}));
  EXPECT_EQ(missing_caps["error"]["message"],
            "request _meta is missing or has malformed required fields: io.modelcontextprotocol/clientCapabilities");
  const auto unknown = call(request(std::int64_t{5}, "tools/list",
                                    {{"_meta", {{"io.modelcontextprotocol/protocolVersion", "2030-01-01"}}}}));
  EXPECT_EQ(unknown["error"]["code"], -32022);
  EXPECT_EQ(unknown["error"]["message"], "Unsupported protocol version");
  EXPECT_EQ(unknown["error"]["data"]["requested"], "2030-01-01");
}

TEST_F(AgentServerTest, ListsRoutedToolsSortedAndNarrowedByTheCoreProfile) {
  auto names = [](const nlohmann::json& answer) {
    std::vector<std::string> out;
    for (const auto& t : answer["result"]["tools"]) out.push_back(t["name"]);
    return out;
  };
  server();
  initialize();
  EXPECT_EQ(names(call(request(std::int64_t{1}, "tools/list"))),
            (std::vector<std::string>{"get_circle_task", "get_evidence", "get_mail", "get_person", "get_velk_status",
                                      "list_proposals", "search_people"}));
  server(ToolProfile::core);
  initialize();
  EXPECT_EQ(names(call(request(std::int64_t{1}, "tools/list"))),
            (std::vector<std::string>{"get_evidence", "get_mail", "get_person", "search_people"}));
  EXPECT_EQ(call_tool("get_velk_status")["result"]["isError"], false) << "the profile narrows the list only";
}

TEST_F(AgentServerTest, CircleRequestIdentifierLimit) {
  server();
  initialize();
  const auto refused = call_tool("get_circle_task", {}, std::string(1025, 'i'));
  EXPECT_EQ(refused["error"], (nlohmann::json{{"code", -32602}, {"message", "Circle request identifier is too large"}}));
  EXPECT_EQ(usage_text().find("get_circle_task"), std::string::npos) << "a refused call records no use";
  EXPECT_TRUE(call_tool("get_circle_task", {}, std::string(1024, 'i')).contains("result"));
  EXPECT_NE(usage_text().find("get_circle_task"), std::string::npos);
}

TEST_F(AgentServerTest, AuditRuleAndErrorForm) {
  server();
  initialize();
  // Exempt: the status tool's empty slot leaves its answer alone.
  EXPECT_EQ(call_tool("get_velk_status")["result"]["isError"], false);
  // Not exempt: a success without an audit record is refused.
  const auto unaudited = call_tool("get_person");
  EXPECT_EQ(extract_result_error_code(unaudited["result"]["content"]), "snapshot_changed");
  // A deposited record's nonce goes into the result for the transport.
  const auto audited = call_tool("search_people");
  EXPECT_EQ(audited["result"]["_meta"][std::string(kAuditNonceKey)], "nonce-1");
  EXPECT_EQ(seen_label_, "Claude Code");
  // An error result without a code becomes invalid_argument.
  const auto plain = call_tool("get_mail");
  EXPECT_EQ(plain["result"]["content"][0]["text"], R"({"code":"invalid_argument","message":"Invalid tool arguments."})");
  EXPECT_FALSE(plain["result"].contains("_meta"));
  // Other protocol errors of a handler pass unchanged.
  EXPECT_EQ(call_tool("get_evidence")["error"]["message"], "kept");
}

TEST_F(AgentServerTest, ArgumentMisfitsAnswerOneErrorResult) {
  server();
  initialize();
  ClientMessage repeated = request(std::int64_t{1}, "tools/call", {{"name", "get_velk_status"}, {"arguments", {}}});
  repeated.duplicate_member = true;
  for (const auto& answer : {call_tool("get_velk_status", {{"x", 1}}), call_tool("get_velk_status", {1, 2}),
                             call_tool("get_velk_status", "text"), call(repeated)}) {
    EXPECT_EQ(answer["result"]["isError"], true);
    EXPECT_EQ(answer["result"]["content"][0]["text"],
              R"({"code":"invalid_argument","message":"Invalid tool arguments."})");
  }
  ClientMessage no_arguments = request(std::int64_t{2}, "tools/call", {{"name", "get_velk_status"}});
  EXPECT_EQ(call(no_arguments)["result"]["isError"], false);
}

TEST_F(AgentServerTest, UnknownOrDisabledToolsAreNotFoundButStillCounted) {
  server();
  initialize();
  EXPECT_EQ(call_tool("no_such_tool")["error"], (nlohmann::json{{"code", -32602}, {"message", "tool not found"}}));
  EXPECT_EQ(call_tool("get_goal")["error"], (nlohmann::json{{"code", -32602}, {"message", "tool not found"}}));
  call_tool("list_proposals");
  const auto text = usage_text();
  EXPECT_NE(text.find(R"("tool":"get_goal","client":"claude_code")"), std::string::npos) << text;
  EXPECT_EQ(text.find("no_such_tool"), std::string::npos);
  EXPECT_EQ(text.find("list_proposals"), std::string::npos);
}

}  // namespace
}  // namespace velk::agent
