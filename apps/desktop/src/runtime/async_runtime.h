#pragma once
// The shared asynchronous runtime of the desktop process: one fixed pool of
// worker threads that runs command bodies and blocking store work, and one
// timer thread for delayed callbacks. Work handed to the runtime either runs
// or is refused on the spot; nothing accepted is ever dropped: shutting down
// stops the timers, then lets the pool finish every task already queued
// (including tasks those tasks queue) before its threads are joined.
//
// Bodies never wait on a future from a runtime thread; they hand a completion
// to `spawn_blocking` instead, so a small pool cannot deadlock on itself.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace velk::desktop {

// Why a task handed to the runtime produced no result.
enum class TaskFailure : std::uint8_t {
  threw,    // the task ended with an exception
  refused,  // the runtime was shutting down; the task never ran
};

template <class T>
using TaskResult = std::expected<T, TaskFailure>;

using Task = std::move_only_function<void()>;

struct RuntimeOptions {
  // Worker threads of the pool; 0 takes the hardware concurrency (at least 2).
  std::size_t worker_threads = 0;
};

// A one-shot timer. Dropping the handle does not cancel the timer.
class TimerHandle {
 public:
  struct State;

  TimerHandle() = default;
  explicit TimerHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // True when this call kept the callback from running; false when it has
  // run or is running already, was cancelled before, or was never armed.
  bool cancel();
  // Armed and neither fired nor cancelled.
  bool pending() const;
  bool fired() const;

 private:
  std::shared_ptr<State> state_;
};

class AsyncRuntime {
 public:
  explicit AsyncRuntime(RuntimeOptions options = {});
  // Shuts down (see `shutdown`).
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  // Queues `task` on the pool. False when refused: the runtime is shutting
  // down and the caller is not one of its own threads. A refused task is
  // left with the caller, untouched, so that it can answer for itself.
  bool post(Task&& task);

  // Runs `work` on the pool and hands its outcome to `done` exactly once: on
  // the pool when the work ran, on the calling thread when it was refused.
  template <class Work, class Done>
  void spawn_blocking(Work work, Done done);

  // Runs `work` on the pool; the future always becomes ready with a value.
  template <class Work>
  auto spawn_blocking(Work work) -> std::future<TaskResult<std::invoke_result_t<Work&>>>;

  // Calls `callback` on the timer thread once `delay` has passed, unless the
  // timer is cancelled first. Callbacks stay short: real work is posted to
  // the pool. After shutdown has begun the handle is not armed.
  TimerHandle run_after(std::chrono::steady_clock::duration delay, Task callback);

  // Cancels the pending timers, waits for a running timer callback, then
  // refuses work from other threads and joins the pool once every queued task
  // has run. Idempotent; when several threads call it, each returns once the
  // pool is joined. Called on one of the runtime's own threads it only
  // closes the runtime (a thread cannot join its own pool).
  void shutdown();

  bool accepting() const;
  std::size_t worker_count() const;
  // True on one of this runtime's pool or timer threads.
  bool on_runtime_thread() const;

 private:
  struct Impl;
  template <class R, class Work>
  static TaskResult<R> run_catching(Work& work);

  std::unique_ptr<Impl> impl_;
};

template <class R, class Work>
TaskResult<R> AsyncRuntime::run_catching(Work& work) {
  try {
    if constexpr (std::is_void_v<R>) {
      work();
      return {};
    } else {
      return TaskResult<R>(work());
    }
  } catch (...) {
    // The message may carry values of the work; only the closed failure leaves.
    return std::unexpected(TaskFailure::threw);
  }
}

template <class Work, class Done>
void AsyncRuntime::spawn_blocking(Work work, Done done) {
  using R = std::invoke_result_t<Work&>;
  struct Pending {
    Work work;
    Done done;
  };
  auto pending = std::make_shared<Pending>(Pending{std::move(work), std::move(done)});
  Task task = [pending]() mutable { pending->done(run_catching<R>(pending->work)); };
  if (!post(std::move(task))) pending->done(TaskResult<R>(std::unexpect, TaskFailure::refused));
}

template <class Work>
auto AsyncRuntime::spawn_blocking(Work work) -> std::future<TaskResult<std::invoke_result_t<Work&>>> {
  using R = std::invoke_result_t<Work&>;
  auto promise = std::make_shared<std::promise<TaskResult<R>>>();
  auto future = promise->get_future();
  spawn_blocking(std::move(work), [promise](TaskResult<R> result) { promise->set_value(std::move(result)); });
  return future;
}

}  // namespace velk::desktop
