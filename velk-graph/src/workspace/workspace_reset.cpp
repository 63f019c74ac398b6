#include "velk-graph/src/workspace/workspace_reset.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "velk-graph/src/storage/migration/schema_runner.h"
#include "velk-graph/src/storage/preserved_ledger_rows.h"
#include "velk-graph/src/storage/recovery_backup.h"
#include "velk-graph/src/storage/store.h"
#include "velk-graph/src/workspace/workspace_open.h"

namespace velk::graph {
namespace {

namespace fs = std::filesystem;

// Virtual-machine steps between two looks at the cancel flag.
constexpr int kCancelCheckSteps = 1000;

int cancel_requested(void* flag) { return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0; }

void install_cancel_check(Connection& connection, std::atomic<bool>& flag) {
  sqlite3_progress_handler(connection.handle(), kCancelCheckSteps, cancel_requested, &flag);
}

void remove_cancel_check(Connection& connection) {
  sqlite3_progress_handler(connection.handle(), 0, nullptr, nullptr);
}

bool interrupted(const StoreError& error) {
  return error.source && error.source->type == ErrorSource::Type::engine &&
         (error.source->extended_code & 0xff) == SQLITE_INTERRUPT;
}

// While taking control of the live file, a lock held by someone else is a
// concurrent user, not a fault of the database.
StoreError busy_when_locked(StoreError error) {
  if (error.is_engine_busy_or_locked()) error.kind = StoreErrorKind::busy;
  return error;
}

bool answer_is(const std::optional<std::string>& answer, std::string_view expected) {
  if (!answer || answer->size() != expected.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    char c = (*answer)[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != expected[i]) return false;
  }
  return true;
}

// The gate of the application's pool, closed for the whole reset. The pool
// is invalidated only once the live file has been moved away: a reset that
// is refused leaves the application's pool and its work as they were.
class LivePoolHold {
 public:
  explicit LivePoolHold(ConnectionPool* pool) : pool_(pool) {}
  ~LivePoolHold() {
    if (pool_ != nullptr && closed_ && !keep_closed_) pool_->reopen_gate();
  }
  LivePoolHold(const LivePoolHold&) = delete;
  LivePoolHold& operator=(const LivePoolHold&) = delete;

  // Closes the gate; "busy" while a connection is still checked out, and
  // the pool is then left untouched. Otherwise the idle connections are
  // closed: they would keep the live file open beside the reset. A gate
  // that is already closed belongs to another reset or restore.
  StoreStatus take() {
    if (pool_ == nullptr) return {};
    if (pool_->gate_closed()) return fail(StoreErrorKind::busy);
    pool_->close_gate();
    closed_ = true;
    if (auto s = require_alone(); !s) return s;
    pool_->close_idle();
    return {};
  }
  // The live file has been replaced: what the pool opened or captured
  // before belongs to the old file.
  void invalidate() {
    if (pool_ != nullptr) invalidate_store_connection(*pool_);
  }
  // "busy" while any connection of the pool is still checked out.
  StoreStatus require_alone() const {
    if (pool_ != nullptr && pool_->gate_users() > 0) return fail(StoreErrorKind::busy);
    return {};
  }
  void keep_closed(bool value) { keep_closed_ = value; }

 private:
  ConnectionPool* pool_;
  bool closed_ = false;
  bool keep_closed_ = false;
};

class ResetRun {
 public:
  explicit ResetRun(const WorkspaceResetRequest& request)
      : request_(request),
        key_(*request.key),
        cancel_(request.cancel ? request.cancel : std::make_shared<std::atomic<bool>>(false)),
        gate_(request.live_pool) {}

  StoreResult<WorkspaceResetOutcome> run();

 private:
  // Reports a stage; true when the sink asked for cancellation (heard only
  // before the point of no return).
  bool report(int stage, int per_mille) {
    if (!request_.progress) return false;
    bool asked = request_.progress(ResetProgress{stage, per_mille});
    if (asked && !past_no_return_) cancel_->store(true);
    return asked && !past_no_return_;
  }
  bool cancelled() const { return !past_no_return_ && cancel_->load(); }
  // An engine interruption by the cancel check is the cancellation itself.
  StoreError interpret(StoreError error) const {
    if (cancelled() && interrupted(error)) return StoreError::make(StoreErrorKind::cancelled);
    return error;
  }

  StoreResult<PreservedRowSnapshot> take_backup(Connection& live);
  StoreResult<PreservedRowSnapshot> check_backup_copy(const fs::path& partial);
  StoreStatus build_stage(const fs::path& stage, const PreservedRowSnapshot& first);
  StoreStatus take_exclusive_control(Connection& live, std::int64_t d0, const PreservedRowSnapshot& first);
  StoreStatus hold_and_swap(Connection& live, std::int64_t d0, const PreservedRowSnapshot& first,
                            const fs::path& stage, const fs::path& original);
  StoreStatus swap(const fs::path& stage, const fs::path& original);
  StoreStatus verify_new_workspace(const PreservedRowSnapshot& first);

  const WorkspaceResetRequest& request_;
  KeyRecord& key_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  LivePoolHold gate_;
  bool past_no_return_ = false;
  bool live_was_wal_ = false;
  bool left_wal_ = false;
  bool live_moved_ = false;
};

StoreResult<PreservedRowSnapshot> ResetRun::check_backup_copy(const fs::path& partial) {
  auto copy = open_keyed_file(partial, key_, true);
  if (!copy) return fail(copy.error());
  install_cancel_check(*copy, *cancel_);
  auto version = read_user_version(*copy);
  if (!version) return fail(interpret(version.error()));
  if (*version != request_.expected_version) return fail(StoreErrorKind::workspace_recovery_unsupported);
  if (auto s = integrity_check(*copy); !s) return fail(interpret(s.error()));
  if (auto s = check_live_ledger_columns(*copy); !s) return fail(interpret(s.error()));
  auto rows = read_preserved_rows(*copy);
  if (!rows) return fail(interpret(rows.error()));
  return rows;
}

StoreResult<PreservedRowSnapshot> ResetRun::take_backup(Connection& live) {
  const fs::path partial = reset_backup_path(request_.path, request_.id, true);
  report(1, 0);
  if (auto s = create_private_file(partial); !s) return fail(s.error());
  {
    auto destination = open_keyed_file(partial, key_, false);
    if (!destination) return fail(destination.error());
    auto sink = [this](int per_mille) { return report(1, per_mille); };
    if (auto s = copy_database(live, *destination, sink, *cancel_); !s) return fail(interpret(s.error()));
    if (auto s = checkpoint_and_leave_wal(*destination); !s) return fail(s.error());
  }  // closed before its companions are looked for
  if (auto s = require_no_wal_companions(partial); !s) return fail(s.error());
  if (cancelled()) return fail(StoreErrorKind::cancelled);

  report(2, 0);
  auto rows = check_backup_copy(partial);
  if (!rows) return fail(rows.error());

  const fs::path backup = reset_backup_path(request_.path, request_.id, false);
  // The content is on disk before the name says the copy is complete.
  if (auto s = sync_file(partial); !s) return fail(s.error());
  if (::rename(partial.c_str(), backup.c_str()) != 0) return fail(StoreError::io(errno, "rename reset backup"));
  if (auto s = sync_parent_directory(backup); !s) return fail(s.error());
  if (auto s = sync_file(backup); !s) return fail(s.error());
  return rows;
}

StoreStatus ResetRun::build_stage(const fs::path& stage, const PreservedRowSnapshot& first) {
  if (auto s = create_private_file(stage); !s) return s;
  {
    // The opening of an empty file creates the complete current schema.
    auto store = open_workspace_store_from_bytes(stage.native(), request_.key);
    if (!store) return fail(store.error());
    invalidate_store_connection(store->pool());
  }
  auto connection = open_keyed_file(stage, key_, false);
  if (!connection) return fail(connection.error());
  install_cancel_check(*connection, *cancel_);
  auto version = read_user_version(*connection);
  if (!version) return fail(interpret(version.error()));
  if (*version != kCurrentSchemaVersion) return fail(StoreErrorKind::workspace_recovery_unsupported);

  if (auto s = insert_preserved_rows(*connection, first); !s) return fail(interpret(s.error()));
  auto copied = read_preserved_rows(*connection);
  if (!copied) return fail(interpret(copied.error()));
  if (*copied != first) return fail(StoreErrorKind::schema_error);

  if (auto s = integrity_check(*connection); !s) return fail(interpret(s.error()));
  if (auto s = checkpoint_and_leave_wal(*connection); !s) return fail(interpret(s.error()));
  connection->close();
  if (auto s = require_no_wal_companions(stage); !s) return s;
  return sync_file(stage);
}

// The lock is taken while the live file is still in write-ahead-log mode,
// and the log is left only after the checks. The transaction that takes
// the lock starts by reading the file as it is, log included, so the data
// version and the rows compared below see every commit made so far; and
// from then on no other connection can open the file. Leaving the log
// first would let this connection keep pages older than a commit that went
// into the log after its last read, and a row written there would be lost
// in the swap.
StoreStatus ResetRun::take_exclusive_control(Connection& live, std::int64_t d0, const PreservedRowSnapshot& first) {
  if (auto s = gate_.require_alone(); !s) return s;
  auto mode = live.query_text("PRAGMA locking_mode = EXCLUSIVE");
  if (!mode) return fail(busy_when_locked(mode.error()));
  if (!answer_is(*mode, "exclusive")) return fail(StoreErrorKind::busy);
  // In exclusive locking mode the lock taken here is kept after COMMIT.
  if (auto s = live.exec("BEGIN EXCLUSIVE; COMMIT;"); !s) {
    if (!live.autocommit()) (void)live.exec("ROLLBACK");
    return fail(busy_when_locked(s.error()));
  }
  auto version = read_data_version(live);
  if (!version) return fail(busy_when_locked(version.error()));
  if (*version != d0) return fail(StoreErrorKind::busy);
  auto rows = read_preserved_rows(live);
  if (!rows) return fail(busy_when_locked(rows.error()));
  if (*rows != first) return fail(StoreErrorKind::busy);
  left_wal_ = true;
  if (auto s = checkpoint_and_leave_wal(live); !s) return fail(busy_when_locked(s.error()));
  return {};
}

// 8-10: exclusive control of the live file, unchanged and fully on disk,
// then the swap with the lock still held on the old file.
StoreStatus ResetRun::hold_and_swap(Connection& live, std::int64_t d0, const PreservedRowSnapshot& first,
                                    const fs::path& stage, const fs::path& original) {
  if (auto s = take_exclusive_control(live, d0, first); !s) return s;
  if (auto s = require_no_wal_companions(request_.path); !s) return s;
  if (auto s = sync_file(request_.path); !s) return s;
  return swap(stage, original);
}

StoreStatus ResetRun::swap(const fs::path& stage, const fs::path& original) {
  const fs::path& path = request_.path;
  if (::rename(path.c_str(), original.c_str()) != 0) return fail(StoreError::io(errno, "move live workspace"));
  live_moved_ = true;
  // From here on the path may be empty: the application must not open it
  // (it would create a new file there) until start-up resumes the reset.
  gate_.keep_closed(true);
  gate_.invalidate();
  if (auto s = sync_parent_directory(path); !s) return s;
  if (::link(stage.c_str(), path.c_str()) != 0) return fail(StoreError::io(errno, "link new workspace"));
  if (::unlink(stage.c_str()) != 0) return fail(StoreError::io(errno, "remove stage name"));
  return sync_parent_directory(path);
}

StoreStatus ResetRun::verify_new_workspace(const PreservedRowSnapshot& first) {
  auto store = open_workspace_store_from_bytes(request_.path.native(), request_.key);
  if (!store) return fail(store.error());
  {
    auto connection = store->connection();
    if (!connection) return fail(connection.error());
    auto rows = read_preserved_rows(**connection);
    if (!rows) return fail(rows.error());
    if (*rows != first) return fail(StoreErrorKind::schema_error);
    if (auto s = integrity_check(**connection); !s) return s;
  }
  invalidate_store_connection(store->pool());
  return {};
}

StoreResult<WorkspaceResetOutcome> ResetRun::run() {
  const fs::path& path = request_.path;
  if (auto s = gate_.take(); !s) return fail(s.error());

  // 1. The live workspace, watched for other writers through its data version.
  auto live = open_keyed_file(path, key_, false);
  if (!live) return fail(live.error());
  install_cancel_check(*live, *cancel_);
  auto version = read_user_version(*live);
  if (!version) return fail(interpret(version.error()));
  if (*version != request_.expected_version) return fail(StoreErrorKind::workspace_recovery_unsupported);
  auto d0 = read_data_version(*live);
  if (!d0) return fail(interpret(d0.error()));
  auto journal = live->query_text("PRAGMA journal_mode");
  if (!journal) return fail(interpret(journal.error()));
  live_was_wal_ = answer_is(*journal, "wal");

  // 2. The rows to keep, from a verified backup copy or the live file.
  WorkspaceResetOutcome outcome;
  PreservedRowSnapshot first;
  if (request_.take_backup) {
    auto rows = take_backup(*live);
    if (!rows) return fail(rows.error());
    first = std::move(*rows);
    outcome.backup_taken = true;
  } else {
    if (auto s = check_live_ledger_columns(*live); !s) return fail(interpret(s.error()));
    auto rows = read_preserved_rows(*live);
    if (!rows) return fail(interpret(rows.error()));
    first = std::move(*rows);
  }
  outcome.preserved_rows = first.total_rows();

  // 3-5. The new workspace beside the live one, filled and verified.
  if (cancelled()) return fail(StoreErrorKind::cancelled);
  report(3, 0);
  const fs::path stage = reset_stage_path(path, request_.id);
  if (auto s = build_stage(stage, first); !s) return fail(s.error());
  if (cancelled()) return fail(StoreErrorKind::cancelled);

  // 6. Nothing may have changed in the live workspace meanwhile.
  auto again = read_user_version(*live);
  if (!again) return fail(interpret(again.error()));
  if (*again != request_.expected_version) return fail(StoreErrorKind::workspace_recovery_unsupported);
  auto d1 = read_data_version(*live);
  if (!d1) return fail(interpret(d1.error()));
  if (*d1 != *d0) return fail(StoreErrorKind::busy);

  // 7. The point of no return.
  past_no_return_ = true;
  if (request_.past_point_of_no_return) request_.past_point_of_no_return->store(true);
  remove_cancel_check(*live);
  report(4, 0);

  // 8-10. Exclusive control, the last checks and the swap.
  const fs::path original = reset_original_path(path, request_.id);
  if (auto s = hold_and_swap(*live, *d0, first, stage, original); !s) {
    // A live file left in place goes back to the log mode the application
    // runs it in; the lock still held keeps anyone else out meanwhile.
    if (left_wal_ && live_was_wal_ && !live_moved_) (void)live->query_text("PRAGMA journal_mode = WAL");
    return fail(s.error());
  }
  live->close();

  // 11. The new workspace as the application will open it.
  if (auto s = verify_new_workspace(first); !s) return fail(s.error());

  // 12. Done: the marker goes first, then the old copy.
  // A marker that is already gone is what this step wants.
  if (::unlink(reset_marker_path(path).c_str()) != 0 && errno != ENOENT) {
    return fail(StoreError::io(errno, "remove reset marker"));
  }
  gate_.keep_closed(false);
  (void)sync_parent_directory(path);
  remove_file_quietly(original);
  return outcome;
}

}  // namespace

StoreResult<WorkspaceResetOutcome> reset_workspace_keeping_rate_ledger(const WorkspaceResetRequest& request) {
  // The id becomes part of file names: nothing but hexadecimal digits.
  if (!is_reset_id(request.id)) return fail(StoreErrorKind::invalid_selection);
  if (!request.key) return fail(StoreErrorKind::database_key_error);
  ResetRun run(request);
  return run.run();
}

StoreResult<WorkspaceResetOutcome> reset_workspace_command(const WorkspaceResetRequest& request) {
  if (!is_reset_id(request.id)) return fail(StoreErrorKind::invalid_selection);
  const fs::path marker = reset_marker_path(request.path);
  if (auto s = write_private_file(marker, request.id); !s) return fail(s.error());
  auto outcome = reset_workspace_keeping_rate_ledger(request);
  bool live_in_place = lexists(request.path) && !lexists(reset_original_path(request.path, request.id));
  if (!outcome && live_in_place) {
    // Nothing was swapped: the owner may simply try again.
    remove_reset_leftovers(request.path, request.id);
    remove_file_quietly(marker);
    (void)sync_parent_directory(marker);
  }
  return outcome;
}

}  // namespace velk::graph
