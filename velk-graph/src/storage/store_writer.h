#pragma once
// Taking the store's single writer: by the store's wait mode, with or without
// the writer gate, or as a background writer that gives way to the owner.
#include <atomic>
#include <memory>
#include <optional>
#include <span>

#include "velk-graph/src/storage/store.h"
#include "velk-graph/src/writer_gate/background_writer.h"
#include "velk-graph/src/writer_gate/store_write_guard.h"

namespace velk::graph {

// Locks the writer by the store's wait mode.
StoreResult<WriterLock::Guard> lock_store_writer(const Store& store);
// Deadline mode as above; every other mode waits without limit.
StoreResult<WriterLock::Guard> lock_store_writer_waiting(const Store& store);
// No guard (and no wait) when the caller already holds the writer; else waits
// without limit.
StoreResult<std::optional<WriterLock::Guard>> lock_store_unless_held(const Store& store, bool already_held);

// Enters the writer gate (unless `skip_gate`) with the gate's window as the
// time-out, then locks the writer by the store's mode (mode 1 refuses at once
// during an import). A lock failure leaves the gate again.
StoreResult<StoreWriteGuard> acquire_gated_writer(const Store& store, bool skip_gate, const char* label);

// A background writer that waits its turn: enters the writer gate behind the
// owner's writers (up to the gate's window; "cancelled" as soon as
// `cancelled` answers true), then locks the writer by the store's mode.
StoreResult<StoreWriteGuard> acquire_background_gated_writer(const Store& store, const GateCancelPredicate& cancelled,
                                                             const char* label);

// For writers of background jobs: the writer only when the gate is quiet and
// the lock free, polling for at most 2 s; nothing when not acquired.
BackgroundWriterResult try_acquire_background_writer(
    const Store& store, const std::atomic<bool>* stop_flag,
    std::span<const std::shared_ptr<std::atomic<bool>>> cancellation_tokens, const char* label);

}  // namespace velk::graph
