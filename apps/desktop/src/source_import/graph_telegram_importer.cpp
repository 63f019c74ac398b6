#include "apps/desktop/src/source_import/graph_telegram_importer.h"

#include <unistd.h>

#include <utility>

#include "velk-graph/src/ingest/artifacts/export_byte_sources.h"
#include "velk-graph/src/ingest/artifacts/import_progress.h"
#include "velk-graph/src/ingest/progressive/telegram_queued_import.h"

namespace velk::desktop::source_import {

TelegramImportPort graph_telegram_importer() {
  return [](const graph::Store& store, TelegramImportRequest request)
             -> std::expected<TelegramImportFigures, std::string> {
    // The front door read the file to check and digest it; the import reads
    // it again from its first byte.
    if (!request.member_index && ::lseek(request.file.get(), 0, SEEK_SET) != 0) {
      return std::unexpected(std::string(graph::code_text(graph::StoreErrorKind::io_error)));
    }
    // The byte sources own the descriptor from here on.
    const int fd = request.file.release();
    auto source = request.member_index ? graph::open_zip_member_source(fd, request.member_name)
                                       : graph::open_descriptor_source(fd);
    if (!source) return std::unexpected(std::string(source.error().code()));

    auto report = request.progress;
    graph::ActivityProgressTarget progress(
        [report](const graph::ImportProgress& p) {
          if (report) report(p);
        },
        [](const graph::ImportProgress&) { return true; });
    graph::TelegramFileImportOptions options;
    for (const auto& flag : request.stops.flags) options.stop_chain.push_back(flag);
    options.progress = &progress;
    // The bytes imported must be the bytes the front door checked: a file
    // changed since then fails the capture with "artifact_integrity_error".
    if (!request.digest.empty()) options.expected_hash = request.digest;

    auto summary = graph::run_telegram_file_import(store, std::move(*source), options);
    if (!summary) return std::unexpected(std::string(summary.error().code()));
    TelegramImportFigures figures;
    figures.attempt_id = summary->attempt_id;
    figures.artifact_id = summary->artifact_id;
    figures.duplicate = summary->duplicate;
    figures.chats_processed = summary->chats_processed;
    figures.messages_processed = summary->messages_processed;
    figures.identities_found = summary->identities_found;
    figures.unknown_fields = summary->unknown_fields;
    figures.unknown_chat_types = summary->unknown_chat_types;
    figures.warnings = summary->warnings;
    return figures;
  };
}

}  // namespace velk::desktop::source_import
