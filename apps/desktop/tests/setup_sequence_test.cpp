#include "apps/desktop/src/setup/setup_sequence.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <thread>

#include "apps/desktop/src/app_state.h"
#include "apps/desktop/src/workers/substrate_request.h"
#include "apps/desktop/src/workspace/workspace_slot.h"
#include "native/testing/memory_keychain.h"
#include "velk-graph/src/workspace/workspace_reset.h"
#include "test-support/src/temp_dir.h"

namespace velk::desktop {
namespace {

using graph::StoreError;
using graph::StoreErrorKind;
using native::KeychainErrorKind;
using native::testing::MemoryKeychain;
using velk::testing::TempDir;

constexpr std::string_view kBundle = "ai.fenmar.velk.test";

class FakeWindow final : public SetupWindow {
 public:
  bool build_main_window() override {
    built = true;
    return true;
  }
  void show_error_dialog(std::string_view title, std::string_view message) override {
    dialogs.emplace_back(std::string(title), std::string(message));
  }
  bool built = false;
  std::vector<std::pair<std::string, std::string>> dialogs;
};

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

void fail_every_operation(MemoryKeychain& keychain, KeychainErrorKind kind) {
  for (auto op : {MemoryKeychain::Operation::get, MemoryKeychain::Operation::set, MemoryKeychain::Operation::remove,
                  MemoryKeychain::Operation::list}) {
    keychain.fail(op, kind);
  }
}

// A temporary home with its own data and log directories, a fake window
// and an in-memory keychain.
struct SetupHome {
  TempDir dir;
  StateRegistry states;
  FakeWindow window;
  std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
  std::vector<SetupDiagnostic> diagnostics;
  int opens = 0;
  SetupContext context;

  SetupHome() {
    native::ProcessDirectories dirs{dir.path() / "state" / "logs", dir.path() / "data" / std::string(kBundle)};
    context.states = &states;
    context.lock_state = std::make_shared<SecurityRuntime>();
    context.crash_client = create_crash_report_client(kBundle, {}, CrashReportOptions{dirs, ProcessKind::app});
    context.window = &window;
    context.directories = dirs;
    context.bundle_identifier = std::string(kBundle);
    context.keychain = keychain;
    context.record = [this](const SetupDiagnostic& d) { diagnostics.push_back(d); };
  }
  std::filesystem::path database() const { return context.directories.data_dir / "workspace.db"; }
  std::optional<std::string> stored_key() {
    return keychain->peek(workspace_key_service(kBundle), kWorkspaceKeyAccount);
  }
  void store_key(std::string_view key) { keychain->put(workspace_key_service(kBundle), kWorkspaceKeyAccount, key); }
  // Opens by answering `error`, counting the calls.
  void open_fails_with(StoreError error) {
    context.open_workspace = [this, error](const std::filesystem::path&, std::shared_ptr<graph::KeyRecord>) {
      ++opens;
      return graph::StoreResult<graph::Store>(std::unexpected(error));
    };
  }
  std::optional<RecoveryReason> recovery_reason() const {
    auto runtime = states.find<RecoveryRuntime>();
    return runtime ? std::optional(runtime->reason()) : std::nullopt;
  }
};

const std::string kKeyFailed = "workspace_open_key_failed";
const std::string kEnvironmentFailed = "workspace_open_environment_failed";

struct RecoveryCase {
  std::string name;
  std::function<void(SetupHome&)> arrange;
  RecoveryReason reason;
  std::optional<std::string> diagnostic;    // the one error recorded with detail "open"
  std::optional<std::string> dialog_message;  // the dialog's message key, when one is shown
};

TEST(SetupSequence, FailuresBeforeAnOpenWorkspaceEndInRecoveryMode) {
  const StoreError mismatch = StoreError::make(StoreErrorKind::workspace_schema_mismatch);
  const std::vector<RecoveryCase> cases = {
      {"content without key", [](SetupHome& h) { write_file(h.database(), "not empty"); }, kRecoveryRestoreRequired,
       std::nullopt, std::nullopt},
      {"disk full while opening",
       [](SetupHome& h) { h.open_fails_with(StoreError::make(StoreErrorKind::insufficient_disk_space)); },
       kRecoveryEnvironment, kEnvironmentFailed, std::nullopt},
      {"engine cannot open the file",
       [](SetupHome& h) { h.open_fails_with(StoreError::from_engine(14, "unable to open database file")); },
       kRecoveryEnvironment, kEnvironmentFailed, std::nullopt},
      {"15-byte key", [](SetupHome& h) { h.store_key(std::string(15, 'k')); h.open_fails_with(StoreError::make(StoreErrorKind::internal_error)); },
       kRecoveryRestoreRequired, kKeyFailed, "startup.database_key_error.message"},
      {"16-byte key is used", [mismatch](SetupHome& h) { h.store_key(std::string(16, 'k')); h.open_fails_with(mismatch); },
       kRecoveryRestoreRequired, "workspace_open_schema_mismatch", "startup.workspace_open_error.message"},
      {"key that is not UTF-8", [](SetupHome& h) { h.store_key("\xff\xfe" + std::string(30, 'a')); },
       kRecoveryRestoreRequired, kKeyFailed, "startup.database_key_error.message"},
      {"keychain unavailable", [](SetupHome& h) { fail_every_operation(*h.keychain, KeychainErrorKind::keychain_unavailable); },
       kRecoveryEnvironment, kEnvironmentFailed, std::nullopt},
      {"no secret service at all", [](SetupHome& h) { h.context.keychain = nullptr; }, kRecoveryEnvironment,
       kEnvironmentFailed, std::nullopt},
      {"missing entitlement", [](SetupHome& h) { fail_every_operation(*h.keychain, KeychainErrorKind::entitlement_missing); },
       kRecoveryEnvironment, "keychain_entitlement_missing", std::nullopt},
      {"obsolete schema: inspection decides, nothing recorded",
       [](SetupHome& h) { h.open_fails_with(StoreError::make(StoreErrorKind::workspace_schema_obsolete)); },
       kRecoveryRestoreRequired, std::nullopt, std::nullopt},
      {"interrupted backup install",
       [](SetupHome& h) {
         std::filesystem::create_directories(h.context.directories.data_dir);
         write_file(h.context.directories.data_dir / ".workspace-backup-install.pending", "{}");
       },
       kRecoveryInterrupted, std::nullopt, std::nullopt},
      {"pending recovery",
       [](SetupHome& h) {
         std::filesystem::create_directories(h.context.directories.data_dir);
         write_file(h.context.directories.data_dir / "recovery-pending", "{}");
       },
       kRecoveryInterrupted, std::nullopt, std::nullopt},
      {"interrupted reset without a key",
       [](SetupHome& h) {
         std::filesystem::create_directories(h.context.directories.data_dir);
         write_file(graph::reset_marker_path(h.database()), "00000000000000000000000000000000");
       },
       kRecoveryInterrupted, std::nullopt, std::nullopt},
      {"interrupted reset that cannot be resumed",
       [](SetupHome& h) {
         std::filesystem::create_directories(h.context.directories.data_dir);
         h.store_key(std::string(64, 'b'));
         write_file(graph::reset_marker_path(h.database()), "not an id");
       },
       kRecoveryInterrupted, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetupHome home;
    home.open_fails_with(StoreError::make(StoreErrorKind::internal_error));
    c.arrange(home);
    const std::string before = file_bytes(home.database());
    auto outcome = run_setup(home.context);
    ASSERT_TRUE(outcome) << outcome.error().describe();
    EXPECT_TRUE(outcome->recovery);
    EXPECT_FALSE(outcome->store);
    EXPECT_EQ(home.recovery_reason(), c.reason);
    EXPECT_FALSE(home.states.find<AppState>());
    EXPECT_EQ(file_bytes(home.database()), before);
    std::vector<SetupDiagnostic> expected;
    if (c.diagnostic) expected.push_back({"error", *c.diagnostic, "open"});
    EXPECT_EQ(home.diagnostics, expected);
    if (c.dialog_message) {
      ASSERT_EQ(home.window.dialogs.size(), 1u);
      EXPECT_EQ(home.window.dialogs[0].first, english_setup_text("startup.workspace_open_error.title"));
      EXPECT_EQ(home.window.dialogs[0].second, english_setup_text(*c.dialog_message));
    } else {
      EXPECT_TRUE(home.window.dialogs.empty());
    }
  }
}

TEST(SetupSequence, RefusedKeyWriteLeavesNoDatabase) {
  SetupHome home;
  home.context.keychain = std::make_shared<MemoryKeychain>();
  // Reads answer "absent", the write is refused: a keychain that reads but
  // cannot store.
  auto refusing = std::make_shared<MemoryKeychain>();
  refusing->fail(MemoryKeychain::Operation::set, KeychainErrorKind::keychain_denied);
  home.context.keychain = refusing;
  auto outcome = run_setup(home.context);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(home.recovery_reason(), kRecoveryEnvironment);
  EXPECT_EQ(home.opens, 0);
  EXPECT_FALSE(std::filesystem::exists(home.database()));
  EXPECT_EQ(home.diagnostics, (std::vector<SetupDiagnostic>{{"error", kEnvironmentFailed, "open"}}));
}

TEST(SetupSequence, TheOpenedWorkspaceGetsARealSubstrateRun) {
  SetupHome home;
  AsyncRuntime runtime(RuntimeOptions{2});
  home.context.worker_start.runtime = &runtime;
  auto outcome = run_setup(home.context);
  ASSERT_TRUE(outcome) << outcome.error().describe();
  ASSERT_FALSE(outcome->recovery);
  const auto app = home.states.find<AppState>();
  ASSERT_TRUE(app && app->workers);
  // The identity pass and the projection refresh over the fresh workspace.
  request_substrate_run(*app);
  const auto& board = *app->workers->board;
  for (int i = 0; i < 60'000; ++i) {
    const auto state = board.lane(kActivitySubstrate).state;
    if ((state == kLaneDone || state == kLaneFailed) && !app->workers->substrate->snapshot().runner_active) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(board.lane(kActivitySubstrate).state, kLaneDone);
  EXPECT_EQ(board.lane(kActivitySubstrate).reason, kSubstrateReasonSucceeded);
  EXPECT_EQ(board.lane(kActivityIdentityResolution).state, kLaneDone);
  EXPECT_TRUE(app->workers->substrate->snapshot().substrate_current) << "built for the pins it left";
  runtime.shutdown();
}

TEST(SetupSequence, WrongKeyRecordsTheKeyFailureAndShowsTheDialog) {
  SetupHome home;
  std::filesystem::create_directories(home.context.directories.data_dir);
  // Bytes the key cannot decrypt: the engine sees no database.
  write_file(home.database(), std::string(4096, '\x5a'));
  home.store_key(std::string(64, 'a'));
  auto outcome = run_setup(home.context);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(home.recovery_reason(), kRecoveryRestoreRequired);
  EXPECT_EQ(home.diagnostics, (std::vector<SetupDiagnostic>{{"error", kKeyFailed, "open"}}));
  ASSERT_EQ(home.window.dialogs.size(), 1u);
  EXPECT_EQ(home.window.dialogs[0].second, english_setup_text("startup.database_key_error.message"));
  EXPECT_EQ(file_bytes(home.database()), std::string(4096, '\x5a'));
}

TEST(SetupSequence, FirstStartMakesTheKeyAndOpensThenRepairsCanStopTheStart) {
  for (const bool empty_file : {false, true}) {
    SCOPED_TRACE(empty_file ? "empty workspace.db" : "no workspace.db");
    SetupHome home;
    if (empty_file) {
      std::filesystem::create_directories(home.context.directories.data_dir);
      write_file(home.database(), "");
    }
    // The opening takes 30 seconds by the monotonic clock.
    auto t = std::chrono::steady_clock::time_point{};
    int reads = 0;
    home.context.monotonic_now = [&] { return t + std::chrono::seconds(30) * (reads++); };
    auto outcome = run_setup(home.context);
    ASSERT_TRUE(outcome) << outcome.error().describe();
    EXPECT_FALSE(outcome->recovery);
    ASSERT_TRUE(outcome->store);
    const auto key = home.stored_key();
    ASSERT_TRUE(key);
    EXPECT_TRUE(std::regex_match(*key, std::regex("[0-9a-f]{64}")));
    EXPECT_EQ((*key)[12], '4');
    EXPECT_EQ((*key)[44], '4');
    EXPECT_GT(std::filesystem::file_size(home.database()), 0u);
    EXPECT_TRUE(std::filesystem::exists(home.context.crash_client->logs_dir / "session-open"));
    EXPECT_EQ(home.diagnostics, (std::vector<SetupDiagnostic>{{"warning", "workspace_open_slow", std::nullopt}}));
    EXPECT_TRUE(home.window.built);
    EXPECT_TRUE(home.window.dialogs.empty());
    auto slot = home.states.find<WorkspaceSlot>();
    ASSERT_TRUE(slot);
    EXPECT_TRUE(slot->holds(*outcome->store));
    EXPECT_TRUE(home.states.find<AppState>());
    // Not in recovery mode: the recovery state is the idle one, without a reason.
    const auto recovery = home.states.find<RecoveryRuntime>();
    ASSERT_TRUE(recovery);
    EXPECT_EQ(recovery->reason(), kRecoveryNone);
    EXPECT_FALSE(recovery->record());
    EXPECT_EQ(recovery->request_stop(false), RecoveryRuntime::Phase::idle);
    struct stat info {};
    ASSERT_EQ(::stat(home.context.directories.data_dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    if (empty_file) continue;

    EXPECT_FALSE(home.context.lock_state->snapshot().locked);

    // With the enhanced lock on, the next start opens with the same key and
    // begins locked.
    {
      auto conn = outcome->store->connection();
      ASSERT_TRUE(conn);
      ASSERT_TRUE(conn->get().exec(
          "INSERT OR REPLACE INTO workspace_security (id, enhanced_lock_enabled, auto_lock_minutes) VALUES ('default', 1, 30)"));
    }
    outcome->store.reset();
    slot->replace(std::nullopt);
    StateRegistry second_states;
    home.context.states = &second_states;
    home.context.lock_state = std::make_shared<SecurityRuntime>();
    auto second = run_setup(home.context);
    ASSERT_TRUE(second && second->store) << (second ? "recovery" : second.error().describe());
    const auto lock = home.context.lock_state->snapshot();
    EXPECT_TRUE(lock.enabled && lock.locked);
    EXPECT_EQ(lock.auto_lock_minutes, 30u);
    second->store.reset();
    second_states.find<WorkspaceSlot>()->replace(std::nullopt);

    // A failing repair stops the start.
    StateRegistry third_states;
    home.context.states = &third_states;
    home.context.repairs.mark_interrupted_imports = [](const graph::Store&) -> graph::StoreStatus {
      return std::unexpected(StoreError::make(StoreErrorKind::database_error));
    };
    auto failed = run_setup(home.context);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, StoreErrorKind::database_error);
    EXPECT_EQ(home.stored_key(), key);
  }
}

TEST(SetupSequence, DataDirectoryThatIsAFileStopsTheStart) {
  SetupHome home;
  std::filesystem::create_directories(home.context.directories.data_dir.parent_path());
  // The crash client made the real directory; put a file in its place.
  std::filesystem::remove_all(home.context.directories.data_dir);
  write_file(home.context.directories.data_dir, "in the way");
  auto outcome = run_setup(home.context);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, StoreErrorKind::io_error);
  EXPECT_FALSE(home.stored_key());
}

TEST(SetupSequence, StepsRunInTheirFixedOrder) {
  const auto& names = setup_step_names();
  ASSERT_EQ(names.size(), 22u);
  EXPECT_EQ(names.front(), "main_window");
  EXPECT_EQ(names[14], "key_present");
  EXPECT_EQ(names[16], "workspace_key");
  EXPECT_EQ(names.back(), "workers");
}

}  // namespace
}  // namespace velk::desktop
