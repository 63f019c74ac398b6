#include "apps/desktop/src/security/unlocked_operation_gate.h"

#include <utility>

namespace velk::desktop {

UnlockedOperationGate::ReadGuard::ReadGuard(ReadGuard&& other) noexcept
    : gate_(std::exchange(other.gate_, nullptr)) {}

UnlockedOperationGate::ReadGuard& UnlockedOperationGate::ReadGuard::operator=(ReadGuard&& other) noexcept {
  if (this != &other) {
    release();
    gate_ = std::exchange(other.gate_, nullptr);
  }
  return *this;
}

UnlockedOperationGate::ReadGuard::~ReadGuard() { release(); }

void UnlockedOperationGate::ReadGuard::release() {
  if (gate_ != nullptr) std::exchange(gate_, nullptr)->release_read();
}

std::optional<UnlockedOperationGate::ReadGuard> UnlockedOperationGate::try_read() {
  std::lock_guard lock(mutex_);
  if (writer_) return std::nullopt;
  ++readers_;
  return ReadGuard(this);
}

std::optional<UnlockedOperationGate::ReadGuard> UnlockedOperationGate::read_until(
    std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (!readers_gone_.wait_until(lock, deadline, [this] { return !writer_; })) return std::nullopt;
  ++readers_;
  return ReadGuard(this);
}

void UnlockedOperationGate::release_read() {
  std::lock_guard lock(mutex_);
  if (--readers_ == 0) readers_gone_.notify_all();
}

void UnlockedOperationGate::acquire_write() {
  std::unique_lock lock(mutex_);
  // Only one lock transition runs at a time; a second writer waits its turn.
  readers_gone_.wait(lock, [this] { return !writer_; });
  writer_ = true;
  readers_gone_.wait(lock, [this] { return readers_ == 0; });
}

void UnlockedOperationGate::release_write() {
  std::lock_guard lock(mutex_);
  writer_ = false;
  readers_gone_.notify_all();
}

std::size_t UnlockedOperationGate::readers() const {
  std::lock_guard lock(mutex_);
  return readers_;
}

bool UnlockedOperationGate::write_side_taken() const {
  std::lock_guard lock(mutex_);
  return writer_;
}

}  // namespace velk::desktop
