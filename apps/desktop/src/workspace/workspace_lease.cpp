#include "apps/desktop/src/workspace/workspace_lease.h"

#include <limits>
#include <utility>

#include "apps/desktop/src/workspace/operation_notifier.h"

namespace velk::desktop {

namespace {

constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();

CommandError error(std::string_view code) { return CommandError{std::string(code)}; }

}  // namespace

WorkspaceLease::WorkspaceLease(std::shared_ptr<WorkspaceOperationGate> gate, std::shared_ptr<OperationNotifier> notifier,
                               std::uint16_t kind, bool owner, std::optional<OwnerWriterTicket> ticket)
    : gate_(std::move(gate)), notifier_(std::move(notifier)), ticket_(std::move(ticket)), kind_(kind), owner_(owner) {}

WorkspaceLease::WorkspaceLease(WorkspaceLease&& other) noexcept
    : gate_(std::move(other.gate_)),
      notifier_(std::move(other.notifier_)),
      ticket_(std::move(other.ticket_)),
      registration_(std::exchange(other.registration_, std::nullopt)),
      kind_(other.kind_),
      mark_(other.mark_),
      owner_(other.owner_) {
  other.ticket_.reset();
}

WorkspaceLease& WorkspaceLease::operator=(WorkspaceLease&& other) noexcept {
  if (this != &other) {
    drop();
    gate_ = std::move(other.gate_);
    notifier_ = std::move(other.notifier_);
    ticket_ = std::move(other.ticket_);
    other.ticket_.reset();
    registration_ = std::exchange(other.registration_, std::nullopt);
    kind_ = other.kind_;
    mark_ = other.mark_;
    owner_ = other.owner_;
  }
  return *this;
}

WorkspaceLease::~WorkspaceLease() { drop(); }

void WorkspaceLease::drop() {
  if (!gate_) return;
  {
    auto book = gate_->lock_book();
    if (!book.poisoned()) {
      if (registration_) book->registered.erase(*registration_);
      const std::uint64_t before = book->leases;
      if (book->leases > 0) --book->leases;
      if (owner_ && book->owner_leases > 0) --book->owner_leases;
      book.unlock();
      if (before <= 1) gate_->notify_idle();
      gate_->notify_changed();
    }
  }
  const std::uint8_t family = lease_family(kind_);
  if (notifier_ && (family == kLeaseFamilyNotifiesEnd || (mark_ != 0 && family != kLeaseFamilyGeneral))) {
    notifier_->operation_ended(kind_);
  }
  ticket_.reset();  // leaves the owner-writer table
  registration_.reset();
  notifier_.reset();
  gate_.reset();
}

std::expected<WorkspaceLease, CommandError> acquire_workspace_lease(std::shared_ptr<WorkspaceOperationGate> gate,
                                                                    std::shared_ptr<OperationNotifier> notifier,
                                                                    std::uint16_t kind, bool owner) {
  bool take_ticket = false;
  {
    auto book = gate->lock_book();
    if (book.poisoned()) return std::unexpected(error(kInternalErrorCode));
    if (book->exclusive) return std::unexpected(error(kBusyCode));
    if (owner) {
      if (!book->yielding.empty()) {
        // The signalled work stops and leaves the table; the owner retries
        // or waits with `enter_workspace_operation`.
        for (const auto& [id, cancel] : book->yielding) signal_cancel(cancel);
        return std::unexpected(error(kBusyCode));
      }
      if (book->leases == kMaxCount || book->owner_leases == kMaxCount) {
        return std::unexpected(error(kInternalErrorCode));
      }
      ++book->leases;
      ++book->owner_leases;
      take_ticket = family_takes_owner_ticket(kind) && gate->suppression.load(std::memory_order_acquire) == 0;
    } else {
      if (book->leases == kMaxCount) return std::unexpected(error(kInternalErrorCode));
      ++book->leases;
    }
  }
  std::optional<OwnerWriterTicket> ticket;
  if (take_ticket && gate->owner_writers()) ticket.emplace(register_owner_writer(gate->owner_writers()));
  return WorkspaceLease(std::move(gate), std::move(notifier), kind, owner, std::move(ticket));
}

void drop_workspace_lease(WorkspaceLease&& lease) { WorkspaceLease ending = std::move(lease); }

std::expected<WorkspaceLease, CommandError> register_cancellable_operation(std::shared_ptr<WorkspaceOperationGate> gate,
                                                                           CancelHandle cancel,
                                                                           std::shared_ptr<OperationNotifier> notifier) {
  auto lease = acquire_workspace_lease(gate, std::move(notifier), lease_kind(kLeaseFamilyGeneral), false);
  if (!lease) return lease;
  auto book = gate->lock_book();
  // On each refusal the lease is dropped on the way out, after the book is unlocked.
  if (book.poisoned()) return std::unexpected(error(kInternalErrorCode));
  if (book->exclusive) return std::unexpected(error(kBusyCode));
  if (book->next_operation_id == kMaxCount) return std::unexpected(error(kInternalErrorCode));
  const std::uint64_t id = ++book->next_operation_id;
  book->registered.emplace(id, std::move(cancel));
  lease->registration_ = id;
  return lease;
}

}  // namespace velk::desktop
