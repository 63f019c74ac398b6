#include "native/gtk/src/message_dialog.h"

#include <gtk/gtk.h>

#include <string>

namespace velk::native::gtk {

void run_error_dialog(const WebWindow* parent, std::string_view title, std::string_view message) {
  GtkWindow* owner = parent != nullptr ? GTK_WINDOW(parent->native_window()) : nullptr;
  const std::string text(message);
  // The message is passed as an argument, never as a format.
  GtkWidget* dialog = gtk_message_dialog_new(owner, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(title).c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace velk::native::gtk
