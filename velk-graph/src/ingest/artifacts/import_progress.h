#pragma once
// Where an archive import's progress goes. The interface form feeds the
// run's activity record and sends on its channel; the queue form edits the
// import job's entry in the job runtime's table, which watchers wait on.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class RunProgressState;

enum class ImportPhase : std::uint8_t { securing_artifact = 0, validating = 1, importing = 2, finalizing = 3, complete = 4 };
std::string_view import_phase_text(ImportPhase phase);

struct ImportProgress {
  std::uint64_t bytes_processed = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t chats_processed = 0;
  std::uint64_t messages_processed = 0;
  std::uint64_t identities_found = 0;
  ImportPhase phase = ImportPhase::securing_artifact;
  bool operator==(const ImportProgress&) const = default;
};

// A ring buffer of (uptime, processed) samples giving a rate and an
// estimate of the time left.
class ProgressWindow {
 public:
  static constexpr std::size_t kSamples = 16;
  // Appends a sample (an amount that goes backwards restarts the window);
  // answers the current rate in units per second, none with fewer than two
  // samples or no time between them.
  std::optional<double> push(std::chrono::steady_clock::time_point at, std::uint64_t processed);
  std::optional<double> rate() const;
  // Time left to reach `total` at the current rate; none when no rate.
  std::optional<std::chrono::seconds> remaining(std::uint64_t processed, std::uint64_t total) const;
  void reset() { count_ = 0; }
  std::size_t size() const { return count_; }

 private:
  struct Sample {
    std::chrono::steady_clock::time_point at;
    std::uint64_t processed = 0;
  };
  std::array<Sample, kSamples> samples_{};
  std::size_t next_ = 0;
  std::size_t count_ = 0;
};

std::optional<double> push_progress_sample(ProgressWindow& window, std::chrono::steady_clock::time_point at,
                                           std::uint64_t processed);
std::optional<std::chrono::seconds> estimate_remaining_time(const ProgressWindow& window, std::uint64_t processed,
                                                            std::uint64_t total);

struct JobProgressEntry {
  std::string job_id;
  bool cancel_requested = false;
  std::uint8_t stage = 0;
  std::string unit;
  std::uint64_t processed = 0;
  std::optional<std::uint64_t> total;
  std::optional<std::int64_t> started_at;
  std::optional<std::int64_t> last_progress_at;
  ProgressWindow window;
  std::optional<std::chrono::seconds> remaining;
  std::optional<double> rate;
  bool reported = false;
};

// The job runtime's shared state: the registered import jobs and their
// progress entries behind one lock, a version counter every update bumps,
// and a condition variable the watchers wait on.
class SourceImportJobTable {
 public:
  void register_job(std::string job_id);
  void cancel_job(std::string_view job_id);
  void remove_job(std::string_view job_id);
  std::optional<JobProgressEntry> entry(std::string_view job_id) const;
  std::uint64_t version() const;
  // Waits until the version differs from `seen` or `timeout` passes; answers
  // the version.
  std::uint64_t wait_for_change(std::uint64_t seen, std::chrono::milliseconds timeout) const;

  // For the job runtime's wake-up; called after the lock is released.
  std::function<void()> on_update;

 private:
  friend void update_import_job_progress(SourceImportJobTable&, std::string_view, std::uint8_t, std::uint64_t,
                                         std::optional<std::uint64_t>, std::string_view);
  friend std::optional<std::string> report_source_import_job_progress(SourceImportJobTable&, std::string_view,
                                                                      std::uint8_t, std::uint64_t, bool,
                                                                      std::uint64_t, std::string_view);
  JobProgressEntry* find(std::string_view job_id);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<JobProgressEntry> jobs_;
  std::uint64_t version_ = 0;
};

// Edits the job's entry (an unknown job changes nothing): a new stage or
// unit restarts the rate window; the first report sets started-at, a larger
// amount or a new stage sets last-progress-at; bumps the version and wakes
// the watchers.
void update_import_job_progress(SourceImportJobTable& table, std::string_view job_id, std::uint8_t stage,
                                std::uint64_t processed, std::optional<std::uint64_t> total, std::string_view unit);
// The job runtime's progress call: "cancelled" when the job is no longer
// registered or was cancelled, else records the report and answers nothing.
std::optional<std::string> report_source_import_job_progress(SourceImportJobTable& table, std::string_view job_id,
                                                             std::uint8_t stage, std::uint64_t processed,
                                                             bool total_known, std::uint64_t total,
                                                             std::string_view unit);

class ImportProgressTarget {
 public:
  virtual ~ImportProgressTarget() = default;
  // Before a chunk of a capture is read; the queue form reports and may be
  // refused ("cancelled", or "internal_error" for any other refusal).
  virtual StoreStatus before_capture_chunk(const ImportProgress& progress) = 0;
  // After a chunk was stored; never fails the capture.
  virtual void after_capture_chunk(const ImportProgress& progress) = 0;
  // The progress step of an import checkpoint.
  virtual StoreStatus checkpoint_report(const ImportProgress& progress) = 0;
};

// Interface form: the run's activity record and its channel. A failed send
// never fails the import.
class ActivityProgressTarget final : public ImportProgressTarget {
 public:
  using Activity = std::function<void(const ImportProgress&)>;
  using Send = std::function<bool(const ImportProgress&)>;
  ActivityProgressTarget(Activity activity, Send send) : activity_(std::move(activity)), send_(std::move(send)) {}
  StoreStatus before_capture_chunk(const ImportProgress&) override { return {}; }
  void after_capture_chunk(const ImportProgress& progress) override { emit(progress); }
  // Only validating reports go out here; the slice commits send their own.
  StoreStatus checkpoint_report(const ImportProgress& progress) override;
  void emit(const ImportProgress& progress);

 private:
  Activity activity_;
  Send send_;
};

// Queue form: the import job's entry, with the run's record counts for the
// importing phase.
class JobProgressTarget final : public ImportProgressTarget {
 public:
  JobProgressTarget(std::shared_ptr<SourceImportJobTable> table, std::string job_id,
                    std::shared_ptr<RunProgressState> run)
      : table_(std::move(table)), job_id_(std::move(job_id)), run_(std::move(run)) {}
  StoreStatus before_capture_chunk(const ImportProgress& progress) override { return report(progress); }
  void after_capture_chunk(const ImportProgress& progress) override;
  StoreStatus checkpoint_report(const ImportProgress& progress) override { return report(progress); }
  // `report_import_job_progress`: stage, units and unit word by phase.
  StoreStatus report(const ImportProgress& progress);

 private:
  std::shared_ptr<SourceImportJobTable> table_;
  std::string job_id_;
  std::shared_ptr<RunProgressState> run_;
};

}  // namespace velk::graph
