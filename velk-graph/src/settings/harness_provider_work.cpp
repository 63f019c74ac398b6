#include "velk-graph/src/settings/harness_provider_work.h"

namespace velk::graph {

HarnessProviderWork::HarnessProviderWork() {
  for (auto& slot : slots_) slot.token = std::make_shared<std::atomic<bool>>(false);
}

HarnessCancellationToken HarnessProviderWork::cancellation_token(HarnessProvider provider) const {
  std::lock_guard lock(mutex_);
  return slot(provider).token;
}

std::uint64_t HarnessProviderWork::token_changes(HarnessProvider provider) const {
  std::lock_guard lock(mutex_);
  return slot(provider).token_changes;
}

bool HarnessProviderWork::running(HarnessProvider provider) const {
  std::lock_guard lock(mutex_);
  return slot(provider).running;
}

void HarnessProviderWork::set_running(HarnessProvider provider, bool running) {
  std::lock_guard lock(mutex_);
  slot(provider).running = running;
}

void cancel_provider_work(HarnessProviderWork& work, HarnessProvider provider) {
  std::lock_guard lock(work.mutex_);
  auto& slot = work.slot(provider);
  slot.token->store(true);
  slot.token = std::make_shared<std::atomic<bool>>(false);
  ++slot.token_changes;
  slot.running = false;
}

}  // namespace velk::graph
