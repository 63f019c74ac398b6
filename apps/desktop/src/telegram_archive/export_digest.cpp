#include "apps/desktop/src/telegram_archive/export_digest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "velk-graph/src/storage/content_digest.h"

namespace velk::desktop::telegram_archive {

using graph::StoreErrorKind;

ByteReader descriptor_reader(int fd) {
  return [fd](char* out, std::size_t length) -> ExportResult<std::size_t> {
    while (true) {
      const ssize_t got = ::read(fd, out, length);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return export_error(StoreErrorKind::io_error);
    }
  };
}

ExportResult<OpenedExportFile> open_export_file(const native::VerifiedGrant& grant) {
  auto fd = native::open_granted_file(grant);
  if (!fd) return export_error(fd.error());
  struct stat st{};
  if (::fstat(fd->get(), &st) != 0) return export_error(StoreErrorKind::io_error);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kMaxExportFileBytes) return export_error(StoreErrorKind::record_limit);
  return OpenedExportFile{std::move(*fd), size};
}

ExportResult<std::string> digest_export_bytes(const ByteReader& read, std::uint64_t expected,
                                              const ExportProgress& progress) {
  std::vector<char> block(kDigestBlockBytes);
  graph::Blake3Digest digest;
  std::uint64_t done = 0;
  while (true) {
    // One block, filled as far as the reader gives before its end.
    std::size_t filled = 0;
    while (filled < block.size()) {
      auto got = read(block.data() + filled, block.size() - filled);
      if (!got) return std::unexpected(got.error());
      if (*got == 0) break;
      filled += *got;
    }
    if (filled == 0) break;
    done += filled;
    if (done > expected) return export_error(StoreErrorKind::artifact_integrity_error);
    digest.update(std::string_view(block.data(), filled));
    if (auto step = progress(done, expected); !step) return std::unexpected(step.error());
    if (filled < block.size()) break;
  }
  if (done != expected) return export_error(StoreErrorKind::artifact_integrity_error);
  return digest.finish_hex();
}

ExportResult<std::string> read_prefix(const ByteReader& read, std::uint64_t limit) {
  std::string out(static_cast<std::size_t>(limit), '\0');
  std::size_t filled = 0;
  while (filled < out.size()) {
    auto got = read(out.data() + filled, out.size() - filled);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    filled += *got;
  }
  out.resize(filled);
  return out;
}

}  // namespace velk::desktop::telegram_archive
