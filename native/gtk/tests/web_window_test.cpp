#include "native/gtk/src/web_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "native/gtk/src/main_thread.h"

namespace velk::native::gtk {
namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 60s;  // a generous bound for a loaded machine, never a timing claim

TEST(WebWindowOrigin, OnlyTheOwnOriginCounts) {
  const std::string origin = "velk://app";
  struct Case {
    std::string_view uri;
    bool own;
  };
  const Case cases[] = {
      {"velk://app", true},           {"velk://app/", true},           {"velk://app/index.html", true},
      {"velk://app.evil/", false},    {"velk://apps/", false},         {"velk://other/index.html", false},
      {"https://app/", false},        {"about:blank", false},          {"data:text/html,x", false},
      {"", false},                    {"VELK://app/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(uri_has_origin(c.uri, origin), c.own) << c.uri;
  EXPECT_FALSE(uri_has_origin("velk://app/", ""));
}

// A window over a small set of test pages, recording what the page posts.
class PageTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!open_display()) GTEST_SKIP() << "no display";
    pages["/index.html"] = {
        "<!doctype html><title>t</title><script>window.webkit.messageHandlers.velk.postMessage('inline')</script>"
        "<script src=\"/assets/ok.js\" defer></script>",
        "text/html", "default-src 'self'; script-src 'self'"};
    // A page whose own policy would let a foreign frame in: the view still
    // takes nothing from it.
    pages["/framed.html"] = {
        "<!doctype html><iframe src=\"data:text/html,<script>window.webkit.messageHandlers.velk.postMessage('frame')"
        "</script>\"></iframe><iframe srcdoc=\"<script>window.webkit.messageHandlers.velk.postMessage('srcdoc')"
        "</script>\"></iframe><script src=\"/assets/ok.js\" defer></script>",
        "text/html", "default-src 'self'; frame-src *; script-src 'self' 'unsafe-inline'"};
    pages["/assets/ok.js"] = {
        "window.webkit.messageHandlers.velk.postMessage('external').then((r) => { window.replied = r; });",
        "text/javascript", ""};
    window = WebWindow::create(
        {.label = "main", .title = "VELK", .width = 640, .height = 480},
        [this](std::string_view path) -> std::optional<PageResource> {
          const auto it = pages.find(std::string(path));
          if (it == pages.end()) return std::nullopt;
          return it->second;
        },
        [this](std::string message, ReplyFunction reply) {
          {
            std::lock_guard lock(mutex);
            messages.push_back(message);
          }
          reply("pong:" + message);
        },
        [] {});
    ASSERT_NE(window, nullptr);
  }

  bool received(std::string_view message) {
    std::lock_guard lock(mutex);
    return std::find(messages.begin(), messages.end(), message) != messages.end();
  }

  std::optional<std::string> evaluate(const std::string& script) {
    std::optional<std::string> result;
    bool done = false;
    window->evaluate(script, [&](std::optional<std::string> value) {
      result = std::move(value);
      done = true;
    });
    pump_main_loop_until([&] { return done; }, kLimit);
    return result;
  }

  std::map<std::string, PageResource> pages;
  std::unique_ptr<WebWindow> window;
  std::mutex mutex;
  std::vector<std::string> messages;
};

TEST_F(PageTest, ExternalScriptRepliesAndInlineScriptIsBlocked) {
  window->load_start_page();
  ASSERT_TRUE(pump_main_loop_until([&] { return received("external"); }, kLimit));
  ASSERT_TRUE(pump_main_loop_until([&] { return evaluate("window.replied") == "\"pong:external\""; }, kLimit));
  // The inline script comes first in the document: had it run, its message
  // would have arrived before the external one.
  EXPECT_FALSE(received("inline"));
  EXPECT_EQ(window->title(), "VELK");
}

TEST_F(PageTest, TheViewNeverLeavesItsOrigin) {
  window->load_start_page();
  ASSERT_TRUE(pump_main_loop_until([&] { return received("external"); }, kLimit));
  const std::string own = window->current_uri();
  ASSERT_EQ(own, "velk://app/index.html");

  window->load_uri("https://example.invalid/");
  evaluate("location.href = 'data:text/html,<p>x</p>'; window.open('velk://app/index.html'); 1");
  evaluate("1");  // one more round through the page
  EXPECT_EQ(window->current_uri(), own);
}

TEST_F(PageTest, FramesNeverLeaveTheOrigin) {
  window->load_uri("velk://app/framed.html");
  ASSERT_TRUE(pump_main_loop_until(
      [&] { return evaluate("location.pathname + ' ' + document.readyState") == "\"/framed.html complete\""; }, kLimit));
  // Both frames stayed on their empty start document (a foreign document
  // could not even be read from here), so nothing in them ever ran.
  EXPECT_EQ(evaluate("[...document.querySelectorAll('iframe')]"
                     ".map((f) => String(f.contentDocument.querySelector('script'))).join(' ')"),
            "\"null null\"");
  EXPECT_FALSE(received("frame"));
  EXPECT_FALSE(received("srcdoc"));
}

}  // namespace
}  // namespace velk::native::gtk
