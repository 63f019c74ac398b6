#include "apps/desktop/src/crash/crash_report_client.h"

#include <cctype>

#include "apps/desktop/src/crash/private_files.h"
#include "apps/desktop/src/crash/strict_json.h"
#include "velk-graph/src/storage/uuid.h"

namespace velk::desktop {
namespace {

// Our builds carry no reporting address, so no report ever leaves the
// machine; the local files, budget and throttle still work.
constexpr std::string_view kBuiltInReportingAddress = "";

constexpr std::size_t kMaxSettingsBytes = 64 * 1024;
constexpr std::size_t kMaxInstallIdBytes = 4096;

bool all_of(std::string_view text, int (*pred)(int)) {
  for (unsigned char c : text) {
    if (pred(c) == 0) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// An optional boolean member: absent or null is unset; any other type makes
// the settings invalid.
bool take_optional_bool(const nlohmann::json* value, std::optional<bool>& out) {
  if (value == nullptr || value->is_null()) return true;
  if (!value->is_boolean()) return false;
  out = value->get<bool>();
  return true;
}

}  // namespace

bool read_share_extras(const std::filesystem::path& settings_path) {
  const auto text = read_small_file(settings_path, kMaxSettingsBytes);
  if (!text) return false;
  const auto value = parse_strict_json(*text, kMaxSettingsBytes);
  if (!value) return false;
  std::optional<bool> share_extras;
  std::optional<bool> enabled;
  if (value->is_object()) {
    const auto a = value->find("share_extras");
    const auto b = value->find("enabled");
    if (!take_optional_bool(a == value->end() ? nullptr : &*a, share_extras) ||
        !take_optional_bool(b == value->end() ? nullptr : &*b, enabled)) {
      return false;
    }
  } else if (value->is_array() && value->size() == 2) {
    if (!take_optional_bool(&(*value)[0], share_extras) || !take_optional_bool(&(*value)[1], enabled)) return false;
  } else {
    return false;
  }
  return share_extras.value_or(enabled.value_or(false));
}

std::optional<std::string> parse_install_id(std::string_view text) {
  std::string hex;
  if (text.size() == 36) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash_place != (text[i] == '-')) return std::nullopt;
      if (!dash_place) hex.push_back(text[i]);
    }
  } else {
    return std::nullopt;
  }
  for (char& c : hex) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (hex[12] != '4') return std::nullopt;  // the version nibble
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::optional<std::string> read_install_id(const std::filesystem::path& diagnostics_dir) {
  const auto text = read_small_file(diagnostics_dir / "install-id", kMaxInstallIdBytes);
  if (!text) return std::nullopt;
  return parse_install_id(trim(*text));
}

std::optional<std::string> load_or_create_install_id(const std::filesystem::path& diagnostics_dir) {
  if (auto existing = read_install_id(diagnostics_dir)) return existing;
  if (!create_private_directories(diagnostics_dir)) return std::nullopt;
  auto fresh = graph::new_uuid_v4();
  if (!fresh) return std::nullopt;
  const auto path = diagnostics_dir / "install-id";
  if (!replace_file_privately(path, with_extension(path, "tmp"), *fresh, true)) return std::nullopt;
  return *fresh;
}

std::optional<ReportingEndpoint> parse_reporting_endpoint(std::string_view address) {
  constexpr std::string_view kScheme = "https://";
  if (!address.starts_with(kScheme)) return std::nullopt;
  if (address.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  auto rest = address.substr(kScheme.size());
  const auto slash = rest.find('/');
  const auto authority = rest.substr(0, slash);
  const auto path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const auto user = authority.substr(0, at);
  const auto host_port = authority.substr(at + 1);
  if (user.find(':') != std::string_view::npos) return std::nullopt;  // a password
  if (user.empty() || !all_of(user, std::isxdigit)) return std::nullopt;
  const auto colon = host_port.rfind(':');
  const auto host = colon == std::string_view::npos ? host_port : host_port.substr(0, colon);
  if (host.empty()) return std::nullopt;
  for (unsigned char c : host) {
    if (!std::isalnum(c) && c != '.' && c != '-') return std::nullopt;
  }
  if (colon != std::string_view::npos) {
    const auto port = host_port.substr(colon + 1);
    if (port.empty() || port.size() > 5 || !all_of(port, std::isdigit)) return std::nullopt;
  }
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = path.find('/', start);
    const auto segment = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    segments.push_back(segment);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  const auto project = segments.back();
  if (project.empty() || !all_of(project, std::isdigit)) return std::nullopt;
  segments.pop_back();
  std::string prefix;
  for (const auto segment : segments) {
    if (segment.empty()) continue;
    prefix += "/";
    prefix += segment;
  }
  return ReportingEndpoint{"https://" + std::string(host_port) + prefix + "/api/" + std::string(project) + "/envelope/",
                           std::string(user)};
}

std::optional<native::ProcessDirectories> agent_server_directories(
    const std::optional<native::ProcessDirectories>& directories) {
  if (!directories) return std::nullopt;
  return native::ProcessDirectories{directories->logs_dir / "mcp", directories->data_dir};
}

std::shared_ptr<CrashReportClient> create_crash_report_client(std::string_view identifier,
                                                              std::set<std::string> asset_file_names,
                                                              const CrashReportOptions& options) {
  auto inert = [] { return std::make_shared<CrashReportClient>(); };
  if (!options.directories) return inert();
  const auto& dirs = *options.directories;
  const bool agent = options.kind == ProcessKind::agent_server;
  if (!agent && !create_private_directories(dirs.data_dir)) return inert();

  auto client = std::make_shared<CrashReportClient>();
  client->settings_path = dirs.data_dir / "diagnostics-settings.json";
  const bool share = read_share_extras(client->settings_path);
  client->diagnostics_dir = dirs.data_dir / "diagnostics";
  client->logs_dir = dirs.logs_dir;
  if (agent) {
    client->install_id = read_install_id(client->diagnostics_dir);
  } else {
    client->local_log = open_local_log(dirs.logs_dir, client->diagnostics_dir);
    if (!client->local_log) return inert();
    client->install_id = load_or_create_install_id(client->diagnostics_dir);
  }
  const auto budget = client->diagnostics_dir / "budget.json";
  const auto throttle =
      agent ? client->diagnostics_dir / "mcp" / "throttle.json" : client->diagnostics_dir / "throttle.json";
  client->limiter = load_delivery_limiter(throttle, budget);
  client->endpoint = parse_reporting_endpoint(kBuiltInReportingAddress);
  auto session = graph::new_uuid_v4();
  if (!session) return inert();
  client->session_id = *session;
  client->identifier = std::string(identifier);
  client->asset_file_names = std::move(asset_file_names);
  client->enabled = true;
  client->network_enabled = true;
  client->is_agent_server = agent;
  client->session_state.store(static_cast<std::uint8_t>(options.kind));
  client->share_extras.store(share);
  return client;
}

}  // namespace velk::desktop
