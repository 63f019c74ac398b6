#pragma once
// The notice channel: runtimes that raise owner notices send them here; the
// "notices" thread takes them in order and hands each to the notifier. When
// that thread could not be started the sink still accepts notices and drops
// them, so no sender ever sees an error.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "apps/desktop/src/notice/native_notifier.h"
#include "apps/desktop/src/workers/thread_names.h"

namespace velk::desktop {

inline constexpr std::string_view kNoticeThreadName = "notices";

class NoticeSink {
 public:
  struct Channel {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<NoticeKind> queue;
    bool receiving = false;  // the notice thread runs
  };

  // A sink whose notices go nowhere.
  NoticeSink() = default;
  explicit NoticeSink(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}

  // Queues `kind` for the notice thread; without one it is dropped.
  void send(NoticeKind kind) const;
  // Whether a notice thread takes what is sent.
  bool receiving() const;

 private:
  std::shared_ptr<Channel> channel_;
};

// Starts the "notices" thread over `notifier` and returns its sink; when the
// thread cannot be created the sink is returned all the same (`started`
// tells which).
struct NoticeStart {
  NoticeSink sink;
  bool started = false;
};
NoticeStart start_notice_thread(std::shared_ptr<const NativeNotifier> notifier, const ThreadSpawner& spawn);

}  // namespace velk::desktop
