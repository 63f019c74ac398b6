#include "velk-graph/src/storage/workspace_lease.h"

#include <utility>

namespace velk::graph {

WorkspaceLease::~WorkspaceLease() { release(); }

WorkspaceLease::WorkspaceLease(WorkspaceLease&& other) noexcept
    : owner_(std::move(other.owner_)), kind_(other.kind_) {
  other.owner_.reset();
}

WorkspaceLease& WorkspaceLease::operator=(WorkspaceLease&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::move(other.owner_);
    other.owner_.reset();
    kind_ = other.kind_;
  }
  return *this;
}

void WorkspaceLease::release() {
  if (!owner_) return;
  auto owner = std::move(owner_);
  owner_.reset();
  owner->release(kind_);
}

std::shared_ptr<WorkspaceLeases> WorkspaceLeases::create() {
  return std::shared_ptr<WorkspaceLeases>(new WorkspaceLeases());
}

void WorkspaceLeases::begin_closing() {
  std::lock_guard lock(mutex_);
  closing_ = true;
}

bool WorkspaceLeases::closing() const {
  std::lock_guard lock(mutex_);
  return closing_;
}

std::size_t WorkspaceLeases::shared_count() const {
  std::lock_guard lock(mutex_);
  return shared_;
}

bool WorkspaceLeases::exclusive_held() const {
  std::lock_guard lock(mutex_);
  return exclusive_;
}

StoreResult<WorkspaceLease> WorkspaceLeases::acquire(WorkspaceLeaseKind kind) {
  std::lock_guard lock(mutex_);
  if (closing_ || exclusive_) return fail(StoreErrorKind::busy);
  if (kind == WorkspaceLeaseKind::exclusive) {
    if (shared_ != 0) return fail(StoreErrorKind::busy);
    exclusive_ = true;
  } else {
    ++shared_;
  }
  return WorkspaceLease(shared_from_this(), kind);
}

void WorkspaceLeases::release(WorkspaceLeaseKind kind) {
  std::lock_guard lock(mutex_);
  if (kind == WorkspaceLeaseKind::exclusive) {
    exclusive_ = false;
  } else if (shared_ != 0) {
    --shared_;
  }
}

StoreResult<WorkspaceLease> acquire_workspace_lease(WorkspaceLeases& leases, WorkspaceLeaseKind kind) {
  return leases.acquire(kind);
}

}  // namespace velk::graph
