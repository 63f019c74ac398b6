#pragma once
// The change feed's shared state: two flags (the workspace changed, an
// activity changed), both set at first so the first round reports both, and
// whether its "change-feed" thread runs. Writers wake it; without a thread a
// wake-up only sets the flag and has no further effect.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "apps/desktop/src/workers/thread_names.h"

namespace velk::desktop {

inline constexpr std::string_view kChangeFeedThreadName = "change-feed";

// One round of the feed: what changed since the last round. The subsystem
// that tells the interface about changes fills it; the default does nothing.
using ChangeFeedRound = std::function<void(bool workspace_changed, bool activity_changed)>;

class ChangeFeedHandle {
 public:
  void wake_workspace();
  void wake_activity();

  bool thread_running() const;
  // Rounds the thread has run so far.
  std::uint64_t rounds() const;

 private:
  friend std::shared_ptr<ChangeFeedHandle> start_change_feed(ChangeFeedRound round, const ThreadSpawner& spawn);
  void wake(bool workspace, bool activity);
  void run(const ChangeFeedRound& round);

  mutable std::mutex mutex_;
  std::condition_variable woken_;
  bool workspace_changed_ = true;
  bool activity_changed_ = true;
  bool running_ = false;
  std::uint64_t rounds_ = 0;
};

// Starts the "change-feed" thread; the handle is returned even when the
// thread could not be created.
std::shared_ptr<ChangeFeedHandle> start_change_feed(ChangeFeedRound round, const ThreadSpawner& spawn);

}  // namespace velk::desktop
