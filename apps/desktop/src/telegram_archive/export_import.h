#pragma once
// The import of a described export: checked again, refused when anything
// changed since it was described, then handed to the importer.
#include "apps/desktop/src/source_import/telegram_import_port.h"
#include "apps/desktop/src/telegram_archive/telegram_export.h"

namespace velk::desktop::telegram_archive {

inline constexpr std::string_view kAuxiliaryFilesWarning = "telegram_auxiliary_files_not_imported:";

// `progress` gets the validating reports of the re-check and the importer's own.
ExportResult<source_import::TelegramImportFigures> import_telegram_export(
    const graph::Store& store, const native::VerifiedGrant& grant, const TelegramExportDescriptor& expected,
    const StopFlags& stops, const std::function<void(const ImportProgress&)>& progress,
    const source_import::TelegramImportPort& importer);

}  // namespace velk::desktop::telegram_archive
