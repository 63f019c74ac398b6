#pragma once
// The handle of a tracked run (an import, a backup, a sync, a model
// download): its id, and the parts shared between the run and whoever
// controls or watches it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velk::desktop {

// A text value under its own mutex, empty at first.
class SharedTextSlot {
 public:
  void set(std::string value);
  void clear();
  std::optional<std::string> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> value_;
};

struct RunHandle {
  // A version 7 UUID, lower-case hyphenated; ids made by this process sort in
  // the order they were made, even within one millisecond.
  std::string id;
  std::shared_ptr<std::atomic<bool>> cancel;
  // The run this one is linked to (for instance a follow-up), empty at first.
  std::shared_ptr<SharedTextSlot> link;
  std::shared_ptr<std::atomic<std::uint64_t>> progress;
  // The run's last status, as the compact JSON text its owner chose.
  std::shared_ptr<SharedTextSlot> status;
};

RunHandle new_run_handle();

// The next run id: a UUIDv7 whose timestamp never goes back and whose 42
// counter bits after the timestamp keep ids of one millisecond in order.
std::string next_run_id();

// The id for a given millisecond and counter value, the low 32 bits random.
std::string run_id_text(std::uint64_t unix_ms, std::uint64_t counter, std::uint32_t random_low);

}  // namespace velk::desktop
