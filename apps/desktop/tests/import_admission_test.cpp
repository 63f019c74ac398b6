#include "apps/desktop/src/source_import/import_admission.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "apps/desktop/src/workspace/operation_notifier.h"
#include "apps/desktop/src/workspace/workspace_operation_gate.h"
#include "test-support/src/temp_dir.h"

namespace velk::desktop::source_import {
namespace {

using namespace std::chrono_literals;

JobRows no_rows() {
  return JobRows{[](const graph::SourceImportJob&) -> graph::StoreStatus { return {}; },
                 [](std::string_view) -> graph::StoreStatus { return {}; },
                 []() -> graph::StoreResult<std::vector<graph::SourceImportJob>> { return {}; }};
}

// A queue with confirmed Telegram jobs of one owner, ready to run.
struct Admission {
  velk::testing::TempDir dir;
  std::shared_ptr<ImportQueue> queue = std::make_shared<ImportQueue>(no_rows(), [] { return std::int64_t{1}; });
  std::shared_ptr<RuntimeTaskSlot> slot = std::make_shared<RuntimeTaskSlot>();
  std::shared_ptr<WorkspaceOperationGate> gate = std::make_shared<WorkspaceOperationGate>();

  Admission() {
    std::filesystem::create_directories(dir.file("export"));
    velk::testing::write_file(dir.file("export") / "result.json",
                              R"({"personal_information":{"user_id":7,"first_name":"Ann"},"chats":[]})");
  }
  std::string queued_job() {
    const auto added = queue->add_selections({{dir.file("export"), true}});
    const auto id = added["acceptedJobIds"][0].get<std::string>();
    EXPECT_TRUE(queue->detect(id).has_value());
    EXPECT_TRUE(queue->confirm(id, queue->find(id)->revision, {}).has_value());
    return id;
  }
  ImportJobContext context(const std::string& id) {
    ImportJobContext c;
    c.job_id = id;
    c.queue = queue;
    c.slot = slot;
    c.gate = gate;
    c.live_hold = []() -> std::expected<std::shared_ptr<void>, std::string> { return nullptr; };
    c.cancels = {queue->find(id)->run.cancel};
    return c;
  }
};

TEST(ImportAdmission, AnAdmittedJobKeepsItsReservationAfterTheFirstCheckpoint) {
  Admission a;
  const auto id = a.queued_job();
  auto c = a.context(id);
  ASSERT_TRUE(admit_import_job(c).has_value());
  EXPECT_EQ(a.queue->find(id)->state, JobState::running);
  EXPECT_TRUE(a.slot->busy());
  ASSERT_TRUE(report_import_checkpoint(c, false).has_value());
  EXPECT_FALSE(a.slot->busy()) << "the task and the lease last until the first checkpoint";
  EXPECT_EQ(a.slot->begin(std::nullopt, SourceKind::linkedin, 1, new_run_handle()).error().code, "busy");
  end_import_run(c);
  EXPECT_TRUE(a.slot->begin(std::nullopt, SourceKind::linkedin, 1, new_run_handle()).has_value());
}

TEST(ImportAdmission, APauseTakesEffectAtTheNextCheckpointAndWaitsForTheResume) {
  Admission a;
  const auto id = a.queued_job();
  auto c = a.context(id);
  ASSERT_TRUE(admit_import_job(c).has_value());
  ASSERT_TRUE(a.queue->apply_action(id, a.queue->find(id)->revision, "pause").has_value());
  EXPECT_EQ(a.queue->find(id)->state, JobState::pausing);
  auto checkpoint = std::async(std::launch::async, [&] { return report_import_checkpoint(c, false); });
  while (a.queue->find(id)->state != JobState::paused) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(checkpoint.wait_for(50ms), std::future_status::timeout);
  ASSERT_TRUE(a.queue->apply_action(id, a.queue->find(id)->revision, "resume").has_value());
  ASSERT_TRUE(checkpoint.get().has_value());
  EXPECT_EQ(a.queue->find(id)->state, JobState::running);
  end_import_run(c);
}

TEST(ImportAdmission, ASecondJobOfTheSameAccountWaitsAndACancelEndsTheWait) {
  Admission a;
  const auto first = a.queued_job();
  auto c1 = a.context(first);
  ASSERT_TRUE(admit_import_job(c1).has_value());
  ASSERT_TRUE(report_import_checkpoint(c1, false).has_value());
  a.slot->clear_reservation(first);  // only the claim is left between them

  const auto second = a.queued_job();
  auto c2 = a.context(second);
  auto admitted = std::async(std::launch::async, [&] { return admit_import_job(c2); });
  while (!a.queue->find(second)->wait_reason) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(a.queue->find(second)->wait_reason == "workspace_busy" ||
              a.queue->find(second)->wait_reason == "same_account");
  a.queue->find(second)->run.cancel->store(true);
  ASSERT_EQ(admitted.wait_for(2s), std::future_status::ready) << "a cancel ends the wait within a slice";
  EXPECT_EQ(admitted.get(), std::unexpected(std::string("cancelled")));
  end_import_run(c1);
}

}  // namespace
}  // namespace velk::desktop::source_import
