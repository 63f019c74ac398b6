#pragma once
// The event loop's application events: links opened with the application's
// scheme, reopening, a request to quit and the final exit. The quit path
// gives a running workspace recovery, an update install and the interface's
// unsaved work their chance before the exit sequence runs.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "apps/desktop/src/shell/shell_handle.h"
#include "apps/desktop/src/shell/shell_states.h"

namespace velk::desktop {

struct OpenedUrlsEvent {
  std::vector<std::string> urls;
};
struct ReopenEvent {
  bool has_visible_windows = false;
};
struct ExitRequestedEvent {
  std::optional<std::int32_t> code;
  bool prevented = false;  // set by the handler to keep the application running
};
struct ExitEvent {};
struct OtherRunEvent {};

using RunEvent = std::variant<OpenedUrlsEvent, ReopenEvent, ExitRequestedEvent, ExitEvent, OtherRunEvent>;

void handle_run_event(ShellHandle& shell, RunEvent& event);

// The single-instance callback: the other start's arguments and working
// directory are discarded; the main window comes to the front.
void focus_on_second_instance(ShellHandle& shell, const std::vector<std::string>& args, const std::string& cwd);

// The exit sequence in its least form: marks the exit state finished and
// asks the loop to exit with `code`.
void start_exit_sequence(ShellHandle& shell, std::int32_t code);

}  // namespace velk::desktop
