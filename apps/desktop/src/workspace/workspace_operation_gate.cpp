#include "apps/desktop/src/workspace/workspace_operation_gate.h"

#include <utility>

namespace velk::desktop {

void signal_cancel(const CancelHandle& handle) {
  if (handle) handle->store(true, std::memory_order_release);
}

bool WorkspaceOperationGate::LockedBook::poisoned() const { return gate_->poisoned_; }

void WorkspaceOperationGate::LockedBook::poison() { gate_->poisoned_ = true; }

bool WorkspaceOperationGate::LockedBook::wait_changed(std::chrono::steady_clock::time_point deadline) {
  return gate_->changed_.wait_until(lock_, deadline) == std::cv_status::no_timeout;
}

WorkspaceOperationGate::WorkspaceOperationGate(std::shared_ptr<OwnerWriterTable> owner_writers)
    : owner_writers_(std::move(owner_writers)) {}

WorkspaceOperationGate::LockedBook WorkspaceOperationGate::lock_book() {
  return LockedBook(this, std::unique_lock(mutex_), &book_);
}

WorkspaceOperationGate::Book WorkspaceOperationGate::snapshot() const {
  std::lock_guard lock(mutex_);
  return book_;
}

bool WorkspaceOperationGate::poisoned() const {
  std::lock_guard lock(mutex_);
  return poisoned_;
}

void WorkspaceOperationGate::notify_changed() { changed_.notify_all(); }

void WorkspaceOperationGate::notify_idle() {
  idle_notifications_.fetch_add(1, std::memory_order_acq_rel);
  changed_.notify_all();
}

std::uint64_t WorkspaceOperationGate::idle_notifications() const {
  return idle_notifications_.load(std::memory_order_acquire);
}

bool is_stop_requested(WorkspaceOperationGate& gate) {
  auto book = gate.lock_book();
  return book.poisoned() || book->exclusive;
}

}  // namespace velk::desktop
