#include "apps/desktop/src/setup/setup_sequence.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "apps/desktop/src/app_state.h"
#include "apps/desktop/src/setup/lock_settings.h"
#include "apps/desktop/src/source_import/source_import_state.h"
#include "apps/desktop/src/workers/substrate_request.h"
#include "apps/desktop/src/workspace/workspace_slot.h"
#include "velk-graph/src/merge/feature_transactions.h"
#include "velk-graph/src/storage/creation_leftovers.h"
#include "velk-graph/src/storage/store_writer.h"
#include "velk-graph/src/workspace/workspace_open.h"
#include "velk-graph/src/workspace/workspace_reset.h"

namespace velk::desktop {
namespace {

using graph::StoreError;
using graph::StoreErrorKind;

enum class StepEnd { next, recovery };
using StepResult = std::expected<StepEnd, StoreError>;

// The working state of one run of the sequence.
struct SetupRun {
  SetupContext& context;
  std::filesystem::path database;
  std::chrono::steady_clock::time_point key_started{};
  std::shared_ptr<graph::KeyRecord> key;
  std::optional<OpenFailure> failure;
  SetupOutcome outcome;
};

void record(SetupRun& run, std::string_view level, std::string_view code, std::optional<std::string> detail = {}) {
  SetupDiagnostic diagnostic{std::string(level), std::string(code), std::move(detail)};
  if (run.context.record) {
    run.context.record(diagnostic);
    return;
  }
  const auto& client = run.context.crash_client;
  if (!client || !client->local_log) return;
  nlohmann::json line = {{"level", diagnostic.level}, {"platform", "native"}, {"category", "startup"},
                         {"code", diagnostic.code}};
  if (diagnostic.detail) line["detail"] = *diagnostic.detail;
  client->local_log->append(line.dump());
}

StepResult enter_recovery(SetupRun& run, RecoveryRegistration registration) {
  run.context.states->manage(std::make_shared<RecoveryRuntime>(std::move(registration)));
  run.outcome.recovery = true;
  return StepEnd::recovery;
}

StepResult enter_recovery(SetupRun& run, RecoveryReason reason) {
  return enter_recovery(run, RecoveryRegistration{reason, std::nullopt});
}

bool has_content(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && info.st_size > 0;
}

bool exists_no_follow(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Creates `dir` and its missing ancestors, each private; an existing one is
// kept as it is. Anything in the way that is not a directory is an error.
graph::StoreStatus create_private_directory_chain(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && ::stat(partial.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return std::unexpected(StoreError::io(error == EEXIST ? ENOTDIR : error, "application data directory"));
  }
  return {};
}

// --- the steps ---------------------------------------------------------

StepResult main_window(SetupRun& run) {
  if (run.context.window != nullptr && !run.context.window->build_main_window()) {
    return std::unexpected(StoreError::with_detail(StoreErrorKind::internal_error, "MainWindowBuild",
                                                   "the main window could not be built"));
  }
  return StepEnd::next;
}

StepResult application_menu(SetupRun& run) {
  if (run.context.window != nullptr) run.context.window->install_menu();
  return StepEnd::next;
}

StepResult lock_state(SetupRun& run) {
  if (run.context.lock_state) run.context.states->manage(run.context.lock_state);
  return StepEnd::next;
}

// Writes the marker of this running session; a clean exit removes it.
StepResult crash_evidence(SetupRun& run) {
  const auto& client = run.context.crash_client;
  if (!client || !client->enabled) return StepEnd::next;
  std::error_code ignored;
  const auto marker = client->logs_dir / kSessionOpenMarker;
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  return StepEnd::next;
}

StepResult structured_logging(SetupRun&) { return StepEnd::next; }
StepResult crash_delivery(SetupRun&) { return StepEnd::next; }

StepResult crash_client(SetupRun& run) {
  if (run.context.crash_client) run.context.states->manage(run.context.crash_client);
  return StepEnd::next;
}

StepResult analytics(SetupRun& run) {
  run.context.states->manage(std::make_shared<Analytics>());
  return StepEnd::next;
}

StepResult update_state(SetupRun& run) {
  run.context.states->manage(std::make_shared<UpdateController>(run.context.directories.data_dir, false));
  run.context.states->manage(std::make_shared<DeferredIdleGate>());
  return StepEnd::next;
}

StepResult stale_model_servers(SetupRun&) { return StepEnd::next; }

StepResult data_directory(SetupRun& run) {
  if (auto made = create_private_directory_chain(run.context.directories.data_dir); !made) {
    return std::unexpected(made.error());
  }
  // Leftovers of an interrupted creation go only while nobody builds one now.
  if (auto lock = graph::lock_workspace_file(run.database, std::chrono::milliseconds{0}); lock && lock->held()) {
    graph::sweep_creation_leftovers(run.database);
  }
  return StepEnd::next;
}

StepResult keychain_migration(SetupRun&) { return StepEnd::next; }

// No installer exists yet: a journal of one cannot be resolved safely.
StepResult interrupted_install(SetupRun& run) {
  if (exists_no_follow(run.database.parent_path() / kInstallJournalName)) {
    return enter_recovery(run, kRecoveryInterrupted);
  }
  return StepEnd::next;
}

StepResult agent_outbox(SetupRun&) { return StepEnd::next; }

StepResult key_present(SetupRun& run) {
  if (!run.context.keychain) return StepEnd::next;
  bool content = false;
  for (std::string_view suffix : {"", "-wal", "-shm", "-journal"}) {
    content = content || has_content(run.database.string() + std::string(suffix));
  }
  if (!content) return StepEnd::next;
  const auto found = run.context.keychain->get_secret(workspace_key_service(run.context.bundle_identifier),
                                                      kWorkspaceKeyAccount);
  // A keychain that cannot be read is the key step's failure to report.
  if (found && !*found) return enter_recovery(run, kRecoveryRestoreRequired);
  return StepEnd::next;
}

// Completing a backup recovery needs the backup subsystem: until then a
// pending one keeps the workspace closed. A workspace reset that an exit
// interrupted is resumed here, with the stored key, before the key step could
// take a moved-away workspace for a missing one and make a second key.
StepResult pending_recovery(SetupRun& run) {
  if (exists_no_follow(run.database.parent_path() / kRecoveryPendingName)) {
    return enter_recovery(run, kRecoveryInterrupted);
  }
  if (!graph::reset_marker_exists(run.database)) return StepEnd::next;
  if (!run.context.keychain) return enter_recovery(run, kRecoveryEnvironment);
  auto key = read_workspace_key(*run.context.keychain, workspace_key_service(run.context.bundle_identifier));
  if (!key) {
    return enter_recovery(run, is_environment_failure(key.error()) ? kRecoveryEnvironment : kRecoveryInterrupted);
  }
  if (!*key || !graph::resume_interrupted_reset(run.database, **key)) return enter_recovery(run, kRecoveryInterrupted);
  return StepEnd::next;
}

StepResult workspace_key(SetupRun& run) {
  run.key_started = run.context.monotonic_now();
  if (!run.context.keychain) {
    run.failure = OpenFailure::from_keychain(native::KeychainErrorKind::keychain_unavailable);
    return StepEnd::next;
  }
  auto key = read_or_make_workspace_key(*run.context.keychain, workspace_key_service(run.context.bundle_identifier),
                                        run.database);
  if (!key) {
    run.failure = std::move(key.error());
    return StepEnd::next;
  }
  run.key = std::move(*key);
  return StepEnd::next;
}

StepResult open_workspace(SetupRun& run) {
  if (run.failure) return StepEnd::next;
  auto store = run.context.open_workspace(run.database, std::move(run.key));
  if (!store) {
    run.failure = OpenFailure::from_store(std::move(store.error()));
    return StepEnd::next;
  }
  run.outcome.store = std::move(*store);
  const auto elapsed = run.context.monotonic_now() - run.key_started;
  if (std::chrono::duration_cast<std::chrono::seconds>(elapsed) >= kSlowOpenThreshold) {
    record(run, "warning", "workspace_open_slow");
  }
  return StepEnd::next;
}

// The key as the keychain holds it now, for the recovery inspection; none
// when it cannot be read.
std::shared_ptr<graph::KeyRecord> current_key(SetupRun& run) {
  if (!run.context.keychain) return nullptr;
  auto key = read_workspace_key(*run.context.keychain, workspace_key_service(run.context.bundle_identifier));
  return key ? *key : nullptr;
}

StepResult open_failure(SetupRun& run) {
  if (!run.failure) return StepEnd::next;
  const OpenFailure failure = std::move(*run.failure);
  run.failure.reset();
  if (!failure.keychain && failure.error.kind == StoreErrorKind::workspace_schema_obsolete) {
    return enter_recovery(run, recovery_record_from_inspection(run.context.inspect(run.database, current_key(run))));
  }
  const OpenFailureCodes codes = open_failure_codes(failure);
  record(run, "error", codes.code, "open");
  if (is_environment_failure(failure)) return enter_recovery(run, kRecoveryEnvironment);
  RecoveryInspection inspection = run.context.inspect(run.database, current_key(run));
  if (inspection.record) return enter_recovery(run, recovery_record_from_inspection(std::move(inspection)));
  if (inspection.error && is_environment_failure(*inspection.error)) return enter_recovery(run, kRecoveryEnvironment);
  if (run.context.window != nullptr) {
    run.context.window->show_error_dialog(run.context.texts("startup.workspace_open_error.title"),
                                          run.context.texts(codes.message_key));
  }
  return enter_recovery(run, kRecoveryRestoreRequired);
}

StepResult startup_repairs(SetupRun& run) {
  const graph::Store& store = *run.outcome.store;
  const StartupRepairs& repairs = run.context.repairs;
  for (const auto* repair : {&repairs.prepare_circle_lexical_state, &repairs.mark_interrupted_model_work}) {
    if (*repair) {
      if (auto done = (*repair)(store); !done) return std::unexpected(done.error());
    }
  }
  if (repairs.settle_owner_merge_runs && !repairs.settle_owner_merge_runs(store)) {
    record(run, "warning", "owner_merge_run_settlement_failed");
  }
  if (repairs.mark_interrupted_imports) {
    if (auto done = repairs.mark_interrupted_imports(store); !done) return std::unexpected(done.error());
  }
  if (run.context.lock_state) {
    if (auto done = read_lock_settings(store, *run.context.lock_state); !done) return std::unexpected(done.error());
  }
  return StepEnd::next;
}

StepResult worker_facts(SetupRun& run) {
  std::optional<graph::StartupSummary> summary;
  if (run.context.read_startup_summary) summary = run.context.read_startup_summary(*run.outcome.store);
  run.outcome.facts.derived_work_pending = graph::startup_needs_layer_work(summary);
  run.outcome.facts.models_root = run.context.directories.data_dir / "models";
  return StepEnd::next;
}

// The open workspace becomes visible to the commands, then the background
// workers start and register the application state.
StepResult workers(SetupRun& run) {
  auto slot = std::make_shared<WorkspaceSlot>();
  slot->replace(run.outcome.store);
  run.context.states->manage(slot);
  auto& start = run.context.worker_start;
  start.states = run.context.states;
  start.store = run.outcome.store;
  start.workspace = run.context.states->find<WorkspaceSlot>();
  start.lock_state = run.context.lock_state;
  start.crash_client = run.context.crash_client;
  start.directories = run.context.directories;
  start.refresh_local_models = run.outcome.facts.derived_work_pending;
  if (auto started = start_background_workers(start); !started) return std::unexpected(std::move(started.error()));
  // Owner-picked imports: grants, pending selections and the runtime slot
  // (headless picker until the shell plugs its own in). A committed import
  // asks the background runner for the identity pass and projection refresh.
  auto imports = source_import::make_source_import_state(run.outcome.store);
  imports->substrate = [weak = std::weak_ptr<AppState>(start.app_state)](const graph::Store&) {
    if (auto state = weak.lock()) request_substrate_run(*state);
  };
  run.context.states->manage(std::move(imports));
  return StepEnd::next;
}

struct SetupStep {
  std::string_view name;
  StepResult (*run)(SetupRun&);
  bool needs_store = false;
};

constexpr SetupStep kSteps[] = {
    {"main_window", main_window},
    {"application_menu", application_menu},
    {"lock_state", lock_state},
    {"crash_evidence", crash_evidence},
    {"structured_logging", structured_logging},
    {"crash_delivery", crash_delivery},
    {"crash_client", crash_client},
    {"analytics", analytics},
    {"update_state", update_state},
    {"stale_model_servers", stale_model_servers},
    {"data_directory", data_directory},
    {"keychain_migration", keychain_migration},
    {"interrupted_install", interrupted_install},
    {"agent_outbox", agent_outbox},
    {"key_present", key_present},
    {"pending_recovery", pending_recovery},
    {"workspace_key", workspace_key},
    {"open_workspace", open_workspace},
    {"open_failure", open_failure},
    {"startup_repairs", startup_repairs, true},
    {"worker_facts", worker_facts, true},
    {"workers", workers, true},
};

}  // namespace

graph::StoreStatus StartupRepairs::settle_open_merge_runs(const graph::Store& store) {
  auto writer = graph::lock_store_writer(store);
  if (!writer) return std::unexpected(writer.error());
  auto conn = store.connection();
  if (!conn) return std::unexpected(conn.error());
  return graph::settle_interrupted_merge_runs(conn->get());
}

graph::StoreResult<graph::Store> open_application_workspace(const std::filesystem::path& database,
                                                            std::shared_ptr<graph::KeyRecord> key) {
  return graph::open_workspace_store(database, std::move(key), graph::static_upgrade_ladder());
}

std::string english_setup_text(std::string_view key) {
  if (key == "startup.workspace_open_error.title") return "VELK: safe recovery";
  if (key == "startup.database_key_error.message") {
    return "Could not safely open the encrypted database. Your data was not changed. Check VELK access to the "
           "system keyring and try again. Do not delete workspace.db.";
  }
  if (key == "startup.workspace_open_error.message") {
    return "Could not open the local workspace. Your data was not changed. Try again; if the error persists, keep "
           "workspace.db for recovery.";
  }
  return "VELK";
}

const std::vector<std::string_view>& setup_step_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all;
    for (const auto& step : kSteps) all.push_back(step.name);
    return all;
  }();
  return names;
}

std::expected<SetupOutcome, graph::StoreError> run_setup(SetupContext& context) {
  SetupRun run{context, context.directories.data_dir / kWorkspaceFileName, {}, nullptr, std::nullopt, {}};
  for (const auto& step : kSteps) {
    if (step.needs_store && !run.outcome.store) break;
    auto result = step.run(run);
    if (!result) return std::unexpected(std::move(result.error()));
    if (*result == StepEnd::recovery) break;
  }
  return std::move(run.outcome);
}

}  // namespace velk::desktop
