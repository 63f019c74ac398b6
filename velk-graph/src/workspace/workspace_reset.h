#pragma once
// Resetting the workspace while keeping the rate ledger: the workspace file is
// replaced by a new database with the current schema that holds only the
// ledger rows of the old one. The new database is built beside the live file,
// verified, and swapped in only while the reset holds exclusive control of
// the live file and has proved that nothing changed meanwhile. A marker file
// tells start-up that a reset was under way, so that it can finish or undo
// one that was interrupted.
//
// Files, beside the workspace file F (id: 32 hexadecimal digits):
//   F.recovery-pending                  the marker; its content is id
//   F.recovery-backup-<id>.partial.db   the optional backup while written
//   F.recovery-backup-<id>.db           the optional backup of the old workspace
//   F.recovery-stage-<id>.db            the new workspace while it is built
//   F.recovery-original-<id>.db         the old workspace during the swap
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "velk-graph/src/storage/connection_pool.h"
#include "velk-graph/src/storage/key_material.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

// ---- file names ----

std::filesystem::path reset_marker_path(const std::filesystem::path& workspace);
std::filesystem::path reset_backup_path(const std::filesystem::path& workspace, std::string_view id,
                                        bool partial = false);
std::filesystem::path reset_stage_path(const std::filesystem::path& workspace, std::string_view id);
std::filesystem::path reset_original_path(const std::filesystem::path& workspace, std::string_view id);

// Exactly 32 hexadecimal digits, in either case.
bool is_reset_id(std::string_view text);

// Whether something exists under the marker's name (links are not followed,
// so a dangling link counts too). Start-up resumes a reset only then.
bool reset_marker_exists(const std::filesystem::path& workspace);

// Creates `path` (failing when anything exists there) with mode 0600, writes
// all bytes, flushes the file and then its directory. The name appears only
// once every byte is on disk, so a crash never leaves it half-written.
// "io_error" on failure; a name this call made is removed again when a
// later step fails.
StoreStatus write_private_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
StoreStatus write_private_file(const std::filesystem::path& path, std::string_view bytes);

// "PRAGMA data_version": changes when another connection commits.
StoreResult<std::int64_t> read_data_version(Connection& connection);

// Removes what a reset with this id leaves beside the workspace besides the
// marker, the complete backup and the old copy: the partial backup and the
// stage, each with its "-journal", "-wal" and "-shm" companions. Errors are
// ignored.
void remove_reset_leftovers(const std::filesystem::path& workspace, std::string_view id);

// ---- the reset ----

// Stages: 1 backup copy (per mille 0..1000), 2 backup check, 3 new workspace,
// 4 swap (past the point of no return).
struct ResetProgress {
  int stage = 0;
  int per_mille = 0;
};
// Receives each stage report; answers true to ask for cancellation (heard
// only before the point of no return).
using ResetProgressSink = std::function<bool(const ResetProgress&)>;

struct WorkspaceResetRequest {
  std::filesystem::path path;
  std::shared_ptr<KeyRecord> key;
  std::int64_t expected_version = 0;  // schema version of the live workspace
  std::string id;                     // 32 hexadecimal digits
  bool take_backup = false;
  ResetProgressSink progress;
  std::shared_ptr<std::atomic<bool>> cancel;                   // shared with the command
  std::shared_ptr<std::atomic<bool>> past_point_of_no_return;  // set by the reset
  // The pool of the application's open store on this workspace, if any. Its
  // gate is closed for the reset and its idle connections are closed; a
  // connection still checked out makes the reset "busy" at once. The pool
  // is invalidated only when the live file is moved away, so a refused
  // reset leaves it serving and reusing connections as before.
  ConnectionPool* live_pool = nullptr;
};

struct WorkspaceResetOutcome {
  std::uint64_t preserved_rows = 0;
  bool backup_taken = false;
  bool operator==(const WorkspaceResetOutcome&) const = default;
};

// The reset itself (the caller has written the marker). Every failure before
// the swap leaves the live workspace in place and unchanged; stage and
// partial files are left for the caller or start-up to remove. The gate of
// `live_pool` is reopened when the reset ends, except after a failure once
// the live file was moved: then the application must not open the path again
// before start-up has resumed the reset.
StoreResult<WorkspaceResetOutcome> reset_workspace_keeping_rate_ledger(const WorkspaceResetRequest& request);

// The reset command's store side: writes the marker (content: the id), runs
// the reset, and after a failure that left the live workspace in place
// removes the marker and the reset's leftovers again, so that the owner can
// retry. "invalid_selection" for an id that is not 32 hexadecimal digits.
StoreResult<WorkspaceResetOutcome> reset_workspace_command(const WorkspaceResetRequest& request);

// Start-up, when the marker exists: undoes a reset interrupted before its
// swap completed, finishes one whose new workspace is complete and sound, and
// removes the marker and the leftovers. Start-up reports any failure as
// "workspace_recovery_interrupted" and does not open the workspace.
StoreStatus resume_interrupted_reset(const std::filesystem::path& workspace, KeyRecord& key);

}  // namespace velk::graph
