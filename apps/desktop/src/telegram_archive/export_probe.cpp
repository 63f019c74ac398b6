#include "apps/desktop/src/telegram_archive/export_probe.h"

#include <array>
#include <limits>
#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "apps/desktop/src/telegram_archive/export_digest.h"
#include "apps/desktop/src/telegram_archive/export_zip.h"
#include "velk-graph/src/ingest/import_sink/export_owner.h"
#include "velk-graph/src/ingest/progressive/import_followups.h"

namespace velk::desktop::telegram_archive {
namespace {

using graph::StoreErrorKind;

constexpr std::array<std::string_view, 5> kKnownSections = {"personal_information", "contacts", "frequent_contacts",
                                                            "profile_pictures", "chats"};
constexpr std::array<std::string_view, 8> kKnownChatTypes = {
    "saved_messages", "personal_chat",     "private_group",   "private_supergroup",
    "public_group",   "public_supergroup", "private_channel", "public_channel"};

std::span<const std::uint8_t> bytes_of(std::string_view window) {
  return {reinterpret_cast<const std::uint8_t*>(window.data()), window.size()};
}

bool quoted(std::string_view window, std::string_view key) {
  return graph::contains_quoted_key(bytes_of(window), key).found;
}

std::uint64_t saturating_times(std::uint64_t size, std::uint64_t factor) {
  return size > std::numeric_limits<std::uint64_t>::max() / factor ? std::numeric_limits<std::uint64_t>::max()
                                                                    : size * factor;
}

}  // namespace

ExportResult<ProbeReport> probe_telegram_window(std::string_view window, std::uint64_t size,
                                                std::uint64_t auxiliary_files, std::uint64_t auxiliary_bytes) {
  const auto first = window.find_first_not_of(" \t\n\f\r");
  // A window that is not a JSON object is malformed; malformed and unsupported
  // reports are never returned.
  if (first == std::string_view::npos || window[first] != '{') return export_error(StoreErrorKind::unsupported_export);
  ProbeReport report;
  report.file_size_bytes = size;
  const auto owner = graph::import_sink::detect_export_owner(bytes_of(window));
  const bool chats = quoted(window, "chats");
  report.warnings.emplace_back("bounded_probe");
  if (!owner) report.warnings.emplace_back("owner_not_detected_in_probe");
  if (!chats) report.warnings.emplace_back("chats_not_detected_in_probe");
  if (!owner && !chats) return export_error(StoreErrorKind::unsupported_export);
  report.support_state = owner && chats ? "supported" : "partially_supported";
  if (owner) report.owner_label = owner->display_name;
  for (auto section : kKnownSections) {
    if (quoted(window, section)) report.detected_sections.emplace_back(section);
  }
  for (auto type : kKnownChatTypes) {
    if (quoted(window, type)) report.detected_chat_categories.emplace_back(type);
  }
  report.schema_fingerprint =
      graph::telegram_probe_schema_fingerprint(report.detected_sections, report.detected_chat_categories);
  report.support_limitations = {"schema_detection_bounded_to_first_1_mib", "free_disk_space_not_verified",
                                "unknown_sections_retained_in_source_artifact_only"};
  report.estimated_disk_bytes_low = saturating_times(size, 2);
  report.estimated_disk_bytes_high = saturating_times(size, 4);
  report.estimated_time_band = size <= 104'857'600     ? "under_1_minute"
                               : size <= 1'073'741'824 ? "1_to_10_minutes"
                                                       : "10_to_30_minutes";
  if (auxiliary_files != 0) {
    report.support_state = "partially_supported";
    report.warnings.push_back(fmt::format("telegram_auxiliary_files_not_imported:{}", auxiliary_files));
    report.support_limitations.push_back(fmt::format("telegram_auxiliary_bytes_not_imported:{}", auxiliary_bytes));
  }
  return report;
}

ExportResult<ProbeReport> probe_telegram_export(const native::VerifiedGrant& grant,
                                                const TelegramExportDescriptor& descriptor) {
  const auto limit = std::min(descriptor.json_bytes, kProbeWindowBytes);
  ExportResult<std::string> window;
  if (descriptor.location.kind == ExportLocationKind::zip_member) {
    auto zip = open_export_zip(grant);
    if (!zip) return std::unexpected(zip.error());
    if (descriptor.location.member_index >= zip->entries()) return export_error(StoreErrorKind::invalid_selection);
    window = read_zip_member_prefix(*zip, descriptor.location.member_index, limit);
  } else {
    auto fd = open_export_json(grant, descriptor);
    if (!fd) return std::unexpected(fd.error());
    window = read_prefix(descriptor_reader(fd->get()), limit);
  }
  if (!window) return std::unexpected(window.error());
  return probe_telegram_window(*window, descriptor.json_bytes, descriptor.auxiliary_files, descriptor.auxiliary_bytes);
}

nlohmann::ordered_json probe_report_json(const ProbeReport& report) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["fileSizeBytes"] = report.file_size_bytes;
  out["supportState"] = report.support_state;
  out["ownerDetected"] = report.owner_label.has_value();
  out["ownerLabel"] = report.owner_label ? nlohmann::ordered_json(*report.owner_label) : nlohmann::ordered_json(nullptr);
  out["warnings"] = report.warnings;
  out["detectedSections"] = report.detected_sections;
  out["detectedChatCategories"] = report.detected_chat_categories;
  out["schemaFingerprint"] = report.schema_fingerprint;
  out["supportLimitations"] = report.support_limitations;
  out["estimatedDiskBytesLow"] = report.estimated_disk_bytes_low;
  out["estimatedDiskBytesHigh"] = report.estimated_disk_bytes_high;
  out["estimatedTimeBand"] = report.estimated_time_band;
  out["sourceReadable"] = true;
  out["sourceIsRegularFile"] = true;
  return out;
}

}  // namespace velk::desktop::telegram_archive
