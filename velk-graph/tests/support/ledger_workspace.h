#pragma once
// A workspace at the current schema for tests of the live client's stores:
// a private copy of the per-process template, with a store on it.
#include <gtest/gtest.h>

#include <string>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/storage/store.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::graph::test {

struct LedgerWorkspace {
  velk::testing::TempDir dir;
  Store store = make_current_workspace(dir);

  // Runs a statement batch on a pooled connection of the workspace.
  void exec(const std::string& sql) {
    auto conn = store.connection();
    ASSERT_TRUE(conn) << conn.error().describe();
    auto done = (*conn)->exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().describe();
  }
};

}  // namespace velk::graph::test
