#pragma once
// The set-up step of the desktop process: a strict sequence of named steps
// that turns a freshly started process into one that owns its workspace, or
// leaves it in recovery mode with the workspace closed. Each step succeeds,
// is skipped, carries on after a failure, or ends the set-up: with an error
// (the start fails) or early in recovery mode. Steps whose subsystems do not
// exist yet run in their least form (no analytics, no updater, no reaping).
//
// Everything the sequence touches outside the process comes in through the
// context, so it runs the same behind the GTK window and headless behind a
// fake window (developer tools and tests).
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/src/crash/crash_report_client.h"
#include "apps/desktop/src/security/security_state.h"
#include "apps/desktop/src/shell/shell_states.h"
#include "apps/desktop/src/setup/recovery_runtime.h"
#include "apps/desktop/src/setup/workspace_key.h"
#include "apps/desktop/src/state_registry.h"
#include "apps/desktop/src/workers/worker_start.h"
#include "native/src/keychain/secret_store.h"
#include "native/src/process_directories.h"
#include "velk-graph/src/storage/startup_checks.h"
#include "velk-graph/src/storage/store.h"

namespace velk::desktop {

inline constexpr std::string_view kWorkspaceFileName = "workspace.db";
inline constexpr std::string_view kSessionOpenMarker = "session-open";
inline constexpr std::string_view kInstallJournalName = ".workspace-backup-install.pending";
inline constexpr std::string_view kRecoveryPendingName = "recovery-pending";
inline constexpr std::chrono::seconds kSlowOpenThreshold{30};

// The window the set-up builds and the one dialog it may show. The GTK shell
// implements it; headless runs use a window that shows nothing.
class SetupWindow {
 public:
  virtual ~SetupWindow() = default;
  // Builds the main window; false when it could not be built.
  virtual bool build_main_window() = 0;
  // Builds and installs the application menu; its result is not checked.
  virtual void install_menu() {}
  // A modal error dialog with one confirming button; returns once dismissed.
  virtual void show_error_dialog(std::string_view title, std::string_view message) = 0;
};

struct SetupDiagnostic {
  std::string level;  // "error", "warning" or "info"
  std::string code;
  std::optional<std::string> detail;
  bool operator==(const SetupDiagnostic&) const = default;
};

// The gate that holds update work back until the application is idle.
struct DeferredIdleGate {};
// Product analytics: off in every build of ours.
struct Analytics {
  bool enabled = false;
};

// What the background workers are handed by the set-up.
struct WorkerFacts {
  bool derived_work_pending = false;
  std::filesystem::path models_root;
};

// Repairs inside the open store, in the order they run. A missing repair is
// skipped. Each answers an error that stops the set-up, except the owner
// merge settlement, whose failure only records a warning. The lock settings
// are read last, into the context's lock state.
struct StartupRepairs {
  using Repair = std::function<graph::StoreStatus(const graph::Store&)>;
  Repair prepare_circle_lexical_state;
  Repair mark_interrupted_model_work;
  Repair settle_owner_merge_runs = settle_open_merge_runs;
  Repair mark_interrupted_imports;

  // Closes model merge runs an earlier process left running.
  static graph::StoreStatus settle_open_merge_runs(const graph::Store& store);
};

using WorkspaceOpener =
    std::function<graph::StoreResult<graph::Store>(const std::filesystem::path&, std::shared_ptr<graph::KeyRecord>)>;
// The application's opening: creation or upgrade, verification.
graph::StoreResult<graph::Store> open_application_workspace(const std::filesystem::path& database,
                                                            std::shared_ptr<graph::KeyRecord> key);

// The texts the set-up shows, by key, in the interface language.
using SetupTexts = std::function<std::string(std::string_view key)>;
std::string english_setup_text(std::string_view key);

struct SetupContext {
  StateRegistry* states = nullptr;  // required
  std::shared_ptr<SecurityRuntime> lock_state;
  std::shared_ptr<CrashReportClient> crash_client;
  bool updater_configured = false;
  SetupWindow* window = nullptr;  // none: no main window is built
  native::ProcessDirectories directories;
  std::string bundle_identifier;
  // None: no Secret Service answers (recovery mode "environment").
  std::shared_ptr<native::SecretStore> keychain;
  WorkspaceOpener open_workspace = open_application_workspace;
  RecoveryInspector inspect = inspect_without_routes;
  std::function<std::chrono::steady_clock::time_point()> monotonic_now = [] {
    return std::chrono::steady_clock::now();
  };
  // Where diagnostics go; none: the crash-report client's local log.
  std::function<void(const SetupDiagnostic&)> record;
  SetupTexts texts = english_setup_text;
  StartupRepairs repairs;
  // The start-up summary of the derived layers and the content counts.
  std::function<std::optional<graph::StartupSummary>(const graph::Store&)> read_startup_summary;
  // The background worker start: the runtime, the notifier, the owners'
  // slots and the thread spawner. The set-up fills in the states, the open
  // store, the lock state, the crash client, the directories and the facts.
  WorkerStartContext worker_start;
};

struct SetupOutcome {
  // Recovery mode: `RecoveryRuntime` is registered and the workspace is closed.
  bool recovery = false;
  std::optional<graph::Store> store;
  WorkerFacts facts;
};

// The names of the steps, in the order they run.
const std::vector<std::string_view>& setup_step_names();

// Runs the sequence once. An error ends the start ("velk: startup_error").
std::expected<SetupOutcome, graph::StoreError> run_setup(SetupContext& context);

}  // namespace velk::desktop
