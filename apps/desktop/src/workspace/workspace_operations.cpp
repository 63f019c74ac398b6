#include "apps/desktop/src/workspace/workspace_operations.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "apps/desktop/src/runtime/async_runtime.h"

namespace velk::desktop {

namespace {

constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();
// A waiting owner looks at its stop request at least this often.
constexpr std::chrono::milliseconds kEnterWaitSlice{50};

CommandError error(std::string_view code) { return CommandError{std::string(code)}; }

}  // namespace

// --- YieldingOperation ---------------------------------------------------------

YieldingOperation::YieldingOperation(YieldingOperation&& other) noexcept
    : gate_(std::move(other.gate_)), id_(std::exchange(other.id_, 0)) {}

YieldingOperation& YieldingOperation::operator=(YieldingOperation&& other) noexcept {
  if (this != &other) {
    leave();
    gate_ = std::move(other.gate_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

YieldingOperation::~YieldingOperation() { leave(); }

void YieldingOperation::leave() {
  if (!gate_) return;
  {
    auto book = gate_->lock_book();
    if (!book.poisoned()) book->yielding.erase(id_);
  }
  gate_->notify_changed();
  gate_.reset();
}

std::expected<YieldingOperation, CommandError> register_yielding_operation(std::shared_ptr<WorkspaceOperationGate> gate,
                                                                           CancelHandle cancel) {
  std::uint64_t id = 0;
  {
    auto book = gate->lock_book();
    if (book.poisoned()) return std::unexpected(error(kInternalErrorCode));
    if (book->exclusive) return std::unexpected(error(kBusyCode));
    if (book->next_operation_id == kMaxCount) return std::unexpected(error(kInternalErrorCode));
    id = ++book->next_operation_id;
    book->yielding.emplace(id, std::move(cancel));
  }
  return YieldingOperation(std::move(gate), id);
}

// --- ExclusiveWorkspaceLease ---------------------------------------------------

ExclusiveWorkspaceLease::ExclusiveWorkspaceLease(ExclusiveWorkspaceLease&& other) noexcept
    : gate_(std::move(other.gate_)), kind_(other.kind_) {}

ExclusiveWorkspaceLease& ExclusiveWorkspaceLease::operator=(ExclusiveWorkspaceLease&& other) noexcept {
  if (this != &other) {
    release();
    gate_ = std::move(other.gate_);
    kind_ = other.kind_;
  }
  return *this;
}

ExclusiveWorkspaceLease::~ExclusiveWorkspaceLease() { release(); }

void ExclusiveWorkspaceLease::release() {
  if (!gate_) return;
  {
    auto book = gate_->lock_book();
    // Even an untrustworthy book must not stay held for good.
    book->exclusive = false;
  }
  gate_->notify_changed();
  gate_.reset();
}

std::expected<ExclusiveWorkspaceLease, CommandError> acquire_exclusive_workspace_lease(
    std::shared_ptr<WorkspaceOperationGate> gate, std::uint16_t kind) {
  {
    auto book = gate->lock_book();
    if (book.poisoned()) return std::unexpected(error(kInternalErrorCode));
    if (book->exclusive) return std::unexpected(error(kBusyCode));
    book->exclusive = true;
    for (const auto& [id, cancel] : book->registered) signal_cancel(cancel);
    for (const auto& [id, cancel] : book->yielding) signal_cancel(cancel);
  }
  gate->notify_changed();
  return ExclusiveWorkspaceLease(std::move(gate), kind);
}

void release_workspace_lease(ExclusiveWorkspaceLease&& lease) { ExclusiveWorkspaceLease ending = std::move(lease); }

// --- enter_workspace_operation -------------------------------------------------

std::expected<WorkspaceLease, CommandError> enter_workspace_operation(std::shared_ptr<WorkspaceOperationGate> gate,
                                                                      std::shared_ptr<OperationNotifier> notifier,
                                                                      std::uint16_t kind, std::stop_token stop,
                                                                      std::chrono::steady_clock::duration timeout) {
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  // A time-out past the end of the clock must not wrap into the past.
  const auto wait = std::max(timeout, Clock::duration::zero());
  const auto deadline = wait >= Clock::time_point::max() - started ? Clock::time_point::max() : started + wait;
  {
    auto book = gate->lock_book();
    if (book.poisoned()) return std::unexpected(error(kInternalErrorCode));
    if (book->waiting_owners == kMaxCount) return std::unexpected(error(kInternalErrorCode));
    if (book->exclusive) return std::unexpected(error(kBusyCode));
    ++book->waiting_owners;
  }
  std::stop_callback wake_on_stop(stop, [&gate] { gate->notify_changed(); });

  std::expected<WorkspaceLease, CommandError> outcome = std::unexpected(error(kBusyCode));
  for (;;) {
    {
      auto book = gate->lock_book();
      while (!book.poisoned() && !book->exclusive && !book->yielding.empty()) {
        for (const auto& [id, cancel] : book->yielding) signal_cancel(cancel);
        const auto now = std::chrono::steady_clock::now();
        if (stop.stop_requested() || now >= deadline) break;
        book.wait_changed(std::min(deadline, now + kEnterWaitSlice));
      }
      if (book.poisoned()) {
        outcome = std::unexpected(error(kInternalErrorCode));
        break;
      }
      if (book->exclusive || !book->yielding.empty()) {
        outcome = std::unexpected(error(kBusyCode));
        break;
      }
    }
    outcome = acquire_workspace_lease(gate, notifier, kind, true);
    // Background work that registered between the wait and the lease was
    // signalled by the refusal; wait for it too, within the same deadline.
    if (outcome || outcome.error().code != kBusyCode || stop.stop_requested() ||
        std::chrono::steady_clock::now() >= deadline) {
      break;
    }
  }

  {
    auto book = gate->lock_book();
    if (!book.poisoned() && book->waiting_owners > 0) --book->waiting_owners;
  }
  gate->notify_changed();
  return outcome;
}

void enter_workspace_operation_async(AsyncRuntime& runtime, std::shared_ptr<WorkspaceOperationGate> gate,
                                     std::shared_ptr<OperationNotifier> notifier, std::uint16_t kind,
                                     std::move_only_function<void(std::expected<WorkspaceLease, CommandError>)> done) {
  auto finish = std::make_shared<decltype(done)>(std::move(done));
  runtime.spawn_blocking(
      [gate = std::move(gate), notifier = std::move(notifier), kind] {
        return enter_workspace_operation(gate, notifier, kind);
      },
      [finish](TaskResult<std::expected<WorkspaceLease, CommandError>> result) {
        if (result) {
          (*finish)(std::move(*result));
        } else {
          (*finish)(std::unexpected(CommandError{std::string(kInternalErrorCode)}));
        }
      });
}

}  // namespace velk::desktop
