#pragma once
// One top-level window holding one web view that shows the application's
// own pages. The pages come from an in-process resource provider under a
// private scheme ("velk://app/..."), each with its content security policy
// sent as a header. The view never leaves that origin, opens no other
// window, has no developer tools unless asked, and takes messages from
// the page only while it shows its own origin. Create and use it on the
// main thread; `post_script` may be called from any thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velk::native::gtk {

struct WebWindowOptions {
  std::string label = "main";
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool resizable = true;
  bool centered = true;
  bool visible = true;
  std::string scheme = "velk";
  std::string host = "app";
  std::string start_path = "/index.html";
  bool developer_tools = false;
};

struct PageResource {
  std::string body;
  std::string mime_type;
  std::string content_security_policy;  // empty: none sent
};

// The resource at an absolute path ("/index.html"), or nothing (not found).
using ResourceProvider = std::function<std::optional<PageResource>(std::string_view path)>;
// A message the page posted; `reply` answers it once, from any thread.
using ReplyFunction = std::function<void(std::string reply_json)>;
using PageMessageHandler = std::function<void(std::string message, ReplyFunction reply)>;
// The owner asked to close the window; the window stays until `destroy`.
using CloseRequestHandler = std::function<void()>;

// The page's script message handler name: window.webkit.messageHandlers.velk.
inline constexpr std::string_view kMessageHandlerName = "velk";

// "<scheme>://<host>", what a URI must start with (followed by "/" or
// nothing) to count as the application's own origin.
std::string origin_of(const WebWindowOptions& options);
bool uri_has_origin(std::string_view uri, std::string_view origin);

class WebWindow {
 public:
  static std::unique_ptr<WebWindow> create(WebWindowOptions options, ResourceProvider resources,
                                           PageMessageHandler on_message, CloseRequestHandler on_close);
  ~WebWindow();
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  const WebWindowOptions& options() const;
  void load_start_page();
  // Loads a URI (subject to the same navigation rules as the page's own).
  void load_uri(const std::string& uri);
  std::string current_uri() const;
  std::string title() const;

  // Runs `script` in the page; from any thread, never waits.
  void post_script(std::string script);
  // Runs `script` and hands its result as JSON text (nothing on failure).
  void evaluate(const std::string& script, std::function<void(std::optional<std::string>)> done);

  void show();
  void unminimize();
  void focus();
  bool visible() const;
  // The window has the keyboard focus among the application's windows.
  bool focused() const;

  // The native handle of the window, for dialogs shown over it.
  void* native_window() const;

  // Writes the visible part of the page as a PNG file.
  void snapshot_png(std::string path, std::function<void(bool)> done);

 private:
  struct Impl;
  explicit WebWindow(std::unique_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace velk::native::gtk
