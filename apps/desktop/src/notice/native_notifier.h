#pragma once
// The notifier: turns a notice kind into its title and body in the current
// interface language and hands them to the platform's notification centre.
// Called from the notice thread; the texts are looked up on every call, so a
// language change applies to the next notice.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velk::desktop {

enum class NoticeKind : std::uint8_t {
  importFinished,
  importFailed,
  dataReady,
  cardsReady,
  searchReady,
  searchModelDownloaded,
  llmModelDownloaded,
  needsSearchModel,
  needsLlmModel,
  liveSyncStopped,
  cloudAnalysisFinished,
  circleActivated,
  circleAnalysisPrepared,
};
inline constexpr std::size_t kNoticeKindCount = 13;

// "notice.<kind>.title" and "notice.<kind>.body".
std::string_view notice_title_key(NoticeKind kind);
std::string_view notice_body_key(NoticeKind kind);

// Shows one notification; false when the platform refused it.
class NotificationPresenter {
 public:
  virtual ~NotificationPresenter() = default;
  virtual bool show(std::string_view title, std::string_view body) = 0;
};

// A text of the native catalogue in the current interface language.
using NativeTextLookup = std::function<std::string(std::string_view key)>;
// Writes one log record (message, code) at warning level.
using NoticeLog = std::function<void(std::string_view message, std::string_view code)>;

inline constexpr std::string_view kNotificationNotShownMessage = "native notification not shown";
inline constexpr std::string_view kNotificationNotShownCode = "notification_not_shown";

class NativeNotifier {
 public:
  NativeNotifier(std::shared_ptr<NotificationPresenter> presenter, NativeTextLookup texts, NoticeLog log);
  // Shows the notice; a refusal is only logged.
  void notify(NoticeKind kind) const;

 private:
  std::shared_ptr<NotificationPresenter> presenter_;
  NativeTextLookup texts_;
  NoticeLog log_;
};

}  // namespace velk::desktop
