#pragma once
// The one current data task of the process: source imports, artifact
// rebuilds and automatic merges all take this slot, so only one of them runs
// at a time. A queued job may reserve the slot across its pauses; source
// claims keep two imports of one account apart.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/src/dispatch/command_reply.h"
#include "apps/desktop/src/run/run_handle.h"
#include "apps/desktop/src/source_import/source_kind.h"

namespace velk::desktop::source_import {

class RuntimeTaskSlot;

// The registration of the current task; dropping it frees the slot.
class RuntimeTask {
 public:
  RuntimeTask(std::shared_ptr<RuntimeTaskSlot> slot, std::string id, SourceKind kind, RunHandle run)
      : slot_(std::move(slot)), id_(std::move(id)), kind_(kind), run_(std::move(run)) {}
  RuntimeTask(RuntimeTask&&) noexcept = default;
  RuntimeTask& operator=(RuntimeTask&&) = delete;
  RuntimeTask(const RuntimeTask&) = delete;
  ~RuntimeTask();

  const std::string& id() const { return id_; }
  SourceKind kind() const { return kind_; }
  const RunHandle& run() const { return run_; }

 private:
  std::shared_ptr<RuntimeTaskSlot> slot_;
  std::string id_;
  SourceKind kind_;
  RunHandle run_;
};

struct SourceClaim {
  std::string label;  // "<kind text>:<account>", or ending ":unknown"
  SourceKind kind;
  std::string holder;  // job id
};

// Same kind, and the same label or one of them still unknown.
bool claims_conflict(const SourceClaim& a, SourceKind kind, std::string_view label);

class RuntimeTaskSlot : public std::enable_shared_from_this<RuntimeTaskSlot> {
 public:
  // "busy" while stopping, while a task runs, while a reservation belongs to
  // another requester, or while a claim of this kind is held by others only.
  std::expected<RuntimeTask, CommandError> begin(std::optional<std::string> requester, SourceKind kind,
                                                 std::uint8_t flag, RunHandle run);

  void reserve(std::string holder, SourceKind kind);
  void clear_reservation(std::string_view holder);

  // Adds the claim unless another holder's claim conflicts (false).
  bool add_claim(SourceClaim claim);
  void drop_claims(std::string_view holder);

  // Raises the cancel flag of the current task when it is cancellable (flag
  // 1) and of `kind` (any kind when none); false when nothing was cancelled.
  bool cancel_current(std::optional<SourceKind> kind = std::nullopt);
  bool busy() const;
  void stop();

  // The hold of work that empties or replaces the workspace: no task may
  // begin, and the current one is asked to stop. "busy" when already held or
  // when the current task has not ended after `checks` looks `interval` apart
  // (the hold is then given back).
  std::expected<void, CommandError> hold(int checks = 500,
                                         std::chrono::milliseconds interval = std::chrono::milliseconds(10));
  void release_hold();

 private:
  friend class RuntimeTask;
  void release(const std::string& id);

  struct Current {
    std::string id;
    std::optional<std::string> requester;
    SourceKind kind;
    std::uint8_t flag;
    RunHandle run;
  };
  struct Reservation {
    std::string holder;
    SourceKind kind;
  };
  mutable std::mutex mutex_;
  std::optional<Current> current_;
  std::optional<Reservation> reservation_;
  std::vector<SourceClaim> claims_;
  bool stopping_ = false;
  bool held_ = false;
};

}  // namespace velk::desktop::source_import
