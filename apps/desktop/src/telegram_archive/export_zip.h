#pragma once
// A picked ZIP export, checked before any reader trusts it: one end record
// that reaches exactly to the end of the file, one disk, no 64-bit format
// markers, a central directory inside the file and within its limits. Only
// then does the ZIP reader open it.
#include <cstdint>
#include <memory>
#include <string>

#include "apps/desktop/src/telegram_archive/telegram_export.h"

struct zip;

namespace velk::desktop::telegram_archive {

class ExportZip {
 public:
  explicit ExportZip(struct zip* archive);
  ExportZip(ExportZip&&) noexcept;
  ExportZip& operator=(ExportZip&&) noexcept;
  ~ExportZip();

  struct zip* get() const { return archive_; }
  std::uint64_t entries() const;

 private:
  struct zip* archive_ = nullptr;
};

struct ZipEndRecord {
  std::uint64_t entries = 0;
  std::uint64_t directory_bytes = 0;
  std::uint64_t directory_offset = 0;
};

// The end record of a file of `size` bytes whose last bytes are `tail`;
// "invalid_selection" when there is no acceptable one.
ExportResult<ZipEndRecord> find_zip_end_record(std::string_view tail, std::uint64_t size);

ExportResult<ExportZip> open_export_zip(const native::VerifiedGrant& grant);

// Reads the member in blocks into the digest, checking its size (see
// `digest_export_bytes`).
ExportResult<std::string> digest_zip_member(const ExportZip& zip, std::uint64_t index, std::uint64_t expected,
                                            const ExportProgress& progress);
// Reads at most `limit` bytes of the member.
ExportResult<std::string> read_zip_member_prefix(const ExportZip& zip, std::uint64_t index, std::uint64_t limit);

}  // namespace velk::desktop::telegram_archive
