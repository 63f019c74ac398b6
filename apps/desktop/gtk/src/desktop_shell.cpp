#include "apps/desktop/gtk/src/desktop_shell.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include <nlohmann/json.hpp>

#include "apps/desktop/src/crash/strict_json.h"
#include "apps/desktop/src/dispatch/register_all_commands.h"
#include "apps/desktop/src/shell/shell_states.h"
#include "apps/desktop/src/notice/native_notifier.h"
#include "native/gtk/src/desktop_notifications.h"
#include "native/gtk/src/main_thread.h"
#include "native/gtk/src/message_dialog.h"
#include "velk-graph/src/keychain/workspace_keychain.h"

namespace velk::desktop {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::optional<std::string> own_executable_path() {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

// Notices go to the session's notification server under the product name.
class SessionNotificationPresenter final : public NotificationPresenter {
 public:
  explicit SessionNotificationPresenter(std::string app_name) : app_name_(std::move(app_name)) {}
  bool show(std::string_view title, std::string_view body) override {
    return native::gtk::show_desktop_notification(app_name_, title, body);
  }

 private:
  std::string app_name_;
};

std::string handover_message(const std::vector<std::string>& args) {
  std::error_code ignored;
  nlohmann::json message = {{"args", args}, {"cwd", std::filesystem::current_path(ignored).string()}};
  return message.dump();
}

}  // namespace

std::string_view page_content_type(std::string_view path) {
  if (ends_with(path, ".html")) return "text/html; charset=utf-8";
  if (ends_with(path, ".js")) return "text/javascript; charset=utf-8";
  if (ends_with(path, ".css")) return "text/css; charset=utf-8";
  if (ends_with(path, ".json")) return "application/json";
  if (ends_with(path, ".svg")) return "image/svg+xml";
  if (ends_with(path, ".png")) return "image/png";
  if (ends_with(path, ".woff2")) return "font/woff2";
  return "application/octet-stream";
}

DesktopShell::DesktopShell(ApplicationContext context, std::shared_ptr<CrashReportClient> crash_client,
                           DesktopShellOptions options)
    : context_(std::move(context)), crash_client_(std::move(crash_client)), options_(std::move(options)) {}

DesktopShell::~DesktopShell() {
  // Tasks still queued reach the dispatcher and the states: they finish
  // before any of those goes away.
  runtime_.shutdown();
  window_.reset();
  instance_.reset();
}

std::expected<std::unique_ptr<DesktopShell>, DesktopShell::BuildFailure> DesktopShell::build(
    ApplicationContext context, std::shared_ptr<CrashReportClient> crash_client, DesktopShellOptions options) {
  if (!native::gtk::open_display()) return std::unexpected(BuildFailure::no_display);
  std::unique_ptr<DesktopShell> shell(new DesktopShell(std::move(context), std::move(crash_client), std::move(options)));
  DesktopShell* self = shell.get();
  self->updater_configured_ = self->context_.plugin_configuration.contains("updater");

  // Plug-ins in their order: single instance first (dialogs, opener and
  // notifications join here as they are built).
  if (self->options_.instance_directory) {
    const auto claim = native::gtk::SingleInstance::claim(
        *self->options_.instance_directory, handover_message(self->options_.arguments),
        [self](std::string message) {
          native::gtk::post_to_main([self, message = std::move(message)] { self->on_second_instance(message); });
        },
        self->instance_);
    if (claim == native::gtk::InstanceClaim::handed_over) return std::unexpected(BuildFailure::handed_over);
    if (claim == native::gtk::InstanceClaim::unsafe_place) return std::unexpected(BuildFailure::instance_refused);
  }

  auto& states = self->states_;
  manage_once(states, std::make_shared<DeepLinkInbox>(), "DeepLinkInbox");
  manage_once(states, std::make_shared<MeshCloseGuard>(), "MeshCloseGuard");
  auto picker = std::make_shared<FilePicker>();
  if (self->options_.executable_path) {
    picker->probe_command = std::vector<std::string>{*self->options_.executable_path, "file-panel-probe"};
  }
  manage_once(states, std::move(picker), "FilePicker");
  manage_once(states, std::make_shared<SourceDropTarget>(), "SourceDropTarget");
  manage_once(states, std::make_shared<WindowMode>(), "WindowMode");
  manage_once(states, std::make_shared<PersonMenuPending>(), "PersonMenuPending");
  manage_once(states, std::make_shared<ShellExitPort>(ShellExitPort{[self](std::int32_t code) {
                self->request_exit(code);
              }}),
              "ShellExitPort");

  std::weak_ptr<CrashReportClient> log_client = self->crash_client_;
  manage_once(states,
              std::make_shared<NativeNotifier>(
                  std::make_shared<SessionNotificationPresenter>(self->context_.identity.product_name), english_setup_text,
                  [log_client](std::string_view message, std::string_view code) {
                    auto client = log_client.lock();
                    if (!client || !client->local_log) return;
                    nlohmann::json line = {{"level", "warning"}, {"message", message}, {"code", code}};
                    client->local_log->append(line.dump());
                  }),
              "NativeNotifier");

  register_all_commands(self->registry_);
  self->dispatcher_ = std::make_unique<Dispatcher>(self->registry_, DispatchServices{&states, &self->runtime_, nullptr});
  self->guard_ = std::make_unique<InvokeGuard>(self->lock_state_, *self->dispatcher_, nullptr);
  self->bridge_ = std::make_unique<PageBridge>(*self->guard_, [self](std::string payload) {
    native::gtk::post_to_main([self, payload = std::move(payload)] {
      if (self->window_) self->window_->post_script(page_delivery_script(payload));
    });
  });
  return shell;
}

bool DesktopShell::build_main_window() {
  const WindowEntry& entry = context_.main_window;
  native::gtk::WebWindowOptions options;
  options.label = entry.label;
  options.title = entry.title;
  options.width = static_cast<int>(entry.width);
  options.height = static_cast<int>(entry.height);
  options.min_width = static_cast<int>(entry.min_width);
  options.min_height = static_cast<int>(entry.min_height);
  options.resizable = entry.resizable;
  options.centered = entry.centered;
  options.visible = entry.visible;
  options.start_path = "/" + entry.start_page;
  options.developer_tools = options_.developer_tools;
  window_ = native::gtk::WebWindow::create(
      std::move(options), [this](std::string_view path) { return page_resource(path); },
      [this](std::string message, native::gtk::ReplyFunction reply) {
        bridge_->handle(message, [reply = std::move(reply)](std::string text) { reply(std::move(text)); });
      },
      [this] { handle_exit_request(std::nullopt); });
  if (window_) window_->load_start_page();
  return window_ != nullptr;
}

void DesktopShell::show_error_dialog(std::string_view title, std::string_view message) {
  native::gtk::run_error_dialog(window_.get(), title, message);
}

bool DesktopShell::set_up() {
  if (!options_.directories) {
    build_main_window();
    // Later registrations of the same types keep the first value.
    states_.manage(lock_state_);
    states_.manage(crash_client_);
    return true;
  }
  SetupContext setup;
  setup.states = &states_;
  setup.lock_state = lock_state_;
  setup.crash_client = crash_client_;
  setup.updater_configured = updater_configured_;
  setup.window = this;
  setup.directories = *options_.directories;
  setup.bundle_identifier = context_.identity.identifier;
  // No Secret Service: every read fails as unavailable and the set-up ends in
  // recovery mode "environment".
  setup.keychain = graph::open_keychain_store(graph::platform_keychain_setting(setup.bundle_identifier));
  setup.worker_start.runtime = &runtime_;
  setup.worker_start.notifier = states_.find<NativeNotifier>();
  auto outcome = run_setup(setup);
  if (!outcome) return false;
  workspace_ = std::move(outcome->store);
  return true;
}

int DesktopShell::run() {
  native::gtk::on_termination_signal([this] { handle_exit_request(std::nullopt); });
  loop_running_ = true;
  native::gtk::run_main_loop();
  loop_running_ = false;
  return exit_code_.value_or(0);
}

void DesktopShell::handle_exit_request(std::optional<std::int32_t> code) {
  if (exit_code_) return;
  RunEvent request = ExitRequestedEvent{code};
  handle_run_event(*this, request);
  if (std::get<ExitRequestedEvent>(request).prevented) return;
  exit_code_ = code.value_or(0);
  RunEvent exit = ExitEvent{};
  handle_run_event(*this, exit);
  native::gtk::quit_main_loop();
}

void DesktopShell::on_second_instance(const std::string& message) {
  // The hand-over is read as untrusted input even though only our own user
  // can send it; its contents are not used beyond being well-formed.
  auto parsed = parse_strict_json(message, native::gtk::kMaxHandoverBytes);
  if (!parsed || !parsed->is_object()) return;
  std::vector<std::string> args;
  std::string cwd;
  focus_on_second_instance(*this, args, cwd);
}

std::optional<native::gtk::PageResource> DesktopShell::page_resource(std::string_view path) const {
  if (path == "/") path = "/index.html";
  const EmbeddedAsset* asset = context_.assets.find(path);
  if (asset == nullptr) return std::nullopt;
  auto body = decompress_asset(*asset);
  if (!body) return std::nullopt;
  native::gtk::PageResource resource;
  resource.body = std::move(*body);
  resource.mime_type = std::string(page_content_type(path));
  if (ends_with(path, ".html")) resource.content_security_policy = page_content_security_policy(context_, path);
  return resource;
}

void DesktopShell::show_main_window() {
  if (!window_) return;
  window_->show();
  window_->unminimize();
  window_->focus();
}

bool DesktopShell::emit_to_main_window(std::string_view event, const nlohmann::json& payload) {
  if (!window_ || !valid_event_name(event)) return false;
  window_->post_script(page_delivery_script(event_payload(event, payload)));
  return true;
}

void DesktopShell::request_exit(std::int32_t code) {
  native::gtk::post_to_main([this, code] { handle_exit_request(code); });
}

void DesktopShell::run_after(std::chrono::steady_clock::duration delay, std::function<void()> task) {
  runtime_.run_after(delay, [task = std::move(task)] { task(); });
}

void DesktopShell::spawn(std::function<void()> task) {
  Task work = [task] { task(); };
  if (!runtime_.post(std::move(work))) task();
}

int start_desktop_shell(ApplicationContext context, std::shared_ptr<CrashReportClient> crash_client) {
  DesktopShellOptions options;
  options.instance_directory =
      native::gtk::single_instance_directory(std::getenv("XDG_RUNTIME_DIR"), context.identity.identifier);
  options.executable_path = own_executable_path();
  options.directories =
      native::resolve_process_directories(native::ProcessEnvironment::current(), context.identity.identifier);
  if (!options.directories) {
    std::cerr << "velk: startup_error\n";
    return 1;
  }
  auto shell = DesktopShell::build(std::move(context), std::move(crash_client), std::move(options));
  if (!shell) {
    if (shell.error() == DesktopShell::BuildFailure::handed_over) return 0;
    std::cerr << "velk: startup_error\n";
    return 1;
  }
  if (!(*shell)->set_up()) {
    std::cerr << "velk: startup_error\n";
    return 1;
  }
  return (*shell)->run();
}

int file_panel_probe() { return native::gtk::run_file_panel_probe(); }

}  // namespace velk::desktop
