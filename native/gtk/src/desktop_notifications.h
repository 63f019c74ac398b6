#pragma once
// Desktop notifications through the session's notification server.
#include <string_view>

namespace velk::native::gtk {

// Shows a notification with only a title and a body, under the application
// name `app_name`. False when no server takes it (none on the session bus,
// or it refused); never blocks longer than the bus call.
bool show_desktop_notification(std::string_view app_name, std::string_view title, std::string_view body);

}  // namespace velk::native::gtk
