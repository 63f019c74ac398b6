#pragma once
// A workspace file holding the current schema for store tests. Creating the
// schema takes seconds, so it is built once per test process into a template
// file, which each test copies into its own directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/storage/migration/schema_runner.h"
#include "velk-graph/src/storage/store.h"
#include "velk-graph/tests/support/store_fixture.h"

namespace velk::graph::test {

// The template: a current-schema file keyed with `kRawKey`, in rollback
// journal mode so that the file alone holds everything. Empty path when the
// creation failed (the failure is reported to the test that asked first).
inline const std::filesystem::path& current_schema_template() {
  static velk::testing::TempDir dir;
  static const std::filesystem::path file = [] {
    std::filesystem::path path = dir.file("template.db");
    auto conn = make_store(path, kRawKey).open_connection();
    if (!conn) {
      ADD_FAILURE() << conn.error().describe();
      return std::filesystem::path();
    }
    if (auto s = initialize_empty_workspace(*conn, kCurrentSchemaVersion); !s) {
      ADD_FAILURE() << s.error().describe();
      return std::filesystem::path();
    }
    return path;
  }();
  return file;
}

// A copy of the template at `dir/name` and a store on it.
inline Store make_current_workspace(const velk::testing::TempDir& dir, const std::string& name = "workspace.db") {
  const auto target = dir.file(name);
  const auto& source = current_schema_template();
  if (!source.empty()) std::filesystem::copy_file(source, target);
  return Store::build(config_for(target, kRawKey));
}

}  // namespace velk::graph::test
