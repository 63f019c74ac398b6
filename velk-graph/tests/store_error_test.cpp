#include "velk-graph/src/storage/store_error.h"

#include <gtest/gtest.h>

namespace velk::graph {
namespace {

TEST(StoreErrorKind, CodeTextsAreStableAndRoundTrip) {
  struct Case { StoreErrorKind kind; const char* text; };
  const Case cases[] = {
      {StoreErrorKind::invalid_selection, "invalid_selection"},
      {StoreErrorKind::database_error, "database_error"},
      {StoreErrorKind::workspace_schema_obsolete, "workspace_schema_obsolete"},
      {StoreErrorKind::cancelled, "cancelled"},
      {StoreErrorKind::busy, "busy"},
      {StoreErrorKind::import_busy, "import_busy"},
      {StoreErrorKind::internal_error, "internal_error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code_text(c.kind), c.text);
    EXPECT_EQ(kind_from_code_text(c.text), c.kind);
  }
  EXPECT_EQ(static_cast<int>(StoreErrorKind::busy), 37);
  EXPECT_EQ(static_cast<int>(StoreErrorKind::import_busy), 38);
  // Every value has a distinct text.
  for (int i = 0; i < kStoreErrorKindCount; ++i) {
    auto kind = static_cast<StoreErrorKind>(i);
    EXPECT_EQ(kind_from_code_text(code_text(kind)), kind) << i;
  }
}

TEST(StoreError, OnlyBusySnapshotMapsToBusy) {
  struct Case { int extended; StoreErrorKind kind; };
  const Case cases[] = {
      {517, StoreErrorKind::busy},            // busy snapshot
      {5, StoreErrorKind::database_error},    // plain busy after the time-out
      {6, StoreErrorKind::database_error},    // locked
      {261, StoreErrorKind::database_error},  // busy recovery
      {26, StoreErrorKind::database_error},   // not a database
  };
  for (const auto& c : cases) {
    auto e = StoreError::from_engine(c.extended, "x");
    EXPECT_EQ(e.kind, c.kind) << c.extended;
    ASSERT_TRUE(e.source.has_value());
    EXPECT_EQ(e.source->extended_code, c.extended);
  }
  EXPECT_TRUE(StoreError::from_engine(5, "").is_engine_busy_or_locked());
  EXPECT_TRUE(StoreError::from_engine(517, "").is_engine_busy_or_locked());
  EXPECT_FALSE(StoreError::from_engine(1, "").is_engine_busy_or_locked());
}

TEST(StoreError, TooNewDetail) {
  auto e = workspace_newer_than_build();
  EXPECT_EQ(e.code(), "workspace_schema_obsolete");
  ASSERT_TRUE(e.source);
  EXPECT_EQ(e.source->message, "workspace newer than this build");
  EXPECT_EQ(e.source->debug_name, "WorkspaceNewerThanBuild");
}

}  // namespace
}  // namespace velk::graph
