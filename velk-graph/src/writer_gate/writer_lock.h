#pragma once
// The single writer of a store family. Writers serialise on one `WriterLock`;
// a writer that fails while holding it leaves it poisoned for the rest of the
// process, so no later writer builds on a half-done write.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class ImportGate;

// How a store's writers wait for the writer lock (one byte of the store).
enum class WriterWaitMode : std::uint8_t {
  unlimited = 0,  // block until the lock is free
  try_briefly = 1,  // try for 250 ms
  deadline = 2,  // wait up to the gate's write time-out; refusals during an import are "import_busy"
};

// A mutex without data that can be poisoned. It is built on a flag guarded by
// a std::mutex rather than on a bare std::mutex because a guard may move to
// another thread and be released there. Waiters are served in arrival order,
// whether they block or poll with a deadline: at saturation an owner-facing
// write with a deadline must not lose every hand-off to background writers
// that block.
class WriterLock {
 public:
  // Proof of holding the lock; releases it when destroyed. A guard destroyed
  // while an exception unwinds the stack (one that was not yet in flight when
  // the guard was made) poisons the lock, as does `poison()`.
  class [[nodiscard]] Guard {
   public:
    Guard() = default;
    ~Guard();
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    bool holds() const { return lock_ != nullptr; }
    // Marks the write as failed: the lock stays poisoned after release.
    void poison();
    // Releases early (a no-op on an empty guard).
    void release();

   private:
    friend class WriterLock;
    explicit Guard(WriterLock* lock);
    WriterLock* lock_ = nullptr;
    int uncaught_at_start_ = 0;
  };

  enum class TryResult : std::uint8_t { acquired, held, poisoned };

  WriterLock() = default;
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

  // Blocks until the lock is free. "internal_error" when it is (or becomes,
  // while waiting) poisoned.
  StoreResult<Guard> lock();
  // One attempt without waiting; a free lock that writers already wait for
  // counts as held. On `acquired`, `out` holds the lock.
  TryResult try_lock(Guard& out);
  bool poisoned() const;
  bool is_held() const;
  // Writers waiting now (a diagnostic reading).
  std::size_t waiting_count() const;

  // Waits in arrival order, looking every 2 ms, until `timeout` has passed. While the lock is taken and
  // an import is active, a given refusal kind ("busy" or "import_busy") is
  // counted and returned at once; a reached deadline is always "busy".
  static StoreResult<Guard> acquire(WriterLock& lock, ImportGate& import_gate,
                                    std::chrono::nanoseconds timeout,
                                    std::optional<StoreErrorKind> refusal);

 private:
  void unlock(bool poison);
  // Under `mutex_`: the lock is free and `ticket` is the oldest waiter.
  bool turn_of(std::uint64_t ticket) const;
  // Under `mutex_`: the waiter gives up its place.
  void withdraw(std::uint64_t ticket);

  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool locked_ = false;
  bool poisoned_ = false;
  std::uint64_t next_ticket_ = 0;
  std::set<std::uint64_t> waiting_;  // tickets of waiting writers, oldest first
};

inline constexpr std::chrono::milliseconds kWriterLockPoll{2};
inline constexpr std::chrono::milliseconds kWriterTryBrieflyTimeout{250};

// Locks the writer by a store's wait mode:
// - unlimited: blocks; notes the lock time when the thread is inside the gate;
// - try_briefly: `acquire` with 250 ms and refusal "busy"; the gated writer's
//   variant (`gated_variant`) refuses with "busy" at once during an import,
//   without trying the lock;
// - deadline: `acquire` with the gate's write time-out and refusal "import_busy".
StoreResult<WriterLock::Guard> lock_writer_by_mode(WriterLock& lock, ImportGate& import_gate,
                                                   WriterWaitMode mode, bool gated_variant);

}  // namespace velk::graph
