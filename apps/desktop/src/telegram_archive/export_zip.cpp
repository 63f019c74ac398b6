#include "apps/desktop/src/telegram_archive/export_zip.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <utility>

#include "apps/desktop/src/telegram_archive/export_digest.h"

namespace velk::desktop::telegram_archive {
namespace {

using graph::StoreErrorKind;

constexpr std::size_t kEndRecordBytes = 22;
constexpr std::size_t kEndSearchBytes = kEndRecordBytes + 65'535;  // the record and the longest comment

std::uint32_t le32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}
std::uint16_t le16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

ExportStatus read_exactly_at(int fd, char* out, std::size_t length, off_t offset) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(fd, out + done, length - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return export_error(StoreErrorKind::io_error);
    done += static_cast<std::size_t>(got);
  }
  return {};
}

// Reads from an open member, retrying nothing: libzip reports errors as -1.
ByteReader member_reader(zip_file_t* file) {
  return [file](char* out, std::size_t length) -> ExportResult<std::size_t> {
    const zip_int64_t got = zip_fread(file, out, length);
    if (got < 0) return export_error(StoreErrorKind::io_error);
    return static_cast<std::size_t>(got);
  };
}

struct MemberCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

ExportResult<std::unique_ptr<zip_file_t, MemberCloser>> open_member(const ExportZip& zip, std::uint64_t index) {
  zip_file_t* file = zip_fopen_index(zip.get(), index, 0);
  if (file == nullptr) return export_error(StoreErrorKind::invalid_selection);
  return std::unique_ptr<zip_file_t, MemberCloser>(file);
}

}  // namespace

ExportZip::ExportZip(struct zip* archive) : archive_(archive) {}
ExportZip::ExportZip(ExportZip&& other) noexcept : archive_(std::exchange(other.archive_, nullptr)) {}
ExportZip& ExportZip::operator=(ExportZip&& other) noexcept {
  if (this != &other) {
    if (archive_ != nullptr) zip_discard(archive_);
    archive_ = std::exchange(other.archive_, nullptr);
  }
  return *this;
}
ExportZip::~ExportZip() {
  if (archive_ != nullptr) zip_discard(archive_);  // read only: nothing to write back
}

std::uint64_t ExportZip::entries() const {
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

ExportResult<ZipEndRecord> find_zip_end_record(std::string_view tail, std::uint64_t size) {
  if (tail.size() < kEndRecordBytes) return export_error(StoreErrorKind::invalid_selection);
  for (std::size_t at = tail.size() - kEndRecordBytes + 1; at-- > 0;) {
    if (le32(tail, at) != 0x06054b50u) continue;
    // The comment must reach exactly to the end: no byte may follow it.
    if (at + kEndRecordBytes + le16(tail, at + 20) != tail.size()) continue;
    const std::uint16_t this_disk = le16(tail, at + 4);
    const std::uint16_t directory_disk = le16(tail, at + 6);
    const std::uint16_t disk_entries = le16(tail, at + 8);
    const std::uint16_t total = le16(tail, at + 10);
    const std::uint32_t directory_bytes = le32(tail, at + 12);
    const std::uint32_t directory_offset = le32(tail, at + 16);
    const bool acceptable = this_disk == 0 && directory_disk == 0 && disk_entries == total && total != 0xFFFF &&
                            directory_bytes != 0xFFFFFFFFu && directory_offset != 0xFFFFFFFFu &&
                            std::uint64_t{directory_offset} + directory_bytes <= size;
    if (!acceptable) return export_error(StoreErrorKind::invalid_selection);
    return ZipEndRecord{total, directory_bytes, directory_offset};
  }
  return export_error(StoreErrorKind::invalid_selection);
}

ExportResult<ExportZip> open_export_zip(const native::VerifiedGrant& grant) {
  auto file = open_export_file(grant);
  if (!file) return std::unexpected(file.error());
  auto& fd = file->fd;
  const std::uint64_t size = file->size;
  if (size <= kEndRecordBytes - 1) return export_error(StoreErrorKind::invalid_selection);
  std::string tail(static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndSearchBytes)), '\0');
  if (auto read = read_exactly_at(fd.get(), tail.data(), tail.size(), static_cast<off_t>(size - tail.size()));
      !read) {
    return std::unexpected(read.error());
  }
  auto record = find_zip_end_record(tail, size);
  if (!record) return std::unexpected(record.error());
  if (record->entries > kMaxExportFiles || record->directory_bytes > kMaxCentralDirectoryBytes) {
    return export_error(StoreErrorKind::record_limit);
  }
  int error = 0;
  zip_t* archive = zip_fdopen(fd.get(), ZIP_RDONLY, &error);
  if (archive == nullptr) return export_error(StoreErrorKind::invalid_selection);
  fd.release();  // the archive owns the descriptor now
  return ExportZip(archive);
}

ExportResult<std::string> digest_zip_member(const ExportZip& zip, std::uint64_t index, std::uint64_t expected,
                                            const ExportProgress& progress) {
  auto member = open_member(zip, index);
  if (!member) return std::unexpected(member.error());
  return digest_export_bytes(member_reader(member->get()), expected, progress);
}

ExportResult<std::string> read_zip_member_prefix(const ExportZip& zip, std::uint64_t index, std::uint64_t limit) {
  auto member = open_member(zip, index);
  if (!member) return std::unexpected(member.error());
  return read_prefix(member_reader(member->get()), limit);
}

}  // namespace velk::desktop::telegram_archive
