#include "apps/desktop/src/shell/run_events.h"

#include <gtest/gtest.h>

#include <fstream>

#include "apps/desktop/src/app_state.h"
#include "apps/desktop/src/crash/crash_report_client.h"
#include "apps/desktop/src/security/security_state.h"
#include "apps/desktop/src/shell/close_flush.h"
#include "apps/desktop/tests/fake_shell.h"
#include "test-support/src/temp_dir.h"

namespace velk::desktop {
namespace {

using test::FakeShell;

struct Quit {
  bool prevented;
};

Quit quit(FakeShell& shell, std::optional<std::int32_t> code = std::nullopt) {
  RunEvent event = ExitRequestedEvent{code};
  handle_run_event(shell, event);
  return {std::get<ExitRequestedEvent>(event).prevented};
}

// The states of a running application with an open workspace.
struct OpenApp {
  FakeShell shell;
  std::shared_ptr<AppState> app = std::make_shared<AppState>();
  std::shared_ptr<MeshCloseGuard> guard = std::make_shared<MeshCloseGuard>();
  std::shared_ptr<SecurityRuntime> lock = std::make_shared<SecurityRuntime>();
  OpenApp() {
    shell.registry.manage(app);
    shell.registry.manage(guard);
    shell.registry.manage(lock);
  }
};

TEST(RunEvents, QuitDuringRecoveryAsksItToStopAndStaysOpen) {
  OpenApp o;
  auto recovery = std::make_shared<RecoveryRuntime>();
  o.shell.registry.manage(recovery);
  const auto token = recovery->begin(RecoveryRuntime::Phase::restoring);

  EXPECT_TRUE(quit(o.shell).prevented);
  EXPECT_EQ(o.shell.window_saves, 1);
  EXPECT_TRUE(token.stop_requested());
  EXPECT_EQ(recovery->pending_requests() & RecoveryRuntime::kQuitRequest, RecoveryRuntime::kQuitRequest);
  EXPECT_TRUE(o.shell.emitted.empty());
  EXPECT_EQ(o.app->lifecycle_stage(), kLifecycleRunning);

  // An idle recovery does not hold the quit.
  recovery->finish();
  EXPECT_EQ(recovery->request_stop(true), RecoveryRuntime::Phase::idle);
}

TEST(RunEvents, TwoQuitsWithoutAnAnswerAskOnce) {
  OpenApp o;
  EXPECT_TRUE(quit(o.shell, 3).prevented);
  EXPECT_TRUE(quit(o.shell).prevented);
  ASSERT_EQ(o.shell.emitted.size(), 1u);
  EXPECT_EQ(o.shell.emitted[0].first, "mesh://flush-before-close");
  EXPECT_EQ(o.shell.emitted[0].second, (nlohmann::json{{"requestId", 1}}));
  EXPECT_EQ(o.app->lifecycle_stage(), kLifecycleRunning);
}

TEST(RunEvents, AllowedAnswerLetsTheExitSequenceRunAndEndWithTheRequestCode) {
  OpenApp o;
  ASSERT_TRUE(quit(o.shell, 7).prevented);
  ASSERT_TRUE(answer_flush(*o.guard, 1, true).has_value());

  // The loop's new request finds the state allowed, resets it and starts
  // the exit sequence, which finishes and asks for the exit again.
  EXPECT_TRUE(quit(o.shell, 7).prevented);
  {
    std::lock_guard lock(o.guard->flush->mutex);
    EXPECT_EQ(o.guard->flush->kind, MeshCloseGuard::Flush::Kind::idle);
  }
  EXPECT_EQ(o.app->lifecycle_stage(), kLifecycleFinished);
  ASSERT_EQ(o.shell.exit_requests, std::vector<std::int32_t>{7});
  EXPECT_FALSE(quit(o.shell, 7).prevented);
  EXPECT_EQ(o.shell.emitted.size(), 1u);
}

TEST(RunEvents, QuitBeforeTheWorkspaceOpensExitsAtOnce) {
  FakeShell shell;
  shell.registry.manage(std::make_shared<MeshCloseGuard>());
  shell.registry.manage(std::make_shared<SecurityRuntime>());
  EXPECT_FALSE(quit(shell).prevented);
  EXPECT_TRUE(shell.emitted.empty());
}

TEST(RunEvents, NoQuestionWhileLockedOrWithoutGuard) {
  OpenApp locked;
  locked.lock->with_state([](SecurityState& s) {
    s.enabled = true;
    s.locked = true;
  });
  EXPECT_TRUE(quit(locked.shell).prevented);  // the exit sequence runs
  EXPECT_TRUE(locked.shell.emitted.empty());
  EXPECT_EQ(locked.app->lifecycle_stage(), kLifecycleFinished);

  FakeShell bare;
  auto app = std::make_shared<AppState>();
  bare.registry.manage(app);
  EXPECT_TRUE(quit(bare).prevented);
  EXPECT_TRUE(bare.emitted.empty());
  EXPECT_EQ(app->lifecycle_stage(), kLifecycleFinished);

  // A lock state that is not registered yet counts as not locked.
  FakeShell no_lock;
  no_lock.registry.manage(std::make_shared<AppState>());
  no_lock.registry.manage(std::make_shared<MeshCloseGuard>());
  EXPECT_TRUE(quit(no_lock).prevented);
  EXPECT_EQ(no_lock.emitted.size(), 1u);
}

TEST(RunEvents, RestartCodeSkipsTheUpdateStep) {
  for (const bool restart : {true, false}) {
    SCOPED_TRACE(restart);
    FakeShell shell;
    auto update = std::make_shared<UpdateController>(std::filesystem::path{}, true);
    update->set_downloaded("0.6.0", UpdateController::kPhaseDownloaded);
    shell.registry.manage(update);
    const auto outcome = quit(shell, restart ? std::optional<std::int32_t>(kRestartExitCode) : std::nullopt);
    EXPECT_EQ(outcome.prevented, !restart);
    EXPECT_EQ(update->snapshot().install_committed, !restart);
    EXPECT_EQ(update->install_in_progress(), !restart);
  }
}

TEST(RunEvents, ExitStatesDecideTheExit) {
  struct Case {
    LifecycleStage stage;
    bool prevented;
    LifecycleStage after;
  };
  const Case cases[] = {
      {kLifecycleRunning, true, kLifecycleFinished},  // sequence started (and finished here)
      {kLifecycleRunningNoExit, true, kLifecycleFinished},
      {kLifecycleExitSequence, true, kLifecycleExitSequence},
      {kLifecycleClosing, true, kLifecycleClosing},
      {kLifecycleFinished, false, kLifecycleFinished},
      {kLifecycleUpdateWaiting, true, kLifecycleFinished},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.stage));
    FakeShell shell;
    auto app = std::make_shared<AppState>();
    app->set_lifecycle_stage(c.stage);
    shell.registry.manage(app);
    EXPECT_EQ(quit(shell, 4).prevented, c.prevented);
    EXPECT_EQ(app->lifecycle_stage(), c.after);
  }
}

TEST(RunEvents, FailedQuestionClearsItAndGivesUpTheAutomaticRestart) {
  OpenApp o;
  const testing::TempDir dir;
  auto update = std::make_shared<UpdateController>(dir.path(), true);
  update->set_downloaded("0.6.0", UpdateController::kPhaseInstalling);
  update->set_auto_restart_pending(true);
  std::ofstream(dir.path() / "update-auto-restart.json") << "{}";
  o.shell.registry.manage(update);
  o.shell.emit_fails = true;

  EXPECT_TRUE(quit(o.shell).prevented);
  {
    std::lock_guard lock(o.guard->flush->mutex);
    EXPECT_EQ(o.guard->flush->kind, MeshCloseGuard::Flush::Kind::idle);
  }
  const auto snapshot = update->snapshot();
  EXPECT_FALSE(snapshot.auto_restart_pending);
  EXPECT_EQ(snapshot.phase, UpdateController::kPhaseDownloaded);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "update-auto-restart.json"));
  EXPECT_EQ(o.app->lifecycle_stage(), kLifecycleRunning);

  // Without a main window the question is dropped and the exit goes on.
  o.shell.window = false;
  o.shell.emit_fails = false;
  EXPECT_TRUE(quit(o.shell).prevented);
  EXPECT_EQ(o.app->lifecycle_stage(), kLifecycleFinished);
}

TEST(RunEvents, ExitRemovesTheSessionMarkerOnlyAfterTheHarvestTookIt) {
  for (const std::uint8_t session : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(session));
    const testing::TempDir dir;
    FakeShell shell;
    auto client = std::make_shared<CrashReportClient>();
    client->logs_dir = dir.path();
    client->session_state.store(session);
    std::ofstream(dir.path() / "session-open") << "";
    shell.registry.manage(client);
    RunEvent exit = ExitEvent{};
    handle_run_event(shell, exit);
    EXPECT_EQ(std::filesystem::exists(dir.path() / "session-open"), session == 1);
  }
}

TEST(RunEvents, ReopenShowsTheWindowOnlyWhenNoneIsVisible) {
  FakeShell shell;
  RunEvent visible = ReopenEvent{true};
  handle_run_event(shell, visible);
  EXPECT_EQ(shell.shows, 0);
  RunEvent hidden = ReopenEvent{false};
  handle_run_event(shell, hidden);
  EXPECT_EQ(shell.shows, 1);
  focus_on_second_instance(shell, {"velk", "--x"}, "/somewhere");
  EXPECT_EQ(shell.shows, 2);
}

}  // namespace
}  // namespace velk::desktop
