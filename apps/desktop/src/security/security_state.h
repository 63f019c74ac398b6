#pragma once
// The one shared record of the workspace lock in the desktop process: whether
// the enhanced lock is on, whether the workspace is locked, and the counters
// by which the guard, the command prologue and long operations notice that a
// lock was requested or happened while they ran. Only the record and its small
// read operations live here; the lock commands, owner authentication and the
// lock transition change it from elsewhere, under its mutex.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "apps/desktop/src/security/unlocked_operation_gate.h"

namespace velk::desktop {

// The revision is sent to the interface as a JSON number; past 2^53 - 1 it
// would no longer be exact there, so additions stop at this value.
inline constexpr std::uint64_t kMaxSecurityRevision = 9'007'199'254'740'991ULL;
inline constexpr std::uint32_t kDefaultAutoLockMinutes = 15;

// `revision + amount`, held at `kMaxSecurityRevision`.
std::uint64_t saturating_revision_add(std::uint64_t revision, std::uint64_t amount);

using LockCounterCell = std::shared_ptr<std::atomic<std::uint64_t>>;

struct SecurityState {
  std::optional<std::uint64_t> pending_authentication;  // request id of the one authentication in flight
  LockCounterCell lock_counter;                         // shared with `SecurityRuntime`
  std::uint64_t revision = 0;
  std::uint32_t auto_lock_minutes = kDefaultAutoLockMinutes;
  bool enabled = false;
  bool locked = false;

  // Every change of the state calls this once (a lock caused by several
  // requests passes their number).
  void add_revision(std::uint64_t amount = 1);
};

// Copied together under the mutex, so `locked` never shows without `enabled`.
struct SecuritySnapshot {
  std::uint64_t revision = 0;
  std::uint32_t auto_lock_minutes = kDefaultAutoLockMinutes;
  bool enabled = false;
  bool locked = false;
  bool operator==(const SecuritySnapshot&) const = default;
};

class SecurityRuntime {
 public:
  SecurityRuntime();
  SecurityRuntime(const SecurityRuntime&) = delete;
  SecurityRuntime& operator=(const SecurityRuntime&) = delete;

  // Runs `change` with the state under the mutex; for the changers of the
  // lock. Keep the section short: the guard waits on the same mutex.
  template <typename Change>
  decltype(auto) with_state(Change&& change) {
    std::lock_guard lock(mutex_);
    return std::forward<Change>(change)(state_);
  }

  SecuritySnapshot snapshot() const;

  // Read with acquire ordering, without the mutex, to compare with a witness.
  std::uint64_t lock_counter() const;
  std::uint64_t lock_requests() const;

  // Counted by the guard for every "security_lock" before its body starts;
  // lock-free, so it never waits for a changer that holds the mutex.
  void count_lock_request();

  // Ids of owner authentications: 1, 2, ... never repeated in the process.
  std::uint64_t next_request_id();

  // The lock requests value the state has taken into account, and the
  // highest such value for which the lock event went out.
  std::atomic<std::uint64_t> lock_requests_applied{0};
  std::atomic<std::uint64_t> lock_requests_announced{0};
  // True while the power monitor keeps the machine awake.
  std::atomic<bool> keeping_awake{false};
  // Held (read side) by operations that must not run across a lock; the lock
  // transition takes the write side once to wait for them.
  UnlockedOperationGate unlocked_operations;

 private:
  LockCounterCell lock_counter_;
  mutable std::mutex mutex_;
  SecurityState state_;
  std::atomic<std::uint64_t> request_ids_{0};
  std::atomic<std::uint64_t> lock_requests_{0};
};

SecuritySnapshot security_snapshot(const SecurityRuntime& runtime);

// Proof that the workspace was unlocked when a command started. It stays good
// only while the workspace is not locked and neither a lock nor a lock
// request has happened since; so a "security_lock" counted while a command
// runs spoils its witness even before the lock takes effect.
struct UnlockWitness {
  std::shared_ptr<SecurityRuntime> runtime;
  std::uint64_t lock_counter = 0;
  std::uint64_t lock_requests = 0;

  bool still_valid() const;
};

// Nothing while locked.
std::optional<UnlockWitness> unlock_witness(const std::shared_ptr<SecurityRuntime>& runtime);

// A witness together with a read guard of the unlocked-operation gate; the
// guard is released before the witness lets go of the runtime.
struct UnlockedOperationGuard {
  UnlockWitness witness;
  UnlockedOperationGate::ReadGuard guard;
};

// Without waiting: nothing while locked or while a lock holds or waits for the
// gate's write side, and nothing when a lock or a lock request slipped in
// while the guard was being taken.
std::optional<UnlockedOperationGuard> try_unlocked_guard(const std::shared_ptr<SecurityRuntime>& runtime);

// How long `acquire_unlocked_guard` waits for a lock in progress to finish.
inline constexpr std::chrono::seconds kUnlockedGuardWait{30};

// The waiting form: nothing while locked; otherwise waits (at most
// `timeout`) for a read guard, then gives it back (nothing) when the
// workspace was locked meanwhile. Blocks: run it on a runtime thread.
std::optional<UnlockedOperationGuard> acquire_unlocked_guard(const std::shared_ptr<SecurityRuntime>& runtime,
                                                             std::chrono::steady_clock::duration timeout =
                                                                 kUnlockedGuardWait);

}  // namespace velk::desktop
