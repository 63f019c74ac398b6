#pragma once
// Two plain start-up calls: whether the workspace holds source data whose
// derived layers still need work, and the filing of a warning diagnostic
// for a component.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velk::graph {

// The overall verdict over the derived layers.
enum class LayerVerdict : std::uint8_t { not_built = 0, stale = 1, fresh = 2 };

// What start-up read about the workspace: the derived-layer freshness and the
// start-up import summary. Absent (as a whole) when either read failed.
struct StartupSummary {
  // Freshness: the newest completion time of a completed import attempt.
  std::optional<std::int64_t> newest_completed_import_at;
  LayerVerdict overall_layers = LayerVerdict::not_built;
  // The import summary's six content counts.
  std::uint64_t archive_imports = 0;  // completed or duplicate
  std::uint64_t source_identities = 0;
  std::uint64_t chats = 0;
  std::uint64_t messages = 0;
  std::uint64_t direct_edges = 0;
  std::uint64_t participants = 0;  // distinct non-owner identities in chats
  std::optional<std::int64_t> last_archive_import_at;
};

// True exactly when the workspace holds source data (a completed import, or
// any content count above zero) and not every derived layer is current. No
// summary: false.
bool startup_needs_layer_work(const std::optional<StartupSummary>& summary);

struct WarningDiagnostic {
  std::string level = "warning";
  std::string platform = "native";
  std::string category;
  std::string code;
  std::optional<std::string> error;  // the five-character detail
  bool operator==(const WarningDiagnostic&) const = default;
};

// The diagnostics event capture: it decides whether and how a record is sent.
using DiagnosticsCapture = std::function<void(const WarningDiagnostic&)>;

// Builds the warning record and hands it to `capture` (nothing happens when
// no capture is installed). `detail`, when given, is five characters.
void report_warning(const DiagnosticsCapture& capture, std::string_view category, std::string_view code,
                    std::optional<std::string_view> detail = std::nullopt);

}  // namespace velk::graph
