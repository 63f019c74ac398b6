#pragma once
// The writer gate, shared by every store of one database file. A writer waits
// here while a claim younger than the window stands (never past its own
// deadline) before it takes the writer lock; background writers pass only when
// the gate is quiet. The gate also keeps short logs of how long writers wait
// and hold, for diagnostics.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "velk-graph/src/storage/store_error.h"
#include "velk-graph/src/writer_gate/owner_writers.h"

namespace velk::graph {

using GateClock = std::chrono::steady_clock;

// Fixed when the per-file state is made.
struct WriterGateSettings {
  // W: how long a claim holds writers back, and the waiting bound of a gated writer.
  std::uint64_t window_us = 1'000'000;
  // T: the lock deadline of writer wait mode 2.
  std::uint64_t write_timeout_us = 1'500'000;
  // Kept for other callers; the gate's own operations do not use it.
  std::uint64_t short_interval_us = 50'000;
};

enum class WriterGateRecordKind : std::uint8_t {
  hold = 0,        // a writer left the gate
  claim_wait = 1,  // a pending claim saw the last writer leave
};

struct WriterGateRecord {
  std::uint64_t seq = 0;
  bool wait_measured = false;
  std::uint64_t wait_us = 0;
  std::uint64_t hold_us = 0;
  const char* label = "";
  WriterGateRecordKind kind = WriterGateRecordKind::hold;
};

struct WriterGateClaim {
  GateClock::time_point time;
  // Set while writers are inside; cleared (with a wait record) when the last one leaves.
  bool pending = false;
};

// A predicate that ends a wait at the gate with "cancelled"; an empty one is never true.
using GateCancelPredicate = std::function<bool()>;

// now + timeout, held at the clock's end instead of overflowing.
GateClock::time_point deadline_after(std::chrono::nanoseconds timeout);

inline constexpr std::size_t kWriterGateLogCapacity = 1024;
inline constexpr std::chrono::milliseconds kWriterGateSlice{5};
// The label of the wait records of claims.
inline constexpr const char* kGateClaimLabel = "writer gate claim";

class WriterGate {
 public:
  struct State {
    std::uint64_t holders = 0;  // saturating
    std::map<std::string, WriterGateClaim> claims;
    std::deque<WriterGateRecord> hold_log;
    std::deque<WriterGateRecord> wait_log;
    std::uint64_t next_seq = 1;
  };

  // The gate state, locked for as long as this lives.
  class LockedState {
   public:
    State* operator->() const { return state_; }
    State& operator*() const { return *state_; }
    // Gives up the lock early.
    void unlock() { lock_.unlock(); }

   private:
    friend class WriterGate;
    LockedState(std::unique_lock<std::mutex> lock, State* state)
        : lock_(std::move(lock)), state_(state) {}
    std::unique_lock<std::mutex> lock_;
    State* state_;
  };

  explicit WriterGate(WriterGateSettings settings = {});
  WriterGate(const WriterGate&) = delete;
  WriterGate& operator=(const WriterGate&) = delete;

  const WriterGateSettings& settings() const { return settings_; }
  // The owner writers registered at this gate; background writers hold back
  // while one is registered.
  const std::shared_ptr<OwnerWriterTable>& owner_writers() const { return owner_writers_; }
  std::chrono::microseconds window() const { return std::chrono::microseconds(settings_.window_us); }
  std::chrono::microseconds write_timeout() const {
    return std::chrono::microseconds(settings_.write_timeout_us);
  }

  // Waits while a claim younger than the window stands, in slices of at most
  // 5 ms, until `timeout` has passed; gives the locked state, or "cancelled"
  // when the predicate holds at the start or after a slice. The predicate runs
  // with the gate state locked and must not touch the gate.
  StoreResult<LockedState> wait_until(std::chrono::nanoseconds timeout,
                                      const GateCancelPredicate& cancelled);

  // The state, locked without waiting for claims.
  LockedState lock_state();

  // The earliest time at which every claim is older than the window, or
  // nothing when no claim is young now. Call with the state locked.
  std::optional<GateClock::time_point> ready_time(const State& state, GateClock::time_point now) const;

  // Makes or refreshes claim `key` as of now. It is pending while writers are inside.
  void add_claim(const std::string& key);
  // Drops claim `key` (no-op when absent) and wakes the waiters.
  void drop_claim(const std::string& key);

  std::uint64_t holders() const;
  std::deque<WriterGateRecord> hold_log() const;
  std::deque<WriterGateRecord> wait_log() const;

 private:
  friend class WriterGateGuard;
  // Leaving the gate: the hold record, the holder count, the pending claims.
  void leave(const char* label, GateClock::time_point entered,
             std::optional<GateClock::time_point> locked_at);
  static void push_record(State& state, std::deque<WriterGateRecord>& log, WriterGateRecord record);

  const WriterGateSettings settings_;
  const std::shared_ptr<OwnerWriterTable> owner_writers_ = std::make_shared<OwnerWriterTable>();
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  State state_;
};

// The gate entries of one thread (defined in the source).
struct WriterGateThreadState;

// Proof of entry at the gate; leaving happens when it is destroyed. The entry
// counts of the thread that entered go down on leaving, whichever thread
// destroys the guard.
class [[nodiscard]] WriterGateGuard {
 public:
  WriterGateGuard(WriterGateGuard&& other) noexcept;
  WriterGateGuard& operator=(WriterGateGuard&& other) noexcept;
  WriterGateGuard(const WriterGateGuard&) = delete;
  WriterGateGuard& operator=(const WriterGateGuard&) = delete;
  ~WriterGateGuard();

  GateClock::time_point entered_at() const { return entered_at_; }
  const char* label() const { return label_; }
  bool background() const { return background_; }

 private:
  friend StoreResult<WriterGateGuard> acquire_writer_gate(std::shared_ptr<WriterGate> gate,
                                                          std::chrono::nanoseconds timeout,
                                                          const GateCancelPredicate& cancelled,
                                                          bool background, const char* label);
  WriterGateGuard(std::shared_ptr<WriterGate> gate, std::shared_ptr<WriterGateThreadState> thread,
                  GateClock::time_point entered_at, const char* label, bool background);
  void leave();

  GateClock::time_point entered_at_;
  std::shared_ptr<WriterGate> gate_;
  std::shared_ptr<WriterGateThreadState> thread_;
  const char* label_ = "";
  bool background_ = false;
};

// Waits at the gate (`WriterGate::wait_until`), then enters it: one more
// holder, and one more entry (background entry) of the current thread.
StoreResult<WriterGateGuard> acquire_writer_gate(std::shared_ptr<WriterGate> gate,
                                                 std::chrono::nanoseconds timeout,
                                                 const GateCancelPredicate& cancelled,
                                                 bool background, const char* label);

// Background entry: waits up to the gate's window with the caller's own predicate.
StoreResult<WriterGateGuard> acquire_background_writer_gate(std::shared_ptr<WriterGate> gate,
                                                            const GateCancelPredicate& cancelled,
                                                            const char* label);

// Per-thread values of gate entries.
std::uint64_t current_thread_gate_entries();
std::uint64_t current_thread_background_gate_entries();
bool current_thread_holds_background_gate_entry();
// When the current thread obtained the writer lock inside the gate, if it did.
std::optional<GateClock::time_point> current_thread_writer_lock_time();
// Records now as the current thread's lock time when it is inside the gate and
// has none yet (used when a writer blocks on the lock without limit).
void note_writer_lock_obtained();

}  // namespace velk::graph
