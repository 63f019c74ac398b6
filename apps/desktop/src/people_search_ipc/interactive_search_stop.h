#pragma once
// The application's slot for the cancel flag of the newest interactive
// search. Starting a search raises the flag of the one before, so only the
// newest runs to its end; the flag of a finished search stays until the
// next search raises it, which is harmless.
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace velk::desktop {

class InteractiveSearchStopSlot {
 public:
  // A fresh flag for a new search; the previous search's flag is raised.
  std::shared_ptr<std::atomic<bool>> begin_search() {
    auto fresh = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> previous;
    {
      std::lock_guard lock(mutex_);
      previous = std::exchange(current_, fresh);
    }
    if (previous) previous->store(true, std::memory_order_release);
    return fresh;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<std::atomic<bool>> current_;
};

}  // namespace velk::desktop
