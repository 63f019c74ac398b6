#include "velk-graph/src/ingest/artifacts/import_attempts.h"

#include <sqlite3.h>

#include <thread>
#include <vector>

#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/store_writer.h"
#include "velk-graph/src/writer_gate/import_gate.h"

namespace velk::graph {
namespace {

class SystemRetryClock final : public RetryClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

// The engine's plain busy result (primary code 5). The busy snapshot (517)
// is already "busy" and is not retried.
bool is_plain_engine_busy(const StoreError& error) {
  return error.kind == StoreErrorKind::database_error && error.source &&
         error.source->type == ErrorSource::Type::engine && (error.source->extended_code & 0xff) == SQLITE_BUSY;
}

// Waits `total`, checking the flags before, every 50 ms and at the end.
bool wait_unless_cancelled(std::chrono::milliseconds total, const CancelFlags& flags, RetryClock& clock) {
  if (import_sink::any_cancelled(flags)) return false;
  const auto deadline = clock.now() + total;
  for (auto now = clock.now(); now < deadline; now = clock.now()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    clock.sleep_for(std::min(kStopCheckEvery, std::max(left, std::chrono::milliseconds(1))));
    if (import_sink::any_cancelled(flags)) return false;
  }
  return !import_sink::any_cancelled(flags);
}

// Clears the import flag when the sweep leaves, on every path.
struct ImportFlagRelease {
  std::atomic<bool>& flag;
  ~ImportFlagRelease() { flag.store(false, std::memory_order_release); }
};

}  // namespace

RetryClock& system_retry_clock() {
  static SystemRetryClock clock;
  return clock;
}

StoreStatus retry_busy_write(const std::function<StoreStatus()>& write, const CancelFlags& flags,
                             RetryClock& clock) {
  for (int retries = 0;; ++retries) {
    auto done = write();
    if (done) return done;
    if (!is_plain_engine_busy(done.error())) return done;
    if (retries == kBusyRetries) {
      StoreError busy = std::move(done.error());
      busy.kind = StoreErrorKind::busy;
      return fail(std::move(busy));
    }
    if (!wait_unless_cancelled(kFirstBusyWait * (1 << retries), flags, clock)) {
      return fail(StoreErrorKind::cancelled);
    }
  }
}

StoreStatus set_import_attempt_state(const Store& store, std::string_view attempt_id, std::string_view state,
                                     std::optional<std::int64_t> completed_at, const CancelFlags& flags,
                                     RetryClock& clock) {
  auto result = retry_busy_write(
      [&]() -> StoreStatus {
        auto guard = lock_store_writer(store);
        if (!guard) return fail(guard.error());
        auto conn = store.connection();
        if (!conn) return fail(conn.error());
        return (*conn)->execute("UPDATE artifact_import_attempt SET state = ?1, completed_at = ?2 WHERE id = ?3", state,
                                completed_at, attempt_id);
      },
      flags, clock);
  if (!result) return fail(report_import_sqlite_failure(std::move(result.error())));
  return result;
}

StoreResult<std::uint64_t> mark_interrupted_imports(const Store& store) {
  auto& active = store.import_gate().import_active;
  bool expected = false;
  if (!active.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return fail(StoreErrorKind::busy);
  ImportFlagRelease release{active};

  auto guard = lock_store_writer(store);
  if (!guard) return fail(guard.error());
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  Connection& c = **conn;
  if (auto s = c.exec("BEGIN IMMEDIATE"); !s) return fail(s.error());
  std::uint64_t marked = 0;
  std::vector<std::string> stray;
  auto sweep = [&]() -> StoreStatus {
    if (auto s = c.execute(
            "UPDATE artifact_import_attempt SET state='interrupted',completed_at=?1 WHERE state IN"
            "('captured','partial','paused') AND EXISTS(SELECT 1 FROM artifact_blob artifact WHERE "
            "artifact.id=artifact_import_attempt.artifact_id AND artifact.source_family='archive')",
            unix_now_secs());
        !s) {
      return s;
    }
    marked = static_cast<std::uint64_t>(c.changes());
    if (auto s = c.exec("DELETE FROM import_contact_counter"); !s) return s;
    if (auto s = c.exec("DELETE FROM import_pending_range"); !s) return s;
    auto stmt = c.prepare(
        "SELECT id FROM artifact_blob WHERE state='capturing' AND NOT EXISTS(SELECT 1 FROM artifact_import_attempt "
        "WHERE artifact_id=artifact_blob.id)");
    if (!stmt) return fail(stmt.error());
    for (;;) {
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      stray.push_back(stmt->column_text_or_empty(0));
    }
    return c.exec("COMMIT");
  };
  if (auto s = sweep(); !s) {
    if (!c.autocommit()) (void)c.exec("ROLLBACK");
    return fail(s.error());
  }
  for (const auto& id : stray) {
    if (auto s = delete_artifact_on_connection(c, id); !s) return fail(s.error());
  }
  return marked;
}

StoreStatus RunProgressState::set_record_mark(std::uint64_t mark) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return fail(StoreErrorKind::internal_error);
  state_.record_mark = mark;
  return {};
}

StoreStatus RunProgressState::set_committed_records(std::uint64_t count) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return fail(StoreErrorKind::internal_error);
  state_.committed_records = count;
  return {};
}

StoreStatus RunProgressState::set_account_key(std::string key) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return fail(StoreErrorKind::internal_error);
  state_.account_key = std::move(key);
  return {};
}

StoreStatus RunProgressState::set_record_total(std::optional<std::uint64_t> total) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return fail(StoreErrorKind::internal_error);
  state_.record_total = total;
  return {};
}

StoreResult<RunProgressState::Snapshot> RunProgressState::snapshot() const {
  std::lock_guard lock(mutex_);
  if (poisoned_) return fail(StoreErrorKind::internal_error);
  return state_;
}

void RunProgressState::poison() {
  std::lock_guard lock(mutex_);
  poisoned_ = true;
}

StoreStatus set_run_record_mark(RunProgressState& run, std::uint64_t mark) { return run.set_record_mark(mark); }
StoreStatus set_run_committed_records(RunProgressState& run, std::uint64_t count) {
  return run.set_committed_records(count);
}
StoreStatus set_run_account_key(RunProgressState& run, std::string key) { return run.set_account_key(std::move(key)); }

}  // namespace velk::graph
