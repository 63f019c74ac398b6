#include "apps/desktop/src/runtime/async_runtime.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace velk::desktop {

namespace {

enum TimerStatus : std::uint8_t { kTimerPending = 0, kTimerFired = 1, kTimerCancelled = 2 };

// The runtime whose thread is running the current code, if any.
thread_local const void* current_runtime = nullptr;

class RuntimeThreadMark {
 public:
  explicit RuntimeThreadMark(const void* runtime) : previous_(current_runtime) { current_runtime = runtime; }
  ~RuntimeThreadMark() { current_runtime = previous_; }
  RuntimeThreadMark(const RuntimeThreadMark&) = delete;
  RuntimeThreadMark& operator=(const RuntimeThreadMark&) = delete;

 private:
  const void* previous_;
};

void run_guarded(Task& task) {
  try {
    task();
  } catch (...) {
    // A task that throws must not take a pool thread with it; the tasks the
    // runtime builds itself report failures through their completions.
  }
}

}  // namespace

struct TimerHandle::State {
  std::atomic<std::uint8_t> status{kTimerPending};
  Task callback;
};

bool TimerHandle::cancel() {
  if (!state_) return false;
  std::uint8_t expected = kTimerPending;
  if (!state_->status.compare_exchange_strong(expected, kTimerCancelled)) return false;
  // Won the race: the timer thread will never touch the callback.
  state_->callback = nullptr;
  return true;
}

bool TimerHandle::pending() const { return state_ && state_->status.load() == kTimerPending; }

bool TimerHandle::fired() const { return state_ && state_->status.load() == kTimerFired; }

struct AsyncRuntime::Impl {
  explicit Impl(std::size_t workers) : pool(workers), worker_count(workers), timer_work(asio::make_work_guard(timers)) {}

  asio::thread_pool pool;
  std::size_t worker_count;
  asio::io_context timers;
  asio::executor_work_guard<asio::io_context::executor_type> timer_work;
  std::thread timer_thread;

  std::mutex join_mutex;  // one thread joins; a second caller waits for it
  mutable std::mutex mutex;
  bool closing = false;
  bool joined = false;
  std::vector<std::weak_ptr<TimerHandle::State>> armed;  // pruned as it grows
  std::size_t armed_prune_at = 64;
};

AsyncRuntime::AsyncRuntime(RuntimeOptions options) {
  std::size_t workers = options.worker_threads;
  if (workers == 0) workers = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  impl_ = std::make_unique<Impl>(workers);
  Impl* impl = impl_.get();
  impl->timer_thread = std::thread([impl] {
    RuntimeThreadMark mark(impl);
    impl->timers.run();
  });
}

AsyncRuntime::~AsyncRuntime() { shutdown(); }

bool AsyncRuntime::post(Task&& task) {
  Impl* impl = impl_.get();
  std::lock_guard lock(impl->mutex);
  // While the pool drains, its own tasks may still queue follow-ups (a body
  // handing its store step on); everybody else is turned away.
  if (impl->joined || (impl->closing && current_runtime != impl)) return false;
  asio::post(impl->pool, [impl, task = std::move(task)]() mutable {
    RuntimeThreadMark mark(impl);
    run_guarded(task);
  });
  return true;
}

TimerHandle AsyncRuntime::run_after(std::chrono::steady_clock::duration delay, Task callback) {
  Impl* impl = impl_.get();
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  // A delay past the end of the clock waits for good instead of wrapping
  // around into the past and firing at once.
  const auto wait = std::max(delay, Clock::duration::zero());
  const auto deadline = wait >= Clock::time_point::max() - now ? Clock::time_point::max() : now + wait;
  auto state = std::make_shared<TimerHandle::State>();
  state->callback = std::move(callback);
  {
    std::lock_guard lock(impl->mutex);
    if (impl->closing) return TimerHandle();
    if (impl->armed.size() >= impl->armed_prune_at) {
      std::erase_if(impl->armed, [](const auto& weak) { return weak.expired(); });
      impl->armed_prune_at = std::max<std::size_t>(64, impl->armed.size() * 2);
    }
    impl->armed.push_back(state);
    // The timer object lives in its own handler: it is touched only by the
    // timer thread and goes away with the handler, run or discarded.
    asio::post(impl->timers, [impl, state, deadline] {
      auto timer = std::make_shared<asio::steady_timer>(impl->timers, deadline);
      timer->async_wait([timer, state](const std::error_code& error) {
        if (error) return;
        std::uint8_t expected = kTimerPending;
        if (!state->status.compare_exchange_strong(expected, kTimerFired)) return;
        Task fire = std::move(state->callback);
        run_guarded(fire);
      });
    });
  }
  return TimerHandle(std::move(state));
}

void AsyncRuntime::shutdown() {
  Impl* impl = impl_.get();
  std::vector<std::weak_ptr<TimerHandle::State>> armed;
  {
    std::lock_guard lock(impl->mutex);
    impl->closing = true;
    armed.swap(impl->armed);
  }
  // Timers first, so that no timer callback queues work into a closing pool.
  for (const auto& weak : armed) {
    if (auto state = weak.lock()) TimerHandle(state).cancel();
  }
  // A runtime thread cannot join its own pool: it only closes the runtime,
  // and the owner's shutdown (or the destructor) joins.
  if (current_runtime == impl) return;
  std::lock_guard join_lock(impl->join_mutex);
  {
    std::lock_guard lock(impl->mutex);
    if (impl->joined) return;
  }
  if (impl->timer_thread.joinable()) {
    impl->timer_work.reset();
    impl->timers.stop();
    impl->timer_thread.join();
  }
  impl->pool.join();
  std::lock_guard lock(impl->mutex);
  impl->joined = true;
}

bool AsyncRuntime::accepting() const {
  std::lock_guard lock(impl_->mutex);
  return !impl_->closing;
}

std::size_t AsyncRuntime::worker_count() const { return impl_->worker_count; }

bool AsyncRuntime::on_runtime_thread() const { return current_runtime == impl_.get(); }

}  // namespace velk::desktop
