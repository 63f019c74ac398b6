#include "apps/desktop/gtk/src/desktop_shell.h"

#include <cairo.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include <nlohmann/json.hpp>

#include "apps/desktop/src/app_state.h"
#include "native/gtk/src/main_thread.h"
#include "test-support/src/temp_dir.h"

namespace velk::desktop {
namespace {

using namespace std::chrono_literals;
constexpr auto kLimit = 60s;  // a bound for a loaded machine, not a timing claim

class DesktopShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!native::gtk::open_display()) GTEST_SKIP() << "no display";
    client = std::make_shared<CrashReportClient>();
    client->logs_dir = tmp.path();
    testing::write_file(tmp.file("session-open"), "");
    auto built = DesktopShell::build(build_application_context(embedded_asset_table()), client, {});
    ASSERT_TRUE(built.has_value());
    shell = std::move(*built);
    shell->set_up();
    ASSERT_NE(shell->main_window(), nullptr);
  }

  std::optional<std::string> evaluate(const std::string& script) {
    std::optional<std::string> result;
    bool done = false;
    shell->main_window()->evaluate(script, [&](std::optional<std::string> value) {
      result = std::move(value);
      done = true;
    });
    native::gtk::pump_main_loop_until([&] { return done; }, kLimit);
    return result;
  }
  std::string text_of(const std::string& id) {
    auto value = evaluate("document.getElementById('" + id + "').textContent");
    return value ? nlohmann::json::parse(*value).get<std::string>() : "";
  }
  bool page_ready() {
    return native::gtk::pump_main_loop_until([&] { return evaluate("document.body.dataset.ready") == "\"true\""; },
                                             kLimit);
  }

  testing::TempDir tmp;
  std::shared_ptr<CrashReportClient> client;
  std::unique_ptr<DesktopShell> shell;
};

// Distinct colours in the PNG: a blank page has one.
std::size_t distinct_colours(const std::string& path) {
  cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
  std::set<std::uint32_t> colours;
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
    const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    for (int y = 0; y < h; y += 2) {
      for (int x = 0; x < w; x += 2) {
        colours.insert(*reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4));
      }
    }
  }
  cairo_surface_destroy(image);
  return colours.size();
}

TEST_F(DesktopShellTest, TheConsolePageShowsTheNativeAnswers) {
  EXPECT_EQ(shell->main_window()->title(), "VELK");
  ASSERT_TRUE(page_ready());
  const auto bootstrap = nlohmann::json::parse(text_of("bootstrap-status"));
  EXPECT_EQ(bootstrap.at("app_version"), "0.5.4");
  EXPECT_EQ(text_of("security-status"), "error: \"not_implemented\"");
  EXPECT_EQ(text_of("window-mode"), "\"app\"");

  const std::string png = tmp.file("window.png").string();
  bool done = false, written = false;
  shell->main_window()->snapshot_png(png, [&](bool ok) {
    written = ok;
    done = true;
  });
  ASSERT_TRUE(native::gtk::pump_main_loop_until([&] { return done; }, kLimit));
  ASSERT_TRUE(written);
  EXPECT_GT(distinct_colours(png), 8u);
  if (const char* keep = std::getenv("VELK_KEEP_SNAPSHOT")) std::filesystem::copy_file(png, keep, std::filesystem::copy_options::overwrite_existing);
}

TEST_F(DesktopShellTest, AQuitAsksThePageWhichAnswersAndTheShellExits) {
  auto app = std::make_shared<AppState>();
  shell->states().manage(app);
  ASSERT_TRUE(page_ready());
  shell->handle_exit_request(std::nullopt);
  EXPECT_FALSE(shell->exit_code().has_value()) << "the question is asked first";
  ASSERT_TRUE(native::gtk::pump_main_loop_until([&] { return shell->exit_code().has_value(); }, kLimit));
  EXPECT_EQ(*shell->exit_code(), 0);
  EXPECT_EQ(app->lifecycle_stage(), kLifecycleFinished);
  EXPECT_FALSE(std::filesystem::exists(tmp.file("session-open")));
  const auto log = text_of("event-log");
  EXPECT_NE(log.find("mesh://flush-before-close {\"requestId\":1}"), std::string::npos) << log;
}

TEST_F(DesktopShellTest, APageThatRefusesKeepsTheApplicationOpen) {
  shell->states().manage(std::make_shared<AppState>());
  ASSERT_TRUE(page_ready());
  evaluate("document.getElementById('refuse-close').checked = true");
  shell->handle_exit_request(std::nullopt);
  ASSERT_TRUE(native::gtk::pump_main_loop_until(
      [&] { return text_of("event-log").find("allowClose=false") != std::string::npos; }, kLimit));
  EXPECT_FALSE(shell->exit_code().has_value());
  // The next quit asks again, with the next id.
  evaluate("document.getElementById('refuse-close').checked = false");
  shell->handle_exit_request(std::nullopt);
  ASSERT_TRUE(native::gtk::pump_main_loop_until([&] { return shell->exit_code().has_value(); }, kLimit));
  EXPECT_NE(text_of("event-log").find("{\"requestId\":2}"), std::string::npos);
}

TEST(DesktopShellInstance, ASecondStartHandsOverAndTheFirstComesToTheFront) {
  if (!native::gtk::open_display()) GTEST_SKIP() << "no display";
  testing::TempDir tmp;
  DesktopShellOptions options;
  options.instance_directory = tmp.path() / "instance";
  auto first = DesktopShell::build(build_application_context(embedded_asset_table()),
                                   std::make_shared<CrashReportClient>(), options);
  ASSERT_TRUE(first.has_value());
  (*first)->set_up();
  auto* window = (*first)->main_window();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(native::gtk::pump_main_loop_until([&] { return window->focused(); }, kLimit));

  // Another window takes the focus, then a second start comes.
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(other);
  gtk_window_present(GTK_WINDOW(other));
  ASSERT_TRUE(native::gtk::pump_main_loop_until([&] { return !window->focused(); }, kLimit));

  auto second = DesktopShell::build(build_application_context(embedded_asset_table()),
                                    std::make_shared<CrashReportClient>(), options);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), DesktopShell::BuildFailure::handed_over);
  EXPECT_TRUE(native::gtk::pump_main_loop_until([&] { return window->focused(); }, kLimit));
  gtk_widget_destroy(other);
}

}  // namespace
}  // namespace velk::desktop

namespace velk::desktop {
namespace {

// The shell's set-up with directories runs the whole sequence. Without a
// session bus there is no keyring: recovery mode "environment", a window, no
// dialog (which would wait for the owner), no workspace and no key file.
TEST(DesktopShellSetUp, WithoutAKeyringTheShellStartsInRecoveryMode) {
  if (!native::gtk::open_display()) GTEST_SKIP() << "no display";
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::optional<std::string> saved = bus != nullptr ? std::optional<std::string>(bus) : std::nullopt;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  testing::TempDir tmp;
  DesktopShellOptions options;
  options.directories = native::ProcessDirectories{tmp.path() / "logs", tmp.path() / "data"};
  auto built = DesktopShell::build(build_application_context(embedded_asset_table()),
                                   std::make_shared<CrashReportClient>(), std::move(options));
  ASSERT_TRUE(built.has_value());
  EXPECT_TRUE((*built)->set_up());
  if (saved) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  EXPECT_NE((*built)->main_window(), nullptr);
  auto recovery = (*built)->states().find<RecoveryRuntime>();
  ASSERT_TRUE(recovery);
  EXPECT_EQ(recovery->reason(), kRecoveryEnvironment);
  EXPECT_FALSE((*built)->states().find<AppState>());
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "data" / "workspace.db"));
}

}  // namespace
}  // namespace velk::desktop
