#include "apps/desktop/src/workers/notice_sink.h"

#include <utility>

namespace velk::desktop {

void NoticeSink::send(NoticeKind kind) const {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    if (!channel_->receiving) return;
    channel_->queue.push_back(kind);
  }
  channel_->ready.notify_one();
}

bool NoticeSink::receiving() const {
  if (!channel_) return false;
  std::lock_guard lock(channel_->mutex);
  return channel_->receiving;
}

NoticeStart start_notice_thread(std::shared_ptr<const NativeNotifier> notifier, const ThreadSpawner& spawn) {
  auto channel = std::make_shared<NoticeSink::Channel>();
  {
    // Marked before the thread exists so that a notice sent right after the
    // start is kept for it; taken back if the thread cannot be created.
    std::lock_guard lock(channel->mutex);
    channel->receiving = true;
  }
  auto loop = [channel, notifier = std::move(notifier)] {
    for (;;) {
      NoticeKind kind{};
      {
        std::unique_lock lock(channel->mutex);
        channel->ready.wait(lock, [&] { return !channel->queue.empty(); });
        kind = channel->queue.front();
        channel->queue.pop_front();
      }
      if (notifier) notifier->notify(kind);
    }
  };
  const bool started = spawn && spawn(kNoticeThreadName, std::move(loop));
  if (!started) {
    std::lock_guard lock(channel->mutex);
    channel->receiving = false;
    channel->queue.clear();
  }
  return NoticeStart{NoticeSink(channel), started};
}

}  // namespace velk::desktop
