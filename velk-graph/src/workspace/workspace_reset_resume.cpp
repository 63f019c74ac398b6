// The reset's files (names, the marker, private writes) and the start-up
// resumption of an interrupted reset.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <span>
#include <string>
#include <cerrno>

#include "velk-graph/src/storage/creation_leftovers.h"
#include "velk-graph/src/storage/migration/schema_runner.h"
#include "velk-graph/src/storage/preserved_ledger_rows.h"
#include "velk-graph/src/storage/recovery_backup.h"
#include "velk-graph/src/workspace/workspace_open.h"
#include "velk-graph/src/workspace/workspace_reset.h"

namespace velk::graph {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMarkerSuffix = "recovery-pending";
constexpr std::array<std::string_view, 3> kCompanions = {"-journal", "-wal", "-shm"};
// The oldest layout and the range a reset may have been started from.
constexpr std::int64_t kOldestLayoutVersion = 26;
constexpr std::int64_t kFirstNumberedVersion = 100;

fs::path sibling(const fs::path& workspace, std::string_view suffix) {
  return workspace.parent_path() / (workspace.filename().string() + "." + std::string(suffix));
}

void remove_with_companions(const fs::path& path) {
  remove_file_quietly(path);
  for (auto companion : kCompanions) remove_file_quietly(with_suffix(path, companion));
}

StoreError interrupted() { return StoreError::make(StoreErrorKind::workspace_recovery_interrupted); }

// The id the marker holds: exactly 32 hexadecimal digits, nothing else.
// Empty when the marker cannot be read or holds anything else.
std::string read_marker(const fs::path& marker) {
  int fd = ::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  std::array<char, 33> buffer{};  // one byte more than an id: a longer file is seen
  std::size_t got = 0;
  bool failed = false;
  while (got < buffer.size()) {
    ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failed || got != 32) return {};
  std::string id(buffer.data(), 32);
  if (!is_reset_id(id)) return {};
  return id;
}

bool resumable_version(std::int64_t version) {
  return version == kOldestLayoutVersion || (version >= kFirstNumberedVersion && version <= kCurrentSchemaVersion);
}

// Opens a workspace file read-only and requires a version a reset can start
// from and a sound database. With `rows`, also reads the ledger rows.
StoreStatus check_workspace_file(const fs::path& path, KeyRecord& key, PreservedRowSnapshot* rows) {
  auto connection = open_keyed_file(path, key, true);
  if (!connection) return fail(connection.error());
  auto version = read_user_version(*connection);
  if (!version) return fail(version.error());
  if (!resumable_version(*version)) return fail(StoreErrorKind::workspace_recovery_unsupported);
  if (auto s = integrity_check(*connection); !s) return s;
  if (rows != nullptr) {
    auto read = read_preserved_rows(*connection);
    if (!read) return fail(read.error());
    *rows = std::move(*read);
  }
  return {};
}

// A new workspace left by an interrupted swap is complete when it is a sound
// current database that holds exactly the ledger rows of the old one.
StoreStatus check_complete_new_workspace(const fs::path& path, KeyRecord& key, const PreservedRowSnapshot& old_rows) {
  auto connection = open_keyed_file(path, key, true);
  if (!connection) return fail(connection.error());
  auto version = read_user_version(*connection);
  if (!version) return fail(version.error());
  if (*version != kCurrentSchemaVersion) return fail(StoreErrorKind::workspace_recovery_unsupported);
  if (auto s = integrity_check(*connection); !s) return s;
  if (auto s = check_live_ledger_columns(*connection); !s) return s;
  auto rows = read_preserved_rows(*connection);
  if (!rows) return fail(rows.error());
  if (*rows != old_rows) return fail(StoreErrorKind::schema_error);
  return {};
}

struct PrivateFileFill {
  int error = 0;       // errno of the first failure
  bool named = false;  // the name was linked
};

// Sets the owner-only bits on the open file, writes every byte, flushes,
// names it with `name` (0 or -1 with errno) and closes it.
template <class Name>
PrivateFileFill fill_and_name(int fd, std::span<const std::uint8_t> bytes, const Name& name) {
  PrivateFileFill out;
  auto first = [&](int error) {
    if (out.error == 0) out.error = error;
  };
  // The creation mode passes through the umask; set the bits outright.
  if (::fchmod(fd, 0600) != 0) first(errno);
  std::size_t written = 0;
  while (out.error == 0 && written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) first(n < 0 ? errno : EIO);
    else written += static_cast<std::size_t>(n);
  }
  if (out.error == 0 && ::fsync(fd) != 0) first(errno);
  if (out.error == 0) {
    if (name() == 0) {
      out.named = true;
    } else {
      first(errno);
    }
  }
  if (::close(fd) != 0) first(errno);
  return out;
}

// A name beside `path` that no other call uses at the same time.
fs::path temporary_sibling(const fs::path& path) {
  static std::atomic<std::uint64_t> counter{0};
  return with_suffix(path, ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)));
}

}  // namespace

fs::path reset_marker_path(const fs::path& workspace) { return sibling(workspace, kMarkerSuffix); }

fs::path reset_backup_path(const fs::path& workspace, std::string_view id, bool partial) {
  return sibling(workspace, "recovery-backup-" + std::string(id) + (partial ? ".partial.db" : ".db"));
}

fs::path reset_stage_path(const fs::path& workspace, std::string_view id) {
  return sibling(workspace, "recovery-stage-" + std::string(id) + ".db");
}

fs::path reset_original_path(const fs::path& workspace, std::string_view id) {
  return sibling(workspace, "recovery-original-" + std::string(id) + ".db");
}

bool is_reset_id(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool reset_marker_exists(const fs::path& workspace) { return lexists(reset_marker_path(workspace)); }

StoreStatus write_private_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // The bytes go into a file without a name (where the file system has
  // none, under a temporary one) and `path` is linked to it only once they
  // are on disk: a crash never leaves a half-written file under the name,
  // and a half-written marker would stop every later start-up. Linking
  // fails when anything exists under the name, as an exclusive creation
  // does, and never follows a link.
  const fs::path directory = path.has_parent_path() ? path.parent_path() : fs::path(".");
  PrivateFileFill filled;
  int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    filled = fill_and_name(fd, bytes, [&] {
      return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
    });
  }
  // No unnamed files here, or no /proc to name one by.
  if (fd < 0 || (!filled.named && filled.error == ENOENT)) {
    const fs::path temporary = temporary_sibling(path);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(StoreError::io(errno, "create private file"));
    filled = fill_and_name(fd, bytes, [&] { return ::link(temporary.c_str(), path.c_str()); });
    ::unlink(temporary.c_str());
  }
  // Only a name this call made is removed again.
  if (filled.error != 0) {
    if (filled.named) ::unlink(path.c_str());
    return fail(StoreError::io(filled.error, "write private file"));
  }
  if (auto s = sync_parent_directory(path); !s) {
    ::unlink(path.c_str());
    return s;
  }
  return {};
}

StoreStatus write_private_file(const fs::path& path, std::string_view bytes) {
  return write_private_file(path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

StoreResult<std::int64_t> read_data_version(Connection& connection) {
  return connection.query_int64("PRAGMA data_version");
}

void remove_reset_leftovers(const fs::path& workspace, std::string_view id) {
  remove_with_companions(reset_backup_path(workspace, id, true));
  remove_with_companions(reset_stage_path(workspace, id));
  // The stage is built like any new workspace: a kill during its creation
  // leaves the private sibling it was being built in.
  sweep_creation_leftovers(reset_stage_path(workspace, id));
  remove_file_quietly(workspace_lock_file(reset_stage_path(workspace, id)));
}

StoreStatus resume_interrupted_reset(const fs::path& workspace, KeyRecord& key) {
  const fs::path marker = reset_marker_path(workspace);
  const std::string id = read_marker(marker);
  if (id.empty()) return fail(interrupted());

  // The old copy exists once the swap has begun.
  const fs::path original = reset_original_path(workspace, id);
  bool finish_forward = false;
  if (lexists(original)) {
    bool new_workspace_present = lexists(workspace);
    PreservedRowSnapshot old_rows;
    if (auto s = check_workspace_file(original, key, new_workspace_present ? &old_rows : nullptr); !s) return s;
    if (new_workspace_present) {
      // Both files: the swap went through. Only a complete new workspace is
      // kept; anything else needs the owner.
      if (!check_complete_new_workspace(workspace, key, old_rows)) return fail(interrupted());
      finish_forward = true;
    } else if (::rename(original.c_str(), workspace.c_str()) != 0) {
      return fail(StoreError::io(errno, "restore old workspace"));
    }
  }

  if (auto s = check_workspace_file(workspace, key, nullptr); !s) return s;

  if (auto s = sync_parent_directory(workspace); !s) return s;
  // The old copy goes before the marker: a crash in between leaves a marker
  // whose resumption finds a sound workspace and nothing to undo.
  if (finish_forward) {
    remove_file_quietly(original);
    if (auto s = sync_parent_directory(workspace); !s) return s;
  }
  if (::unlink(marker.c_str()) != 0) return fail(StoreError::io(errno, "remove reset marker"));
  if (auto s = sync_parent_directory(workspace); !s) return s;
  remove_reset_leftovers(workspace, id);
  return {};
}

}  // namespace velk::graph
