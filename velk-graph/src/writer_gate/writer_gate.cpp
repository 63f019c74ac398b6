#include "velk-graph/src/writer_gate/writer_gate.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>

namespace velk::graph {

namespace {

std::uint64_t saturating_increment(std::uint64_t value) {
  return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

std::uint64_t saturating_decrement(std::uint64_t value) { return value == 0 ? 0 : value - 1; }

void atomic_saturating_increment(std::atomic<std::uint64_t>& value) {
  auto current = value.load();
  while (!value.compare_exchange_weak(current, saturating_increment(current))) {
  }
}

// Gives the value after the decrement.
std::uint64_t atomic_saturating_decrement(std::atomic<std::uint64_t>& value) {
  auto current = value.load();
  while (!value.compare_exchange_weak(current, saturating_decrement(current))) {
  }
  return saturating_decrement(current);
}

std::uint64_t micros_between(GateClock::time_point from, GateClock::time_point to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(to - from).count());
}

}  // namespace

// Gate entries of one thread. Shared with the guards it made: a guard that
// moved to another thread still takes its entry off the thread that entered,
// so a pool thread is never left counting an entry it no longer has.
struct WriterGateThreadState {
  static constexpr GateClock::rep kNoLockTime = std::numeric_limits<GateClock::rep>::min();
  std::atomic<std::uint64_t> entries{0};
  std::atomic<std::uint64_t> background_entries{0};
  std::atomic<GateClock::rep> lock_time{kNoLockTime};

  std::optional<GateClock::time_point> lock_time_point() const {
    const auto rep = lock_time.load();
    if (rep == kNoLockTime) return std::nullopt;
    return GateClock::time_point(GateClock::duration(rep));
  }
};

namespace {

const std::shared_ptr<WriterGateThreadState>& this_thread_gate_state() {
  thread_local const auto state = std::make_shared<WriterGateThreadState>();
  return state;
}

}  // namespace

GateClock::time_point deadline_after(std::chrono::nanoseconds timeout) {
  const auto now = GateClock::now();
  if (timeout <= std::chrono::nanoseconds::zero()) return now;
  const auto room = GateClock::time_point::max() - now;
  if (timeout >= room) return GateClock::time_point::max();
  return now + std::chrono::duration_cast<GateClock::duration>(timeout);
}

// --- WriterGate --------------------------------------------------------------

WriterGate::WriterGate(WriterGateSettings settings) : settings_(settings) {}

WriterGate::LockedState WriterGate::lock_state() {
  return LockedState(std::unique_lock(mutex_), &state_);
}

std::optional<GateClock::time_point> WriterGate::ready_time(const State& state,
                                                            GateClock::time_point now) const {
  std::optional<GateClock::time_point> ready;
  for (const auto& [key, claim] : state.claims) {
    const auto until = claim.time + window();
    if (until > now && (!ready || until < *ready)) ready = until;
  }
  return ready;
}

StoreResult<WriterGate::LockedState> WriterGate::wait_until(std::chrono::nanoseconds timeout,
                                                            const GateCancelPredicate& cancelled) {
  const auto deadline = deadline_after(timeout);
  std::unique_lock lock(mutex_);
  for (;;) {
    if (cancelled && cancelled()) return fail(StoreErrorKind::cancelled);
    const auto now = GateClock::now();
    const auto ready = ready_time(state_, now);
    if (!ready) return LockedState(std::move(lock), &state_);
    // Once its own deadline has come a writer proceeds, young claim or not.
    const auto wake = std::min(deadline, *ready);
    if (wake <= now) return LockedState(std::move(lock), &state_);
    // Short slices bound how late a waiter sees cancellation or a new claim.
    const auto slice = std::min<GateClock::duration>(wake - now, kWriterGateSlice);
    changed_.wait_for(lock, slice);
  }
}

void WriterGate::add_claim(const std::string& key) {
  {
    std::lock_guard lock(mutex_);
    const auto now = GateClock::now();
    // Claims that no longer hold anyone back and wait for no record are dead weight.
    std::erase_if(state_.claims, [&](const auto& entry) {
      return !entry.second.pending && entry.second.time + window() <= now && entry.first != key;
    });
    state_.claims[key] = WriterGateClaim{now, state_.holders > 0};
  }
  changed_.notify_all();
}

void WriterGate::drop_claim(const std::string& key) {
  {
    std::lock_guard lock(mutex_);
    state_.claims.erase(key);
  }
  changed_.notify_all();
}

std::uint64_t WriterGate::holders() const {
  std::lock_guard lock(mutex_);
  return state_.holders;
}

std::deque<WriterGateRecord> WriterGate::hold_log() const {
  std::lock_guard lock(mutex_);
  return state_.hold_log;
}

std::deque<WriterGateRecord> WriterGate::wait_log() const {
  std::lock_guard lock(mutex_);
  return state_.wait_log;
}

void WriterGate::push_record(State& state, std::deque<WriterGateRecord>& log, WriterGateRecord record) {
  record.seq = state.next_seq++;
  if (log.size() >= kWriterGateLogCapacity) log.pop_front();
  log.push_back(record);
}

void WriterGate::leave(const char* label, GateClock::time_point entered,
                       std::optional<GateClock::time_point> locked_at) {
  {
    std::lock_guard lock(mutex_);
    const auto now = GateClock::now();
    WriterGateRecord hold;
    hold.label = label;
    hold.kind = WriterGateRecordKind::hold;
    if (locked_at && *locked_at >= entered) {
      hold.wait_measured = true;
      hold.wait_us = micros_between(entered, *locked_at);
      hold.hold_us = micros_between(*locked_at, now);
    } else {
      hold.hold_us = micros_between(entered, now);
    }
    push_record(state_, state_.hold_log, hold);

    state_.holders = saturating_decrement(state_.holders);
    if (state_.holders == 0) {
      for (auto& [key, claim] : state_.claims) {
        if (!claim.pending) continue;
        claim.pending = false;
        WriterGateRecord wait;
        wait.label = kGateClaimLabel;
        wait.kind = WriterGateRecordKind::claim_wait;
        wait.wait_measured = true;
        wait.wait_us = micros_between(claim.time, now);
        push_record(state_, state_.wait_log, wait);
      }
    }
  }
  changed_.notify_all();
}

// --- WriterGateGuard ---------------------------------------------------------

WriterGateGuard::WriterGateGuard(std::shared_ptr<WriterGate> gate,
                                 std::shared_ptr<WriterGateThreadState> thread,
                                 GateClock::time_point entered_at, const char* label, bool background)
    : entered_at_(entered_at),
      gate_(std::move(gate)),
      thread_(std::move(thread)),
      label_(label),
      background_(background) {}

WriterGateGuard::WriterGateGuard(WriterGateGuard&& other) noexcept
    : entered_at_(other.entered_at_),
      gate_(std::move(other.gate_)),
      thread_(std::move(other.thread_)),
      label_(other.label_),
      background_(other.background_) {}

WriterGateGuard& WriterGateGuard::operator=(WriterGateGuard&& other) noexcept {
  if (this != &other) {
    leave();
    entered_at_ = other.entered_at_;
    gate_ = std::move(other.gate_);
    thread_ = std::move(other.thread_);
    label_ = other.label_;
    background_ = other.background_;
  }
  return *this;
}

WriterGateGuard::~WriterGateGuard() { leave(); }

void WriterGateGuard::leave() {
  auto gate = std::move(gate_);
  auto thread = std::move(thread_);
  if (!gate) return;
  const auto locked_at = thread->lock_time_point();
  if (background_) atomic_saturating_decrement(thread->background_entries);
  if (atomic_saturating_decrement(thread->entries) == 0) {
    thread->lock_time.store(WriterGateThreadState::kNoLockTime);
  }
  gate->leave(label_, entered_at_, locked_at);
}

StoreResult<WriterGateGuard> acquire_writer_gate(std::shared_ptr<WriterGate> gate,
                                                 std::chrono::nanoseconds timeout,
                                                 const GateCancelPredicate& cancelled,
                                                 bool background, const char* label) {
  GateClock::time_point entered;
  {
    auto state = gate->wait_until(timeout, cancelled);
    if (!state) return fail(std::move(state.error()));
    (*state)->holders = saturating_increment((*state)->holders);
    entered = GateClock::now();
  }
  const auto& thread = this_thread_gate_state();
  atomic_saturating_increment(thread->entries);
  if (background) atomic_saturating_increment(thread->background_entries);
  return WriterGateGuard(std::move(gate), thread, entered, label, background);
}

StoreResult<WriterGateGuard> acquire_background_writer_gate(std::shared_ptr<WriterGate> gate,
                                                            const GateCancelPredicate& cancelled,
                                                            const char* label) {
  const auto window = gate->window();
  return acquire_writer_gate(std::move(gate), window, cancelled, true, label);
}

// --- Per-thread values -------------------------------------------------------

std::uint64_t current_thread_gate_entries() { return this_thread_gate_state()->entries.load(); }

std::uint64_t current_thread_background_gate_entries() {
  return this_thread_gate_state()->background_entries.load();
}

bool current_thread_holds_background_gate_entry() { return current_thread_background_gate_entries() > 0; }

std::optional<GateClock::time_point> current_thread_writer_lock_time() {
  return this_thread_gate_state()->lock_time_point();
}

void note_writer_lock_obtained() {
  auto& thread = *this_thread_gate_state();
  if (thread.entries.load() == 0) return;
  auto unset = WriterGateThreadState::kNoLockTime;
  thread.lock_time.compare_exchange_strong(unset, GateClock::now().time_since_epoch().count());
}

}  // namespace velk::graph
