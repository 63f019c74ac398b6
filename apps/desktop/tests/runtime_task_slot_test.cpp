#include "apps/desktop/src/source_import/runtime_task_slot.h"

#include <gtest/gtest.h>

#include <thread>

namespace velk::desktop::source_import {
namespace {

using std::chrono::milliseconds;

TEST(RuntimeTaskSlot, OneTaskAtATimeAndTheReservationKeepsTheSlotForItsJob) {
  auto slot = std::make_shared<RuntimeTaskSlot>();
  slot->reserve("job-a", SourceKind::telegram);
  EXPECT_EQ(slot->begin(std::nullopt, SourceKind::linkedin, 1, new_run_handle()).error().code, "busy");
  {
    auto task = slot->begin("job-a", SourceKind::telegram, 1, new_run_handle());
    ASSERT_TRUE(task.has_value());
    EXPECT_EQ(slot->begin("job-a", SourceKind::telegram, 1, new_run_handle()).error().code, "busy");
  }
  slot->clear_reservation("job-a");  // the job paused
  auto command = slot->begin(std::nullopt, SourceKind::linkedin, 1, new_run_handle());
  EXPECT_TRUE(command.has_value());
}

TEST(RuntimeTaskSlot, ClaimsKeepTwoImportsOfOneAccountApart) {
  struct Case {
    SourceKind held_kind;
    std::string held;
    SourceKind kind;
    std::string label;
    bool conflict;
  };
  const Case cases[] = {
      {SourceKind::linkedin, "LinkedIn:unknown", SourceKind::linkedin, "LinkedIn:ann", true},
      {SourceKind::linkedin, "LinkedIn:bob", SourceKind::linkedin, "LinkedIn:unknown", true},
      {SourceKind::linkedin, "LinkedIn:bob", SourceKind::linkedin, "LinkedIn:ann", false},
      {SourceKind::linkedin, "LinkedIn:unknown", SourceKind::gmail, "Gmail:unknown", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RuntimeTaskSlot slot;
    ASSERT_TRUE(slot.add_claim({c.held, c.held_kind, "job-1"}));
    EXPECT_EQ(!slot.add_claim({c.label, c.kind, "job-2"}), c.conflict);
    slot.drop_claims("job-1");
    EXPECT_TRUE(slot.add_claim({c.held, c.held_kind, "job-3"}) || !c.conflict) << "the claim left with its holder";
  }
}

TEST(RuntimeTaskSlot, TheHoldStopsTheCurrentTaskAndBarsNewOnes) {
  auto slot = std::make_shared<RuntimeTaskSlot>();
  {
    auto not_cancellable = slot->begin(std::nullopt, SourceKind::vcard, 0, new_run_handle());
    ASSERT_TRUE(not_cancellable.has_value());
    EXPECT_FALSE(slot->cancel_current());
    // A task that never ends: the hold gives up with "busy" and is released.
    EXPECT_EQ(slot->hold(3, milliseconds(1)).error().code, "busy");
    EXPECT_TRUE(not_cancellable->run().cancel->load());
  }

  auto task = std::make_optional(slot->begin(std::nullopt, SourceKind::telegram, 1, new_run_handle()));
  ASSERT_TRUE(task->has_value());
  EXPECT_FALSE(slot->cancel_current(SourceKind::gmail));
  std::thread ends([&] {
    while (!(**task).run().cancel->load()) std::this_thread::sleep_for(milliseconds(1));
    task.reset();
  });
  EXPECT_TRUE(slot->hold().has_value());
  ends.join();
  EXPECT_EQ(slot->begin(std::nullopt, SourceKind::telegram, 1, new_run_handle()).error().code, "busy");
  EXPECT_EQ(slot->hold().error().code, "busy");
  slot->release_hold();
  EXPECT_TRUE(slot->begin(std::nullopt, SourceKind::telegram, 1, new_run_handle()).has_value());
}

}  // namespace
}  // namespace velk::desktop::source_import
