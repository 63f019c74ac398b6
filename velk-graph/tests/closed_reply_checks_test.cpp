#include "velk-graph/src/mesh/closed_reply_checks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velk::graph {
namespace {

TEST(ClosedReplyChecksTest, Table) {
  const MeshScope scope{"acct", "dev", "gen"};
  const ClosedReply declined{"in-1", "m-1", R"({"outcome":"declined"})"};
  const ClosedReply no_match{"in-1", "m-1", R"({"outcome":"no_match"})"};
  struct Case {
    const char* name;
    MeshScope scope;
    std::string ticket;
    std::int64_t revision;
    std::string mode;
    ClosedReply reply;
    std::optional<StoreErrorKind> error;
  };
  const std::vector<Case> cases = {
      {"declined", scope, "t-1", 0, "declined", declined, std::nullopt},
      {"no match", scope, "t-1", 3, "no_match", no_match, std::nullopt},
      {"declined mode with a no-match answer", scope, "t-1", 1, "declined", no_match, StoreErrorKind::merge_conflict},
      {"no-match mode with a declined answer", scope, "t-1", 1, "no_match", declined, StoreErrorKind::merge_conflict},
      {"contact mode", scope, "t-1", 1, "contact", declined, StoreErrorKind::invalid_selection},
      {"text mode", scope, "t-1", 1, "text", declined, StoreErrorKind::invalid_selection},
      {"negative revision", scope, "t-1", -1, "declined", declined, StoreErrorKind::invalid_selection},
      {"bad scope", MeshScope{"acct", "", "gen"}, "t-1", 1, "declined", declined, StoreErrorKind::invalid_selection},
      {"bad ticket", scope, "t\n1", 1, "declined", declined, StoreErrorKind::invalid_selection},
      {"bad intent id", scope, "t-1", 1, "declined", ClosedReply{"", "m-1", declined.answer_json},
       StoreErrorKind::invalid_selection},
      {"bad message id", scope, "t-1", 1, "declined", ClosedReply{"in-1", std::string(257, 'm'), declined.answer_json},
       StoreErrorKind::invalid_selection},
      {"answer not JSON", scope, "t-1", 1, "declined", ClosedReply{"in-1", "m-1", "{outcome"},
       StoreErrorKind::malformed_json},
      {"answer without outcome", scope, "t-1", 1, "declined", ClosedReply{"in-1", "m-1", "{}"},
       StoreErrorKind::invalid_selection},
      // Outside text is bounded before it is parsed.
      {"answer nested 65 deep", scope, "t-1", 1, "declined",
       ClosedReply{"in-1", "m-1", R"({"outcome":"declined","x":)" + std::string(64, '[') + std::string(64, ']') + "}"},
       StoreErrorKind::malformed_json},
      {"answer over the size cap", scope, "t-1", 1, "declined",
       ClosedReply{"in-1", "m-1", R"({"outcome":"declined","x":")" + std::string(70000, 'a') + "\"}"},
       StoreErrorKind::malformed_json},
  };
  for (const auto& c : cases) {
    const auto checked = check_closed_reply_approval(c.scope, c.ticket, c.revision, c.mode, c.reply);
    if (c.error) {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error().kind, *c.error) << c.name;
    } else {
      EXPECT_TRUE(checked) << c.name;
    }
  }
}

}  // namespace
}  // namespace velk::graph
