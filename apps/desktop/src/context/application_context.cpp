#include "apps/desktop/src/context/application_context.h"

#include <fnmatch.h>

#include <array>
#include <stdexcept>

#ifndef VELK_BUNDLE_IDENTIFIER
#error "VELK_BUNDLE_IDENTIFIER must be set by the build"
#endif

namespace velk::desktop {
namespace {

constexpr std::string_view kVersion = "0.5.4";

// The operations of the shell's core groups the page may call: the default
// sets of the nine groups plus dragging the window by the page's drag regions
// under the overlay title bar. Nothing that changes a window (size, position,
// title, visibility, closing) is here, and nothing of the dialog,
// notification or opener groups: native commands use those on the page's
// behalf.
struct GroupOperations {
  std::string_view group;
  std::vector<std::string_view> operations;
};

const std::vector<GroupOperations>& granted_operations() {
  static const std::vector<GroupOperations> table = {
      {"app",
       {"name", "version", "identifier", "bundle_kind", "shell_version", "supports_multiple_windows",
        "register_listener", "remove_listener"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"create", "from_bytes", "from_path", "pixels", "size"}},
      {"menu",
       {"create", "create_default", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
        "text", "set_text", "is_enabled", "set_enabled", "is_checked", "set_checked", "set_accelerator", "set_icon",
        "set_as_app_menu", "set_as_window_menu", "set_as_help_menu", "set_as_windows_menu"}},
      {"path",
       {"resolve_base_directory", "resolve", "normalize", "join", "dirname", "extension", "basename",
        "is_absolute"}},
      {"resources", {"close"}},
      {"tray",
       {"create", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_template",
        "set_menu", "show_menu_on_left_click", "set_temporary_directory", "set_title", "set_tooltip",
        "set_visible"}},
      {"webview", {"list", "position", "size", "toggle_developer_tools"}},
      {"window",
       {"list",
        "scale_factor",
        "inner_position",
        "outer_position",
        "inner_size",
        "outer_size",
        "is_fullscreen",
        "is_minimized",
        "is_maximized",
        "is_focused",
        "is_decorated",
        "is_resizable",
        "is_maximizable",
        "is_minimizable",
        "is_closable",
        "is_visible",
        "is_enabled",
        "is_always_on_top",
        "title",
        "theme",
        "current_monitor",
        "primary_monitor",
        "monitor_from_point",
        "available_monitors",
        "cursor_position",
        "activity_name",
        "scene_identifier",
        "toggle_maximize",
        "start_dragging"}},
  };
  return table;
}

// Groups that exist but grant the page nothing.
constexpr std::array<std::string_view, 3> kUngrantedGroups = {"dialog", "notification", "opener"};

// A window pattern must be a valid glob; "main" is one.
std::string checked_window_pattern(std::string_view pattern) {
  if (pattern.empty() || pattern.find('\0') != std::string_view::npos) {
    throw std::logic_error("invalid window pattern");
  }
  return std::string(pattern);
}

SemanticVersionParts parse_plain_version(std::string_view text) {
  SemanticVersionParts v;
  std::array<std::uint64_t*, 3> parts = {&v.major, &v.minor, &v.patch};
  std::size_t at = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto end = i + 1 < parts.size() ? text.find('.', at) : text.size();
    if (end == std::string_view::npos || end == at) throw std::logic_error("invalid version");
    std::uint64_t n = 0;
    for (char c : text.substr(at, end - at)) {
      if (c < '0' || c > '9') throw std::logic_error("invalid version");
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    *parts[i] = n;
    at = end + 1;
  }
  return v;
}

WindowEntry main_window_entry() {
  WindowEntry w;
  w.label = "main";
  w.title = "VELK";
  w.start_page = "index.html";
  w.created_by_shell = false;  // the start-up creates it from this entry
  w.width = 1180;
  w.height = 760;
  w.min_width = 900;
  w.min_height = 650;
  w.centered = true;
  w.title_bar_style = TitleBarStyle::overlay;
  w.hidden_title = true;
  w.window_buttons_position = {26, 30};
  w.transparent = true;
  w.shadow = true;
  w.drag_drop_enabled = true;
  return w;
}

SecurityPolicy security_policy() {
  // The page talks to the native side through the web view's own message
  // channel, so no extra connect origin is needed; the asset protocol is off,
  // so no asset origin either.
  SecurityPolicy p;
  p.directives = {
      {"default-src", {"'self'"}},
      {"connect-src", {"'self'"}},
      {"font-src", {"'self'"}},
      {"img-src", {"'self'", "data:"}},
      {"object-src", {"'none'"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"base-uri", {"'none'"}},
      {"form-action", {"'none'"}},
      {"frame-ancestors", {"'none'"}},
  };
  p.freeze_prototype = false;
  p.asset_protocol_enabled = false;
  return p;
}

}  // namespace

std::string_view bundle_identifier() { return VELK_BUNDLE_IDENTIFIER; }

ApplicationContext build_application_context(AssetTable assets) {
  ApplicationContext c;
  c.identity = {"VELK", "velk", std::string(kVersion), std::string(bundle_identifier())};
  c.main_window = main_window_entry();
  c.security = security_policy();
  c.development_url = "http://localhost:1420";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.package = {"VELK", parse_plain_version(kVersion), "", "VELK desktop shell", "velk-desktop"};

  c.permission_namespaces.emplace_back("core");
  for (const auto& group : granted_operations()) c.permission_namespaces.emplace_back(group.group);
  for (auto group : kUngrantedGroups) c.permission_namespaces.emplace_back(group);

  const std::string pattern = checked_window_pattern("main");
  for (const auto& group : granted_operations()) {
    for (auto op : group.operations) {
      auto& grants = c.capabilities[std::string(group.group) + "." + std::string(op)];
      grants.push_back({ContentOrigin::local, {pattern}});
    }
  }
  // Granted twice with identical entries, as both the window group's default
  // set and the drag regions ask for it.
  c.capabilities["window.toggle_maximize"].push_back({ContentOrigin::local, {pattern}});
  c.assets = std::move(assets);
  return c;
}

std::string content_security_policy(const SecurityPolicy& policy,
                                    const std::vector<std::string>& extra_script_sources) {
  std::string out;
  for (const auto& d : policy.directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
    if (d.name == "script-src") {
      for (const auto& s : extra_script_sources) out += " " + s;
    }
  }
  return out;
}

std::string page_content_security_policy(const ApplicationContext& context, std::string_view page_path) {
  auto sources = context.assets.script_hash_sources;
  const auto page = context.assets.page_hash_sources.find(page_path);
  if (page != context.assets.page_hash_sources.end()) {
    sources.insert(sources.end(), page->second.begin(), page->second.end());
  }
  return content_security_policy(context.security, sources);
}

bool shell_operation_allowed(const CapabilityTable& table, std::string_view operation_key, ContentOrigin origin,
                             std::string_view window_label) {
  const auto it = table.find(operation_key);
  if (it == table.end()) return false;
  const std::string label(window_label);
  for (const auto& grant : it->second) {
    if (grant.context != origin) continue;
    for (const auto& pattern : grant.window_patterns) {
      if (::fnmatch(pattern.c_str(), label.c_str(), 0) == 0) return true;
    }
  }
  return false;
}

bool is_shell_operation(std::string_view name) {
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  const auto group = name.substr(0, dot);
  for (const auto& g : granted_operations()) {
    if (g.group == group) return true;
  }
  for (auto g : kUngrantedGroups) {
    if (g == group) return true;
  }
  return false;
}

}  // namespace velk::desktop
