#pragma once
// Leases on the open workspace. Work that must not overlap a workspace-wide
// operation (a reset, a restore, closing) takes a shared lease for its whole
// run; such an operation takes the exclusive lease. A lease is released when
// it is dropped. Nothing waits: a lease that cannot be granted now is refused
// with "busy" and the caller decides whether to try again later.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

enum class WorkspaceLeaseKind : std::uint8_t { shared = 0, exclusive = 1 };

class WorkspaceLeases;

// Proof of holding a lease; releases it when destroyed. Movable, not copyable.
class [[nodiscard]] WorkspaceLease {
 public:
  WorkspaceLease() = default;
  ~WorkspaceLease();
  WorkspaceLease(WorkspaceLease&& other) noexcept;
  WorkspaceLease& operator=(WorkspaceLease&& other) noexcept;
  WorkspaceLease(const WorkspaceLease&) = delete;
  WorkspaceLease& operator=(const WorkspaceLease&) = delete;

  explicit operator bool() const { return owner_ != nullptr; }
  WorkspaceLeaseKind kind() const { return kind_; }
  // Gives the lease back now (dropping it does the same).
  void release();

 private:
  friend class WorkspaceLeases;
  WorkspaceLease(std::shared_ptr<WorkspaceLeases> owner, WorkspaceLeaseKind kind)
      : owner_(std::move(owner)), kind_(kind) {}

  std::shared_ptr<WorkspaceLeases> owner_;
  WorkspaceLeaseKind kind_ = WorkspaceLeaseKind::shared;
};

// The lease state of one open workspace. Held by shared pointer so that a
// lease outliving its holder's other references stays valid.
class WorkspaceLeases : public std::enable_shared_from_this<WorkspaceLeases> {
 public:
  static std::shared_ptr<WorkspaceLeases> create();

  // Marks the workspace as closing: every later request is refused. Leases
  // already granted stay valid until dropped.
  void begin_closing();
  bool closing() const;
  std::size_t shared_count() const;
  bool exclusive_held() const;

 private:
  friend class WorkspaceLease;
  friend StoreResult<WorkspaceLease> acquire_workspace_lease(WorkspaceLeases& leases, WorkspaceLeaseKind kind);
  WorkspaceLeases() = default;
  StoreResult<WorkspaceLease> acquire(WorkspaceLeaseKind kind);
  void release(WorkspaceLeaseKind kind);

  mutable std::mutex mutex_;
  std::size_t shared_ = 0;
  bool exclusive_ = false;
  bool closing_ = false;
};

// A lease of `kind`, or "busy" while the workspace is closing or an exclusive
// lease is held. An exclusive lease is also refused while shared leases are
// out: it would not be exclusive otherwise.
StoreResult<WorkspaceLease> acquire_workspace_lease(WorkspaceLeases& leases, WorkspaceLeaseKind kind);

}  // namespace velk::graph
