#include "native/gtk/src/main_thread.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <mutex>

namespace velk::native::gtk {
namespace {

std::atomic<bool> g_opened{false};
std::mutex g_open_mutex;
GMainLoop* g_loop = nullptr;

gboolean run_posted(gpointer data) {
  std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(data));
  (*work)();
  return G_SOURCE_REMOVE;
}

bool is_process_main_thread() { return ::getpid() == static_cast<pid_t>(::syscall(SYS_gettid)); }

std::function<void()>* g_signal_handler = nullptr;

gboolean on_signal(gpointer) {
  if (g_signal_handler != nullptr && *g_signal_handler) (*g_signal_handler)();
  return G_SOURCE_CONTINUE;
}

}  // namespace

bool open_display() {
  std::lock_guard lock(g_open_mutex);
  if (g_opened.load()) return true;
  // Quiet when there is no display: the caller reports the failure.
  if (gtk_init_check(nullptr, nullptr) == FALSE) return false;
  g_opened.store(true);
  return true;
}

void post_to_main(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)), nullptr);
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

void run_main_loop() {
  if (g_loop == nullptr) g_loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(g_loop);
}

void quit_main_loop() {
  if (g_loop != nullptr) g_main_loop_quit(g_loop);
}

bool pump_main_loop_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    // Wake at least every 10 ms so the deadline is noticed without events.
    bool fired = false;
    const guint wake = g_timeout_add(
        10,
        [](gpointer data) {
          *static_cast<bool*>(data) = true;
          return G_SOURCE_REMOVE;
        },
        &fired);
    g_main_context_iteration(nullptr, TRUE);
    if (!fired) g_source_remove(wake);
  }
  return true;
}

void on_termination_signal(std::function<void()> handler) {
  static std::function<void()> stored;
  stored = std::move(handler);
  g_signal_handler = &stored;
  static std::once_flag once;
  std::call_once(once, [] {
    g_unix_signal_add(SIGTERM, on_signal, nullptr);
    g_unix_signal_add(SIGINT, on_signal, nullptr);
  });
}

int run_file_panel_probe() {
  if (!is_process_main_thread()) return 3;
  if (!open_display()) return 3;
  GtkWidget* panel = gtk_file_chooser_dialog_new("", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  if (panel == nullptr) return 3;
  gtk_widget_destroy(panel);
  return 0;
}

}  // namespace velk::native::gtk
