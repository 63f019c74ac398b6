#include "velk-graph/src/storage/disk_space.h"

#include <sys/statvfs.h>

namespace velk::graph {

std::optional<std::uint64_t> free_disk_space(const std::filesystem::path& directory) {
  if (directory.empty()) return std::nullopt;
  struct statvfs info {};
  if (::statvfs(directory.c_str(), &info) != 0) return std::nullopt;
  // Linux always fills the fragment size; the block size is the historical
  // unit where it does not.
  std::uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(info.f_bavail), unit, &bytes)) return std::nullopt;
  return bytes;
}

}  // namespace velk::graph
