#include "apps/desktop/src/source_import/runtime_task_slot.h"

#include <algorithm>
#include <thread>

#include "apps/desktop/src/workspace/workspace_lease.h"

namespace velk::desktop::source_import {

RuntimeTask::~RuntimeTask() {
  if (slot_) slot_->release(id_);
}

bool claims_conflict(const SourceClaim& a, SourceKind kind, std::string_view label) {
  return a.kind == kind && (a.label == label || a.label.ends_with(":unknown") || label.ends_with(":unknown"));
}

std::expected<RuntimeTask, CommandError> RuntimeTaskSlot::begin(std::optional<std::string> requester,
                                                                SourceKind kind, std::uint8_t flag, RunHandle run) {
  const std::string id = run.id;
  {
    std::lock_guard lock(mutex_);
    const auto busy = std::unexpected(CommandError{std::string(kBusyCode)});
    if (stopping_ || held_ || current_) return busy;
    if (reservation_ && (!requester || *requester != reservation_->holder)) return busy;
    const bool kind_claimed = std::any_of(claims_.begin(), claims_.end(), [&](const auto& c) { return c.kind == kind; });
    const bool own_claim = requester && std::any_of(claims_.begin(), claims_.end(), [&](const auto& c) {
                             return c.kind == kind && c.holder == *requester;
                           });
    if (kind_claimed && !own_claim) return busy;
    current_ = Current{id, std::move(requester), kind, flag, run};
  }
  return RuntimeTask(shared_from_this(), id, kind, std::move(run));
}

void RuntimeTaskSlot::release(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (current_ && current_->id == id) current_.reset();
}

void RuntimeTaskSlot::reserve(std::string holder, SourceKind kind) {
  std::lock_guard lock(mutex_);
  reservation_ = Reservation{std::move(holder), kind};
}

void RuntimeTaskSlot::clear_reservation(std::string_view holder) {
  std::lock_guard lock(mutex_);
  if (reservation_ && reservation_->holder == holder) reservation_.reset();
}

bool RuntimeTaskSlot::add_claim(SourceClaim claim) {
  std::lock_guard lock(mutex_);
  for (const auto& held : claims_) {
    if (held.holder != claim.holder && claims_conflict(held, claim.kind, claim.label)) return false;
  }
  claims_.push_back(std::move(claim));
  return true;
}

void RuntimeTaskSlot::drop_claims(std::string_view holder) {
  std::lock_guard lock(mutex_);
  std::erase_if(claims_, [&](const auto& c) { return c.holder == holder; });
}

bool RuntimeTaskSlot::cancel_current(std::optional<SourceKind> kind) {
  std::lock_guard lock(mutex_);
  if (!current_ || current_->flag != 1 || (kind && current_->kind != *kind) || !current_->run.cancel) return false;
  current_->run.cancel->store(true);
  return true;
}

std::expected<void, CommandError> RuntimeTaskSlot::hold(int checks, std::chrono::milliseconds interval) {
  {
    std::lock_guard lock(mutex_);
    if (held_) return std::unexpected(CommandError{std::string(kBusyCode)});
    held_ = true;
    if (current_ && current_->run.cancel) current_->run.cancel->store(true);
  }
  for (int i = 0; i < checks; ++i) {
    std::this_thread::sleep_for(interval);
    std::lock_guard lock(mutex_);
    if (!current_) return {};
  }
  release_hold();
  return std::unexpected(CommandError{std::string(kBusyCode)});
}

void RuntimeTaskSlot::release_hold() {
  std::lock_guard lock(mutex_);
  held_ = false;
}

bool RuntimeTaskSlot::busy() const {
  std::lock_guard lock(mutex_);
  return current_.has_value();
}

void RuntimeTaskSlot::stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
}

}  // namespace velk::desktop::source_import
