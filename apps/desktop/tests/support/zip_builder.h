#pragma once
// Hand-made ZIP files for tests: every header field can be set, so archives
// that a ZIP writer would never produce (duplicate names, 64-bit markers,
// claimed sizes, bytes after the end record) can be built.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velk::testing {

struct ZipEntry {
  ZipEntry(std::string name_, std::string data_, std::uint16_t method_ = 0,
           std::optional<std::uint32_t> claimed_size_ = std::nullopt, std::uint32_t unix_mode_ = 0100644)
      : name(std::move(name_)), data(std::move(data_)), method(method_), claimed_size(claimed_size_),
        unix_mode(unix_mode_) {}
  std::string name;
  std::string data;             // stored as given
  std::uint16_t method = 0;     // 0 stored, 8 deflate (the data is then not valid deflate)
  std::optional<std::uint32_t> claimed_size;  // the uncompressed size the headers claim
  std::uint32_t unix_mode = 0100644;
};

struct ZipOptions {
  std::optional<std::uint16_t> total_entries;  // override of the end record's counts
  std::optional<std::uint32_t> directory_offset;
  std::string trailing;  // bytes after the end record

  static ZipOptions total(std::uint16_t n) {
    ZipOptions o;
    o.total_entries = n;
    return o;
  }
  static ZipOptions offset(std::uint32_t at) {
    ZipOptions o;
    o.directory_offset = at;
    return o;
  }
  static ZipOptions trailing_bytes(std::string bytes) {
    ZipOptions o;
    o.trailing = std::move(bytes);
    return o;
  }
};

std::string build_zip(const std::vector<ZipEntry>& entries, const ZipOptions& options = {});

}  // namespace velk::testing
