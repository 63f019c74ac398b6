#include "agent-mcp/src/server/query_record.h"

#include <gtest/gtest.h>

#include <thread>

namespace velk::agent {
namespace {

GateCheck counting_pin(int& runs) {
  return [&runs](const AgentReadSession&) -> ToolStatus {
    ++runs;
    return {};
  };
}

TEST(QueryRecord, PinsCountOnlyAfterAQueryFinishedInsideTheScope) {
  int runs = 0;
  // Outside a scope nothing is recorded.
  install_query_task_context("s1.outside", std::nullopt);
  register_read_pin(counting_pin(runs));

  QueryRecordScope scope;
  register_read_pin(counting_pin(runs));  // before any query: dropped
  install_query_task_context("s1.first", std::nullopt);
  register_read_pin(counting_pin(runs));
  graph::OwnerReadDigest digest{};
  digest[0] = 4;
  install_query_task_context("s1.second", digest);  // replaces token and digest, keeps pins
  register_read_pin(counting_pin(runs));

  // Another thread has no record of its own.
  std::thread([] { EXPECT_FALSE(final_gate_request(CurrentQueryRecord{})); }).join();

  auto request = final_gate_request(scope.take());
  ASSERT_TRUE(request);
  EXPECT_EQ(request->expected_token, "s1.second");
  EXPECT_EQ(request->expected_owner_digest, digest);
  EXPECT_EQ(request->checks.size(), 2u);
  EXPECT_FALSE(final_gate_request(scope.take())) << "taken once";
}

TEST(QueryRecord, InnerScopeHidesTheOuter) {
  QueryRecordScope outer;
  install_query_task_context("s1.outer", std::nullopt);
  {
    QueryRecordScope inner;
    install_query_task_context("s1.inner", std::nullopt);
    EXPECT_EQ(final_gate_request(inner.take())->expected_token, "s1.inner");
  }
  EXPECT_EQ(final_gate_request(outer.take())->expected_token, "s1.outer");
}

}  // namespace
}  // namespace velk::agent
