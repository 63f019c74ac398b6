#pragma once
// The application's operation notifier, kept beside the workspace operation
// gate: leases hand it their kind when an operation whose end others care
// about finishes (source imports, and leases a caller marked), and it calls
// its change listener so that views depending on those operations refresh.
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace velk::desktop {

class OperationNotifier {
 public:
  using Listener = std::function<void(std::uint16_t kind)>;

  // Replaces the listener (an empty one removes it).
  void set_change_listener(Listener listener);

  // Records the end of an operation of `kind` and calls the listener, if
  // any, outside the notifier's lock.
  void operation_ended(std::uint16_t kind);

  // The kinds reported so far, oldest first (at most the last 256).
  std::vector<std::uint16_t> ended_kinds() const;

 private:
  mutable std::mutex mutex_;
  Listener listener_;
  std::vector<std::uint16_t> ended_;
};

}  // namespace velk::desktop
