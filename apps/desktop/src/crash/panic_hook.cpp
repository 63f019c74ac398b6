#include "apps/desktop/src/crash/panic_hook.h"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "apps/desktop/src/crash/delivery_limiter.h"
#include "apps/desktop/src/crash/private_files.h"
#include "velk-graph/src/storage/uuid.h"

namespace velk::desktop {
namespace {

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<CrashReportClient>& hook_client() {
  static std::shared_ptr<CrashReportClient> client;
  return client;
}

std::string process_name() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return name.empty() ? std::string("velk") : name;
}

[[noreturn]] void on_terminate() {
  std::shared_ptr<CrashReportClient> client;
  {
    // A panic while the hook is being replaced must not deadlock.
    std::unique_lock lock(hook_mutex(), std::try_to_lock);
    if (lock.owns_lock()) client = hook_client();
  }
  if (client && client->enabled) {
    // The key groups panics by how they happened, never by what an
    // exception's message says (it may carry owner data).
    const char* key = std::current_exception() ? "panic|uncaught_exception" : "panic|terminate";
    if (auto marker = panic_marker_now(key)) write_panic_marker(*client, *marker);
  }
  std::abort();
}

}  // namespace

std::string panic_marker_json(const PanicMarker& m) {
  nlohmann::ordered_json j;
  j["pid"] = m.pid;
  j["started_ms"] = m.started_ms ? nlohmann::ordered_json(*m.started_ms) : nlohmann::ordered_json(nullptr);
  j["at_ms"] = m.at_ms;
  j["report"] = m.report;
  j["key"] = m.key;
  j["process"] = m.process;
  j["charged"] = m.charged;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool write_panic_marker(const CrashReportClient& client, const PanicMarker& marker) {
  if (!client.enabled) return false;
  const auto dir = client.diagnostics_dir / "panics";
  if (!create_private_directories(dir)) return false;
  const auto path = dir / (marker.report + ".json");
  return replace_file_privately(path, dir / (marker.report + ".json.tmp"), panic_marker_json(marker), true);
}

std::optional<PanicMarker> panic_marker_now(std::string key) {
  auto report = graph::new_uuid_v4();
  if (!report) return std::nullopt;
  PanicMarker m;
  m.pid = static_cast<std::int64_t>(::getpid());
  m.started_ms = process_start_ms();
  m.at_ms = wall_clock_ms();
  m.report = *report;
  m.key = std::move(key);
  m.process = process_name();
  return m;
}

void install_crash_panic_hook(std::shared_ptr<CrashReportClient> client) {
  std::shared_ptr<CrashReportClient> previous;
  {
    std::lock_guard lock(hook_mutex());
    previous = std::exchange(hook_client(), std::move(client));
    std::set_terminate(on_terminate);
  }
  // `previous` is released here, outside the lock.
}

std::optional<std::uint64_t> process_start_ms() {
  // Field 22 of /proc/self/stat is the start in clock ticks after boot; the
  // boot time is "btime" in /proc/stat.
  std::ifstream stat_file("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  std::uint64_t ticks = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 22) {
      try {
        ticks = std::stoull(field);
      } catch (...) {
        return std::nullopt;
      }
      break;
    }
  }
  std::ifstream proc_stat("/proc/stat");
  std::string line;
  std::uint64_t boot_seconds = 0;
  while (std::getline(proc_stat, line)) {
    if (line.starts_with("btime ")) {
      try {
        boot_seconds = std::stoull(line.substr(6));
      } catch (...) {
        return std::nullopt;
      }
    }
  }
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (boot_seconds == 0 || hz <= 0 || ticks == 0) return std::nullopt;
  return boot_seconds * 1000 + ticks * 1000 / static_cast<std::uint64_t>(hz);
}

}  // namespace velk::desktop
