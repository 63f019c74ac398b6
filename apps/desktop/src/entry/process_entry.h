#pragma once
// The process entry: decides from the command line whether the process is
// the desktop application, the agent server or one of the command-line
// tools, prepares what all of them share (the application context, the
// directories, the asset names, the crash-report client and the panic hook)
// and returns the chosen mode's exit status. Each mode body is a slot its
// owner fills; an empty slot answers "velk: not_implemented" with status 1.
#include <functional>
#include <future>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/src/context/application_context.h"
#include "apps/desktop/src/crash/crash_report_client.h"
#include "native/src/process_directories.h"
#include "native/src/process_environment.h"

namespace velk::desktop {

// What a mode body receives.
struct ModeCall {
  std::string_view bundle_id;
  std::span<const std::string> args;  // the whole command line, program name first
  const native::ProcessEnvironment& env;
  std::shared_ptr<CrashReportClient> crash_client;
};
using ModeBody = std::function<int(const ModeCall&)>;

// The sending end of the one-status channel of "task-evaluate". Copies share
// one channel; when the last copy goes without a status sent, the channel
// closes and the waiting entry ends with status 1.
class ExitStatusSender {
 public:
  ExitStatusSender();
  void send(int status);
  std::future<int> receiver();

 private:
  std::shared_ptr<std::promise<int>> promise_;
};
using TaskEvaluateBody = std::function<void(std::string bundle_id, std::vector<std::string> args, ExitStatusSender)>;

// The desktop application: takes the context and the shared client.
using DesktopBody = std::function<int(ApplicationContext, std::shared_ptr<CrashReportClient>)>;

struct EntrySlots {
  // Hardening that must happen before anything can read a workspace key
  // (core dumps off). Called first, for every mode.
  std::function<void()> disable_core_dumps;

  std::function<int()> file_panel_probe;
  std::function<ApplicationContext()> build_context;

  ModeBody agent_server;
  ModeBody diagnostics;
  ModeBody goal_probe;
  ModeBody owner_goal_judgements;
  ModeBody owner_labels;
  ModeBody ner_evaluate;
  ModeBody cards_llm;
  TaskEvaluateBody task_evaluate;
  DesktopBody desktop;

  // The agent server's structured-event subscriber bound to its client.
  std::function<void(const std::shared_ptr<CrashReportClient>&)> install_event_subscriber;

  native::UserHomeLookup user_home = native::user_database_home;
  std::ostream* error_stream = nullptr;  // standard error when null
  bool install_panic_hook = true;
};

int run(std::span<const std::string> argv, const native::ProcessEnvironment& env, EntrySlots& slots);

// The command line as texts.
std::vector<std::string> command_line(int argc, char** argv);

}  // namespace velk::desktop
