#include "velk-graph/src/writer_gate/writer_lock.h"

#include <exception>
#include <utility>

#include "velk-graph/src/writer_gate/import_gate.h"
#include "velk-graph/src/writer_gate/writer_gate.h"

namespace velk::graph {

namespace {

StoreError poisoned_error() {
  return StoreError::with_detail(StoreErrorKind::internal_error, "WriterLockPoisoned",
                                 "a writer failed while holding the writer lock");
}

}  // namespace

// --- Guard -------------------------------------------------------------------

WriterLock::Guard::Guard(WriterLock* lock) : lock_(lock), uncaught_at_start_(std::uncaught_exceptions()) {}

WriterLock::Guard::~Guard() { release(); }

// The unwinding baseline is taken afresh where the guard now lives: a guard
// handed to another thread compares against that thread's exceptions.
WriterLock::Guard::Guard(Guard&& other) noexcept
    : lock_(std::exchange(other.lock_, nullptr)), uncaught_at_start_(std::uncaught_exceptions()) {}

WriterLock::Guard& WriterLock::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    lock_ = std::exchange(other.lock_, nullptr);
    uncaught_at_start_ = std::uncaught_exceptions();
  }
  return *this;
}

void WriterLock::Guard::poison() {
  if (lock_ == nullptr) return;
  std::lock_guard state(lock_->mutex_);
  lock_->poisoned_ = true;
}

void WriterLock::Guard::release() {
  WriterLock* lock = std::exchange(lock_, nullptr);
  if (lock == nullptr) return;
  // A guard dropped by stack unwinding means its writer failed mid-write.
  lock->unlock(std::uncaught_exceptions() > uncaught_at_start_);
}

// --- WriterLock --------------------------------------------------------------

void WriterLock::unlock(bool poison) {
  {
    std::lock_guard state(mutex_);
    if (poison) poisoned_ = true;
    locked_ = false;
  }
  // Every waiter looks: only the oldest takes the lock, and on a poisoning
  // every one of them must see it.
  released_.notify_all();
}

bool WriterLock::turn_of(std::uint64_t ticket) const {
  return !locked_ && !waiting_.empty() && *waiting_.begin() == ticket;
}

void WriterLock::withdraw(std::uint64_t ticket) {
  const bool was_first = !waiting_.empty() && *waiting_.begin() == ticket;
  waiting_.erase(ticket);
  // The next waiter may now be first in line for a free lock.
  if (was_first && !locked_) released_.notify_all();
}

StoreResult<WriterLock::Guard> WriterLock::lock() {
  {
    std::unique_lock state(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    waiting_.insert(ticket);
    released_.wait(state, [&] { return poisoned_ || turn_of(ticket); });
    if (poisoned_) {
      withdraw(ticket);
      return fail(poisoned_error());
    }
    waiting_.erase(ticket);
    locked_ = true;
  }
  return Guard(this);
}

WriterLock::TryResult WriterLock::try_lock(Guard& out) {
  {
    std::lock_guard state(mutex_);
    if (poisoned_) return TryResult::poisoned;
    if (locked_ || !waiting_.empty()) return TryResult::held;
    locked_ = true;
  }
  // Assigned outside the state lock: `out` may release a lock of its own.
  out = Guard(this);
  return TryResult::acquired;
}

bool WriterLock::poisoned() const {
  std::lock_guard state(mutex_);
  return poisoned_;
}

bool WriterLock::is_held() const {
  std::lock_guard state(mutex_);
  return locked_;
}

std::size_t WriterLock::waiting_count() const {
  std::lock_guard state(mutex_);
  return waiting_.size();
}

StoreResult<WriterLock::Guard> WriterLock::acquire(WriterLock& lock, ImportGate& import_gate,
                                                   std::chrono::nanoseconds timeout,
                                                   std::optional<StoreErrorKind> refusal) {
  const auto deadline = deadline_after(timeout);
  std::unique_lock state(lock.mutex_);
  if (lock.poisoned_) return fail(poisoned_error());
  if (!lock.locked_ && lock.waiting_.empty()) {
    lock.locked_ = true;
    state.unlock();
    return Guard(&lock);
  }
  const std::uint64_t ticket = lock.next_ticket_++;
  lock.waiting_.insert(ticket);
  for (;;) {
    if (lock.poisoned_) {
      lock.withdraw(ticket);
      return fail(poisoned_error());
    }
    if (lock.turn_of(ticket)) {
      lock.waiting_.erase(ticket);
      lock.locked_ = true;
      state.unlock();
      return Guard(&lock);
    }
    if (refusal.has_value() && import_gate.import_active.load()) {
      lock.withdraw(ticket);
      state.unlock();
      import_gate.count_import_refusal(*refusal);
      return fail(*refusal);
    }
    if (GateClock::now() >= deadline) {
      lock.withdraw(ticket);
      state.unlock();
      import_gate.lock_deadlines_reached.fetch_add(1, std::memory_order_relaxed);
      return fail(StoreErrorKind::busy);
    }
    // Woken by a release, or looks again after one poll interval for the
    // import flag and the deadline.
    lock.released_.wait_for(state, kWriterLockPoll);
  }
}

StoreResult<WriterLock::Guard> lock_writer_by_mode(WriterLock& lock, ImportGate& import_gate,
                                                   WriterWaitMode mode, bool gated_variant) {
  switch (mode) {
    case WriterWaitMode::unlimited: {
      auto guard = lock.lock();
      if (guard) note_writer_lock_obtained();
      return guard;
    }
    case WriterWaitMode::try_briefly:
      if (gated_variant && import_gate.import_active.load()) {
        import_gate.count_import_refusal(StoreErrorKind::busy);
        return fail(StoreErrorKind::busy);
      }
      return WriterLock::acquire(lock, import_gate, kWriterTryBrieflyTimeout, StoreErrorKind::busy);
    case WriterWaitMode::deadline:
      return WriterLock::acquire(lock, import_gate, import_gate.writer_gate->write_timeout(),
                                 StoreErrorKind::import_busy);
  }
  // A wait-mode byte outside the closed set.
  return fail(StoreErrorKind::internal_error);
}

}  // namespace velk::graph
