#include "apps/desktop/src/security/security_state.h"

#include <utility>

namespace velk::desktop {

std::uint64_t saturating_revision_add(std::uint64_t revision, std::uint64_t amount) {
  if (revision >= kMaxSecurityRevision) return kMaxSecurityRevision;
  const std::uint64_t room = kMaxSecurityRevision - revision;
  return amount >= room ? kMaxSecurityRevision : revision + amount;
}

void SecurityState::add_revision(std::uint64_t amount) { revision = saturating_revision_add(revision, amount); }

SecurityRuntime::SecurityRuntime() : lock_counter_(std::make_shared<std::atomic<std::uint64_t>>(0)) {
  state_.lock_counter = lock_counter_;
}

SecuritySnapshot SecurityRuntime::snapshot() const {
  std::lock_guard lock(mutex_);
  return SecuritySnapshot{state_.revision, state_.auto_lock_minutes, state_.enabled, state_.locked};
}

std::uint64_t SecurityRuntime::lock_counter() const { return lock_counter_->load(std::memory_order_acquire); }

std::uint64_t SecurityRuntime::lock_requests() const { return lock_requests_.load(std::memory_order_acquire); }

void SecurityRuntime::count_lock_request() { lock_requests_.fetch_add(1, std::memory_order_seq_cst); }

std::uint64_t SecurityRuntime::next_request_id() { return request_ids_.fetch_add(1, std::memory_order_seq_cst) + 1; }

SecuritySnapshot security_snapshot(const SecurityRuntime& runtime) { return runtime.snapshot(); }

bool UnlockWitness::still_valid() const {
  if (!runtime) return false;
  if (runtime->snapshot().locked) return false;
  return runtime->lock_counter() == lock_counter && runtime->lock_requests() == lock_requests;
}

std::optional<UnlockWitness> unlock_witness(const std::shared_ptr<SecurityRuntime>& runtime) {
  if (!runtime) return std::nullopt;
  // The lock counter moves together with `locked`, under the mutex: read
  // both in one section, or a lock landing in between would hand out a
  // witness that already counts that lock and so never notices it.
  return runtime->with_state([&runtime](const SecurityState& state) -> std::optional<UnlockWitness> {
    if (state.locked) return std::nullopt;
    return UnlockWitness{runtime, state.lock_counter->load(std::memory_order_acquire), runtime->lock_requests()};
  });
}

std::optional<UnlockedOperationGuard> try_unlocked_guard(const std::shared_ptr<SecurityRuntime>& runtime) {
  auto witness = unlock_witness(runtime);
  if (!witness) return std::nullopt;
  auto guard = runtime->unlocked_operations.try_read();
  if (!guard) return std::nullopt;
  if (!witness->still_valid()) return std::nullopt;  // the guard is given back here
  return UnlockedOperationGuard{std::move(*witness), std::move(*guard)};
}

std::optional<UnlockedOperationGuard> acquire_unlocked_guard(const std::shared_ptr<SecurityRuntime>& runtime,
                                                             std::chrono::steady_clock::duration timeout) {
  auto witness = unlock_witness(runtime);
  if (!witness) return std::nullopt;
  auto guard = runtime->unlocked_operations.read_until(std::chrono::steady_clock::now() + timeout);
  if (!guard) return std::nullopt;
  // The witness keeps the values from before the wait, so a lock request
  // counted meanwhile still spoils it.
  if (runtime->snapshot().locked) return std::nullopt;  // the guard is given back here
  return UnlockedOperationGuard{std::move(*witness), std::move(*guard)};
}

}  // namespace velk::desktop
