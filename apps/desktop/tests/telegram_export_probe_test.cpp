#include "apps/desktop/src/telegram_archive/export_probe.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velk::desktop::telegram_archive {
namespace {

constexpr std::string_view kOwner = R"("personal_information":{"user_id":42,"first_name":"Ann","last_name":"Lee"})";

TEST(TelegramExportProbe, SupportStatesWarningsAndBands) {
  const std::string both = fmt::format(R"({{{},"chats":{{"list":[{{"type":"personal_chat"}}]}}}})", kOwner);
  const std::string owner_only = fmt::format("{{{}}}", kOwner);
  struct Case {
    std::string what;
    std::string window;
    std::uint64_t size;
    std::uint64_t aux_files;
    std::string state;  // empty: refused with "unsupported_export"
    std::vector<std::string> warnings;
    std::string band;
  };
  const std::vector<Case> cases = {
      {"empty", "", 0, 0, "", {}, ""},
      {"blank", " \n\t", 3, 0, "", {}, ""},
      {"array", "[{}]", 4, 0, "", {}, ""},
      {"neither owner nor chats", R"({"about":"x"})", 13, 2, "", {}, ""},
      {"owner and chats", both, 104'857'600, 0, "supported", {"bounded_probe"}, "under_1_minute"},
      {"owner, no chats", owner_only, 1'073'741'824, 0, "partially_supported",
       {"bounded_probe", "chats_not_detected_in_probe"}, "1_to_10_minutes"},
      {"cut owner object", R"({"chats":[],"personal_information":{"user_id":42,)", 1'073'741'825, 0,
       "partially_supported", {"bounded_probe", "owner_not_detected_in_probe"}, "10_to_30_minutes"},
      {"auxiliary files", both, 10, 3, "partially_supported",
       {"bounded_probe", "telegram_auxiliary_files_not_imported:3"}, "under_1_minute"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto report = probe_telegram_window(c.window, c.size, c.aux_files, 5000);
    if (c.state.empty()) {
      ASSERT_FALSE(report.has_value());
      EXPECT_EQ(report.error(), "unsupported_export");
      continue;
    }
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->support_state, c.state);
    EXPECT_EQ(report->warnings, c.warnings);
    EXPECT_EQ(report->estimated_time_band, c.band);
    if (c.aux_files != 0) {
      EXPECT_EQ(report->support_limitations.back(), "telegram_auxiliary_bytes_not_imported:5000");
    }
  }
  const auto report = probe_telegram_window(both, 7, 0, 0);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->owner_label, "Ann Lee");
  EXPECT_EQ(report->detected_sections, (std::vector<std::string>{"personal_information", "chats"}));
  EXPECT_EQ(report->detected_chat_categories, (std::vector<std::string>{"personal_chat"}));
  EXPECT_EQ(report->estimated_disk_bytes_high, 28u);
  const auto json = probe_report_json(*report);
  EXPECT_EQ(json.begin().key(), "fileSizeBytes");
  EXPECT_EQ(json["ownerDetected"], true);
  EXPECT_EQ(json["schemaFingerprint"].get<std::string>().size(), 16u);
}

}  // namespace
}  // namespace velk::desktop::telegram_archive
