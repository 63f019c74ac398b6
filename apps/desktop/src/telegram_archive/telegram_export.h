#pragma once
// The front door of a picked Telegram export (its JSON file, a ZIP of its
// folder, or the folder): the check that locates the one JSON and describes
// the export, the reopening of that JSON, the queued source-account key and
// the limits. Everything is read through the file grant; nothing is written.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/src/file_grant.h"
#include "native/src/grant_access.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::desktop::telegram_archive {

// Failures are the code texts of the store's error kinds, plus
// "invalid_file_grant" when the grant no longer names what was picked.
template <class T>
using ExportResult = std::expected<T, std::string>;
using ExportStatus = std::expected<void, std::string>;

std::unexpected<std::string> export_error(graph::StoreErrorKind kind);
// The code of a grant failure: the refusal keeps its own code, a failure of
// the system is "io_error".
std::unexpected<std::string> export_error(const native::GrantError& error);

inline constexpr std::uint64_t kMaxExportFileBytes = 8'589'934'592;     // 8 GiB: JSON, single file, ZIP
inline constexpr std::uint64_t kMaxExportFiles = 50'000;                // folder files, ZIP entries
inline constexpr std::uint64_t kMaxExportTotalBytes = 274'877'906'944;  // 256 GiB
inline constexpr std::uint32_t kMaxExportLevels = 16;
inline constexpr std::size_t kMaxEntryNameBytes = 512;
inline constexpr std::uint64_t kMaxCentralDirectoryBytes = 33'554'432;  // 32 MiB
inline constexpr std::uint64_t kExpansionFreeBytes = 1'048'576;          // members up to 1 MiB expand freely
inline constexpr std::uint64_t kMaxExpansionRatio = 1000;
inline constexpr std::uint64_t kAccountKeyProbeBytes = 1'048'576;
inline constexpr std::size_t kDigestBlockBytes = 262'144;

enum class ExportLocationKind : std::uint8_t { file, zip_member, folder_path };

struct ExportLocation {
  ExportLocationKind kind = ExportLocationKind::file;
  std::uint64_t member_index = 0;  // zip member
  std::string member_name;         // zip member, for the reader of the member
  std::string relative_path;       // folder path
  bool operator==(const ExportLocation&) const = default;
};

struct TelegramExportDescriptor {
  std::string digest;  // lowercase hexadecimal BLAKE3 of the JSON's bytes
  ExportLocation location;
  std::uint64_t json_bytes = 0;
  std::uint64_t auxiliary_files = 0;
  std::uint64_t auxiliary_bytes = 0;
};

// True when two descriptors describe the same bytes in the same place.
bool same_export(const TelegramExportDescriptor& a, const TelegramExportDescriptor& b);

// (bytes done, bytes total); a refusal ends the operation with its code.
using ExportProgress = std::function<ExportStatus(std::uint64_t done, std::uint64_t total)>;

// The shared stop flags of a run (its own and its parents'); set = stop.
struct StopFlags {
  std::vector<std::shared_ptr<std::atomic<bool>>> flags;
  bool any() const;
};

// A progress callback that refuses with "cancelled" once a flag is set and
// otherwise hands the figures to `report`.
ExportProgress stop_checked_progress(StopFlags stops, std::function<void(std::uint64_t, std::uint64_t)> report);

ExportResult<TelegramExportDescriptor> check_telegram_export(const native::VerifiedGrant& grant,
                                                             const ExportProgress& progress);

// The JSON of a file or folder-path export, opened through the grant.
ExportResult<native::UniqueFd> open_export_json(const native::VerifiedGrant& grant,
                                                const TelegramExportDescriptor& descriptor);

// The account key of the export's owner, none when the first 1 MiB of the
// JSON names no owner.
ExportResult<std::optional<std::string>> queued_telegram_account_key(const native::VerifiedGrant& grant,
                                                                     const TelegramExportDescriptor& descriptor);

// True when the path's extension is "mbox", in any ASCII case.
bool has_mbox_extension(std::string_view path);

}  // namespace velk::desktop::telegram_archive
