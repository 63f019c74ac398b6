#pragma once
// The window shell of the desktop application on GTK and WebKitGTK: the
// managed states in their fixed order, the command guard in front of the
// dispatcher, the page bridge, the set-up step that builds the main window,
// and the event loop with its quit path.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/src/context/application_context.h"
#include "apps/desktop/src/crash/crash_report_client.h"
#include "apps/desktop/src/dispatch/command_registry.h"
#include "apps/desktop/src/dispatch/dispatcher.h"
#include "apps/desktop/src/runtime/async_runtime.h"
#include "apps/desktop/src/security/security_state.h"
#include "apps/desktop/src/setup/setup_sequence.h"
#include "apps/desktop/src/shell/page_bridge.h"
#include "apps/desktop/src/shell/run_events.h"
#include "native/gtk/src/single_instance.h"
#include "native/gtk/src/web_window.h"

namespace velk::desktop {

struct DesktopShellOptions {
  // Where the single-instance socket lives; none: no single instance.
  std::optional<std::filesystem::path> instance_directory;
  // This executable, for the file picker's probe; none when unknown.
  std::optional<std::string> executable_path;
  // This start's command line, handed to a running instance.
  std::vector<std::string> arguments;
  bool developer_tools = false;
  // Where the application keeps its data and logs. None: the set-up only
  // builds the window and registers the shell's states (no workspace).
  std::optional<native::ProcessDirectories> directories;
};

class DesktopShell final : public ShellHandle, private SetupWindow {
 public:
  enum class BuildFailure { no_display, handed_over, instance_refused };

  // Builds the shell: plug-ins, managed states, handlers. Does not create
  // the window yet (the set-up step does).
  static std::expected<std::unique_ptr<DesktopShell>, BuildFailure> build(
      ApplicationContext context, std::shared_ptr<CrashReportClient> crash_client, DesktopShellOptions options);
  ~DesktopShell() override;

  // The set-up step: builds the main window from its entry, registers the
  // lock state and the crash-report client, and opens the workspace or
  // enters recovery mode. False when the start must fail.
  bool set_up();
  // Runs the event loop until the application exits; returns the exit code.
  int run();
  // A request to quit (the window's close button, a signal, or a command);
  // on the main thread. Ends the loop unless the quit path prevents it.
  void handle_exit_request(std::optional<std::int32_t> code);

  // ShellHandle
  StateRegistry& states() override { return states_; }
  bool has_main_window() override { return window_ != nullptr; }
  void show_main_window() override;
  bool emit_to_main_window(std::string_view event, const nlohmann::json& payload) override;
  void request_exit(std::int32_t code) override;
  void run_after(std::chrono::steady_clock::duration delay, std::function<void()> task) override;
  void spawn(std::function<void()> task) override;

  native::gtk::WebWindow* main_window() { return window_.get(); }
  InvokeGuard& guard() { return *guard_; }
  const ApplicationContext& context() const { return context_; }
  // Set once the loop has decided to end.
  std::optional<int> exit_code() const { return exit_code_; }

 private:
  DesktopShell(ApplicationContext context, std::shared_ptr<CrashReportClient> crash_client,
               DesktopShellOptions options);
  void on_second_instance(const std::string& message);
  std::optional<native::gtk::PageResource> page_resource(std::string_view path) const;
  // SetupWindow
  bool build_main_window() override;
  void show_error_dialog(std::string_view title, std::string_view message) override;

  ApplicationContext context_;
  std::shared_ptr<CrashReportClient> crash_client_;
  DesktopShellOptions options_;
  std::shared_ptr<SecurityRuntime> lock_state_ = std::make_shared<SecurityRuntime>();
  bool updater_configured_ = false;
  StateRegistry states_;
  CommandRegistry registry_;
  AsyncRuntime runtime_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<InvokeGuard> guard_;
  std::unique_ptr<PageBridge> bridge_;
  std::unique_ptr<native::gtk::SingleInstance> instance_;
  std::unique_ptr<native::gtk::WebWindow> window_;
  std::optional<int> exit_code_;
  bool loop_running_ = false;
  // The open workspace, once the set-up opened it.
  std::optional<graph::Store> workspace_;
};

// The desktop mode's body: builds the shell and runs it. A shell that cannot
// be built writes "velk: startup_error" and ends with status 1.
int start_desktop_shell(ApplicationContext context, std::shared_ptr<CrashReportClient> crash_client);

// The "file-panel-probe" mode's body.
int file_panel_probe();

// The content type a page file is served with.
std::string_view page_content_type(std::string_view path);

}  // namespace velk::desktop
