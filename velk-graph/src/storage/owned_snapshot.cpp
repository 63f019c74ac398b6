#include "velk-graph/src/storage/owned_snapshot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "velk-graph/src/storage/utf8_text.h"

namespace velk::graph {
namespace {

SnapshotIdentity identity_of(const struct stat& st) {
  SnapshotIdentity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::int64_t>(st.st_size);
  id.modified = {static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
  id.status_changed = {static_cast<std::int64_t>(st.st_ctim.tv_sec), static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
  return id;
}

}  // namespace

StoreResult<std::shared_ptr<OwnedSnapshot>> OwnedSnapshot::adopt(int fd, std::filesystem::path path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return fail(StoreError::io(err, "cannot stat snapshot copy"));
  }
  return std::shared_ptr<OwnedSnapshot>(new OwnedSnapshot(fd, std::move(path), identity_of(st)));
}

OwnedSnapshot::~OwnedSnapshot() {
  if (fd_ >= 0) ::close(fd_);
}

StoreStatus OwnedSnapshot::check() const {
  // A path that is not text is never handed to the engine (which takes file
  // names as UTF-8), so it cannot name some other file by accident.
  if (!is_valid_utf8(path_.native())) return fail(StoreErrorKind::invalid_selection);
  struct stat st {};
  if (closed() || ::fstat(fd_, &st) != 0) return fail(StoreErrorKind::invalid_selection);
  bool same = S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0600 && st.st_nlink == 1 &&
              st.st_uid == ::geteuid() && static_cast<std::uint64_t>(st.st_dev) == identity_.device &&
              static_cast<std::uint64_t>(st.st_ino) == identity_.inode;
  if (same && !changes_permitted_.load()) {
    auto now = identity_of(st);
    same = now.size == identity_.size && now.modified == identity_.modified &&
           now.status_changed == identity_.status_changed;
  }
  if (!same) return fail(StoreErrorKind::invalid_selection);
  return {};
}

}  // namespace velk::graph
