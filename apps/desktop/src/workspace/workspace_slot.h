#pragma once
// The one open workspace of the process, as a managed state. The set-up puts
// the store here once the workspace is open; a reset, a restore or a reopen
// replaces it. Commands keep the handle they started with, so a command begun
// before a replacement can tell that its store is no longer the workspace.
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "velk-graph/src/storage/store.h"

namespace velk::desktop {

class WorkspaceSlot {
 public:
  std::optional<graph::Store> current() const {
    std::lock_guard lock(mutex_);
    return store_;
  }
  // Puts `store` in place (nothing: the workspace is closed).
  void replace(std::optional<graph::Store> store) {
    std::optional<graph::Store> old;
    {
      std::lock_guard lock(mutex_);
      old = std::exchange(store_, std::move(store));
    }
    // The old handle is released outside the lock.
  }
  // True while `store` is the open workspace: the same pool, not a copy of
  // another file's.
  bool holds(const graph::Store& store) const {
    std::lock_guard lock(mutex_);
    return store_ && store_->pool_ptr() == store.pool_ptr();
  }

 private:
  mutable std::mutex mutex_;
  std::optional<graph::Store> store_;
};

}  // namespace velk::desktop
