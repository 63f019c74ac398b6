#include "velk-graph/src/writer_gate/owner_writers.h"

#include <utility>

namespace velk::graph {

OwnerWriterTicket::OwnerWriterTicket(OwnerWriterTicket&& other) noexcept
    : table_(std::move(other.table_)), number_(std::exchange(other.number_, 0)) {}

OwnerWriterTicket& OwnerWriterTicket::operator=(OwnerWriterTicket&& other) noexcept {
  if (this != &other) {
    release();
    table_ = std::move(other.table_);
    number_ = std::exchange(other.number_, 0);
  }
  return *this;
}

OwnerWriterTicket::~OwnerWriterTicket() { release(); }

void OwnerWriterTicket::release() {
  if (table_) std::exchange(table_, nullptr)->unregister(number_);
}

bool OwnerWriterTable::has_owner_writers() const {
  std::lock_guard lock(mutex_);
  return !writers_.empty();
}

std::size_t OwnerWriterTable::size() const {
  std::lock_guard lock(mutex_);
  return writers_.size();
}

std::optional<std::chrono::steady_clock::time_point> OwnerWriterTable::oldest_start() const {
  std::lock_guard lock(mutex_);
  if (writers_.empty()) return std::nullopt;
  return writers_.begin()->second;
}

void OwnerWriterTable::unregister(std::uint64_t number) {
  std::lock_guard lock(mutex_);
  writers_.erase(number);
}

OwnerWriterTicket register_owner_writer(std::shared_ptr<OwnerWriterTable> table) {
  std::uint64_t number = 0;
  {
    std::lock_guard lock(table->mutex_);
    number = ++table->counter_;
    table->writers_.emplace(number, std::chrono::steady_clock::now());
  }
  return OwnerWriterTicket(std::move(table), number);
}

}  // namespace velk::graph
