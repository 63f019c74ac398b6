#pragma once
// Lets operations that must not run across a workspace lock hold it off: any
// number of them hold a read guard at once, and the lock takes the write side
// once to wait until every guard is gone. From the moment the lock starts
// waiting no new read guard is handed out, so a steady stream of operations
// cannot keep the lock waiting. Guards are counts, not thread ownership: a
// guard may be released on another thread than the one that took it.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

namespace velk::desktop {

class UnlockedOperationGate {
 public:
  class ReadGuard {
   public:
    ReadGuard(ReadGuard&& other) noexcept;
    ReadGuard& operator=(ReadGuard&& other) noexcept;
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;
    ~ReadGuard();

   private:
    friend class UnlockedOperationGate;
    explicit ReadGuard(UnlockedOperationGate* gate) : gate_(gate) {}
    void release();
    UnlockedOperationGate* gate_;
  };

  UnlockedOperationGate() = default;
  UnlockedOperationGate(const UnlockedOperationGate&) = delete;
  UnlockedOperationGate& operator=(const UnlockedOperationGate&) = delete;

  // A read guard, without waiting; none while the write side is held or
  // being waited for.
  std::optional<ReadGuard> try_read();

  // A read guard, waiting while the write side is held or waited for; none
  // when `deadline` passes first.
  std::optional<ReadGuard> read_until(std::chrono::steady_clock::time_point deadline);

  // Blocks until no read guard is left, then holds the write side until
  // `release_write`. Meant for the lock transition's blocking step, never
  // for the thread that delivers commands.
  void acquire_write();
  void release_write();

  std::size_t readers() const;
  bool write_side_taken() const;

 private:
  void release_read();

  mutable std::mutex mutex_;
  std::condition_variable readers_gone_;
  std::size_t readers_ = 0;
  bool writer_ = false;  // held or being waited for
};

}  // namespace velk::desktop
