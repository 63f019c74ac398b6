#include "velk-graph/src/agent/agent_access.h"

#include <gtest/gtest.h>

#include <string>

#include "test-support/src/temp_dir.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::graph {
namespace {

class AgentAccess : public ::testing::Test {
 protected:
  AgentState state() {
    auto conn = store_.connection();
    EXPECT_TRUE(conn);
    auto s = read_agent_state(**conn);
    EXPECT_TRUE(s) << s.error().describe();
    return s.value_or(AgentState{});
  }

  void set_categories(std::int64_t bits) {
    auto conn = store_.connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(
        (*conn)->execute("UPDATE workspace_agent_state SET "
                         "knowledge_categories=?1 WHERE id='default'",
                         bits));
  }

  velk::testing::TempDir dir_;
  Store store_ = test::make_current_workspace(dir_);
};

TEST_F(AgentAccess, GrantChecksTheEpochWithdrawalDoesNot) {
  const std::string epoch = state().epoch;
  ASSERT_FALSE(epoch.empty());
  std::string one_byte_off = epoch;
  one_byte_off.back() = one_byte_off.back() == 'a' ? 'b' : 'a';

  struct Case {
    const char* name;
    std::int64_t before;
    std::uint32_t category;
    bool allowed;
    std::string expected_revision;
    std::optional<std::string> failure;
    std::int64_t after;
  };
  const Case cases[] = {
      {"grant", 0b0001, 2, true, epoch, std::nullopt, 0b0101},
      {"grant again writes the same set", 0b0100, 2, true, epoch, std::nullopt, 0b0100},
      {"grant with a one-byte-different epoch", 0b0001, 2, true, one_byte_off, "stale_cursor", 0b0001},
      {"grant with a prefix of the epoch", 0b0001, 2, true, epoch.substr(0, epoch.size() - 1), "stale_cursor", 0b0001},
      {"grant with an empty revision", 0b0001, 3, true, "", "stale_cursor", 0b0001},
      {"withdraw with a stale revision", 0b1111, 0, false, one_byte_off, std::nullopt, 0b1110},
      {"withdraw what was not granted", 0b0010, 3, false, epoch, std::nullopt, 0b0010},
      {"category outside the set", 0b0001, 4, true, epoch, "invalid_request", 0b0001},
  };
  for (const auto& c : cases) {
    set_categories(c.before);
    auto result = set_knowledge_grant(store_, c.category, c.allowed, c.expected_revision);
    if (c.failure) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.failure) << c.name;
    } else {
      EXPECT_TRUE(result) << c.name << ": " << result.error();
    }
    EXPECT_EQ(state().knowledge_categories, c.after) << c.name;
    EXPECT_EQ(state().epoch, epoch) << c.name;
  }
}

TEST_F(AgentAccess, WriterRefusalPassesThroughAsItsCode) {
  const std::string epoch = state().epoch;
  set_categories(0);
  const Store brief = store_.with_writer_wait(WriterWaitMode::try_briefly);
  {
    auto held = store_.writer_lock().lock();
    ASSERT_TRUE(held);
    for (bool allowed : {true, false}) {
      auto result = set_knowledge_grant(brief, 1, allowed, epoch);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "busy");
    }
  }
  EXPECT_EQ(state().knowledge_categories, 0);
  EXPECT_TRUE(set_knowledge_grant(brief, 1, true, epoch));
  EXPECT_EQ(state().knowledge_categories, 0b0010);
}

}  // namespace
}  // namespace velk::graph
