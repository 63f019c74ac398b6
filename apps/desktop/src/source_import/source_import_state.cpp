#include "apps/desktop/src/source_import/source_import_state.h"

#include <array>

#include "apps/desktop/src/run/clock_and_switch.h"
#include "apps/desktop/src/run/run_handle.h"
#include "apps/desktop/src/source_import/graph_telegram_importer.h"
#include "velk-graph/src/storage/store.h"

namespace velk::desktop::source_import {

SourceImportState::SourceImportState()
    : grants([] { return std::optional<std::string>(next_run_id()); }),
      picker([](const PickRequest&) { return PickOutcome{}; }),
      live_hold([]() -> std::expected<std::shared_ptr<void>, std::string> { return nullptr; }),
      telegram_importer([](const graph::Store&, TelegramImportRequest) -> std::expected<TelegramImportFigures, std::string> {
        return std::unexpected(std::string(kNotImplementedCode));
      }),
      substrate([](const graph::Store&) {}) {}

ImportOutcomeCode outcome_code_of_error(std::string_view code) {
  constexpr std::array<std::string_view, 7> kRejected = {"invalid_selection", "record_limit", "artifact_integrity_error",
                                                         "malformed_json",    "invalid_file_grant",
                                                         "unsupported_export", "io_error"};
  constexpr std::array<std::string_view, 4> kTransient = {"busy", "schema_error", "database_error",
                                                          "database_key_error"};
  if (code == "cancelled") return ImportOutcomeCode::cancelled;
  for (auto c : kRejected) {
    if (c == code) return ImportOutcomeCode::rejected_input;
  }
  for (auto c : kTransient) {
    if (c == code) return ImportOutcomeCode::transient_failure;
  }
  return ImportOutcomeCode::other_failure;
}

std::string_view outcome_status_text(ImportOutcomeCode code) {
  switch (code) {
    case ImportOutcomeCode::completed: return "completed";
    case ImportOutcomeCode::cancelled: return "cancelled";
    default: return "failed";
  }
}

std::shared_ptr<SourceImportState> make_source_import_state(const std::optional<graph::Store>& store) {
  auto imports = std::make_shared<SourceImportState>();
  imports->telegram_importer = graph_telegram_importer();
  if (store && !store->read_only()) {
    imports->queue = std::make_shared<ImportQueue>(store_job_rows(*store), [] { return now_unix_seconds(); });
    (void)imports->queue->restore();
  }
  return imports;
}

void SourceImportState::record_outcome(ImportOutcome outcome) {
  std::lock_guard lock(mutex_);
  last_outcome_ = outcome;
}

std::optional<ImportOutcome> SourceImportState::last_outcome() const {
  std::lock_guard lock(mutex_);
  return last_outcome_;
}

}  // namespace velk::desktop::source_import
