#pragma once
// The shallow look at a located Telegram export before the owner imports it:
// only the first mebibyte of its JSON is read; the report says what it found
// there and what it did not check.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "apps/desktop/src/telegram_archive/telegram_export.h"

namespace velk::desktop::telegram_archive {

inline constexpr std::uint64_t kProbeWindowBytes = 1'048'576;

struct ProbeReport {
  std::uint64_t file_size_bytes = 0;
  std::string support_state;
  std::optional<std::string> owner_label;
  std::vector<std::string> warnings;
  std::vector<std::string> detected_sections;
  std::vector<std::string> detected_chat_categories;
  std::string schema_fingerprint;
  std::vector<std::string> support_limitations;
  std::uint64_t estimated_disk_bytes_low = 0;
  std::uint64_t estimated_disk_bytes_high = 0;
  std::string estimated_time_band;
};

// The report of a window of the JSON (its first bytes), the JSON's size and
// the export's auxiliary files; "unsupported_export" when the window shows
// neither an owner nor chats, or is not a JSON object.
ExportResult<ProbeReport> probe_telegram_window(std::string_view window, std::uint64_t size,
                                                std::uint64_t auxiliary_files, std::uint64_t auxiliary_bytes);

// The same, reading the window through the grant at the described location.
ExportResult<ProbeReport> probe_telegram_export(const native::VerifiedGrant& grant,
                                                const TelegramExportDescriptor& descriptor);

// Keys in the order the interface expects; "ownerLabel" is null without an owner.
nlohmann::ordered_json probe_report_json(const ProbeReport& report);

}  // namespace velk::desktop::telegram_archive
