#include "native/gtk/src/web_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <utility>

#include "native/gtk/src/main_thread.h"

namespace velk::native::gtk {
namespace {

std::string take_gstring(gchar* text) {
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

}  // namespace

std::string origin_of(const WebWindowOptions& options) { return options.scheme + "://" + options.host; }

bool uri_has_origin(std::string_view uri, std::string_view origin) {
  if (origin.empty() || uri.substr(0, origin.size()) != origin) return false;
  return uri.size() == origin.size() || uri[origin.size()] == '/';
}

struct WebWindow::Impl {
  WebWindowOptions options;
  std::string origin;
  ResourceProvider resources;
  PageMessageHandler on_message;
  CloseRequestHandler on_close;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::atomic<bool> alive{true};

  ~Impl() {
    if (content != nullptr) g_object_unref(content);
    if (context != nullptr) g_object_unref(context);
  }

  bool shows_own_origin() const {
    const gchar* uri = webkit_web_view_get_uri(view);
    return uri != nullptr && uri_has_origin(uri, origin);
  }

  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<PageResource> resource;
    if (uri != nullptr && uri_has_origin(uri, self->origin)) {
      const gchar* path = webkit_uri_scheme_request_get_path(request);
      resource = self->resources(path != nullptr && *path != '\0' ? path : "/");
    }
    if (!resource) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    GBytes* bytes = g_bytes_new(resource->body.data(), resource->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(resource->body.size()));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, resource->mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", resource->mime_type.c_str());
    if (!resource->content_security_policy.empty()) {
      soup_message_headers_append(headers, "Content-Security-Policy", resource->content_security_policy.c_str());
    }
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static gboolean message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                          gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Only the application's own pages may call it: a page of any other
    // origin gets no answer at all.
    if (!self->shows_own_origin()) return TRUE;
    if (!jsc_value_is_string(value)) {
      webkit_script_message_reply_return_error_message(reply, "malformed message");
      return TRUE;
    }
    std::string text = take_gstring(jsc_value_to_string(value));
    JSCContext* js = jsc_value_get_context(value);
    g_object_ref(js);
    webkit_script_message_reply_ref(reply);
    struct Pending {
      JSCContext* js;
      WebKitScriptMessageReply* reply;
      std::atomic<bool> answered{false};
    };
    auto pending = std::shared_ptr<Pending>(new Pending{js, reply}, [](Pending* p) {
      // The last reference may go on any thread: release on the main thread.
      post_to_main([js = p->js, reply = p->reply] {
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
      });
      delete p;
    });
    self->on_message(std::move(text), [pending](std::string reply_json) {
      if (pending->answered.exchange(true)) return;
      post_to_main([pending, reply_json = std::move(reply_json)] {
        JSCValue* answer = jsc_value_new_string(pending->js, reply_json.c_str());
        webkit_script_message_reply_return_value(pending->reply, answer);
        g_object_unref(answer);
      });
    });
    return TRUE;
  }

  static gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                         gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
      const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri == nullptr || !uri_has_origin(uri, self->origin)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  static GtkWidget* create_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer data) {
    return static_cast<Impl*>(data)->options.developer_tools ? FALSE : TRUE;
  }

  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->on_close) self->on_close();
    return TRUE;  // the shell decides whether the application ends
  }
};

WebWindow::WebWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebWindow::~WebWindow() {
  impl_->alive.store(false);
  if (impl_->window != nullptr) gtk_widget_destroy(impl_->window);
}

std::unique_ptr<WebWindow> WebWindow::create(WebWindowOptions options, ResourceProvider resources,
                                             PageMessageHandler on_message, CloseRequestHandler on_close) {
  if (!open_display()) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->origin = origin_of(impl->options);
  impl->resources = std::move(resources);
  impl->on_message = std::move(on_message);
  impl->on_close = std::move(on_close);
  Impl* self = impl.get();

  impl->context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(impl->context, impl->options.scheme.c_str(), &Impl::serve, self, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, impl->options.scheme.c_str());

  impl->content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(
      impl->content, std::string(kMessageHandlerName).c_str(), nullptr);
  const std::string signal = "script-message-with-reply-received::" + std::string(kMessageHandlerName);
  g_signal_connect(impl->content, signal.c_str(), G_CALLBACK(&Impl::message), self);

  impl->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl->context,
                                            "user-content-manager", impl->content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(impl->view);
  webkit_settings_set_enable_developer_extras(settings, impl->options.developer_tools ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  g_signal_connect(impl->view, "decide-policy", G_CALLBACK(&Impl::decide), self);
  g_signal_connect(impl->view, "create", G_CALLBACK(&Impl::create_view), self);
  g_signal_connect(impl->view, "context-menu", G_CALLBACK(&Impl::context_menu), self);

  impl->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(impl->window);
  gtk_window_set_title(window, impl->options.title.c_str());
  gtk_window_set_default_size(window, impl->options.width, impl->options.height);
  if (impl->options.min_width > 0 || impl->options.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = impl->options.min_width;
    hints.min_height = impl->options.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window, impl->options.resizable ? TRUE : FALSE);
  if (impl->options.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(impl->window), GTK_WIDGET(impl->view));
  g_signal_connect(impl->window, "delete-event", G_CALLBACK(&Impl::delete_event), self);
  gtk_widget_show(GTK_WIDGET(impl->view));
  if (impl->options.visible) gtk_widget_show(impl->window);
  return std::unique_ptr<WebWindow>(new WebWindow(std::move(impl)));
}

const WebWindowOptions& WebWindow::options() const { return impl_->options; }

void WebWindow::load_start_page() { load_uri(impl_->origin + impl_->options.start_path); }

void WebWindow::load_uri(const std::string& uri) { webkit_web_view_load_uri(impl_->view, uri.c_str()); }

std::string WebWindow::current_uri() const {
  const gchar* uri = webkit_web_view_get_uri(impl_->view);
  return uri != nullptr ? uri : "";
}

std::string WebWindow::title() const {
  const gchar* title = gtk_window_get_title(GTK_WINDOW(impl_->window));
  return title != nullptr ? title : "";
}

void WebWindow::post_script(std::string script) {
  std::weak_ptr<Impl> weak = impl_;
  post_to_main([weak, script = std::move(script)] {
    auto self = weak.lock();
    if (!self || !self->alive.load()) return;
    webkit_web_view_evaluate_javascript(self->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

void WebWindow::evaluate(const std::string& script, std::function<void(std::optional<std::string>)> done) {
  auto* callback = new std::function<void(std::optional<std::string>)>(std::move(done));
  webkit_web_view_evaluate_javascript(
      impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::optional<std::string>)>> done(
            static_cast<std::function<void(std::optional<std::string>)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          if (error != nullptr) g_error_free(error);
          (*done)(std::nullopt);
          return;
        }
        std::string json = take_gstring(jsc_value_to_json(value, 0));
        g_object_unref(value);
        (*done)(std::move(json));
      },
      callback);
}

void WebWindow::show() { gtk_widget_show(impl_->window); }

void WebWindow::unminimize() { gtk_window_deiconify(GTK_WINDOW(impl_->window)); }

void WebWindow::focus() {
  gtk_window_present(GTK_WINDOW(impl_->window));
  gtk_widget_grab_focus(GTK_WIDGET(impl_->view));
}

void* WebWindow::native_window() const { return impl_->window; }

bool WebWindow::visible() const { return gtk_widget_get_visible(impl_->window) != FALSE; }

bool WebWindow::focused() const { return gtk_window_has_toplevel_focus(GTK_WINDOW(impl_->window)) != FALSE; }

void WebWindow::snapshot_png(std::string path, std::function<void(bool)> done) {
  struct Request {
    std::string path;
    std::function<void(bool)> done;
  };
  auto* request = new Request{std::move(path), std::move(done)};
  webkit_web_view_get_snapshot(
      impl_->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Request> request(static_cast<Request*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (surface == nullptr) {
          if (error != nullptr) g_error_free(error);
          request->done(false);
          return;
        }
        const bool ok = cairo_surface_write_to_png(surface, request->path.c_str()) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(surface);
        request->done(ok);
      },
      request);
}

}  // namespace velk::native::gtk
