#include "velk-graph/src/writer_gate/background_writer.h"

#include <thread>

#include "velk-graph/src/writer_gate/import_gate.h"
#include "velk-graph/src/writer_gate/writer_gate.h"
#include "velk-graph/src/writer_gate/writer_lock.h"

namespace velk::graph {

namespace {

bool is_set(const std::atomic<bool>* flag) { return flag != nullptr && flag->load(); }

bool any_token_set(std::span<const std::shared_ptr<std::atomic<bool>>> tokens) {
  for (const auto& token : tokens) {
    if (is_set(token.get())) return true;
  }
  return false;
}

}  // namespace

BackgroundWriterResult try_acquire_background_writer(
    WriterLock& lock, ImportGate& import_gate, const std::atomic<bool>* stop_flag,
    std::span<const std::shared_ptr<std::atomic<bool>>> cancellation_tokens, const char* label,
    const std::function<bool()>& pool_closing) {
  const auto deadline = GateClock::now() + kBackgroundWriterDeadline;
  if (is_set(stop_flag)) return std::nullopt;
  WriterGate& gate = *import_gate.writer_gate;
  for (;;) {
    if (any_token_set(cancellation_tokens)) return std::nullopt;
    if (import_gate.import_active.load() || (pool_closing && pool_closing())) return std::nullopt;

    bool quiet = false;
    {
      auto state = gate.lock_state();
      quiet = !gate.ready_time(*state, GateClock::now()).has_value();
    }
    // A registered owner writer is about to write: leave the writer to it.
    if (gate.owner_writers()->has_owner_writers()) quiet = false;
    if (quiet) {
      WriterLock::Guard guard;
      switch (lock.try_lock(guard)) {
        case WriterLock::TryResult::acquired: {
          // Time-out 0 and no cancellation: the entry never waits while the lock is held.
          auto entry = acquire_writer_gate(import_gate.writer_gate, std::chrono::nanoseconds::zero(),
                                           GateCancelPredicate{}, true, label);
          if (!entry) return fail(std::move(entry.error()));  // `guard` releases the lock
          return std::optional<StoreWriteGuard>(StoreWriteGuard{std::move(*entry), std::move(guard)});
        }
        case WriterLock::TryResult::poisoned:
          return std::nullopt;
        case WriterLock::TryResult::held:
          break;
      }
    }

    if (GateClock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kBackgroundWriterPoll);
    if (is_set(stop_flag)) return std::nullopt;
  }
}

}  // namespace velk::graph
