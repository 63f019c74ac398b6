#pragma once
// The modal error dialog: a title, a message and one confirming button.
// On the main thread; returns once the owner dismissed it. While it is shown
// the main loop keeps running, so the windows stay responsive.
#include <string_view>

#include "native/gtk/src/web_window.h"

namespace velk::native::gtk {

// Over `parent` when there is one, else on its own.
void run_error_dialog(const WebWindow* parent, std::string_view title, std::string_view message);

}  // namespace velk::native::gtk
