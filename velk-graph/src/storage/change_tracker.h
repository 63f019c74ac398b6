#pragma once
// Change publication: committed writes announce which change bits they
// touched; per-bit counters, the time and a sequence number are kept, and a
// listener (the change feed) is woken for bits it is interested in.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

struct sqlite3;

namespace velk::graph {

enum class ChangeTrackingMode : std::uint32_t { untracked = 0, per_row = 1, fixed_mask = 2 };

class ChangeTracker {
 public:
  // Bits outside `notification_mask` are counted but wake nobody.
  explicit ChangeTracker(std::uint32_t notification_mask);

  // Publishes one commit's bits. `quiet` (a background writer's commit)
  // records the change without waking the listener.
  void publish(std::uint32_t bits, bool quiet);

  std::uint64_t counter(int bit) const { return counters_.at(static_cast<std::size_t>(bit)).load(); }
  std::uint64_t sequence() const { return sequence_.load(); }
  std::int64_t last_change_ms() const { return last_change_ms_.load(); }
  // Takes the bits published since the last call.
  std::uint32_t take_changed();
  // Number of listener wake-ups so far.
  std::uint64_t wakeups() const { return wakeups_.load(); }

  // Blocks until a wake-up after `seen_wakeups` or until the time-out.
  // Gives the wake-up count now.
  std::uint64_t wait_for_wakeup(std::uint64_t seen_wakeups, std::chrono::milliseconds timeout);

 private:
  std::uint32_t notification_mask_;
  std::array<std::atomic<std::uint64_t>, 32> counters_{};
  std::atomic<std::uint64_t> sequence_{0};
  std::atomic<std::int64_t> last_change_ms_{0};
  std::atomic<std::uint32_t> changed_{0};
  std::atomic<std::uint64_t> wakeups_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
};

// Per-connection hook state. Lives at a stable address for as long as the
// hooks are installed on the engine connection.
struct ChangeHookState;

struct ChangeHookStateDeleter {
  void operator()(ChangeHookState* state) const;
};
using ChangeHookStatePtr = std::unique_ptr<ChangeHookState, ChangeHookStateDeleter>;

ChangeHookStatePtr make_change_hook_state();

// Switches the connection's change tracking. Mode 1 classifies every row
// change by table; mode 2 announces `mask` at each commit; mode 0 removes the
// hooks (and gives the engine back its own log checkpointing).
void set_change_tracking(sqlite3* db, ChangeHookState& state, ChangeTrackingMode mode, std::uint32_t mask,
                         std::shared_ptr<ChangeTracker> tracker);
ChangeTrackingMode change_tracking_mode(const ChangeHookState& state);
std::uint32_t change_tracking_mask(const ChangeHookState& state);

// Frames in the log after which a commit runs a passive checkpoint.
inline constexpr int kCheckpointFrames = 1000;

}  // namespace velk::graph
