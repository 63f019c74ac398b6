// Median round trip page → native → page of a trivial command through the
// real window, web view and bridge. Needs a display (run it under xvfb-run);
// prints the page's measurement as JSON.
#include <cstdio>
#include <iostream>

#include <nlohmann/json.hpp>

#include "apps/desktop/gtk/src/desktop_shell.h"
#include "native/gtk/src/main_thread.h"
#include "native/gtk/src/web_window.h"

int main() {
  using namespace velk;
  if (!native::gtk::open_display()) {
    std::cerr << "shell_round_trip_bench: no display\n";
    return 2;
  }
  auto shell = desktop::DesktopShell::build(desktop::build_application_context(desktop::embedded_asset_table()),
                                            std::make_shared<desktop::CrashReportClient>(), {});
  if (!shell) return 1;
  (*shell)->set_up();
  auto* window = (*shell)->main_window();
  window->load_uri(native::gtk::origin_of(window->options()) + "/benchmark.html");

  std::optional<std::string> result;
  const auto poll = [&] {
    bool done = false;
    window->evaluate("document.body ? (document.body.dataset.result || '') : ''", [&](std::optional<std::string> v) {
      if (v && *v != "\"\"") result = nlohmann::json::parse(*v).get<std::string>();
      done = true;
    });
    native::gtk::pump_main_loop_until([&] { return done; }, std::chrono::seconds(30));
    return result.has_value();
  };
  if (!native::gtk::pump_main_loop_until(poll, std::chrono::seconds(120))) {
    std::cerr << "shell_round_trip_bench: no result\n";
    return 1;
  }
  std::cout << *result << "\n";
  return 0;
}
