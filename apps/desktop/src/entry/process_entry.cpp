#include "apps/desktop/src/entry/process_entry.h"

#include <algorithm>
#include <iostream>

#include "apps/desktop/src/crash/asset_address.h"
#include "apps/desktop/src/crash/panic_hook.h"
#include "apps/desktop/src/entry/context_thread.h"
#include "apps/desktop/src/runtime/async_runtime.h"

namespace velk::desktop {
namespace {

// Build markers: constant texts that stay in the executable as plain text so
// a look at the file tells which account profile and keychain backend it was
// built for. Nothing at run time depends on them.
constexpr char kAccountProfileMarker[] = "ai.fenmar.velk.account-profile[production]";
constexpr char kKeychainBackendMarker[] = "ai.fenmar.velk.keychain-backend[data-protection]";

void reference_build_markers() {
  const char* volatile account = kAccountProfileMarker;
  const char* volatile keychain = kKeychainBackendMarker;
  (void)account;
  (void)keychain;
}

int not_implemented(std::ostream& err) {
  err << "velk: not_implemented\n";
  return 1;
}

bool any_argument_is(std::span<const std::string> argv, std::string_view option) {
  return std::any_of(argv.begin(), argv.end(), [&](const std::string& a) { return a == option; });
}

std::shared_ptr<CrashReportClient> start_crash_reporting(const EntrySlots& slots, std::string_view bundle_id,
                                                         std::set<std::string> asset_names,
                                                         const CrashReportOptions& options) {
  auto client = create_crash_report_client(bundle_id, std::move(asset_names), options);
  if (slots.install_panic_hook) install_crash_panic_hook(client);
  return client;
}

int run_task_evaluation(const TaskEvaluateBody& body, std::string bundle_id, std::span<const std::string> argv) {
  ExitStatusSender sender;
  auto status = sender.receiver();
  {
    AsyncRuntime runtime;
    Task task = [body, bundle_id = std::move(bundle_id), args = std::vector<std::string>(argv.begin(), argv.end()),
                 sender = std::move(sender)]() mutable { body(std::move(bundle_id), std::move(args), std::move(sender)); };
    // A refused task still holds the sending end: dropping it closes the
    // channel, and the wait below ends with status 1.
    if (!runtime.post(std::move(task))) task = nullptr;
    try {
      return status.get();
    } catch (const std::future_error&) {
      return 1;
    }
  }
}

}  // namespace

ExitStatusSender::ExitStatusSender() : promise_(std::make_shared<std::promise<int>>()) {}

void ExitStatusSender::send(int status) {
  try {
    promise_->set_value(status);
  } catch (const std::future_error&) {
    // Only the first status counts.
  }
}

std::future<int> ExitStatusSender::receiver() { return promise_->get_future(); }

std::vector<std::string> command_line(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i] != nullptr ? argv[i] : "");
  return out;
}

int run(std::span<const std::string> argv, const native::ProcessEnvironment& env, EntrySlots& slots) {
  reference_build_markers();
  std::ostream& err = slots.error_stream != nullptr ? *slots.error_stream : std::cerr;
  // Core dumps go off before any mode could read a workspace key.
  if (slots.disable_core_dumps) slots.disable_core_dumps();

  const bool has_first = argv.size() > 1;
  const std::string_view first = has_first ? std::string_view(argv[1]) : std::string_view{};
  if (has_first && first == "file-panel-probe") {
    return slots.file_panel_probe ? slots.file_panel_probe() : not_implemented(err);
  }

  auto context = build_context_on_large_stack(slots.build_context);
  if (!context) {
    if (context.error() == ContextThreadFailure::thread_not_created) {
      err << "velk: unable to create thread with 8MiB stack\n";
    } else {
      err << "velk: the generated application context failed during its creation\n";
    }
    return 101;
  }

  if (any_argument_is(argv, "--native-audit-account-fixture")) {
    err << "native-audit: feature_required\n";
    return 2;
  }
  if (any_argument_is(argv, "--contacts-ui-bench")) {
    err << "velk-benchmark: feature_required\n";
    return 2;
  }

  const std::string bundle_id = context->identity.identifier;
  const auto directories = native::resolve_process_directories(env, bundle_id, slots.user_home);
  std::vector<std::string_view> keys;
  for (const auto& file : context->assets.files) keys.push_back(file.path);
  auto asset_names = asset_file_names(keys);

  if (has_first && first == "mcp") {
    auto client = start_crash_reporting(slots, bundle_id, std::move(asset_names),
                                        {agent_server_directories(directories), ProcessKind::agent_server});
    if (slots.install_event_subscriber) slots.install_event_subscriber(client);
    // Background delivery of pending reports needs an endpoint, which our
    // builds never carry: there is nothing to start.
    if (!slots.agent_server) return not_implemented(err);
    return slots.agent_server(ModeCall{bundle_id, argv, env, client});
  }

  auto client = start_crash_reporting(slots, bundle_id, std::move(asset_names), {directories, ProcessKind::app});

  const std::pair<std::string_view, const ModeBody*> tools[] = {
      {"diagnostics", &slots.diagnostics},
      {"goal-probe", &slots.goal_probe},
      {"owner-goal-judgements", &slots.owner_goal_judgements},
      {"owner-labels", &slots.owner_labels},
  };
  for (const auto& [name, body] : tools) {
    if (has_first && first == name) return *body ? (*body)(ModeCall{bundle_id, argv, env, client}) : not_implemented(err);
  }
  if (has_first && first == "task-evaluate") {
    return slots.task_evaluate ? run_task_evaluation(slots.task_evaluate, bundle_id, argv) : not_implemented(err);
  }
  const std::pair<std::string_view, const ModeBody*> later_tools[] = {
      {"ner-evaluate", &slots.ner_evaluate},
      {"cards-llm", &slots.cards_llm},
  };
  for (const auto& [name, body] : later_tools) {
    if (has_first && first == name) return *body ? (*body)(ModeCall{bundle_id, argv, env, client}) : not_implemented(err);
  }

  if (!slots.desktop) return not_implemented(err);
  return slots.desktop(std::move(*context), std::move(client));
}

}  // namespace velk::desktop
