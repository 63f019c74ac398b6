#pragma once
// Reading an export's JSON as it is hashed: 256 KiB blocks, one copy.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "apps/desktop/src/telegram_archive/telegram_export.h"

namespace velk::desktop::telegram_archive {

// Reads up to `length` bytes into `out`; 0 at the end.
using ByteReader = std::function<ExportResult<std::size_t>(char* out, std::size_t length)>;

ByteReader descriptor_reader(int fd);

// The granted file (a JSON or a ZIP) and its size; "record_limit" above 8 GiB.
struct OpenedExportFile {
  native::UniqueFd fd;
  std::uint64_t size = 0;
};
ExportResult<OpenedExportFile> open_export_file(const native::VerifiedGrant& grant);

// The lowercase hexadecimal BLAKE3 of exactly `expected` bytes. After each
// block the progress callback gets (bytes so far, expected); more or fewer
// bytes than expected is "artifact_integrity_error".
ExportResult<std::string> digest_export_bytes(const ByteReader& read, std::uint64_t expected,
                                              const ExportProgress& progress);

// At most `limit` bytes from the start.
ExportResult<std::string> read_prefix(const ByteReader& read, std::uint64_t limit);

}  // namespace velk::desktop::telegram_archive
