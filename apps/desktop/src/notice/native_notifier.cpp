#include "apps/desktop/src/notice/native_notifier.h"

namespace velk::desktop {
namespace {

constexpr std::array<std::string_view, kNoticeKindCount> kTitleKeys = {
    "notice.importFinished.title",        "notice.importFailed.title",
    "notice.dataReady.title",             "notice.cardsReady.title",
    "notice.searchReady.title",           "notice.searchModelDownloaded.title",
    "notice.llmModelDownloaded.title",    "notice.needsSearchModel.title",
    "notice.needsLlmModel.title",         "notice.liveSyncStopped.title",
    "notice.cloudAnalysisFinished.title", "notice.circleActivated.title",
    "notice.circleAnalysisPrepared.title",
};
constexpr std::array<std::string_view, kNoticeKindCount> kBodyKeys = {
    "notice.importFinished.body",        "notice.importFailed.body",
    "notice.dataReady.body",             "notice.cardsReady.body",
    "notice.searchReady.body",           "notice.searchModelDownloaded.body",
    "notice.llmModelDownloaded.body",    "notice.needsSearchModel.body",
    "notice.needsLlmModel.body",         "notice.liveSyncStopped.body",
    "notice.cloudAnalysisFinished.body", "notice.circleActivated.body",
    "notice.circleAnalysisPrepared.body",
};

}  // namespace

std::string_view notice_title_key(NoticeKind kind) { return kTitleKeys[static_cast<std::size_t>(kind)]; }
std::string_view notice_body_key(NoticeKind kind) { return kBodyKeys[static_cast<std::size_t>(kind)]; }

NativeNotifier::NativeNotifier(std::shared_ptr<NotificationPresenter> presenter, NativeTextLookup texts, NoticeLog log)
    : presenter_(std::move(presenter)), texts_(std::move(texts)), log_(std::move(log)) {}

void NativeNotifier::notify(NoticeKind kind) const {
  const std::string title = texts_(notice_title_key(kind));
  const std::string body = texts_(notice_body_key(kind));
  bool shown = false;
  try {
    shown = presenter_ && presenter_->show(title, body);
  } catch (...) {
    shown = false;
  }
  if (!shown && log_) log_(kNotificationNotShownMessage, kNotificationNotShownCode);
}

}  // namespace velk::desktop
