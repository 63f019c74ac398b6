#include "apps/desktop/src/shell/close_flush.h"

#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "apps/desktop/src/app_state.h"
#include "apps/desktop/src/dispatch/command_registry.h"
#include "apps/desktop/src/dispatch/dispatcher.h"
#include "apps/desktop/src/security/security_state.h"
#include "apps/desktop/src/shell/run_events.h"
#include "apps/desktop/tests/fake_shell.h"

namespace velk::desktop {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A shell with an open workspace, the close guard, the exit port and the
// shell's commands behind the real guard and dispatcher.
struct Fixture {
  test::FakeShell shell;
  std::shared_ptr<AppState> app = std::make_shared<AppState>();
  std::shared_ptr<MeshCloseGuard> guard = std::make_shared<MeshCloseGuard>();
  std::shared_ptr<SecurityRuntime> lock = std::make_shared<SecurityRuntime>();
  std::shared_ptr<UpdateController> update = std::make_shared<UpdateController>();
  CommandRegistry registry;
  std::unique_ptr<Dispatcher> dispatcher;
  std::unique_ptr<InvokeGuard> invoke_guard;

  Fixture() {
    shell.registry.manage(app);
    shell.registry.manage(guard);
    shell.registry.manage(lock);
    shell.registry.manage(update);
    shell.registry.manage(std::make_shared<WindowMode>());
    shell.registry.manage(std::make_shared<ShellExitPort>(
        ShellExitPort{[this](std::int32_t code) { shell.request_exit(code); }}));
    register_shell_commands(registry);
    dispatcher = std::make_unique<Dispatcher>(registry, DispatchServices{&shell.registry, nullptr, nullptr});
    invoke_guard = std::make_unique<InvokeGuard>(lock, *dispatcher, nullptr);
  }

  bool quit(std::optional<std::int32_t> code = std::nullopt) {
    RunEvent event = ExitRequestedEvent{code};
    handle_run_event(shell, event);
    return std::get<ExitRequestedEvent>(event).prevented;
  }
  std::uint64_t last_question() const { return shell.emitted.back().second.at("requestId").get<std::uint64_t>(); }
  CommandReply call(std::string_view name, const json& args) {
    auto result = invoke_guard->invoke(name, args);
    EXPECT_TRUE(result.has_value());
    return result ? *result : CommandReply(std::unexpected(CommandError{"unknown"}));
  }
  CommandReply ack(std::uint64_t id, bool allow) { return call("app_close_flush_ack", {{"requestId", id}, {"allowClose", allow}}); }
};

TEST(CloseFlush, AnswerInTimeExitsWithTheRequestsCode) {
  Fixture f;
  ASSERT_TRUE(f.quit(42));
  f.shell.advance(4s);
  const auto reply = f.ack(f.last_question(), true);
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->is_null());
  EXPECT_EQ(f.shell.exit_requests, std::vector<std::int32_t>{42});

  // The same answer again is stale and changes nothing.
  EXPECT_EQ(f.ack(f.last_question(), true), CommandReply(std::unexpected(CommandError{"mesh_close_ack_stale"})));
  EXPECT_EQ(f.shell.exit_requests.size(), 1u);
  // The time-out that follows finds nothing to end.
  f.shell.advance(2s);
  {
    std::lock_guard lock(f.guard->flush->mutex);
    EXPECT_EQ(f.guard->flush->kind, MeshCloseGuard::Flush::Kind::allowed);
  }
}

TEST(CloseFlush, AnswerAfterTheTimeOutIsStaleAndTheApplicationKeepsRunning) {
  Fixture f;
  ASSERT_TRUE(f.quit());
  f.shell.advance(6s);
  EXPECT_EQ(f.ack(f.last_question(), true), CommandReply(std::unexpected(CommandError{"mesh_close_ack_stale"})));
  EXPECT_TRUE(f.shell.exit_requests.empty());
  EXPECT_EQ(f.app->lifecycle_stage(), kLifecycleRunning);
  // The next quit asks again with the next id.
  ASSERT_TRUE(f.quit());
  EXPECT_EQ(f.shell.emitted.size(), 2u);
  EXPECT_EQ(f.last_question(), 2u);
}

TEST(CloseFlush, RefusalKeepsTheApplicationOpenAndGivesUpTheRestart) {
  Fixture f;
  f.update->set_auto_restart_pending(true);
  ASSERT_TRUE(f.quit());
  ASSERT_TRUE(f.ack(1, false).has_value());
  EXPECT_TRUE(f.shell.exit_requests.empty());
  EXPECT_FALSE(f.update->snapshot().auto_restart_pending);
  EXPECT_EQ(f.ack(1, false), CommandReply(std::unexpected(CommandError{"mesh_close_ack_stale"})));
  ASSERT_TRUE(f.quit());
  EXPECT_EQ(f.last_question(), 2u);
}

TEST(CloseFlush, AnswersThatDoNotMatchAreStale) {
  Fixture f;
  EXPECT_EQ(f.ack(1, true), CommandReply(std::unexpected(CommandError{"mesh_close_ack_stale"})));  // nothing asked
  ASSERT_TRUE(f.quit());
  EXPECT_EQ(f.ack(99, true), CommandReply(std::unexpected(CommandError{"mesh_close_ack_stale"})));
  EXPECT_TRUE(f.ack(1, true).has_value());
}

TEST(CloseFlush, AcknowledgementArgumentsAndMissingGuard) {
  Fixture f;
  for (const json& args : {json{{"allowClose", true}}, json{{"requestId", -1}, {"allowClose", true}},
                           json{{"requestId", 1}}, json{{"requestId", 1}, {"allowClose", "yes"}}}) {
    SCOPED_TRACE(args.dump());
    const auto reply = f.call("app_close_flush_ack", args);
    ASSERT_FALSE(reply.has_value());
    EXPECT_TRUE(reply.error().code.starts_with("invalid args `")) << reply.error().code;
  }
  test::FakeShell bare;
  CommandRegistry registry;
  register_shell_commands(registry);
  Dispatcher dispatcher(registry, DispatchServices{&bare.registry, nullptr, nullptr});
  const auto reply = dispatcher.dispatch_command("app_close_flush_ack", {{"requestId", 1}, {"allowClose", true}});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, CommandReply(std::unexpected(CommandError{"state_not_registered"})));
}

TEST(CloseFlush, RequestIdsWrapToOne) {
  EXPECT_EQ(next_flush_request_id(0), 1u);
  EXPECT_EQ(next_flush_request_id(41), 42u);
  EXPECT_EQ(next_flush_request_id(std::numeric_limits<std::uint64_t>::max()), 1u);

  Fixture f;
  f.guard->counter->value = std::numeric_limits<std::uint64_t>::max();
  ASSERT_TRUE(f.quit());
  EXPECT_EQ(f.last_question(), 1u);
}

TEST(NoteRendererState, NavStateTable) {
  struct Case {
    json nav;
    std::string_view expect;  // "ok", "invalid_request" or "argument"
  };
  const Case cases[] = {
      {json{{"section", "people"}, {"reviewTab", "claims"}}, "ok"},
      {json(nullptr), "ok"},
      {json{{"section", "agents"}, {"agentsTab", "brain"}, {"reviewTab", nullptr}}, "ok"},
      {json{{"section", "agent-proposals"}}, "ok"},
      {json{{"section", "People"}}, "invalid_request"},
      {json{{"section", "people"}, {"agentsTab", "settings"}}, "invalid_request"},
      {json{{"section", "people"}, {"reviewTab", "Claims"}}, "invalid_request"},
      {json{{"section", "people"}, {"extra", 1}}, "argument"},
      {json{{"reviewTab", "claims"}}, "argument"},
      {json{{"section", 3}}, "argument"},
      {json{{"section", "people"}, {"agentsTab", 1}}, "argument"},
      {json("people"), "argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nav.dump());
    Fixture f;
    f.update->set_note_renderer_state(NoteRendererState{true, true, std::nullopt});
    const auto reply = f.call("update_note_renderer_state", {{"hasUnsaved", true}, {"meshClean", false}, {"nav", c.nav}});
    const auto state = f.update->note_renderer_state();
    if (c.expect == "ok") {
      ASSERT_TRUE(reply.has_value());
      ASSERT_TRUE(state.has_value());
      EXPECT_TRUE(state->has_unsaved);
      EXPECT_FALSE(state->mesh_clean);
      EXPECT_EQ(state->nav.has_value(), !c.nav.is_null());
    } else if (c.expect == "invalid_request") {
      EXPECT_EQ(reply, CommandReply(std::unexpected(CommandError{"invalid_request"})));
      EXPECT_FALSE(state.has_value());
    } else {
      ASSERT_FALSE(reply.has_value());
      EXPECT_TRUE(reply.error().code.starts_with("invalid args `nav`")) << reply.error().code;
      EXPECT_TRUE(state.has_value()) << "an argument error changes nothing";
    }
  }
}

TEST(NoteRendererState, PassesWhileLockedAndQuitNeedsNoQuestionForACleanRestart) {
  Fixture f;
  f.lock->with_state([](SecurityState& s) {
    s.enabled = true;
    s.locked = true;
  });
  ASSERT_TRUE(f.call("update_note_renderer_state", {{"hasUnsaved", false}, {"meshClean", true}}).has_value());
  EXPECT_EQ(f.call("workspace_change_cursor", json::object()),
            CommandReply(std::unexpected(CommandError{"workspace_locked"})));
  f.lock->with_state([](SecurityState& s) { s.locked = false; });

  f.update->set_auto_restart_pending(true);
  EXPECT_TRUE(f.quit());  // the exit sequence, not a question
  EXPECT_TRUE(f.shell.emitted.empty());
  EXPECT_EQ(f.app->lifecycle_stage(), kLifecycleFinished);
}

TEST(ShellCommands, ChangeCursorAndWindowModeAnswer) {
  Fixture f;
  const auto cursor = f.call("workspace_change_cursor", json::object());
  ASSERT_TRUE(cursor.has_value());
  EXPECT_EQ(cursor->dump(), R"({"epoch":0,"seq":0})");
  EXPECT_EQ(f.call("window_mode", json::object()), CommandReply(ReplyJson("app")));
  f.shell.registry.find<WindowMode>()->mode.store(1);
  EXPECT_EQ(f.call("window_mode", json::object()), CommandReply(ReplyJson("onboarding")));
}

TEST(ShellStates, RegisteringABuilderStateTwiceStopsTheProcess) {
  StateRegistry states;
  manage_once(states, std::make_shared<DeepLinkInbox>(), "DeepLinkInbox");
  EXPECT_DEATH(manage_once(states, std::make_shared<DeepLinkInbox>(), "DeepLinkInbox"),
               "state DeepLinkInbox is already being managed");
}

}  // namespace
}  // namespace velk::desktop
