#pragma once
// The recovery backup taken before a workspace file is upgraded in place: a
// complete, verified, encrypted copy beside the live file that stays there as
// the state of the workspace before the upgrade. The copy is written under a
// "partial" name, verified, flushed and only then renamed, so a crash leaves
// either a partial file (removed by the next backup) or a complete copy.
//
// The file primitives here (keyed opening of a file, the online copy, leaving
// write-ahead-log mode, flushing) also serve other whole-file copies of a
// workspace database.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/disk_space.h"
#include "velk-graph/src/storage/key_material.h"

namespace velk::graph {

// Room asked for beyond the size of the database and its write-ahead log.
inline constexpr std::uint64_t kRecoveryBackupHeadroomBytes = 536870912;  // 512 MiB
// Pages moved by one step of the online copy.
inline constexpr int kCopyPagesPerStep = 1024;
// Pause before the online copy tries again when a side is busy or locked.
inline constexpr std::chrono::milliseconds kCopyBusyPause{10};
// How long the online copy keeps trying while it makes no progress at all;
// then it gives up with "busy". Taken from the keyed file's busy time-out.
inline constexpr std::chrono::milliseconds kCopyBusyDeadline{5000};
// Busy time-out of a connection opened with `open_keyed_file`.
inline constexpr int kKeyedFileBusyTimeoutMs = 5000;

// ---- File names ----

// The three fields a recovery backup name carries.
struct RecoveryBackupName {
  std::int64_t from = 0;  // schema version of the copy
  std::int64_t to = 0;    // version the upgrade aims at
  std::string id;         // 32 hexadecimal digits, as written in the name
};

// "migration-<from>-<to>-<id>".
std::string recovery_backup_middle(std::int64_t from, std::int64_t to, std::string_view id);
// The sibling of the workspace file: its name, ".recovery-backup-", the middle
// part, then ".partial.db" (partial) or ".db".
std::filesystem::path recovery_backup_sibling(const std::filesystem::path& workspace, std::string_view middle,
                                              bool partial);
// The fields of `name` when it is the file name of a complete recovery backup
// of the workspace file named `workspace_file_name`.
std::optional<RecoveryBackupName> parse_recovery_backup_name(std::string_view workspace_file_name,
                                                             std::string_view name);
// True when `name` is a partial copy of such a backup or one of its
// "-journal", "-wal" or "-shm" companions.
bool is_partial_recovery_backup_name(std::string_view workspace_file_name, std::string_view name);
// A new random (version 4) UUID as 32 lower-case hexadecimal digits.
StoreResult<std::string> new_recovery_backup_id();

// ---- File primitives ----

// Removes every partial recovery copy of the workspace file, and every
// companion of one, that is a regular file (links are not followed).
// Complete backups stay. Never fails: an unreadable directory sweeps nothing.
void sweep_partial_recovery_backups(const std::filesystem::path& workspace);

// The size of the file plus that of its "-wal" file (0 when absent), added
// with saturation. "io_error" when the file's own metadata cannot be read.
StoreResult<std::uint64_t> database_size_with_wal(const std::filesystem::path& path);

// Opens an existing regular file (never creating it) through
// `open_keyed_connection` with a 5 s busy time-out (set before the key
// proof). A missing path, something that is not a regular file, or an empty
// file in read-only mode: "invalid_selection". A key that does not open the
// file: "database_key_error"; other failures of the proof keep their own kind
// ("busy", "io_error", "database_error", ...).
StoreResult<Connection> open_keyed_file(const std::filesystem::path& path, KeyRecord& key, bool read_only);

// Creates the file exclusively (failing when anything exists at the path)
// with mode 0600 and flushes it. "io_error" on failure.
StoreStatus create_private_file(const std::filesystem::path& path);

// Receives each new per-mille value of a copy; answers true to cancel it.
using CopyProgressSink = std::function<bool(int per_mille)>;

// The engine's online copy from the source's main database into the
// destination's. Busy or locked sides are waited for in pauses of 10 ms, for
// at most `kCopyBusyDeadline` without progress ("busy"). "cancelled" when
// `cancel` is set before or between steps (the sink's answer sets it). A
// source in write-ahead-log mode that is not inside a transaction is read
// under one read transaction for the whole copy, so commits by other
// connections can neither start the copy again nor mix two states of it.
StoreStatus copy_database(Connection& source, Connection& destination, const CopyProgressSink& progress,
                          std::atomic<bool>& cancel);

// Checkpoints the write-ahead log with TRUNCATE and, when the file is in WAL
// mode, switches it to the rollback journal ("delete"). "busy" when the
// checkpoint could not complete or the mode did not change.
StoreStatus checkpoint_and_leave_wal(Connection& connection);

// "busy" when a "-wal" or "-shm" file exists beside `path`.
StoreStatus require_no_wal_companions(const std::filesystem::path& path);

// "PRAGMA quick_check" / "PRAGMA integrity_check": the single answer must be
// "ok", else "schema_error". Engine failures come back as they are.
StoreStatus quick_check(Connection& connection);
StoreStatus integrity_check(Connection& connection);

// Flushes the directory holding `path` / the file itself. "io_error" on
// failure (a path without a parent directory: without an inner error).
StoreStatus sync_parent_directory(const std::filesystem::path& path);
StoreStatus sync_file(const std::filesystem::path& path);

// `path` with `suffix` appended to its last component ("a.db" + "-wal").
std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix);
// Whether anything (a link included, not followed) stands at `path`.
bool lexists(const std::filesystem::path& path);

// Removals whose errors are ignored. The companions are the path followed by
// "-wal", then by "-shm".
void remove_file_quietly(const std::filesystem::path& path);
void remove_wal_companions(const std::filesystem::path& path);

// A database file this process created, owned until it is handed on: when
// dropped while still owned, the file and its "-journal", "-wal" and "-shm"
// companions are removed (under whichever name `path` holds by then).
struct OwnedDatabaseFile {
  std::filesystem::path path;
  bool created = false;
  OwnedDatabaseFile() = default;
  explicit OwnedDatabaseFile(std::filesystem::path at) : path(std::move(at)) {}
  ~OwnedDatabaseFile();
  OwnedDatabaseFile(const OwnedDatabaseFile&) = delete;
  OwnedDatabaseFile& operator=(const OwnedDatabaseFile&) = delete;
};

// The complete recovery backups of the workspace file whose from version is
// smaller than that of `current_backup` (which is never listed). Empty when
// the directory cannot be read or `current_backup` is not a recognised name.
std::vector<std::filesystem::path> older_recovery_backups(const std::filesystem::path& workspace,
                                                          const std::filesystem::path& current_backup);

// Leaves one complete recovery backup per starting (from) version: `keep`
// for its own version, the newest (latest change time, then largest name)
// for every other; the rest are removed, errors ignored. A crash between the
// copy and the upgrade would otherwise add one more full copy at every
// attempt, and the copies would eat the room the next one needs.
void remove_duplicate_recovery_backups(const std::filesystem::path& workspace,
                                       const std::optional<std::filesystem::path>& keep = std::nullopt);

// ---- The backup around an upgrade ----

// Takes the recovery backup of the workspace file at schema version
// `live_version` and gives the path of the complete copy. The caller holds the
// store's writer mutex and has its own connection open. Refuses with
// "insufficient_disk_space" before writing anything when `free_space` knows
// there is less room than the database, its log and 512 MiB. On any failure
// the copy and its companions are removed; the live file is never written.
StoreResult<std::filesystem::path> take_recovery_backup(const std::filesystem::path& workspace, KeyRecord& key,
                                                        std::int64_t live_version,
                                                        FreeSpaceProbe free_space = free_disk_space);

// After the upgrade: with no step applied the new backup is removed; with at
// least one (whether the upgrade then succeeded or not) every older backup and
// every other backup of the same starting version is removed and partial
// leftovers are swept. Errors are ignored.
void settle_recovery_backups(const std::filesystem::path& workspace, const std::filesystem::path& new_backup,
                             std::uint64_t steps_applied);

}  // namespace velk::graph
