#pragma once
// The crash-report client of a process: where its diagnostics files live,
// whether the owner shares reports, where reports would go, which
// installation and session they come from, and how many may still be sent.
// One per process, shared by the panic hook, the set-up, the workers and
// every command that records a diagnostic. A client without directories is
// inert: no files, no endpoint, never sends; callers use it unchecked.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "apps/desktop/src/crash/delivery_limiter.h"
#include "apps/desktop/src/crash/local_log.h"
#include "native/src/process_directories.h"

namespace velk::desktop {

enum class ProcessKind : std::uint8_t { app = 1, agent_server = 2 };

struct CrashReportOptions {
  std::optional<native::ProcessDirectories> directories;
  ProcessKind kind = ProcessKind::app;
};

struct ReportingEndpoint {
  std::string envelope_url;  // https://host[:port]/<prefix>/api/<project>/envelope/
  std::string public_key;    // hexadecimal
};

// Sending settings: a short time-out, and redirects are never followed so a
// report cannot be steered elsewhere.
struct ReportHttpSettings {
  std::chrono::seconds timeout{10};
  bool follow_redirects = false;
};

struct CrashReportClient {
  std::optional<std::string> identifier;
  std::set<std::string> asset_file_names;
  std::filesystem::path logs_dir = "/dev/null";
  std::filesystem::path diagnostics_dir = "/dev/null";
  std::filesystem::path settings_path;
  std::optional<std::string> install_id;
  std::string session_id;
  std::optional<ReportingEndpoint> endpoint;
  ReportHttpSettings http;
  std::unique_ptr<LocalLog> local_log;

  std::mutex limiter_mutex;  // guards `limiter`
  DeliveryLimiter limiter;

  bool enabled = false;
  bool is_agent_server = false;
  bool network_enabled = false;
  std::atomic<std::uint8_t> session_state{0};
  std::atomic<bool> share_extras{false};

  // True when a report could leave the machine at all.
  bool can_send() const { return network_enabled && endpoint.has_value() && share_extras.load(); }
};

// Never fails: every failure gives the inert client.
std::shared_ptr<CrashReportClient> create_crash_report_client(std::string_view identifier,
                                                              std::set<std::string> asset_file_names,
                                                              const CrashReportOptions& options);

// The agent server's directories: logs in the "mcp" folder of the log
// directory, the data directory unchanged.
std::optional<native::ProcessDirectories> agent_server_directories(
    const std::optional<native::ProcessDirectories>& directories);

// Sharing is opt-in: no file, an unreadable or invalid file, or neither
// member set all mean off; otherwise `share_extras`, else the older `enabled`.
bool read_share_extras(const std::filesystem::path& settings_path);

// The lower-case hyphenated form of a version 4 UUID text, else nothing.
std::optional<std::string> parse_install_id(std::string_view text);

// Reads "install-id" (white space around it ignored) when it holds a
// version 4 UUID.
std::optional<std::string> read_install_id(const std::filesystem::path& diagnostics_dir);
// Reads it, or draws a new one and writes it privately.
std::optional<std::string> load_or_create_install_id(const std::filesystem::path& diagnostics_dir);

// The endpoint of a reporting address "https://<key>@<host>[/<prefix>...]/<project>";
// nothing unless it is https, without password, query or fragment, with a
// hexadecimal key and a decimal project id.
std::optional<ReportingEndpoint> parse_reporting_endpoint(std::string_view address);

}  // namespace velk::desktop
