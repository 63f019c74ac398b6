#pragma once
// Whether the contact projection may be trusted, and waiting a little for it
// to be rebuilt when it may not. Profiles take tier and strength from the
// projection, so the profile refresh never builds from one that is behind.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <thread>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;
class Store;

enum class ProjectionFreshness : std::uint8_t { current = 0, stale = 1, unusable = 2 };

// One query over the projection's state, its revision row and its counts.
StoreResult<ProjectionFreshness> check_contact_projection_freshness(Connection& connection);

// False while a layer the projection is built from is still at version 0.
StoreResult<bool> projection_source_layers_built(Connection& connection);
// True when the projection needs work: not current, or a source layer unbuilt.
StoreResult<bool> probe_contact_projection(Connection& connection);
StoreResult<bool> contact_projection_fresh(Connection& connection);

// A caller's cancellation token and those of every enclosing operation.
struct CancelChain {
  std::span<const std::shared_ptr<std::atomic<bool>>> tokens;
  bool fired() const;
};

// What the wait needs from outside: the projection's rebuild (owned by the
// evidence store), and the clock and sleep of the pause (injected by tests).
struct ProjectionWaitPorts {
  std::function<StoreStatus(const Store&, const CancelChain&)> rebuild;
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::microseconds)> sleep = [](std::chrono::microseconds d) {
    std::this_thread::sleep_for(d);
  };
};

// The pause between tries when the store sets no target of its own.
inline constexpr std::chrono::microseconds kDefaultWriteSliceTarget{50'000};
inline constexpr std::chrono::microseconds kMaxPauseSlice{5'000};

// Sleeps `length` in slices of at most 5 ms, ending early when the chain
// fires.
void pause_with_cancel(const CancelChain& cancel, std::chrono::microseconds length, const ProjectionWaitPorts& ports);

// True when the projection is usable. Each try rebuilds it and probes it
// again, spending one of the caller's `attempts`; tries are separated by a
// pause. False when attempts run out, the store is being cancelled or the
// source layers are not built; "cancelled" when the chain fires.
StoreResult<bool> await_contact_projection(const Store& store, const CancelChain& cancel, int& attempts,
                                           const ProjectionWaitPorts& ports,
                                           std::chrono::microseconds pause = kDefaultWriteSliceTarget);

}  // namespace velk::graph
