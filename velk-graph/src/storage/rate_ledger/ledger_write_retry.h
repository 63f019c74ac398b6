#pragma once
// The retry of the ledger's merging writers (the flood state and the speed
// level). Contention is expected there: several pacers of one account report
// the same flood at once, and a lost report would shorten a hold. A busy
// store is retried; an engine failure a few times (indefinitely while an
// import holds the store); everything else is returned at once. All retries
// together are bounded by a deadline, after which the write gives up "busy".
#include <chrono>
#include <optional>
#include <variant>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

inline constexpr int kLedgerEngineErrorRetries = 5;
inline constexpr std::chrono::milliseconds kLedgerRetryFirstDelay{10};
inline constexpr std::chrono::milliseconds kLedgerRetryMaxDelay{1000};
inline constexpr std::chrono::milliseconds kLedgerRetryDeadline{30'000};

class LedgerWriteRetry {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LedgerWriteRetry(Clock::time_point start, std::chrono::milliseconds deadline = kLedgerRetryDeadline)
      : deadline_(start + deadline) {}

  // After a failed attempt at `now`: how long to sleep before the next one,
  // or the error that ends the write. `import_active` tells whether the
  // store reports an import; `cancel_requested` ends the write "cancelled".
  std::variant<std::chrono::milliseconds, StoreError> after_failure(const StoreError& error, bool import_active,
                                                                     bool cancel_requested, Clock::time_point now);

  int engine_error_retries() const { return engine_error_retries_; }

 private:
  Clock::time_point deadline_;
  std::chrono::milliseconds next_delay_ = kLedgerRetryFirstDelay;
  int engine_error_retries_ = 0;
};

}  // namespace velk::graph
