#pragma once
// Moving an import attempt to a state with retries while the database is
// busy, the start-up sweep of imports a crash left open, and the progress a
// run shares with the readers of its status.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "velk-graph/src/ingest/artifacts/artifact_store.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {

// The time the busy retries wait on; tests give a fake one.
class RetryClock {
 public:
  virtual ~RetryClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};
RetryClock& system_retry_clock();

inline constexpr int kBusyRetries = 5;
inline constexpr std::chrono::milliseconds kFirstBusyWait{250};
inline constexpr std::chrono::milliseconds kStopCheckEvery{50};

// Runs `write` until it succeeds, fails otherwise than with the engine's
// plain busy result, or has been retried 5 times (then "busy" with the last
// cause). Before retry n it waits 250·2^(n−1) ms, watching `flags` before
// the wait, every 50 ms of it and at its end: a set flag gives "cancelled".
StoreStatus retry_busy_write(const std::function<StoreStatus()>& write, const CancelFlags& flags,
                             RetryClock& clock);

// The terminal update of an attempt: state and `completed_at` under the
// writer lock (whose failure ends the call at once), retried as above.
// Failures other than success pass through `report_import_sqlite_failure`.
StoreStatus set_import_attempt_state(const Store& store, std::string_view attempt_id, std::string_view state,
                                     std::optional<std::int64_t> completed_at, const CancelFlags& flags,
                                     RetryClock& clock = system_retry_clock());

// At start-up: open attempts of archive artifacts become 'interrupted', the
// resumable import scratch rows are dropped, and blobs left capturing with
// no attempt are deleted after the commit. Answers the attempts marked;
// "busy" at once while an import holds the import flag.
StoreResult<std::uint64_t> mark_interrupted_imports(const Store& store);

// The progress a run shares with the readers of its status (one mutex).
class RunProgressState {
 public:
  struct Snapshot {
    std::optional<std::uint64_t> record_total;
    std::uint64_t committed_records = 0;
    std::optional<std::string> account_key;
    std::optional<std::uint64_t> record_mark;
  };

  StoreStatus set_record_mark(std::uint64_t mark);
  StoreStatus set_committed_records(std::uint64_t count);
  StoreStatus set_account_key(std::string key);
  StoreStatus set_record_total(std::optional<std::uint64_t> total);
  StoreResult<Snapshot> snapshot() const;
  // Marks the state unusable, as a writer that died while holding it would.
  void poison();

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  Snapshot state_;
};

StoreStatus set_run_record_mark(RunProgressState& run, std::uint64_t mark);
StoreStatus set_run_committed_records(RunProgressState& run, std::uint64_t count);
StoreStatus set_run_account_key(RunProgressState& run, std::string key);

}  // namespace velk::graph
