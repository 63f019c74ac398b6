#pragma once
// The import of a Telegram export the owner picked, as one call for the
// desktop's import runtime and the import queue: register an artifact,
// capture the bytes into it, and, unless the same bytes were imported
// before, validate the stored export and import it slice by slice; then
// complete the artifact and the attempt. After the capture every failure
// closes the attempt ('cancelled' when stopped, 'interrupted' when the store
// was busy, else 'failed') and the artifact stays ready for a later run.
//
// Wiring: open the picked file (what the file grant yields), then
//   auto source = is_zip ? open_zip_telegram_export(fd) : open_descriptor_source(fd);
//   auto result = run_telegram_file_import(store, std::move(*source), options);
// and answer `telegram_import_result_json(*result)` or the error's code.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "velk-graph/src/ingest/artifacts/artifact_store.h"
#include "velk-graph/src/ingest/artifacts/export_byte_sources.h"
#include "velk-graph/src/ingest/artifacts/import_attempts.h"
#include "velk-graph/src/ingest/artifacts/import_progress.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {

struct TelegramFileImportOptions {
  // The run's stop flags; any set flag stops the import at its next check.
  CancelFlags stop_chain;
  // Set to pause at the next slice boundary (the attempt becomes 'paused'
  // when the run is stopped there too).
  std::shared_ptr<const std::atomic<bool>> pause_requested;
  // The run's shared progress (account key, record total, committed count);
  // a private one when absent.
  std::shared_ptr<RunProgressState> progress_state;
  // Where progress goes (interface form or import-queue form); none reports
  // nothing.
  ImportProgressTarget* progress = nullptr;
  // Records per committed slice, clamped to 1..1000.
  std::size_t slice_size = 1000;
  std::optional<std::string> expected_hash;
  RetryClock* clock = nullptr;
};

// The import of one opened source (the source is released when the call
// returns). The answer's warnings come in the order
// "exact_duplicate_reused" | "unknown_fields_preserved_in_artifact",
// "unknown_chat_types_observed", "address_book_rows_without_phone_skipped".
StoreResult<ImportSummary> run_telegram_file_import(const Store& store, OpenedByteSource source,
                                                    const TelegramFileImportOptions& options);

// {"attemptId", "artifactId", "duplicate", "chatsProcessed",
// "messagesProcessed", "identitiesFound", "unknownFields", "unknownChatTypes",
// "warnings"} in this order.
std::string telegram_import_result_json(const ImportSummary& summary);

}  // namespace velk::graph
