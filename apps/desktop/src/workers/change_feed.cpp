#include "apps/desktop/src/workers/change_feed.h"

#include <utility>

namespace velk::desktop {

void ChangeFeedHandle::wake_workspace() { wake(true, false); }
void ChangeFeedHandle::wake_activity() { wake(false, true); }

void ChangeFeedHandle::wake(bool workspace, bool activity) {
  {
    std::lock_guard lock(mutex_);
    workspace_changed_ = workspace_changed_ || workspace;
    activity_changed_ = activity_changed_ || activity;
  }
  woken_.notify_one();
}

bool ChangeFeedHandle::thread_running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

std::uint64_t ChangeFeedHandle::rounds() const {
  std::lock_guard lock(mutex_);
  return rounds_;
}

void ChangeFeedHandle::run(const ChangeFeedRound& round) {
  for (;;) {
    bool workspace = false;
    bool activity = false;
    {
      std::unique_lock lock(mutex_);
      woken_.wait(lock, [&] { return workspace_changed_ || activity_changed_; });
      workspace = std::exchange(workspace_changed_, false);
      activity = std::exchange(activity_changed_, false);
      ++rounds_;
    }
    if (round) round(workspace, activity);
  }
}

std::shared_ptr<ChangeFeedHandle> start_change_feed(ChangeFeedRound round, const ThreadSpawner& spawn) {
  auto handle = std::make_shared<ChangeFeedHandle>();
  {
    std::lock_guard lock(handle->mutex_);
    handle->running_ = true;
  }
  const bool started =
      spawn && spawn(kChangeFeedThreadName, [handle, round = std::move(round)] { handle->run(round); });
  if (!started) {
    std::lock_guard lock(handle->mutex_);
    handle->running_ = false;
  }
  return handle;
}

}  // namespace velk::desktop
