#pragma once
// The runtime task state: at most one current runtime task (an owner-started
// import or sync, or background work under kind 255) and an optional
// reservation a requester holds for the next one. Background workers read it
// to stand back; the relationship substrate runner registers in it.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "apps/desktop/src/dispatch/command_reply.h"
#include "apps/desktop/src/run/run_handle.h"

namespace velk::desktop {

class WorkloadBoard;
class RuntimeTaskRegistration;

// The kind under which background workers themselves run.
inline constexpr std::uint8_t kBackgroundTaskKind = 255;

struct RuntimeTask {
  std::string id;
  std::uint8_t kind = 0;
  std::string requester;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<std::atomic<std::uint64_t>> progress;
};

class RuntimeTaskState {
 public:
  explicit RuntimeTaskState(std::shared_ptr<WorkloadBoard> board = nullptr) : board_(std::move(board)) {}

  struct View {
    std::optional<std::uint8_t> current_kind;
    bool reserved = false;
  };
  View view() const;

  // Reserves the next task for `requester`; false when a task or another
  // reservation is in place.
  bool reserve(std::string requester);
  void clear_reservation(const std::string& requester);

  const std::shared_ptr<WorkloadBoard>& board() const { return board_; }

 private:
  friend class RuntimeTaskRegistration;
  friend std::expected<RuntimeTaskRegistration, CommandError> begin_runtime_task(
      const std::shared_ptr<RuntimeTaskState>& state, std::uint8_t kind, std::string requester,
      const RunHandle& run);

  mutable std::mutex mutex_;
  std::optional<RuntimeTask> current_;
  std::optional<std::string> reservation_;
  std::shared_ptr<WorkloadBoard> board_;
};

// Ends its task when dropped.
class [[nodiscard]] RuntimeTaskRegistration {
 public:
  RuntimeTaskRegistration(RuntimeTaskRegistration&& other) noexcept;
  RuntimeTaskRegistration& operator=(RuntimeTaskRegistration&& other) noexcept;
  RuntimeTaskRegistration(const RuntimeTaskRegistration&) = delete;
  RuntimeTaskRegistration& operator=(const RuntimeTaskRegistration&) = delete;
  ~RuntimeTaskRegistration();

 private:
  friend std::expected<RuntimeTaskRegistration, CommandError> begin_runtime_task(
      const std::shared_ptr<RuntimeTaskState>& state, std::uint8_t kind, std::string requester,
      const RunHandle& run);
  RuntimeTaskRegistration(std::shared_ptr<RuntimeTaskState> state, std::string id)
      : state_(std::move(state)), id_(std::move(id)) {}
  void release();

  std::shared_ptr<RuntimeTaskState> state_;
  std::string id_;
};

// Installs the run as the single current task of `kind`, or "busy" while
// another task holds the state or another requester holds the reservation
// (a reservation of the same requester is taken up).
std::expected<RuntimeTaskRegistration, CommandError> begin_runtime_task(const std::shared_ptr<RuntimeTaskState>& state,
                                                                        std::uint8_t kind, std::string requester,
                                                                        const RunHandle& run);

}  // namespace velk::desktop
