#pragma once
// State that every clone of one opened store handle shares besides the pool
// and the locks: whether an identity pass runs, and the identity pass's
// settings cell. Created zeroed when the store is built.
#include <atomic>
#include <cstdint>

namespace velk::graph {

struct IdentityPassSettings {
  std::atomic<std::uint64_t> memory_budget_bytes{0};  // 0: no limit
  std::atomic<std::uint64_t> resolver_workers{0};     // 0 and 1: one worker
  std::atomic<bool> deferred_for_memory{false};       // written by every pass at its memory check
  std::atomic<bool> rerun_needed{false};              // the last pass left deferred or skipped work
};

struct StoreSharedState {
  std::atomic<bool> identity_pass_running{false};
  IdentityPassSettings identity_pass;
};

}  // namespace velk::graph
