#include "native/gtk/src/desktop_notifications.h"

#include <libnotify/notify.h>

#include <mutex>
#include <string>

namespace velk::native::gtk {

bool show_desktop_notification(std::string_view app_name, std::string_view title, std::string_view body) {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [&] { ready = notify_init(std::string(app_name).c_str()) != FALSE; });
  if (!ready) return false;
  NotifyNotification* notification =
      notify_notification_new(std::string(title).c_str(), std::string(body).c_str(), nullptr);
  if (notification == nullptr) return false;
  GError* error = nullptr;
  bool shown = notify_notification_show(notification, &error) != FALSE;
  if (error != nullptr) {
    shown = false;
    g_error_free(error);
  }
  g_object_unref(notification);
  return shown;
}

}  // namespace velk::native::gtk
