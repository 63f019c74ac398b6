#include "velk-graph/src/ingest/artifacts/export_byte_sources.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace velk::graph {
namespace {

class DescriptorByteStream final : public import_sink::ByteStream {
 public:
  explicit DescriptorByteStream(int fd) : fd_(fd) {}
  DescriptorByteStream(const DescriptorByteStream&) = delete;
  DescriptorByteStream& operator=(const DescriptorByteStream&) = delete;
  ~DescriptorByteStream() override { ::close(fd_); }
  std::expected<std::size_t, import_sink::ByteReadError> read(std::span<std::uint8_t> out) override {
    while (true) {
      const ssize_t got = ::read(fd_, out.data(), out.size());
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return std::unexpected(import_sink::ByteReadError{"file read failed"});
    }
  }

 private:
  int fd_;
};

struct ZipArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipArchiveCloser>;
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

class ZipMemberByteStream final : public import_sink::ByteStream {
 public:
  ZipMemberByteStream(ZipArchive archive, ZipFile file) : archive_(std::move(archive)), file_(std::move(file)) {}
  std::expected<std::size_t, import_sink::ByteReadError> read(std::span<std::uint8_t> out) override {
    const zip_int64_t got = zip_fread(file_.get(), out.data(), out.size());
    // libzip checks the member's CRC at its end and fails the read then.
    if (got < 0) return std::unexpected(import_sink::ByteReadError{"archive member read failed"});
    return static_cast<std::size_t>(got);
  }

 private:
  // The member is closed before the archive that holds it.
  ZipArchive archive_;
  ZipFile file_;
};

StoreResult<ZipArchive> open_archive(int fd) {
  int error = 0;
  zip_t* archive = zip_fdopen(fd, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    // On failure libzip leaves the descriptor open; the source owns it.
    ::close(fd);
    return fail(StoreErrorKind::unsupported_export);
  }
  return ZipArchive(archive);
}

StoreResult<OpenedByteSource> open_member(ZipArchive archive, zip_uint64_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive.get(), index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
    return fail(StoreErrorKind::unsupported_export);
  }
  if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE) {
    return fail(StoreErrorKind::invalid_selection);
  }
  // No password is ever given, so an encrypted member can never be read.
  zip_file_t* file = zip_fopen_index_encrypted(archive.get(), index, 0, nullptr);
  if (file == nullptr) {
    const int code = zip_error_code_zip(zip_get_error(archive.get()));
    return fail(code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_ENCRNOTSUPP
                    ? StoreErrorKind::invalid_selection
                    : StoreErrorKind::unsupported_export);
  }
  OpenedByteSource source;
  source.declared_size = stat.size;
  source.stream = std::make_unique<ZipMemberByteStream>(std::move(archive), ZipFile(file));
  return source;
}

}  // namespace

StoreResult<OpenedByteSource> open_descriptor_source(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(StoreError::io(error, "inspect import source"));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return fail(StoreErrorKind::invalid_selection);
  }
  OpenedByteSource source;
  source.declared_size = static_cast<std::uint64_t>(info.st_size);
  source.stream = std::make_unique<DescriptorByteStream>(fd);
  return source;
}

StoreResult<OpenedByteSource> open_zip_member_source(int fd, std::string_view member_name) {
  auto archive = open_archive(fd);
  if (!archive) return fail(archive.error());
  const std::string name(member_name);
  const zip_int64_t index = zip_name_locate(archive->get(), name.c_str(), 0);
  if (index < 0) return fail(StoreErrorKind::unsupported_export);
  return open_member(std::move(*archive), static_cast<zip_uint64_t>(index));
}

StoreResult<OpenedByteSource> open_zip_telegram_export(int fd) {
  auto archive = open_archive(fd);
  if (!archive) return fail(archive.error());
  const zip_int64_t entries = zip_get_num_entries(archive->get(), 0);
  std::optional<zip_uint64_t> found;
  std::size_t found_depth = 0;
  bool ambiguous = false;
  for (zip_int64_t i = 0; i < entries; ++i) {
    const char* raw = zip_get_name(archive->get(), static_cast<zip_uint64_t>(i), 0);
    if (raw == nullptr) continue;
    const std::string_view name(raw);
    if (name.empty() || name.back() == '/') continue;
    const std::size_t slash = name.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (base != "result.json") continue;
    const auto depth = static_cast<std::size_t>(std::count(name.begin(), name.end(), '/'));
    bool hidden = name.front() == '.' || name.find("/.") != std::string_view::npos;
    if (hidden) continue;
    if (!found || depth < found_depth) {
      found = static_cast<zip_uint64_t>(i);
      found_depth = depth;
      ambiguous = false;
    } else if (depth == found_depth) {
      ambiguous = true;
    }
  }
  if (!found) return fail(StoreErrorKind::unsupported_export);
  if (ambiguous) return fail(StoreErrorKind::invalid_selection);
  return open_member(std::move(*archive), *found);
}

}  // namespace velk::graph
