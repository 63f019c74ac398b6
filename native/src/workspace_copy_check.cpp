#include "native/src/workspace_copy_check.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace velk::native {
namespace {

namespace fs = std::filesystem;
using enum WorkspaceCopyRefusal;

bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

constexpr mode_t kForbiddenBits = S_IRWXG | S_IRWXO | S_ISUID | S_ISGID | S_ISVTX;

// Absent, or present as an allowed kind; anything else (including metadata
// that cannot be read) refuses.
enum class Side : std::uint8_t { absent, empty_regular, regular, other };

Side side_file(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? Side::absent : Side::other;
  if (!S_ISREG(info.st_mode)) return Side::other;
  return info.st_size == 0 ? Side::empty_regular : Side::regular;
}

}  // namespace

WorkspaceCopyCheck check_workspace_copy(const std::string& path, const fs::path& home,
                                        std::span<const fs::path> data_directories) {
  if (path.empty() || path.front() != '/') return not_usable;
  struct stat file {};
  if (::lstat(path.c_str(), &file) != 0) return not_usable;
  if (S_ISLNK(file.st_mode)) return unsafe_file;
  if (!S_ISREG(file.st_mode)) return not_usable;

  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return not_usable;
  const fs::path canonical_home = fs::canonical(home, ec);
  if (ec) return not_usable;

  for (const auto& directory : data_directories) {
    std::error_code dir_ec;
    fs::path canonical_dir = fs::weakly_canonical(directory, dir_ec);
    if (dir_ec) canonical_dir = directory;
    if (is_within(canonical, canonical_dir)) return inside_data_directory;
    struct stat live {};
    if (::stat((canonical_dir / "workspace.db").c_str(), &live) == 0 && live.st_dev == file.st_dev &&
        live.st_ino == file.st_ino) {
      return unsafe_file;
    }
  }
  if (file.st_nlink != 1) return unsafe_file;

  struct stat home_info {};
  struct stat parent {};
  if (::stat(canonical_home.c_str(), &home_info) != 0) return not_usable;
  if (::stat(canonical.parent_path().c_str(), &parent) != 0) return not_usable;
  const uid_t owner = home_info.st_uid;
  if (file.st_uid != owner || parent.st_uid != owner) return ownership_or_permissions;
  if ((parent.st_mode & S_IRWXU) != S_IRWXU || (file.st_mode & S_IRUSR) == 0) return ownership_or_permissions;
  if ((parent.st_mode & kForbiddenBits) != 0 || (file.st_mode & kForbiddenBits) != 0) {
    return ownership_or_permissions;
  }

  const std::string base = canonical.string();
  const Side wal = side_file(base + "-wal");
  const Side shm = side_file(base + "-shm");
  const Side journal = side_file(base + "-journal");
  if (wal != Side::absent && wal != Side::empty_regular) return side_files_present;
  if (shm == Side::other || (shm != Side::absent && wal == Side::absent)) return side_files_present;
  if (journal != Side::absent) return side_files_present;
  return AcceptedWorkspaceCopy{canonical, file.st_dev, file.st_ino};
}

}  // namespace velk::native
