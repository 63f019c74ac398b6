#include "velk-graph/src/agent_reads/owner_read_digest.h"

#include <gtest/gtest.h>

#include <memory>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::graph {
namespace {

class OwnerReadDigestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = store_.connection();
    ASSERT_TRUE(conn);
    conn_ = std::make_unique<PooledConnection>(std::move(*conn));
    run("UPDATE agent_access_policy SET enabled=1;"
        "UPDATE agent_access_consent SET version=2, owner_profile=1, owner_identifiers=1");
  }
  void run(const std::string& sql) {
    auto done = (*conn_)->exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().describe();
  }
  StoreResult<OwnerReadDigest> digest() { return digest_owner_agent_read(**conn_, QueryContext{}); }

  StoreStatus rows(const std::string& sql, std::size_t cap) {
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    return digest_query_rows(**conn_, ctx.get(), sql, cap);
  }

  velk::testing::TempDir dir_;
  Store store_ = test::make_current_workspace(dir_);
  std::unique_ptr<PooledConnection> conn_;
};

TEST_F(OwnerReadDigestTest, SameStateSameDigestAndConsentChangesIt) {
  auto first = digest();
  ASSERT_TRUE(first) << first.error().describe();
  auto second = digest();
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  run("UPDATE agent_access_consent SET owner_identifiers=0");
  auto without = digest();
  ASSERT_TRUE(without);
  EXPECT_NE(*without, *first);
}

TEST_F(OwnerReadDigestTest, RefusedUnlessTheStoredSettingsAllowTheProfile) {
  for (const char* sql : {"UPDATE agent_access_policy SET enabled=0", "INSERT OR REPLACE INTO workspace_security(id, enhanced_lock_enabled) VALUES ('default', 1)",
                          "UPDATE agent_access_consent SET owner_identifiers=0, owner_profile=0"}) {
    SCOPED_TRACE(sql);
    run("UPDATE agent_access_policy SET enabled=1; UPDATE agent_access_consent SET version=2, owner_profile=1;"
        "DELETE FROM workspace_security");
    run(sql);
    auto refused = digest();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, StoreErrorKind::record_limit);
  }
}

TEST_F(OwnerReadDigestTest, RowEncodingLimits) {
  struct Case {
    std::string sql;
    std::size_t cap;
    bool accepted;
  };
  const std::string series = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ";
  const Case cases[] = {
      {"SELECT zeroblob(4096), NULL, 7, 'x'", 1, true},
      {"SELECT randomblob(4097)", 1, false},
      {"SELECT printf('%.*c', 4096, 'a')", 1, true},
      {"SELECT printf('%.*c', 4097, 'a')", 1, false},
      {"SELECT 1.5", 1, false},
      {series + "200) SELECT i FROM n LIMIT 201", 200, true},
      {series + "201) SELECT i FROM n LIMIT 201", 200, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto fed = rows(c.sql, c.cap);
    EXPECT_EQ(fed.has_value(), c.accepted);
    if (!fed) {
      EXPECT_EQ(fed.error().kind, StoreErrorKind::record_limit);
    }
  }
}

}  // namespace
}  // namespace velk::graph
