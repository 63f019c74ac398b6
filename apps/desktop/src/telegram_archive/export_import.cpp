#include "apps/desktop/src/telegram_archive/export_import.h"

#include <fmt/format.h>

#include "apps/desktop/src/telegram_archive/export_zip.h"

namespace velk::desktop::telegram_archive {

using graph::StoreErrorKind;

ExportResult<source_import::TelegramImportFigures> import_telegram_export(
    const graph::Store& store, const native::VerifiedGrant& grant, const TelegramExportDescriptor& expected,
    const StopFlags& stops, const std::function<void(const ImportProgress&)>& progress,
    const source_import::TelegramImportPort& importer) {
  if (stops.any()) return export_error(StoreErrorKind::cancelled);
  const auto validating = stop_checked_progress(stops, [&](std::uint64_t done, std::uint64_t total) {
    if (progress) progress(ImportProgress{done, total, 0, 0, 0, ImportPhase::validating});
  });
  auto fresh = check_telegram_export(grant, validating);
  if (!fresh) return std::unexpected(fresh.error());
  if (!same_export(*fresh, expected)) return export_error(StoreErrorKind::artifact_integrity_error);

  source_import::TelegramImportRequest request;
  if (fresh->location.kind == ExportLocationKind::zip_member) {
    // The archive is checked once more before its member is handed on.
    auto zip = open_export_zip(grant);
    if (!zip) return std::unexpected(zip.error());
    if (fresh->location.member_index >= zip->entries()) return export_error(StoreErrorKind::invalid_selection);
    auto fd = native::open_granted_file(grant);
    if (!fd) return fd.error().refused() ? export_error(fd.error()) : export_error(StoreErrorKind::io_error);
    request.file = std::move(*fd);
    request.member_index = fresh->location.member_index;
    request.member_name = fresh->location.member_name;
  } else {
    auto fd = open_export_json(grant, *fresh);
    if (!fd) return std::unexpected(fd.error());
    request.file = std::move(*fd);
  }
  request.json_bytes = fresh->json_bytes;
  request.digest = fresh->digest;
  request.stops = stops;
  request.progress = progress;
  if (!importer) return export_error(StoreErrorKind::internal_error);
  auto figures = importer(store, std::move(request));
  if (!figures) return std::unexpected(figures.error());
  if (fresh->auxiliary_files != 0) {
    figures->warnings.push_back(fmt::format("{}{}", kAuxiliaryFilesWarning, fresh->auxiliary_files));
  }
  return std::move(*figures);
}

}  // namespace velk::desktop::telegram_archive
