#include "apps/desktop/src/telegram_archive/import_progress.h"

#include <gtest/gtest.h>

namespace velk::desktop::telegram_archive {
namespace {

TEST(ImportBoard, DeterminateProgressWithAnEstimateAndCountersThatNeverGoDown) {
  ImportBoard board;
  const auto start = std::chrono::steady_clock::time_point(std::chrono::seconds(100));
  board.record(ImportProgress{0, 0, 0, 0, 0, ImportPhase::validating}, start);
  EXPECT_FALSE(board.view().done.has_value());
  board.record(ImportProgress{100, 1000, 0, 0, 0, ImportPhase::validating}, start + std::chrono::seconds(1));
  board.record(ImportProgress{200, 1000, 2, 50, 3, ImportPhase::importing}, start + std::chrono::seconds(2));
  auto view = board.view();
  EXPECT_EQ(view.done, 200u);
  EXPECT_EQ(view.total, 1000u);
  ASSERT_TRUE(view.remaining.has_value());
  EXPECT_EQ(view.remaining->count(), 8);
  // A report without byte figures is indeterminate; the counters stay at their highest.
  board.record(ImportProgress{0, 0, 1, 40, 1, ImportPhase::importing}, start + std::chrono::seconds(3));
  view = board.view();
  EXPECT_FALSE(view.done.has_value());
  EXPECT_EQ(view.parsed_messages, 40u);
  EXPECT_EQ(view.messages, 50u);
  EXPECT_EQ(view.chats, 2u);
}

}  // namespace
}  // namespace velk::desktop::telegram_archive
