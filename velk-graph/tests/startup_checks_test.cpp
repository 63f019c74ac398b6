#include "velk-graph/src/storage/startup_checks.h"

#include <gtest/gtest.h>

#include <vector>

namespace velk::graph {
namespace {

TEST(StartupChecks, LayerWorkOnlyForSourceDataWithLayersBehind) {
  EXPECT_FALSE(startup_needs_layer_work(std::nullopt));

  const StartupSummary empty{};
  EXPECT_FALSE(startup_needs_layer_work(empty));  // nothing built, nothing to build from

  // Each sign of source data on its own, with layers not current.
  std::vector<StartupSummary> with_data(8, empty);
  with_data[0].newest_completed_import_at = 1700000000;
  with_data[1].archive_imports = 1;
  with_data[2].source_identities = 1;
  with_data[3].chats = 1;
  with_data[4].messages = 1;
  with_data[5].direct_edges = 1;
  with_data[6].participants = 1;
  with_data[7].messages = 5;
  with_data[7].overall_layers = LayerVerdict::stale;
  for (std::size_t i = 0; i < with_data.size(); ++i) {
    EXPECT_TRUE(startup_needs_layer_work(with_data[i])) << i;
    auto current = with_data[i];
    current.overall_layers = LayerVerdict::fresh;
    EXPECT_FALSE(startup_needs_layer_work(current)) << i;
  }

  // The import summary's own time is not a sign of data.
  auto only_time = empty;
  only_time.last_archive_import_at = 1700000000;
  EXPECT_FALSE(startup_needs_layer_work(only_time));
}

TEST(StartupChecks, WarningCarriesCategoryCodeAndDetail) {
  std::vector<WarningDiagnostic> captured;
  DiagnosticsCapture capture = [&](const WarningDiagnostic& d) { captured.push_back(d); };
  report_warning(capture, "automatic_merge", "automatic_merge_failed", "apply");
  report_warning(capture, "startup", "workspace_open_slow");
  report_warning(DiagnosticsCapture{}, "startup", "previous_session_interrupted");
  ASSERT_EQ(captured.size(), 2u);
  EXPECT_EQ(captured[0], (WarningDiagnostic{"warning", "native", "automatic_merge", "automatic_merge_failed", "apply"}));
  EXPECT_EQ(captured[1], (WarningDiagnostic{"warning", "native", "startup", "workspace_open_slow", std::nullopt}));
}

}  // namespace
}  // namespace velk::graph
