#pragma once
// The fixed description the window shell is built from once per desktop
// process: identity, the one main window, the web content's security policy,
// the embedded interface files and the table of the shell's own built-in
// operations the page may call. Assembled from constants only.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/desktop/src/context/asset_table.h"

namespace velk::desktop {

// The bundle identifier of this build (a build setting).
std::string_view bundle_identifier();

struct AppIdentity {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
};

struct SemanticVersionParts {
  std::uint64_t major = 0, minor = 0, patch = 0;
};

struct PackageInfo {
  std::string name;
  SemanticVersionParts version;
  std::string authors;
  std::string description;
  std::string package_name;
};

enum class TitleBarStyle : std::uint8_t { visible, transparent, overlay };

// The main window's entry (sizes and positions in logical points).
struct WindowEntry {
  std::string label;
  std::string title;
  std::string start_page;
  bool created_by_shell = false;
  double width = 0, height = 0;
  double min_width = 0, min_height = 0;
  bool centered = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false;
  bool visible = true, focus = true, focusable = true;
  bool decorations = true;
  TitleBarStyle title_bar_style = TitleBarStyle::overlay;
  bool hidden_title = true;
  std::pair<double, double> window_buttons_position{0, 0};
  bool transparent = true;
  bool shadow = true;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool content_protected = false, skip_taskbar = false, accept_first_mouse = false;
  bool drag_drop_enabled = true;
  bool link_previews = true;
  bool autofill = true;
  bool private_browsing = false;
  bool zoom_shortcuts = false;
  bool browser_extensions = false;
  bool scripts_disabled = false;
  std::optional<std::string> forced_theme;  // none: follows the system
};

// One content security policy directive with its sources, in policy order.
struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

struct SecurityPolicy {
  std::vector<CspDirective> directives;
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
};

// Whether the calling content came from the embedded assets.
enum class ContentOrigin : std::uint8_t { local, remote };

struct CommandGrant {
  ContentOrigin context = ContentOrigin::local;
  std::vector<std::string> window_patterns;  // exactly "main"
};

// Shell operation key ("<group>.<operation>") to its grants.
using CapabilityTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct ApplicationContext {
  AppIdentity identity;
  PackageInfo package;
  WindowEntry main_window;
  SecurityPolicy security;
  std::string development_url;
  std::vector<std::string> bundle_icons;
  // Plug-in name to its JSON settings text; empty: the program is updated by
  // the system's packages, so no updater is configured.
  std::map<std::string, std::string, std::less<>> plugin_configuration;
  // The operation groups the shell resolves permissions for.
  std::vector<std::string> permission_namespaces;
  CapabilityTable capabilities;
  AssetTable assets;
};

// Assembles the context around the given interface files. Has no error path:
// a broken constant throws, which the caller reports as a failed build.
ApplicationContext build_application_context(AssetTable assets);

// The policy text: directives in order, "; " between them, each as its name
// followed by its sources; script-src gains `extra_script_sources`.
std::string content_security_policy(const SecurityPolicy& policy,
                                    const std::vector<std::string>& extra_script_sources);

// The policy sent with an HTML page: every script hash of the table plus the
// page's own inline hashes.
std::string page_content_security_policy(const ApplicationContext& context, std::string_view page_path);

// A call of one of the shell's built-in operations from the page: allowed
// only when the table has the key and one grant matches the caller.
bool shell_operation_allowed(const CapabilityTable& table, std::string_view operation_key, ContentOrigin origin,
                             std::string_view window_label);

// The application's own commands pass to the dispatcher unchecked; only the
// shell's built-in operations go through the capability table. Built-in
// operations are named "<group>.<operation>" with a group of the table.
bool is_shell_operation(std::string_view name);

}  // namespace velk::desktop
