#pragma once
// The store probe behind the recovery preview: a candidate workspace file is
// opened read-only with the workspace key and measured before the owner
// decides to reset or restore. Nothing is written to the candidate.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "velk-graph/src/storage/disk_space.h"
#include "velk-graph/src/storage/key_material.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

struct RecoveryPreview {
  std::uint64_t accounts = 0;   // rows of `source_account`
  std::uint64_t messages = 0;   // rows of `message`
  std::uint64_t live_rows = 0;  // rows of the seven rate-ledger tables
  std::uint64_t file_size = 0;  // the database file plus its write-ahead log
  std::optional<std::uint64_t> free_space;  // on the volume of the data directory
  bool operator==(const RecoveryPreview&) const = default;
};

// The format flag of a backup whose metadata allows the current version.
inline constexpr std::uint8_t kCurrentVersionFormatFlag = 2;

// Whether a candidate that declares `declared_version` may be probed: only
// versions this build can open (251 to 271, and 272 only when the backup's
// format flag is 2).
bool recovery_version_accepted(std::uint64_t declared_version, std::uint8_t format_flag);

// Probes the candidate at `path`: the declared version must be accepted and
// equal the file's user_version, and the rate-ledger tables must have their
// columns ("workspace_recovery_unsupported" otherwise); then the rows are
// counted and the file measured. The connection is closed before
// `free_space` is asked about `data_directory`; an unknown answer leaves
// `free_space` absent. Errors of opening and reading pass through.
StoreResult<RecoveryPreview> probe_recovery_candidate(const std::filesystem::path& path, KeyRecord& key,
                                                      std::uint64_t declared_version, std::uint8_t format_flag,
                                                      const std::filesystem::path& data_directory,
                                                      FreeSpaceProbe free_space = free_disk_space);

}  // namespace velk::graph
