#pragma once
// Leases on the open workspace: a counted permit for one kind of operation,
// plain or taken on the owner's behalf. Nothing here waits: a lease that
// cannot be granted now is refused with "busy" (an exclusive operation holds
// the workspace, or background work still has to give way to the owner) and
// the caller decides whether to retry or to wait with
// `enter_workspace_operation`.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "apps/desktop/src/dispatch/command_registry.h"
#include "velk-graph/src/writer_gate/owner_writers.h"
#include "apps/desktop/src/workspace/workspace_operation_gate.h"

namespace velk::desktop {

class OperationNotifier;

inline constexpr std::string_view kBusyCode = "busy";

// Operation families: the low byte of a lease kind; the high byte is a variant
// (for source imports the source platform).
inline constexpr std::uint8_t kLeaseFamilySourceImport = 2;
inline constexpr std::uint8_t kLeaseFamilyNotifiesEnd = 4;
inline constexpr std::uint8_t kLeaseFamilyGeneral = 255;

constexpr std::uint16_t lease_kind(std::uint8_t family, std::uint8_t variant = 0) {
  return static_cast<std::uint16_t>((std::uint16_t{variant} << 8) | family);
}
constexpr std::uint8_t lease_family(std::uint16_t kind) { return static_cast<std::uint8_t>(kind & 0xFF); }

// Whether an owner lease of this kind's family takes an owner-writer ticket.
constexpr bool family_takes_owner_ticket(std::uint16_t kind) {
  switch (lease_family(kind)) {
    case 7: case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15: case 16:
    case 19: case 20: case 21: case 25: case 26: case 27: case 255:
      return true;
    default:
      return false;
  }
}

class [[nodiscard]] WorkspaceLease {
 public:
  WorkspaceLease(WorkspaceLease&& other) noexcept;
  WorkspaceLease& operator=(WorkspaceLease&& other) noexcept;
  WorkspaceLease(const WorkspaceLease&) = delete;
  WorkspaceLease& operator=(const WorkspaceLease&) = delete;
  // Drops the lease (see `drop_workspace_lease`).
  ~WorkspaceLease();

  std::uint16_t kind() const { return kind_; }
  bool owner() const { return owner_; }
  // The operation id under which the lease was registered, if it was.
  std::optional<std::uint64_t> registration() const { return registration_; }
  std::uint8_t mark() const { return mark_; }
  // A set mark makes the end of the lease reach the notifier.
  void set_mark(std::uint8_t mark) { mark_ = mark; }
  bool holds_owner_ticket() const { return ticket_.has_value(); }
  bool active() const { return gate_ != nullptr; }

 private:
  friend std::expected<WorkspaceLease, CommandError> acquire_workspace_lease(
      std::shared_ptr<WorkspaceOperationGate> gate, std::shared_ptr<OperationNotifier> notifier,
      std::uint16_t kind, bool owner);
  friend std::expected<WorkspaceLease, CommandError> register_cancellable_operation(
      std::shared_ptr<WorkspaceOperationGate> gate, CancelHandle cancel,
      std::shared_ptr<OperationNotifier> notifier);
  WorkspaceLease(std::shared_ptr<WorkspaceOperationGate> gate, std::shared_ptr<OperationNotifier> notifier,
                 std::uint16_t kind, bool owner, std::optional<OwnerWriterTicket> ticket);
  void drop();

  std::shared_ptr<WorkspaceOperationGate> gate_;
  std::shared_ptr<OperationNotifier> notifier_;
  std::optional<OwnerWriterTicket> ticket_;
  std::optional<std::uint64_t> registration_;
  std::uint16_t kind_ = 0;
  std::uint8_t mark_ = 0;
  bool owner_ = false;
};

// A lease of `kind`, or "busy" / "internal_error". An owner lease first sends
// every registered yielding operation its cancellation signal and is refused
// with "busy" while any is still registered. `notifier` may be null.
std::expected<WorkspaceLease, CommandError> acquire_workspace_lease(
    std::shared_ptr<WorkspaceOperationGate> gate, std::shared_ptr<OperationNotifier> notifier,
    std::uint16_t kind, bool owner);

// Ends the lease now (destroying it does the same).
void drop_workspace_lease(WorkspaceLease&& lease);

// Takes a plain lease of the general family and enters `cancel` under the
// next operation id among the gate's registered operations, so that an
// exclusive operation can stop it; the entry leaves with the lease.
// "busy" while an exclusive operation holds the workspace, "internal_error"
// when the book is untrustworthy or the ids are used up.
std::expected<WorkspaceLease, CommandError> register_cancellable_operation(
    std::shared_ptr<WorkspaceOperationGate> gate, CancelHandle cancel,
    std::shared_ptr<OperationNotifier> notifier = nullptr);

}  // namespace velk::desktop
