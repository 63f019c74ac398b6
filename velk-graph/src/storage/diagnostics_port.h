#pragma once
// What store operations hand to diagnostics: elapsed-time samples of named
// metrics and diagnostic events. The diagnostics subsystem implements the
// port; the store only calls it, and neither call can fail.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velk::graph {

enum class DiagnosticLevel : std::uint8_t { fatal, error, warning, info };

// One diagnostics record. Never carries secrets or message content.
struct DiagnosticRecord {
  DiagnosticLevel level = DiagnosticLevel::info;
  std::string platform;
  std::string category;
  std::string code;
  std::optional<std::string> details;
};

class DiagnosticsPort {
 public:
  virtual ~DiagnosticsPort() = default;
  // Adds one sample to the timing metric `metric`; an unknown name records
  // nothing.
  virtual void record_elapsed_metric(std::string_view metric, std::chrono::nanoseconds elapsed) = 0;
  // Queues the record when the owner's settings and the sending budget allow.
  virtual void capture_diagnostic_event(const DiagnosticRecord& record) = 0;
};

// A sample in microseconds: seconds times 1,000,000 plus nanoseconds / 1000,
// saturating at the largest unsigned 64-bit value.
std::uint64_t elapsed_microseconds(std::uint64_t seconds, std::uint32_t subsecond_nanos);

}  // namespace velk::graph
