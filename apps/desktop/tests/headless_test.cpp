// The dispatcher and everything it stands on run without a display: no GUI
// library may be loaded into a process that only dispatches commands.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "apps/desktop/src/dispatch/command_registry.h"
#include "apps/desktop/src/dispatch/dispatcher.h"

namespace velk::desktop {
namespace {

TEST(Headless, NoGuiLibraryIsLoadedIntoTheDispatchingProcess) {
  // Make sure the dispatcher's code is in use before looking.
  CommandRegistry registry;
  Dispatcher dispatcher(registry, nullptr);
  ASSERT_TRUE(dispatcher.dispatch_command("bootstrap_status", nlohmann::json::object()).has_value());

  std::ifstream maps("/proc/self/maps");
  ASSERT_TRUE(maps.is_open());
  std::string line;
  int libraries = 0;
  while (std::getline(maps, line)) {
    if (line.find(".so") == std::string::npos) continue;
    ++libraries;
    for (std::string_view gui : {"libgtk", "libgdk", "libwebkit", "libjavascriptcoregtk", "libX11", "libwayland"}) {
      EXPECT_EQ(line.find(gui), std::string::npos) << line;
    }
  }
  EXPECT_GT(libraries, 0) << "the process map lists shared libraries";
}

}  // namespace
}  // namespace velk::desktop
