#pragma once
// The relationship substrate runner: decides when the substrate job runs.
// Requests are coalesced (at most one runner per generation, and a request
// that arrives while a job runs becomes one follow-up run); the runner waits
// for the owner, the workspace lease, the runtime task slot and the live
// connection, backs off while any of them is busy (200 ms doubling up to
// 3200 ms), runs the job and reports the "identity_resolution" and
// "substrate" activities on the workload board.
//
// The runner never blocks a thread while it waits: every pause is handed to
// the scheduler, which continues the runner later.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/src/dispatch/command_reply.h"
#include "apps/desktop/src/workers/operation_registry.h"
#include "apps/desktop/src/workers/owner_activity_gate.h"
#include "apps/desktop/src/workers/runtime_tasks.h"
#include "apps/desktop/src/workers/workload_board.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::desktop {

// Reason codes the runner reports with.
inline constexpr std::uint8_t kSubstrateReasonStatus = 0;  // the current state, no outcome
inline constexpr std::uint8_t kSubstrateReasonRetryable = 1;
inline constexpr std::uint8_t kSubstrateReasonBadInput = 6;
inline constexpr std::uint8_t kSubstrateReasonFailed = 10;
inline constexpr std::uint8_t kSubstrateReasonSucceeded = 11;
inline constexpr std::uint8_t kSubstrateReasonPartial = 12;
inline constexpr std::uint8_t kSubstrateReasonCancelled = 13;
inline constexpr std::uint8_t kSubstrateReasonPaused = 17;

inline constexpr std::string_view kSubstrateRequester = "relationship_substrate";

// The graph revisions the substrate is built for.
struct GraphPins {
  std::int64_t source_change_seq = 0;
  std::int64_t identity_resolution_revision = 0;
  std::int64_t context_seq = 0;
  bool operator==(const GraphPins&) const = default;
};

struct SubstrateJobInput {
  GraphPins pins;
  std::string run_id;
  std::int64_t now_seconds = 0;
  // Raised when the job is to stop.
  std::shared_ptr<std::atomic<bool>> cancel;
  // Reports progress (the amount of work done so far).
  std::function<void(std::uint64_t)> progress;
};

struct SubstrateJobOutcome {
  enum class End : std::uint8_t { succeeded, partial, failed, cancelled, no_result };
  End end = End::succeeded;
  // For `no_result`: the reason code of its error class (1, 6 or 10).
  std::uint8_t no_result_reason = kSubstrateReasonFailed;
  bool more_work = false;
  std::optional<std::uint64_t> progress;
};

using SubstrateJob = std::function<SubstrateJobOutcome(const SubstrateJobInput&)>;
// A hold on the live connection; dropping it releases the hold.
using LiveConnectionHold = std::shared_ptr<void>;

// What the runner calls outside itself.
struct SubstrateRunnerPorts {
  SubstrateJob job;
  // The latest graph pins; none when they cannot be read.
  std::function<std::optional<GraphPins>()> read_pins;
  // Holds the live connection for the job; "busy" delays the run. Without
  // a live runtime nothing needs holding.
  std::function<std::expected<LiveConnectionHold, CommandError>()> hold_live_connection;
  // Tells the local-model views that the graph changed.
  std::function<void()> graph_changed;
  // Starts a runner task.
  std::function<void(std::function<void()>)> spawn;
  // Continues the runner once `delay` has passed.
  std::function<void(std::chrono::milliseconds, std::function<void()>)> after;
  // The application runtime is stopping.
  std::function<bool()> runtime_stopping;
  std::function<std::int64_t()> unix_seconds;
};

// The back-off before the next try: 100 ms shifted left by min(attempt, 5).
std::chrono::milliseconds substrate_backoff(std::uint32_t attempt);

struct SubstrateRunnerSnapshot {
  bool closed = false;
  bool suppressed = false;
  bool scheduled = false;
  bool runner_active = false;
  bool retry_pending = false;
  bool paused = false;
  bool stop_recorded = false;
  bool job_running = false;
  bool substrate_current = false;
  std::uint64_t generation = 0;
  std::optional<std::uint64_t> progress;
};

class SubstrateRunner : public std::enable_shared_from_this<SubstrateRunner> {
 public:
  SubstrateRunner(SubstrateRunnerPorts ports, OperationRegistry operations, std::shared_ptr<RuntimeTaskState> tasks,
                  std::shared_ptr<WorkloadBoard> board, std::shared_ptr<OwnerActivityGate> gate);

  // Asks for a run; coalesced with any request not yet taken.
  void request();
  // Stops new runs and cancels the running job; whether it was not paused
  // before, or "busy" once the runner is closed.
  std::expected<bool, CommandError> pause();
  // Cancels the running job; whether one was running.
  std::expected<bool, CommandError> cancel_job();
  // Writes both activities' records for `reason`.
  void report_status(std::uint8_t reason);
  // The workspace is closing: no run starts any more.
  void close();
  // Until `deadline` a runner waits before it takes a request.
  void hold_off_until(std::optional<std::chrono::steady_clock::time_point> deadline);

  // Whether a job is recorded or either flag that keeps background work
  // back is set (the worker hooks' question).
  bool busy() const;
  bool job_recorded() const;
  SubstrateRunnerSnapshot snapshot() const;

 private:
  struct Job {
    GraphPins pins;
    std::string run_id;
    std::shared_ptr<std::atomic<bool>> proceed;
    std::shared_ptr<std::atomic<bool>> cancel;
  };
  struct Task;

  // Step 3 of a request, under the lock; true when a runner is to start.
  bool decide_locked();
  void start_runner(std::uint64_t generation);
  void step(const std::shared_ptr<Task>& task);
  void back_off(const std::shared_ptr<Task>& task);
  void finish_run(std::uint64_t generation);
  bool cancel_locked(std::vector<std::uint8_t>& idle_lanes, bool& job_existed);
  void write_lanes(std::uint8_t state, std::uint8_t reason);
  void idle_running_lanes();
  void after_job(const std::shared_ptr<Task>& task, const SubstrateJobOutcome& outcome, const Job& job);

  SubstrateRunnerPorts ports_;
  OperationRegistry operations_;
  std::shared_ptr<RuntimeTaskState> tasks_;
  std::shared_ptr<WorkloadBoard> board_;
  std::shared_ptr<OwnerActivityGate> gate_;

  mutable std::mutex mutex_;
  bool closed_ = false;
  bool suppressed_ = false;
  bool scheduled_ = false;
  bool runner_active_ = false;
  bool retry_pending_ = false;
  bool paused_ = false;
  bool stop_recorded_ = false;
  std::uint64_t generation_ = 0;
  std::optional<GraphPins> latest_pins_;
  std::optional<GraphPins> built_for_;
  bool substrate_current_ = false;
  std::optional<Job> job_;
  std::optional<std::uint64_t> progress_;
  std::optional<std::chrono::steady_clock::time_point> resume_deadline_;
};

}  // namespace velk::desktop
