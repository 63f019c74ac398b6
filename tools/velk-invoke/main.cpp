// velk-invoke: runs application commands through the real dispatcher,
// headless, and prints each answer as one JSON line.
//
//   velk-invoke [--home DIR | --workspace FILE] [--pick PATH] <command> [json-args]
//               [[--pick PATH] <command> [json-args]]...
//
// With --workspace, the workspace at FILE (made when it does not exist) is
// the open workspace, keyed with the text of the environment variable
// VELK_STORE_KEY (keys never come from arguments); no set-up runs.
//
// Commands run in order in one process (so selections and grants made by
// one are there for the next); the first that fails ends the run. --pick
// makes the file picker answer PATH for the commands that follow it: a
// select command then makes its grant for that path without a window
// (without --pick the picker is unavailable). In a JSON argument the text
// "$grantId" stands for the "grantId" of the last reply that had one.
//
// With --home, the application's real set-up runs first, headless (a window
// that shows nothing), with DIR as the home directory: its data and logs go
// under DIR, the workspace key to the system keyring. The set-up's end goes to
// standard error as one line, {"setup":"open"} or {"setup":"recovery",
// "reason":<byte>}; the command then meets the states the set-up registered
// (in recovery mode it finds no open workspace). A set-up that stops with an
// error prints {"err":"<code>"} and exits 1.
//
// The command goes through the same guard and dispatcher the shell uses, with
// a fresh registry holding every registered body, the managed states the shell
// registers (the security record, a running application state), an unlocked
// workspace and the shared asynchronous runtime; product analytics is off.
// Progress messages of a command that takes a channel go to standard error,
// one JSON line each, as {"onProgress":<message>}. Background work the
// commands started (the identity pass after an import) runs to its end before
// the process exits; its outcome goes to standard error as one
// {"background":...} line. Output:
//
//   {"ok":<reply>}    exit 0
//   {"err":"<code>"}  exit 1 (also when the answer cannot be written out)
//   usage text        exit 2 (on stderr)
//
// A name outside the catalogue answers {"err":"unknown_command"}; arguments
// that are not JSON answer {"err":"invalid_arguments"}. Omitted arguments are
// an empty object.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "apps/desktop/src/app_state.h"
#include "apps/desktop/src/dispatch/command_registry.h"
#include "apps/desktop/src/dispatch/dispatcher.h"
#include "apps/desktop/src/dispatch/command_catalogue.h"
#include "apps/desktop/src/context/application_context.h"
#include "apps/desktop/src/crash/crash_report_client.h"
#include "apps/desktop/src/dispatch/register_all_commands.h"
#include "apps/desktop/src/setup/setup_sequence.h"
#include "apps/desktop/src/workers/background_workers.h"
#include "velk-graph/src/keychain/workspace_keychain.h"
#include "native/src/process_directories.h"
#include "apps/desktop/src/runtime/async_runtime.h"
#include "apps/desktop/src/runtime/progress_channel.h"
#include "apps/desktop/src/security/security_state.h"
#include "apps/desktop/src/source_import/source_import_state.h"
#include "apps/desktop/src/state_registry.h"
#include "apps/desktop/src/workspace/workspace_slot.h"
#include "velk-graph/src/storage/key_material.h"
#include "velk-graph/src/workspace/workspace_open.h"
#include "velk-graph/src/storage/core_dumps.h"

namespace {

using velk::desktop::AppState;
using velk::desktop::AsyncRuntime;
using velk::desktop::CommandRegistry;
using velk::desktop::Dispatcher;
using velk::desktop::InvokeGuard;
using velk::desktop::SecurityRuntime;

constexpr const char* kUsage =
    "usage: velk-invoke [--home DIR | --workspace FILE] [--pick PATH] <command> [json-args] "
    "[[--pick PATH] <command> [json-args]]...\n";

// One command of the run: its name, its arguments, and the path the picker
// answers while it runs.
struct Step {
  std::string_view command;
  std::optional<std::string_view> arguments;
  std::optional<std::filesystem::path> pick;
};

// Replaces every string value "$grantId" with `grant_id`.
void substitute_grant_id(nlohmann::json& value, const std::string& grant_id) {
  if (value.is_string() && value.get_ref<const std::string&>() == "$grantId") {
    value = grant_id;
  } else if (value.is_structured()) {
    for (auto& member : value) substitute_grant_id(member, grant_id);
  }
}

// The tool's own codes for what never reaches the dispatcher.
constexpr std::string_view kUnknownCommandCode = "unknown_command";
constexpr std::string_view kInvalidArgumentsCode = "invalid_arguments";

// Replies may carry text from a workspace; invalid UTF-8 is replaced rather
// than allowed to throw out of the tool.
template <class Json>
std::string to_line(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Writes each progress message to standard error as it arrives.
class StderrProgressSink : public velk::desktop::ProgressSink {
 public:
  explicit StderrProgressSink(std::string_view key) : key_(key) {}
  void deliver(const nlohmann::json& message) override {
    nlohmann::json line = nlohmann::json::object();
    line[key_] = message;
    std::cerr << to_line(line) << '\n';
  }

 private:
  std::string key_;
};

int print_ok(const nlohmann::ordered_json& reply) {
  // Ordered, so the reply's members keep the order the command wrote them in.
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["ok"] = reply;
  std::cout << to_line(line) << '\n';
  return 0;
}

// The error value as the interface receives it: a code string, or the record
// of a command family whose errors are records.
int print_err(const velk::desktop::CommandError& error) {
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["err"] = velk::desktop::command_error_value(error);
  std::cout << to_line(line) << '\n';
  return 1;
}

int print_err(std::string_view code) { return print_err(velk::desktop::CommandError{std::string(code)}); }

// The set-up's window when nothing is shown: the error dialog is dismissed at
// once (its title and message go to standard error).
class HeadlessWindow final : public velk::desktop::SetupWindow {
 public:
  bool build_main_window() override { return true; }
  void show_error_dialog(std::string_view title, std::string_view message) override {
    nlohmann::json line = {{"dialog", {{"title", title}, {"message", message}}}};
    std::cerr << to_line(line) << '\n';
  }
};

// Runs the real set-up with `home` as the home directory. False when it
// stopped with an error (already printed).
bool run_headless_setup(const std::filesystem::path& home, velk::desktop::StateRegistry& states,
                        const std::shared_ptr<SecurityRuntime>& security, AsyncRuntime& runtime,
                        std::optional<velk::graph::Store>& store) {
  auto env = velk::native::ProcessEnvironment::current();
  env.set("HOME", home.string());
  for (std::string_view name : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"}) env.unset(name);
  const std::string_view bundle = velk::desktop::bundle_identifier();
  auto directories = velk::native::resolve_process_directories(env, bundle);
  if (!directories) {
    print_err(velk::graph::code_text(velk::graph::StoreErrorKind::io_error));
    return false;
  }
  HeadlessWindow window;
  velk::desktop::SetupContext context;
  context.states = &states;
  context.lock_state = security;
  context.crash_client = velk::desktop::create_crash_report_client(
      bundle, {}, velk::desktop::CrashReportOptions{directories, velk::desktop::ProcessKind::app});
  context.window = &window;
  context.directories = *directories;
  context.bundle_identifier = std::string(bundle);
  context.keychain = velk::graph::open_keychain_store(velk::graph::platform_keychain_setting(std::string(bundle)));
  context.worker_start.runtime = &runtime;
  // Nobody sits at a headless tool: background work need not give way to
  // the commands it runs.
  context.worker_start.owner_active = [] { return false; };
  auto outcome = velk::desktop::run_setup(context);
  if (!outcome) {
    print_err(outcome.error().code());
    return false;
  }
  nlohmann::json line = {{"setup", outcome->recovery ? "recovery" : "open"}};
  // An open workspace registers the recovery state too, idle and without a reason.
  if (auto recovery = states.find<velk::desktop::RecoveryRuntime>(); recovery && outcome->recovery) {
    line["reason"] = recovery->reason();
  }
  std::cerr << to_line(line) << '\n';
  store = std::move(outcome->store);
  return true;
}

// Opens the workspace at `file` with the key in VELK_STORE_KEY and registers
// it as the open workspace. False when it cannot be opened (already printed).
bool open_named_workspace(const std::filesystem::path& file, velk::desktop::StateRegistry& states,
                          const std::shared_ptr<SecurityRuntime>& security, std::optional<velk::graph::Store>& store) {
  const char* key_text = std::getenv("VELK_STORE_KEY");
  if (key_text == nullptr || *key_text == '\0') {
    print_err(velk::graph::code_text(velk::graph::StoreErrorKind::database_key_error));
    return false;
  }
  auto key = std::make_shared<velk::graph::KeyRecord>(velk::graph::SecretString(std::string(key_text)));
  auto opened = velk::graph::open_workspace_store(file, std::move(key), velk::graph::static_upgrade_ladder());
  if (!opened) {
    print_err(opened.error().code());
    return false;
  }
  store = std::move(*opened);
  auto slot = std::make_shared<velk::desktop::WorkspaceSlot>();
  slot->replace(store);
  auto state = std::make_shared<AppState>();
  state->security = security;
  state->set_lifecycle_stage(velk::desktop::kLifecycleRunning);
  states.manage(security);
  states.manage(state);
  states.manage(slot);
  states.manage(velk::desktop::source_import::make_source_import_state(store));
  return true;
}

// Background work a command asked for (the identity pass and projection
// refresh after an import) finishes before the process ends, as it would in
// the running application; its end goes to standard error as one line,
// {"background":{"activity":"identity_resolution","state":<lane state>,
// "reason":<code>}}, when the runner recorded anything.
void report_background_work(velk::desktop::StateRegistry& states) {
  const auto app = states.find<AppState>();
  const auto workers = app ? app->workers : nullptr;
  if (!workers || !workers->substrate) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(30);
  for (;;) {
    const auto s = workers->substrate->snapshot();
    const bool busy = !s.closed && (s.scheduled || s.runner_active || s.job_running || s.retry_pending);
    if (!busy || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto lane = workers->board->lane(velk::desktop::kActivityIdentityResolution);
  if (lane.state == velk::desktop::kLaneNever) return;
  static constexpr std::string_view kStates[] = {"never", "queued", "idle", "done", "4", "running", "paused", "failed"};
  const std::string state = lane.state < std::size(kStates) ? std::string(kStates[lane.state]) : std::to_string(lane.state);
  const nlohmann::json line = {
      {"background", {{"activity", "identity_resolution"}, {"state", state}, {"reason", lane.reason}}}};
  std::cerr << to_line(line) << '\n';
}

int run(std::optional<std::filesystem::path> home, std::optional<std::filesystem::path> workspace,
        const std::vector<Step>& steps) {
  CommandRegistry registry;
  velk::desktop::register_all_commands(registry);

  auto security = std::make_shared<SecurityRuntime>();  // enhanced lock off: unlocked
  velk::desktop::StateRegistry states;
  std::optional<velk::graph::Store> store;
  AsyncRuntime runtime;
  if (home) {
    if (!run_headless_setup(*home, states, security, runtime, store)) {
      runtime.shutdown();
      return 1;
    }
  } else if (workspace) {
    if (!open_named_workspace(*workspace, states, security, store)) return 1;
  } else {
    auto state = std::make_shared<AppState>();
    state->security = security;
    state->set_lifecycle_stage(velk::desktop::kLifecycleRunning);
    states.manage(security);
    states.manage(state);
  }
  auto imports = states.find<velk::desktop::source_import::SourceImportState>();
  if (!imports) {
    imports = std::make_shared<velk::desktop::source_import::SourceImportState>();
    states.manage(imports);
  }

  const Dispatcher dispatcher(registry, velk::desktop::DispatchServices{&states, &runtime, nullptr});
  InvokeGuard guard(security, dispatcher, nullptr);

  std::string last_grant_id;
  int status = 0;
  for (const auto& step : steps) {
    nlohmann::json arguments = nlohmann::json::object();
    if (step.arguments) {
      // Parsed without exceptions; the input is never echoed back.
      arguments = nlohmann::json::parse(*step.arguments, nullptr, false);
      if (arguments.is_discarded()) {
        status = print_err(kInvalidArgumentsCode);
        break;
      }
      if (!last_grant_id.empty()) substitute_grant_id(arguments, last_grant_id);
    }
    imports->picker = [pick = step.pick](const velk::desktop::source_import::PickRequest&) {
      using velk::desktop::source_import::PickOutcome;
      return pick ? PickOutcome{PickOutcome::Kind::picked, *pick} : PickOutcome{};
    };
    velk::desktop::InvocationChannels channels;
    for (std::string_view key : {velk::desktop::kProgressChannelKey, velk::desktop::kFrameChannelKey}) {
      channels.add(key, std::make_shared<velk::desktop::ProgressChannel>(std::make_shared<StderrProgressSink>(key)));
    }
    const auto result = velk::desktop::wait_for_reply(step.command, [&](velk::desktop::Responder reply) {
      return guard.invoke(step.command, std::move(arguments), std::move(reply), channels);
    });
    if (!result) {
      status = print_err(kUnknownCommandCode);
      break;
    }
    if (!*result) {
      status = print_err(result->error());
      break;
    }
    const auto& reply = **result;
    if (reply.is_object() && reply.contains("grantId") && reply["grantId"].is_string()) {
      last_grant_id = reply["grantId"].get<std::string>();
    }
    status = print_ok(reply);
  }
  report_background_work(states);
  runtime.shutdown();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any key is read: a core file would hold it.
  if (auto off = velk::graph::disable_core_dumps(); !off) return print_err(off.error().code());
  std::vector<std::string_view> args(argv + 1, argv + argc);
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> workspace;
  if (!args.empty() && (args[0] == "--home" || args[0] == "--workspace")) {
    if (args.size() < 2 || args[1].empty()) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    (args[0] == "--home" ? home : workspace) = std::filesystem::path(args[1]);
    args.erase(args.begin(), args.begin() + 2);
  }
  // The rest: commands, each optionally followed by its JSON arguments (any
  // word that is neither --pick nor a command name) and optionally preceded
  // by --pick PATH.
  std::vector<Step> steps;
  std::optional<std::filesystem::path> pick;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--pick") {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        std::fputs(kUsage, stderr);
        return 2;
      }
      pick = std::filesystem::path(args[++i]);
      continue;
    }
    Step step{args[i], std::nullopt, pick};
    if (i + 1 < args.size() && args[i + 1] != "--pick" && velk::desktop::find_catalogue_entry(args[i + 1]) == nullptr) {
      step.arguments = args[++i];
    }
    steps.push_back(step);
  }
  if (steps.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  int status = 1;
  try {
    status = run(home, workspace, steps);
  } catch (...) {
    // A body is expected to answer with a code; anything escaping is reported
    // as the registry reports it, without the exception's text.
    std::cout.clear();
    std::cout << "{\"err\":\"" << velk::desktop::kInternalErrorCode << "\"}\n";
    status = 1;
  }
  // An answer that did not reach standard output (a full disk, a closed
  // pipe) is a failure, whatever the command answered.
  std::cout.flush();
  if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fputs("velk-invoke: standard output cannot be written\n", stderr);
    if (status == 0) status = 1;
  }
  return status;
}
