#pragma once
// A private copy of a database file that a store reads instead of the
// workspace. The descriptor stays open so the copy's identity can be checked
// before every connection is handed out.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  bool operator==(const FileTime&) const = default;
};

struct SnapshotIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  FileTime modified;
  FileTime status_changed;
};

class OwnedSnapshot {
 public:
  // Takes ownership of `fd`, an open descriptor on the copy at `path`, and
  // records the copy's identity as it is now.
  static StoreResult<std::shared_ptr<OwnedSnapshot>> adopt(int fd, std::filesystem::path path);
  ~OwnedSnapshot();
  OwnedSnapshot(const OwnedSnapshot&) = delete;
  OwnedSnapshot& operator=(const OwnedSnapshot&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const SnapshotIdentity& identity() const { return identity_; }
  // While set, size and times may change (the owner itself writes the copy).
  void permit_changes(bool permitted) { changes_permitted_.store(permitted); }
  // After closing no new connection may be opened on the copy.
  void close() { closed_.store(true); }
  bool closed() const { return closed_.load(); }

  // The copy must still be the same private file: a regular file with mode
  // 0600, one link, owned by us, same device and inode, and (unless changes
  // are permitted) the same size and times, at a path that is valid UTF-8.
  // Otherwise "invalid_selection".
  StoreStatus check() const;

 private:
  OwnedSnapshot(int fd, std::filesystem::path path, SnapshotIdentity identity)
      : fd_(fd), path_(std::move(path)), identity_(identity) {}

  int fd_ = -1;
  std::filesystem::path path_;
  SnapshotIdentity identity_;
  std::atomic<bool> changes_permitted_{false};
  std::atomic<bool> closed_{false};
};

}  // namespace velk::graph
