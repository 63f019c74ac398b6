#pragma once
// The GTK main thread: opening the display, running the main loop, and
// handing work to the main thread from any other.
#include <chrono>
#include <functional>

namespace velk::native::gtk {

// Initialises GTK once; false when there is no display to open. Writes nothing.
bool open_display();

// Runs `work` on the main loop's thread (queued, also when called from it).
void post_to_main(std::function<void()> work);
bool on_main_thread();

// Runs the main loop until `quit_main_loop`.
void run_main_loop();
void quit_main_loop();

// Runs the main loop's pending work until `done` holds or `limit` passed;
// returns `done()`. For tests and benchmarks driving a window directly.
bool pump_main_loop_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Calls `handler` on the main thread when the process receives SIGTERM or SIGINT.
void on_termination_signal(std::function<void()> handler);

// The body of the "file-panel-probe" mode: 0 when an open panel can be
// created on this display, 3 when not (or when called off the main thread).
int run_file_panel_probe();

}  // namespace velk::native::gtk
