#pragma once
// The process-wide panic hook: an uncaught exception or any other
// std::terminate leaves a panic marker in the diagnostics directory of the
// installed crash-report client ("panics/<report>.json"), which the next
// start's harvest reads, and then the process aborts as before.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "apps/desktop/src/crash/crash_report_client.h"

namespace velk::desktop {

struct PanicMarker {
  std::int64_t pid = 0;
  std::optional<std::uint64_t> started_ms;
  std::uint64_t at_ms = 0;
  std::string report;  // UUID, also the file name
  std::string key;     // throttle key of the report
  std::string process;
  bool charged = false;
};

std::string panic_marker_json(const PanicMarker& marker);

// Writes "<report>.json" into the "panics" folder of the client's
// diagnostics directory; nothing for an inert client. True when written.
bool write_panic_marker(const CrashReportClient& client, const PanicMarker& marker);

// A marker for a panic of this process now, under the given key.
std::optional<PanicMarker> panic_marker_now(std::string key);

// Installs `client` as the process-wide hook, replacing (and releasing) the
// previous one.
void install_crash_panic_hook(std::shared_ptr<CrashReportClient> client);

// This process's start time in milliseconds since 1970, when known.
std::optional<std::uint64_t> process_start_ms();

}  // namespace velk::desktop
