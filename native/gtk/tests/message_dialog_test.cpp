#include "native/gtk/src/message_dialog.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <string>

#include "native/gtk/src/main_thread.h"

namespace velk::native::gtk {
namespace {

// Finds the shown message dialog, notes its texts and confirms it.
gboolean confirm_dialog(gpointer data) {
  auto* seen = static_cast<std::pair<std::string, std::string>*>(data);
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    if (!GTK_IS_MESSAGE_DIALOG(item->data) || !gtk_widget_get_visible(GTK_WIDGET(item->data))) continue;
    seen->first = gtk_window_get_title(GTK_WINDOW(item->data));
    gchar* text = nullptr;
    g_object_get(item->data, "text", &text, nullptr);
    seen->second = text != nullptr ? text : "";
    g_free(text);
    gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_OK);
    g_list_free(windows);
    return G_SOURCE_REMOVE;
  }
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}

TEST(ErrorDialog, ShowsTitleAndMessageAndReturnsWhenConfirmed) {
  if (!open_display()) GTEST_SKIP() << "no display";
  std::pair<std::string, std::string> seen;
  g_timeout_add(20, confirm_dialog, &seen);
  // A message with format characters is shown as written.
  run_error_dialog(nullptr, "VELK: safe recovery", "Could not open %s the workspace.");
  EXPECT_EQ(seen.first, "VELK: safe recovery");
  EXPECT_EQ(seen.second, "Could not open %s the workspace.");
}

}  // namespace
}  // namespace velk::native::gtk
