#pragma once
// What the harness runtime keeps about each provider's in-flight work: the
// cancellation token its work watches, a count of token changes and whether
// work is running. Disabling a provider cancels its work here.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "velk-graph/src/settings/harness_provider.h"

namespace velk::graph {

using HarnessCancellationToken = std::shared_ptr<std::atomic<bool>>;

class HarnessProviderWork {
 public:
  HarnessProviderWork();
  HarnessProviderWork(const HarnessProviderWork&) = delete;
  HarnessProviderWork& operator=(const HarnessProviderWork&) = delete;

  // The token work started now must watch; it is set once the work is
  // cancelled and never cleared.
  HarnessCancellationToken cancellation_token(HarnessProvider provider) const;
  // How often the provider's token was replaced.
  std::uint64_t token_changes(HarnessProvider provider) const;
  bool running(HarnessProvider provider) const;
  void set_running(HarnessProvider provider, bool running);

 private:
  friend void cancel_provider_work(HarnessProviderWork& work, HarnessProvider provider);

  struct Slot {
    HarnessCancellationToken token;
    std::uint64_t token_changes = 0;
    bool running = false;
  };
  const Slot& slot(HarnessProvider provider) const { return slots_[static_cast<std::size_t>(provider)]; }
  Slot& slot(HarnessProvider provider) { return slots_[static_cast<std::size_t>(provider)]; }

  mutable std::mutex mutex_;
  std::array<Slot, kHarnessProviders.size()> slots_;
};

// Cancels the provider's current token, replaces it with a fresh one, counts
// the change and clears the provider's running mark. Called after the
// provider was disabled.
void cancel_provider_work(HarnessProviderWork& work, HarnessProvider provider);

}  // namespace velk::graph
