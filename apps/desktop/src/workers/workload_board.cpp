#include "apps/desktop/src/workers/workload_board.h"

#include <utility>

#include "apps/desktop/src/workers/change_feed.h"

namespace velk::desktop {
namespace {

// Keeps the first non-null value of a set-once slot.
template <class T>
bool set_once(std::shared_ptr<T>& slot, std::shared_ptr<T> value) {
  if (slot || !value) return false;
  slot = std::move(value);
  return true;
}

}  // namespace

LaneRecord WorkloadBoard::lane(std::uint8_t kind) const {
  std::lock_guard lock(mutex_);
  return kind < lanes_.size() ? lanes_[kind] : LaneRecord{};
}

void WorkloadBoard::record(std::uint8_t kind, LaneRecord record, bool announce) {
  std::shared_ptr<ChangeFeedHandle> feed;
  {
    std::lock_guard lock(mutex_);
    if (kind >= lanes_.size()) return;
    lanes_[kind] = record;
    if (announce) feed = change_feed_;
  }
  if (feed) feed->wake_activity();
}

bool WorkloadBoard::set_notice_sink(NoticeSink sink) {
  std::lock_guard lock(mutex_);
  if (notices_) return false;
  notices_ = std::move(sink);
  return true;
}

bool WorkloadBoard::set_crash_client(std::shared_ptr<CrashReportClient> client) {
  std::lock_guard lock(mutex_);
  return set_once(crash_client_, std::move(client));
}

bool WorkloadBoard::set_change_feed(std::shared_ptr<ChangeFeedHandle> feed) {
  std::lock_guard lock(mutex_);
  return set_once(change_feed_, std::move(feed));
}

NoticeSink WorkloadBoard::notice_sink() const {
  std::lock_guard lock(mutex_);
  return notices_.value_or(NoticeSink{});
}

std::shared_ptr<CrashReportClient> WorkloadBoard::crash_client() const {
  std::lock_guard lock(mutex_);
  return crash_client_;
}

std::shared_ptr<ChangeFeedHandle> WorkloadBoard::change_feed() const {
  std::lock_guard lock(mutex_);
  return change_feed_;
}

}  // namespace velk::desktop
