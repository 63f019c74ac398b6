#pragma once
// The queue of the owner's import jobs: files and folders added for import,
// their states and the owner's control actions on them, the snapshot the
// interface reads, and the stored rows that let unfinished jobs survive a
// restart. One mutex guards the queue; store writes happen outside it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/src/dispatch/command_reply.h"
#include "apps/desktop/src/run/run_handle.h"
#include "apps/desktop/src/source_import/source_kind.h"
#include "native/src/file_grant.h"
#include "velk-graph/src/storage/row_readers.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {
class Store;
}

namespace velk::desktop::source_import {

enum class JobState : std::uint8_t {
  awaiting_confirmation = 0,
  queued = 1,
  running = 2,
  pausing = 3,
  paused = 4,
  cancelling = 5,
  completed = 6,
  cancelled = 7,
  failed = 8,
  interrupted = 9,
};
std::string_view job_state_text(JobState state);
bool is_terminal(JobState state);

enum class JobPhase : std::uint8_t { detection = 0, validation = 1, capture = 2, apply = 3, finalize = 4 };
std::string_view job_phase_text(JobPhase phase);

enum class JobAction : std::uint8_t { pause, resume, cancel, retry, dismiss };
std::optional<JobAction> job_action_from_text(std::string_view text);

inline constexpr std::size_t kMaxUnfinishedJobs = 1024;
inline constexpr std::size_t kDismissedRingSize = 100;
inline constexpr std::size_t kMaxSnapshotJobs = 50;

struct ImportOptions {
  std::optional<std::string> owner_email;
  std::optional<std::string> book_label;
  std::optional<bool> accept_quarantine;
  bool operator==(const ImportOptions&) const = default;
};

struct ImportJob {
  std::string id;
  native::FileGrant grant;  // every queued owner job has one
  std::uint64_t order = 0;
  std::uint64_t revision = 1;
  SourceKind source = SourceKind::telegram;
  std::string format;
  JobState state = JobState::awaiting_confirmation;
  JobPhase phase = JobPhase::validation;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> started_at;
  std::optional<std::int64_t> finished_at;
  std::optional<std::string> error_code;
  std::uint64_t committed_records = 0;
  bool duplicate = false;
  bool pausable = false;
  bool active = false;  // a worker owns the job
  bool dismiss_pending = false;
  bool blocked = false;
  bool detection_done = false;
  bool confirmed = false;
  std::uint64_t confirmed_revision = 0;
  ImportOptions options;
  std::optional<ImportOptions> presupplied_confirmation;
  std::optional<JobAction> last_action;
  std::uint64_t last_action_revision = 0;
  std::string account_key;
  std::optional<std::string> wait_reason;  // as a worker stored it
  RunHandle run;
  std::shared_ptr<std::atomic<bool>> pause = std::make_shared<std::atomic<bool>>(false);
};

// Where the rows go; the store form is `store_job_rows`.
struct JobRows {
  std::function<graph::StoreStatus(const graph::SourceImportJob&)> write;
  std::function<graph::StoreStatus(std::string_view id)> remove;
  std::function<graph::StoreResult<std::vector<graph::SourceImportJob>>()> read_all;
};
JobRows store_job_rows(const graph::Store& store);

// Validates a stored grant again: the picked path still resolves to the
// canonical path and names the same object.
bool validate_file_grant(const native::FileGrant& grant);

using QueueResult = std::expected<void, std::string>;

// What the admission gate reads of a job and the queue.
struct AdmissionLook {
  std::uint64_t revision = 0;
  bool stopping = false;
  bool exists = false;
  JobState state = JobState::queued;
  SourceKind source = SourceKind::none;
  std::string label;  // the account key
  bool other_running = false;  // another detected job runs or is pausing
};

class ImportQueue {
 public:
  using UnixClock = std::function<std::int64_t()>;
  ImportQueue(JobRows rows, UnixClock now);

  // A job for an owner-picked file or folder whose export format was sniffed.
  std::expected<std::string, std::string> add_job(native::FileGrant grant, SourceKind source, std::string format);

  QueueResult apply_action(std::string_view id, std::uint64_t expected_revision, std::string_view action);

  // The owner confirms a detected job with its options.
  QueueResult confirm(std::string_view id, std::uint64_t expected_revision, ImportOptions options);

  // Adds owner-picked paths as jobs; the reply is the snapshot of the first
  // page with the accepted ids and the refusals.
  struct Selection {
    std::filesystem::path path;
    bool folder = false;
  };
  ReplyJson add_selections(const std::vector<Selection>& selections);

  // Detection of an added or resumed job: what the export is and whose, and
  // the confirmation a restored job brought along.
  QueueResult detect(std::string_view id);

  // The worker's side: a job starts running, and its run ends. A result for a
  // job that was dismissed meanwhile is dropped with it.
  bool begin_run(std::string_view id);
  void finish_run(std::string_view id, std::expected<std::uint64_t, std::string> committed);

  // Rebuilds the queue from the stored rows; answers the number restored.
  std::expected<std::size_t, std::string> restore();

  // Writes or deletes the rows of the changed jobs. A failed write or delete
  // stays pending for the next flush.
  void flush();

  // The page offset .. offset + min(limit, 50) as the interface reads it.
  ReplyJson snapshot(std::size_t offset, std::size_t limit) const;

  // The admission gate's side (see import_admission.h).
  AdmissionLook look(std::string_view id) const;
  // Waits until the queue changed since `seen` (or it stops); none: no time-out.
  void wait_for_change(std::uint64_t seen, std::optional<std::chrono::milliseconds> timeout) const;
  // A pausing job becomes paused; false when the job is neither.
  bool settle_pause(std::string_view id);
  // The job waits for `reason`; a running job goes back to queued.
  void mark_waiting(std::string_view id, std::string_view reason);
  // Admitted: running, no wait reason. False when the job may no longer run.
  bool mark_running(std::string_view id);
  void set_account(std::string_view id, std::string account_key);
  void stop();

  std::optional<ImportJob> find(std::string_view id) const;
  std::uint64_t next_order() const;
  std::size_t pending_row_changes() const;

 private:
  ImportJob* find_locked(std::string_view id);
  void mark_dirty_locked(const std::string& id);
  void bump_locked();
  void remove_locked(std::string_view id, std::uint64_t expected_revision);
  std::size_t unfinished_locked() const;
  QueueResult confirm_locked(ImportJob& job, std::uint64_t expected_revision, ImportOptions options);
  ReplyJson snapshot_locked(std::size_t offset, std::size_t limit) const;

  JobRows rows_;
  UnixClock now_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<ImportJob> jobs_;
  std::uint64_t revision_ = 0;
  std::uint64_t next_order_ = 0;
  std::deque<std::pair<std::string, std::uint64_t>> dismissed_;
  // Job id -> change number: a flush clears an id only when no newer change came meanwhile.
  std::map<std::string, std::uint64_t, std::less<>> dirty_;
  std::uint64_t change_counter_ = 0;
  std::mutex flush_mutex_;
};

}  // namespace velk::desktop::source_import
