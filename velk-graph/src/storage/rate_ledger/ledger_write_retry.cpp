#include "velk-graph/src/storage/rate_ledger/ledger_write_retry.h"

#include <algorithm>

namespace velk::graph {

std::variant<std::chrono::milliseconds, StoreError> LedgerWriteRetry::after_failure(const StoreError& error,
                                                                                     bool import_active,
                                                                                     bool cancel_requested,
                                                                                     Clock::time_point now) {
  const bool busy = error.kind == StoreErrorKind::busy || error.kind == StoreErrorKind::import_busy ||
                    error.is_engine_busy_or_locked();
  if (!busy) {
    if (error.kind != StoreErrorKind::database_error) return error;
    if (!import_active) {
      if (engine_error_retries_ >= kLedgerEngineErrorRetries) return error;
      ++engine_error_retries_;
    }
  }
  if (cancel_requested) return StoreError::make(StoreErrorKind::cancelled);
  const auto delay = next_delay_;
  if (now + delay >= deadline_) return StoreError::make(StoreErrorKind::busy);
  next_delay_ = std::min(next_delay_ * 2, kLedgerRetryMaxDelay);
  return delay;
}

}  // namespace velk::graph
