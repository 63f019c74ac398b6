#pragma once
// The operation gate of one open workspace: the bookkeeping of the leases on
// it (plain and owner leases, the exclusive hold of a reset, recovery or
// account deletion), the background operations that give way to the owner,
// and the cancellable operations registered under a lease. The bookkeeping
// sits under one mutex held only for short steps; waiters sleep on the
// gate's change signal.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "velk-graph/src/writer_gate/owner_writers.h"

namespace velk::desktop {

using velk::graph::OwnerWriterTable;
using velk::graph::OwnerWriterTicket;
using velk::graph::register_owner_writer;

// The cancel handle of an operation: set once to ask it to stop.
using CancelHandle = std::shared_ptr<std::atomic<bool>>;

// Signals `handle` (a null handle is ignored).
void signal_cancel(const CancelHandle& handle);

class WorkspaceOperationGate {
 public:
  struct Book {
    std::uint64_t waiting_owners = 0;     // owner operations waiting to enter
    std::uint64_t next_operation_id = 0;  // the last id given; the first is 1
    // Background work that gives way to owner leases and to the exclusive hold.
    std::map<std::uint64_t, CancelHandle> yielding;
    // Operations entered by `register_cancellable_operation`.
    std::map<std::uint64_t, CancelHandle> registered;
    std::uint64_t leases = 0;        // live leases
    std::uint64_t owner_leases = 0;  // live owner leases
    bool exclusive = false;          // an exclusive operation holds the workspace
  };

  // The book, locked for as long as this lives.
  class LockedBook {
   public:
    Book* operator->() const { return book_; }
    Book& operator*() const { return *book_; }
    // A step that stopped half-way left the book untrustworthy.
    bool poisoned() const;
    // Marks the book untrustworthy for every later step.
    void poison();
    // Sleeps until the gate changes or `deadline` passes (the lock is given
    // up meanwhile); false when the deadline passed.
    bool wait_changed(std::chrono::steady_clock::time_point deadline);
    void unlock() { lock_.unlock(); }

   private:
    friend class WorkspaceOperationGate;
    LockedBook(WorkspaceOperationGate* gate, std::unique_lock<std::mutex> lock, Book* book)
        : gate_(gate), lock_(std::move(lock)), book_(book) {}
    WorkspaceOperationGate* gate_;
    std::unique_lock<std::mutex> lock_;
    Book* book_;
  };

  // `owner_writers` (the store writer gate's table) may be null: owner
  // leases then take no ticket.
  explicit WorkspaceOperationGate(std::shared_ptr<OwnerWriterTable> owner_writers = nullptr);
  WorkspaceOperationGate(const WorkspaceOperationGate&) = delete;
  WorkspaceOperationGate& operator=(const WorkspaceOperationGate&) = delete;

  // While non-zero, owner leases take no owner-writer ticket.
  std::atomic<std::uint32_t> suppression{0};

  const std::shared_ptr<OwnerWriterTable>& owner_writers() const { return owner_writers_; }

  LockedBook lock_book();
  // A copy of the book, for reports and tests.
  Book snapshot() const;
  bool poisoned() const;

  // Wakes everything waiting for a change of the gate.
  void notify_changed();
  // Notified when the last lease ends; counts how often.
  void notify_idle();
  std::uint64_t idle_notifications() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Book book_;
  bool poisoned_ = false;
  std::atomic<std::uint64_t> idle_notifications_{0};
  const std::shared_ptr<OwnerWriterTable> owner_writers_;
};

// Long runs poll this and stop while an exclusive operation wants the
// workspace; an untrustworthy book counts as a stop request.
bool is_stop_requested(WorkspaceOperationGate& gate);

}  // namespace velk::desktop
