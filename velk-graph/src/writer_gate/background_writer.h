#pragma once
// Writers that work for background jobs take the writer only when the owner's
// work leaves room: no young claim and no registered owner writer at the
// gate, and the lock free. They poll briefly and give up without an error, so
// a long background batch runs as a series of short transactions between
// owner actions.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "velk-graph/src/storage/store_error.h"
#include "velk-graph/src/writer_gate/store_write_guard.h"

namespace velk::graph {

class ImportGate;
class WriterLock;

inline constexpr std::chrono::seconds kBackgroundWriterDeadline{2};
inline constexpr std::chrono::milliseconds kBackgroundWriterPoll{5};

// A guard, nothing (not acquired: the caller skips this round), or the gate's error.
using BackgroundWriterResult = StoreResult<std::optional<StoreWriteGuard>>;

// `stop_flag` may be null; `pool_closing` may be empty (then never closing).
BackgroundWriterResult try_acquire_background_writer(
    WriterLock& lock, ImportGate& import_gate, const std::atomic<bool>* stop_flag,
    std::span<const std::shared_ptr<std::atomic<bool>>> cancellation_tokens, const char* label,
    const std::function<bool()>& pool_closing);

}  // namespace velk::graph
