#pragma once
// Small helpers for store tests: a workspace file in a private directory and
// a store built on it.
#include <sqlite3.h>

#include <string>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph::test {

inline constexpr const char* kPassphrase = "correct horse battery staple";
// A raw key: no key derivation, for tests whose subject is not the key.
inline const std::string kRawKey = "x'" + std::string(64, '7') + "'";

inline StoreConfig config_for(const std::filesystem::path& path, std::string key = kPassphrase) {
  StoreConfig config;
  config.path = path;
  config.key_text = SecretString(std::move(key));
  return config;
}

inline Store make_store(const std::filesystem::path& path, std::string key = kPassphrase) {
  return Store::build(config_for(path, std::move(key)));
}

// Creates the file and switches it to write-ahead logging.
inline void init_workspace(const Store& store, const char* schema = "") {
  auto conn = store.connection();
  ASSERT_TRUE(conn) << conn.error().describe();
  ASSERT_TRUE((*conn)->exec("PRAGMA journal_mode=WAL"));
  if (*schema) {
    ASSERT_TRUE((*conn)->exec(schema)) << schema;
  }
}

}  // namespace velk::graph::test
