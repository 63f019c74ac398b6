#pragma once
// The owner writers of one store's writer gate: every owner lease of a kind
// that writes on the owner's behalf holds a ticket here for its whole life,
// and background writers hold back while any ticket is out, so the owner's
// writes never queue behind a background batch.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace velk::graph {

class OwnerWriterTable;

// One registered owner writer; unregistered when destroyed.
class [[nodiscard]] OwnerWriterTicket {
 public:
  OwnerWriterTicket(OwnerWriterTicket&& other) noexcept;
  OwnerWriterTicket& operator=(OwnerWriterTicket&& other) noexcept;
  OwnerWriterTicket(const OwnerWriterTicket&) = delete;
  OwnerWriterTicket& operator=(const OwnerWriterTicket&) = delete;
  ~OwnerWriterTicket();

  std::uint64_t number() const { return number_; }

 private:
  friend OwnerWriterTicket register_owner_writer(std::shared_ptr<OwnerWriterTable> table);
  OwnerWriterTicket(std::shared_ptr<OwnerWriterTable> table, std::uint64_t number)
      : table_(std::move(table)), number_(number) {}
  void release();

  std::shared_ptr<OwnerWriterTable> table_;
  std::uint64_t number_ = 0;
};

class OwnerWriterTable {
 public:
  // True while an owner writer is registered: background writers skip their round.
  bool has_owner_writers() const;
  std::size_t size() const;
  // When the oldest registered owner writer registered, if any.
  std::optional<std::chrono::steady_clock::time_point> oldest_start() const;

 private:
  friend OwnerWriterTicket register_owner_writer(std::shared_ptr<OwnerWriterTable> table);
  friend class OwnerWriterTicket;
  void unregister(std::uint64_t number);

  mutable std::mutex mutex_;
  std::uint64_t counter_ = 0;
  std::map<std::uint64_t, std::chrono::steady_clock::time_point> writers_;
};

// The next ticket (counter + 1) entered with the current monotonic time.
OwnerWriterTicket register_owner_writer(std::shared_ptr<OwnerWriterTable> table);

}  // namespace velk::graph
