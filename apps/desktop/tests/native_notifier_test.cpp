#include "apps/desktop/src/notice/native_notifier.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace velk::desktop {
namespace {

struct RecordingPresenter final : NotificationPresenter {
  bool accept = true;
  std::vector<std::pair<std::string, std::string>> shown;
  bool show(std::string_view title, std::string_view body) override {
    shown.emplace_back(std::string(title), std::string(body));
    return accept;
  }
};

TEST(NativeNotifier, LooksTheTextsUpOnEveryCallAndLogsARefusal) {
  auto presenter = std::make_shared<RecordingPresenter>();
  std::map<std::string, std::string, std::less<>> catalogue = {
      {"notice.importFinished.title", "Импорт завершён"},
      {"notice.importFinished.body", "Архив загружен. Люди и связи готовятся."},
  };
  std::vector<std::string> logged;
  NativeNotifier notifier(
      presenter,
      [&](std::string_view key) {
        auto it = catalogue.find(key);
        return it != catalogue.end() ? it->second : std::string("VELK");
      },
      [&](std::string_view message, std::string_view code) { logged.push_back(std::string(message) + "|" + std::string(code)); });

  notifier.notify(NoticeKind::importFinished);
  ASSERT_EQ(presenter->shown.size(), 1u);
  EXPECT_EQ(presenter->shown[0], std::make_pair(std::string("Импорт завершён"),
                                                std::string("Архив загружен. Люди и связи готовятся.")));
  EXPECT_TRUE(logged.empty());

  // A language change applies to the next notice; a missing key is the product name.
  catalogue["notice.importFinished.title"] = "Import finished";
  presenter->accept = false;
  notifier.notify(NoticeKind::importFinished);
  notifier.notify(NoticeKind::circleAnalysisPrepared);
  ASSERT_EQ(presenter->shown.size(), 3u);
  EXPECT_EQ(presenter->shown[1].first, "Import finished");
  EXPECT_EQ(presenter->shown[2], std::make_pair(std::string("VELK"), std::string("VELK")));
  EXPECT_EQ(logged, (std::vector<std::string>(2, "native notification not shown|notification_not_shown")));
}

TEST(NativeNotifier, KeysFollowTheKindNames) {
  EXPECT_EQ(notice_title_key(NoticeKind::importFinished), "notice.importFinished.title");
  EXPECT_EQ(notice_body_key(NoticeKind::circleAnalysisPrepared), "notice.circleAnalysisPrepared.body");
  EXPECT_EQ(notice_title_key(NoticeKind::cloudAnalysisFinished), "notice.cloudAnalysisFinished.title");
  EXPECT_EQ(notice_body_key(NoticeKind::needsLlmModel), "notice.needsLlmModel.body");
}

}  // namespace
}  // namespace velk::desktop
