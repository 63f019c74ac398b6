#include "velk-graph/src/ingest/artifacts/import_progress.h"

#include <algorithm>

#include "velk-graph/src/ingest/artifacts/import_attempts.h"
#include "velk-graph/src/storage/clock.h"

namespace velk::graph {

std::string_view import_phase_text(ImportPhase phase) {
  switch (phase) {
    case ImportPhase::securing_artifact: return "securing_artifact";
    case ImportPhase::validating: return "validating";
    case ImportPhase::importing: return "importing";
    case ImportPhase::finalizing: return "finalizing";
    case ImportPhase::complete: return "complete";
  }
  return "complete";
}

std::optional<double> ProgressWindow::push(std::chrono::steady_clock::time_point at, std::uint64_t processed) {
  if (count_ > 0) {
    const Sample& last = samples_[(next_ + kSamples - 1) % kSamples];
    if (processed < last.processed) reset();
  }
  samples_[next_] = Sample{at, processed};
  next_ = (next_ + 1) % kSamples;
  count_ = std::min(count_ + 1, kSamples);
  return rate();
}

std::optional<double> ProgressWindow::rate() const {
  if (count_ < 2) return std::nullopt;
  const Sample& oldest = samples_[(next_ + kSamples - count_) % kSamples];
  const Sample& newest = samples_[(next_ + kSamples - 1) % kSamples];
  const double seconds = std::chrono::duration<double>(newest.at - oldest.at).count();
  if (seconds <= 0) return std::nullopt;
  return static_cast<double>(newest.processed - oldest.processed) / seconds;
}

std::optional<std::chrono::seconds> ProgressWindow::remaining(std::uint64_t processed, std::uint64_t total) const {
  if (processed >= total) return std::chrono::seconds(0);
  auto per_second = rate();
  if (!per_second || *per_second <= 0) return std::nullopt;
  return std::chrono::seconds(static_cast<std::int64_t>(static_cast<double>(total - processed) / *per_second + 0.5));
}

std::optional<double> push_progress_sample(ProgressWindow& window, std::chrono::steady_clock::time_point at,
                                           std::uint64_t processed) {
  return window.push(at, processed);
}

std::optional<std::chrono::seconds> estimate_remaining_time(const ProgressWindow& window, std::uint64_t processed,
                                                            std::uint64_t total) {
  return window.remaining(processed, total);
}

void SourceImportJobTable::register_job(std::string job_id) {
  {
    std::lock_guard lock(mutex_);
    if (find(job_id) == nullptr) {
      JobProgressEntry entry;
      entry.job_id = std::move(job_id);
      jobs_.push_back(std::move(entry));
    }
    ++version_;
  }
  changed_.notify_all();
}

void SourceImportJobTable::cancel_job(std::string_view job_id) {
  {
    std::lock_guard lock(mutex_);
    if (auto* entry = find(job_id)) entry->cancel_requested = true;
    ++version_;
  }
  changed_.notify_all();
}

void SourceImportJobTable::remove_job(std::string_view job_id) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(jobs_, [&](const JobProgressEntry& e) { return e.job_id == job_id; });
    ++version_;
  }
  changed_.notify_all();
}

std::optional<JobProgressEntry> SourceImportJobTable::entry(std::string_view job_id) const {
  std::lock_guard lock(mutex_);
  for (const auto& e : jobs_)
    if (e.job_id == job_id) return e;
  return std::nullopt;
}

std::uint64_t SourceImportJobTable::version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

std::uint64_t SourceImportJobTable::wait_for_change(std::uint64_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return version_ != seen; });
  return version_;
}

JobProgressEntry* SourceImportJobTable::find(std::string_view job_id) {
  for (auto& e : jobs_)
    if (e.job_id == job_id) return &e;
  return nullptr;
}

namespace {

// Edits one entry; the caller holds the table's lock.
void apply_progress(JobProgressEntry& entry, std::uint8_t stage, std::uint64_t processed,
                    std::optional<std::uint64_t> total, std::string_view unit) {
  const std::int64_t now = unix_now_secs();
  const bool new_stage = entry.reported && entry.stage != stage;
  if (!entry.reported || new_stage || entry.unit != unit) {
    entry.window.reset();
    entry.remaining.reset();
    entry.rate.reset();
  }
  if (!entry.started_at) entry.started_at = now;
  if (!entry.reported || processed > entry.processed || new_stage) entry.last_progress_at = now;
  entry.stage = stage;
  entry.processed = processed;
  entry.total = total;
  entry.unit = std::string(unit);
  entry.reported = true;
  auto rate = push_progress_sample(entry.window, std::chrono::steady_clock::now(), processed);
  if (total) {
    entry.remaining = estimate_remaining_time(entry.window, processed, *total);
    entry.rate.reset();
  } else {
    entry.rate = rate;
    entry.remaining.reset();
  }
}

}  // namespace

void update_import_job_progress(SourceImportJobTable& table, std::string_view job_id, std::uint8_t stage,
                                std::uint64_t processed, std::optional<std::uint64_t> total, std::string_view unit) {
  {
    std::lock_guard lock(table.mutex_);
    auto* entry = table.find(job_id);
    if (entry == nullptr) return;
    apply_progress(*entry, stage, processed, total, unit);
    ++table.version_;
  }
  if (table.on_update) table.on_update();
  table.changed_.notify_all();
}

std::optional<std::string> report_source_import_job_progress(SourceImportJobTable& table, std::string_view job_id,
                                                             std::uint8_t stage, std::uint64_t processed,
                                                             bool total_known, std::uint64_t total,
                                                             std::string_view unit) {
  {
    std::lock_guard lock(table.mutex_);
    auto* entry = table.find(job_id);
    if (entry == nullptr || entry->cancel_requested) return std::string("cancelled");
  }
  update_import_job_progress(table, job_id, stage, processed,
                             total_known ? std::optional<std::uint64_t>(total) : std::nullopt, unit);
  return std::nullopt;
}

StoreStatus ActivityProgressTarget::checkpoint_report(const ImportProgress& progress) {
  if (progress.phase == ImportPhase::validating) emit(progress);
  return {};
}

void ActivityProgressTarget::emit(const ImportProgress& progress) {
  if (activity_) activity_(progress);
  if (send_) (void)send_(progress);
}

void JobProgressTarget::after_capture_chunk(const ImportProgress& progress) {
  update_import_job_progress(*table_, job_id_, 2, progress.bytes_processed,
                             progress.total_bytes != 0 ? std::optional<std::uint64_t>(progress.total_bytes)
                                                       : std::nullopt,
                             "bytes");
}

StoreStatus JobProgressTarget::report(const ImportProgress& progress) {
  std::uint8_t stage = 4;
  std::uint64_t done = progress.bytes_processed;
  std::optional<std::uint64_t> total =
      progress.total_bytes != 0 ? std::optional<std::uint64_t>(progress.total_bytes) : std::nullopt;
  std::string_view unit = "bytes";
  switch (progress.phase) {
    case ImportPhase::securing_artifact: stage = 2; break;
    case ImportPhase::validating: stage = 1; break;
    case ImportPhase::importing: {
      stage = 3;
      unit = "records";
      total.reset();
      done = progress.messages_processed;
      if (run_) {
        auto run = run_->snapshot();
        if (!run) return fail(run.error());
        done = std::max(done, run->committed_records);
        total = run->record_total;
      }
      break;
    }
    case ImportPhase::finalizing:
    case ImportPhase::complete: break;
  }
  auto refusal = report_source_import_job_progress(*table_, job_id_, stage, done, total.has_value(), total.value_or(0),
                                                   unit);
  if (!refusal) return {};
  return fail(*refusal == "cancelled" ? StoreErrorKind::cancelled : StoreErrorKind::internal_error);
}

}  // namespace velk::graph
