#include "apps/desktop/src/workers/substrate_runner.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace velk::desktop {
namespace {

constexpr std::chrono::seconds kOwnerActiveRecheck{1};

bool is_busy(const CommandError& error) { return error.code == kBusyCode; }

// Set while the runner tells the local-model views about its own change:
// listeners that re-request a run on every change must not turn one run into
// an endless chain of runs.
thread_local bool announcing_own_change = false;

}  // namespace

struct SubstrateRunner::Task {
  std::uint64_t generation = 0;
  std::uint32_t attempt = 0;
};

std::chrono::milliseconds substrate_backoff(std::uint32_t attempt) {
  return std::chrono::milliseconds(100) * (std::uint64_t{1} << std::min<std::uint32_t>(attempt, 5));
}

SubstrateRunner::SubstrateRunner(SubstrateRunnerPorts ports, OperationRegistry operations,
                                 std::shared_ptr<RuntimeTaskState> tasks, std::shared_ptr<WorkloadBoard> board,
                                 std::shared_ptr<OwnerActivityGate> gate)
    : ports_(std::move(ports)),
      operations_(std::move(operations)),
      tasks_(std::move(tasks)),
      board_(std::move(board)),
      gate_(std::move(gate)) {}

void SubstrateRunner::request() {
  if (announcing_own_change) return;
  const auto pins = ports_.read_pins ? ports_.read_pins() : std::nullopt;
  bool start = false;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    if (pins) {
      latest_pins_ = pins;
      if (substrate_current_ && built_for_ != pins) substrate_current_ = false;
    }
    start = decide_locked();
    generation = generation_;
  }
  report_status(kSubstrateReasonStatus);
  if (start) start_runner(generation);
}

bool SubstrateRunner::decide_locked() {
  if (closed_) {
    stop_recorded_ = true;
    return false;
  }
  if (suppressed_ || substrate_current_) return false;
  scheduled_ = true;
  retry_pending_ = false;
  if (runner_active_) return false;  // the active runner takes the request
  if (generation_ == std::numeric_limits<std::uint64_t>::max()) {
    scheduled_ = false;
    retry_pending_ = true;
    return false;
  }
  ++generation_;
  runner_active_ = true;
  return true;
}

void SubstrateRunner::start_runner(std::uint64_t generation) {
  auto task = std::make_shared<Task>(Task{generation, 0});
  auto self = shared_from_this();
  if (ports_.spawn) ports_.spawn([self, task] { self->step(task); });
}

void SubstrateRunner::back_off(const std::shared_ptr<Task>& task) {
  if (task->attempt != std::numeric_limits<std::uint32_t>::max()) ++task->attempt;
  auto self = shared_from_this();
  if (ports_.after) ports_.after(substrate_backoff(task->attempt), [self, task] { self->step(task); });
}

void SubstrateRunner::step(const std::shared_ptr<Task>& task) {
  auto self = shared_from_this();
  const auto still_current = [&] {
    std::lock_guard lock(mutex_);
    if (task->generation != generation_ || closed_) return false;
    if (!scheduled_) {
      runner_active_ = false;
      return false;
    }
    return true;
  };
  for (;;) {
    if (ports_.runtime_stopping && ports_.runtime_stopping()) {
      if (still_current()) back_off(task);
      return;
    }
    if (!still_current()) return;
    if (job_recorded()) return back_off(task);
    if (gate_ && gate_->holds()) {
      if (ports_.after) ports_.after(kOwnerActiveRecheck, [self, task] { self->step(task); });
      return;
    }
    if (ports_.after) {
      std::optional<std::chrono::steady_clock::duration> remaining;
      {
        std::lock_guard lock(mutex_);
        const auto now = operations_.now();
        if (resume_deadline_ && now < *resume_deadline_) remaining = *resume_deadline_ - now;
      }
      if (remaining) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*remaining);
        ports_.after(wait, [self, task] { self->step(task); });
        return;
      }
    }

    SubstrateJobOutcome outcome;
    {
      // Taken in this order and released in the reverse one.
      auto lease = operations_.acquire_background_lease();
      if (!lease) {
        if (is_busy(lease.error())) return back_off(task);
        return finish_run(task->generation);
      }
      const RunHandle run = new_run_handle();
      auto registration = begin_runtime_task(tasks_, kBackgroundTaskKind, std::string(kSubstrateRequester), run);
      if (!registration) {
        if (is_busy(registration.error())) return back_off(task);
        return finish_run(task->generation);
      }
      auto hold = ports_.hold_live_connection ? ports_.hold_live_connection()
                                              : std::expected<LiveConnectionHold, CommandError>{};
      if (!hold) {
        if (is_busy(hold.error())) return back_off(task);
        return finish_run(task->generation);
      }
      if (run.cancel->load()) return back_off(task);

      Job job;
      {
        std::lock_guard lock(mutex_);
        if (task->generation != generation_) return;
        if (closed_ || suppressed_ || substrate_current_) {
          scheduled_ = false;
          runner_active_ = false;
          return;
        }
        if (job_) return;
        if (!scheduled_) {
          runner_active_ = false;
          return;
        }
        scheduled_ = false;
        job = Job{latest_pins_.value_or(GraphPins{}), run.id, std::make_shared<std::atomic<bool>>(true), run.cancel};
        job_ = job;
        task->attempt = 0;
      }
      report_status(kSubstrateReasonStatus);

      SubstrateJobInput input;
      input.pins = job.pins;
      input.run_id = job.run_id;
      input.now_seconds = ports_.unix_seconds ? ports_.unix_seconds() : 0;
      input.cancel = job.cancel;
      input.progress = [self](std::uint64_t) { self->report_status(kSubstrateReasonStatus); };
      if (ports_.job) {
        outcome = ports_.job(input);
      } else {
        outcome.end = SubstrateJobOutcome::End::succeeded;
      }
      after_job(task, outcome, job);
    }
    if (outcome.end == SubstrateJobOutcome::End::succeeded || outcome.end == SubstrateJobOutcome::End::partial) {
      if (ports_.graph_changed) {
        announcing_own_change = true;
        ports_.graph_changed();
        announcing_own_change = false;
      }
      if (outcome.more_work) {
        bool start = false;
        std::uint64_t generation = 0;
        {
          std::lock_guard lock(mutex_);
          start = decide_locked();
          generation = generation_;
        }
        if (start) start_runner(generation);
      }
    }
    // A request that arrived during the job is taken by the next round; a
    // cancelled job is not run again unless one did (the first step waits
    // while a stop is requested).
  }
}

void SubstrateRunner::after_job(const std::shared_ptr<Task>& task, const SubstrateJobOutcome& outcome,
                                const Job& job) {
  using End = SubstrateJobOutcome::End;
  const bool succeeded = outcome.end == End::succeeded || outcome.end == End::partial;
  const bool complete = outcome.end == End::succeeded && !outcome.more_work;
  const auto pins_after = complete && ports_.read_pins ? ports_.read_pins() : std::nullopt;
  {
    std::lock_guard lock(mutex_);
    const bool current = task->generation == generation_ && !closed_ && !suppressed_ && !retry_pending_;
    if (succeeded && outcome.progress && current) progress_ = progress_.value_or(0) + *outcome.progress;
    if (!succeeded && outcome.end != End::cancelled) {
      if (!closed_ && !scheduled_) retry_pending_ = true;
      progress_.reset();
    }
    if (complete && pins_after) {
      // The job's own writes moved the pins: it was built for what it left.
      latest_pins_ = pins_after;
      built_for_ = pins_after;
      substrate_current_ = true;
    }
  }
  std::uint8_t reason = kSubstrateReasonFailed;
  switch (outcome.end) {
    case End::cancelled: reason = kSubstrateReasonCancelled; break;
    case End::failed: reason = kSubstrateReasonFailed; break;
    case End::no_result: reason = outcome.no_result_reason; break;
    case End::succeeded: reason = kSubstrateReasonSucceeded; break;
    case End::partial: reason = kSubstrateReasonPartial; break;
  }
  {
    std::lock_guard lock(mutex_);
    if (job_ && job_->run_id == job.run_id) job_.reset();
  }
  report_status(reason);
}

void SubstrateRunner::finish_run(std::uint64_t generation) {
  bool closed = false;
  {
    std::lock_guard lock(mutex_);
    if (generation == generation_) {
      scheduled_ = false;
      runner_active_ = false;
      if (!closed_) retry_pending_ = true;
      progress_.reset();
    }
    closed = closed_;
  }
  if (closed) {
    idle_running_lanes();
  } else {
    report_status(kSubstrateReasonFailed);
  }
}

bool SubstrateRunner::cancel_locked(std::vector<std::uint8_t>& idle_lanes, bool& job_existed) {
  job_existed = job_.has_value();
  if (!job_) return true;
  job_->proceed->store(false);
  job_->cancel->store(true);
  if (generation_ == std::numeric_limits<std::uint64_t>::max()) return false;
  // The running job's runner is superseded; the next request starts a new
  // one rather than waiting on it.
  ++generation_;
  runner_active_ = false;
  progress_.reset();
  for (const auto kind : {kActivityIdentityResolution, kActivitySubstrate}) {
    if (board_ && board_->lane(kind).state == kLaneRunning) idle_lanes.push_back(kind);
  }
  return true;
}

std::expected<bool, CommandError> SubstrateRunner::pause() {
  std::vector<std::uint8_t> idle_lanes;
  bool job_existed = false;
  bool was_suppressed = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return std::unexpected(CommandError{std::string(kBusyCode)});
    was_suppressed = suppressed_;
    suppressed_ = true;
    paused_ = true;
    if (!cancel_locked(idle_lanes, job_existed)) return std::unexpected(CommandError{std::string(kInternalErrorCode)});
  }
  const auto at = ports_.unix_seconds ? ports_.unix_seconds() : 0;
  for (const auto kind : idle_lanes) board_->record(kind, LaneRecord{kLaneIdle, kSubstrateReasonPaused, at}, true);
  report_status(kSubstrateReasonPaused);
  return !was_suppressed;
}

std::expected<bool, CommandError> SubstrateRunner::cancel_job() {
  std::vector<std::uint8_t> idle_lanes;
  bool job_existed = false;
  {
    std::lock_guard lock(mutex_);
    if (!cancel_locked(idle_lanes, job_existed)) return std::unexpected(CommandError{std::string(kInternalErrorCode)});
  }
  const auto at = ports_.unix_seconds ? ports_.unix_seconds() : 0;
  for (const auto kind : idle_lanes) board_->record(kind, LaneRecord{kLaneIdle, kSubstrateReasonCancelled, at}, true);
  report_status(job_existed ? kSubstrateReasonCancelled : kSubstrateReasonPaused);
  return job_existed;
}

void SubstrateRunner::report_status(std::uint8_t reason) {
  std::uint8_t state = kLaneIdle;
  switch (reason) {
    case kSubstrateReasonSucceeded:
    case kSubstrateReasonPartial: state = kLaneDone; break;
    case kSubstrateReasonFailed:
    case kSubstrateReasonBadInput:
    case kSubstrateReasonRetryable: state = kLaneFailed; break;
    case kSubstrateReasonCancelled:
    case kSubstrateReasonPaused: state = kLaneIdle; break;
    default: {
      std::lock_guard lock(mutex_);
      if (job_) {
        state = kLaneRunning;
      } else if (scheduled_) {
        state = kLaneQueued;
      } else if (board_) {
        // Nothing to do: keep what the last run left.
        const auto kept = board_->lane(kActivitySubstrate).state;
        state = kept == kLaneNever || kept == kLaneRunning || kept == kLaneQueued ? kLaneIdle : kept;
      }
    }
  }
  write_lanes(state, reason);
}

void SubstrateRunner::write_lanes(std::uint8_t state, std::uint8_t reason) {
  if (!board_) return;
  const auto at = ports_.unix_seconds ? ports_.unix_seconds() : 0;
  for (const auto kind : {kActivityIdentityResolution, kActivitySubstrate}) {
    board_->record(kind, LaneRecord{state, reason, at}, true);
  }
}

void SubstrateRunner::idle_running_lanes() {
  if (!board_) return;
  const auto at = ports_.unix_seconds ? ports_.unix_seconds() : 0;
  for (const auto kind : {kActivityIdentityResolution, kActivitySubstrate}) {
    const auto record = board_->lane(kind);
    if (record.state == kLaneRunning) board_->record(kind, LaneRecord{kLaneIdle, record.reason, at}, true);
  }
}

void SubstrateRunner::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  if (job_) job_->cancel->store(true);
}

void SubstrateRunner::hold_off_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::lock_guard lock(mutex_);
  resume_deadline_ = deadline;
}

bool SubstrateRunner::busy() const {
  std::lock_guard lock(mutex_);
  return job_.has_value() || scheduled_ || runner_active_;
}

bool SubstrateRunner::job_recorded() const {
  std::lock_guard lock(mutex_);
  return job_.has_value();
}

SubstrateRunnerSnapshot SubstrateRunner::snapshot() const {
  std::lock_guard lock(mutex_);
  SubstrateRunnerSnapshot s;
  s.closed = closed_;
  s.suppressed = suppressed_;
  s.scheduled = scheduled_;
  s.runner_active = runner_active_;
  s.retry_pending = retry_pending_;
  s.paused = paused_;
  s.stop_recorded = stop_recorded_;
  s.job_running = job_.has_value();
  s.substrate_current = substrate_current_;
  s.generation = generation_;
  s.progress = progress_;
  return s;
}

}  // namespace velk::desktop
