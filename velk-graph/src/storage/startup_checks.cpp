#include "velk-graph/src/storage/startup_checks.h"

#include <cassert>

namespace velk::graph {

bool startup_needs_layer_work(const std::optional<StartupSummary>& summary) {
  if (!summary) return false;
  // The import summary's own time is deliberately not consulted: a time
  // without any content counted says nothing about data in the workspace.
  bool has_source_data = summary->newest_completed_import_at.has_value() || summary->archive_imports > 0 ||
                         summary->source_identities > 0 || summary->chats > 0 || summary->messages > 0 ||
                         summary->direct_edges > 0 || summary->participants > 0;
  return has_source_data && summary->overall_layers != LayerVerdict::fresh;
}

void report_warning(const DiagnosticsCapture& capture, std::string_view category, std::string_view code,
                    std::optional<std::string_view> detail) {
  assert(!detail || detail->size() == 5);
  if (!capture) return;
  WarningDiagnostic record;
  record.category = std::string(category);
  record.code = std::string(code);
  if (detail) record.error = std::string(*detail);
  capture(record);
}

}  // namespace velk::graph
