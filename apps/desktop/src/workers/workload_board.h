#pragma once
// The workload board: one lane per kind of background activity, where the
// runtimes record what they are doing, plus set-once slots for the services
// the start-up hands it later (the notice sink, the crash-report client and
// the change feed). A slot keeps its first value.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "apps/desktop/src/workers/notice_sink.h"

namespace velk::desktop {

class ChangeFeedHandle;
struct CrashReportClient;

inline constexpr std::size_t kWorkloadLaneCount = 38;

// Activity kinds the start-up itself names.
inline constexpr std::uint8_t kActivityImport = 0;
inline constexpr std::uint8_t kActivityIdentityResolution = 1;
inline constexpr std::uint8_t kActivitySubstrate = 2;

// Lane states.
inline constexpr std::uint8_t kLaneNever = 0;     // nothing recorded yet
inline constexpr std::uint8_t kLaneQueued = 1;    // waiting to run
inline constexpr std::uint8_t kLaneIdle = 2;      // nothing to do (or stopped by the owner)
inline constexpr std::uint8_t kLaneDone = 3;      // the last run finished
inline constexpr std::uint8_t kLaneRunning = 5;   // running now
inline constexpr std::uint8_t kLanePaused = 6;    // held by the owner
inline constexpr std::uint8_t kLaneFailed = 7;    // the last run failed

struct LaneRecord {
  std::uint8_t state = kLaneNever;
  std::uint8_t reason = 0;
  std::int64_t at_seconds = 0;  // when it was recorded (whole Unix seconds)
  bool operator==(const LaneRecord&) const = default;
};

class WorkloadBoard {
 public:
  // The lane of `kind`; a kind beyond the lanes reads as never recorded.
  LaneRecord lane(std::uint8_t kind) const;
  // Records the lane of `kind` (ignored beyond the lanes); with `announce`
  // the change feed is woken so the interface hears of it.
  void record(std::uint8_t kind, LaneRecord record, bool announce);

  bool set_notice_sink(NoticeSink sink);
  bool set_crash_client(std::shared_ptr<CrashReportClient> client);
  bool set_change_feed(std::shared_ptr<ChangeFeedHandle> feed);

  // An empty sink until one is set.
  NoticeSink notice_sink() const;
  std::shared_ptr<CrashReportClient> crash_client() const;
  std::shared_ptr<ChangeFeedHandle> change_feed() const;

 private:
  mutable std::mutex mutex_;
  std::array<LaneRecord, kWorkloadLaneCount> lanes_{};
  std::optional<NoticeSink> notices_;
  std::shared_ptr<CrashReportClient> crash_client_;
  std::shared_ptr<ChangeFeedHandle> change_feed_;
};

}  // namespace velk::desktop
