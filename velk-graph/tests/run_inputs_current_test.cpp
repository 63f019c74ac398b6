#include "velk-graph/src/settings/run_inputs_current.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/ai_execution/workspace_epoch_digest.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::graph {
namespace {

constexpr std::string_view kEpoch = "00112233445566778899aabbccddeeff";

class RunInputsCurrentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = store_.open_connection();
    ASSERT_TRUE(conn) << conn.error().describe();
    conn_ = std::move(*conn);
    ASSERT_TRUE(conn_.execute("UPDATE workspace_agent_state SET epoch=?1 WHERE id='default'", kEpoch));
    ASSERT_TRUE(conn_.exec(
        "UPDATE ai_budget_policy SET hosted_source_grant_revision=3, hosted_source_grants_json='[\"mail\"]',"
        " hosted_source_grants_updated_at=1700000000 WHERE id='default'"));
  }

  // What a run that started now and relied on two references recorded.
  static RunInputsExpectation current() {
    return RunInputsExpectation{workspace_epoch_value(kEpoch), HostedSourceGrants{"[\"mail\"]", 3, 1700000000},
                                {"person:p-1", "identity:i-2"}};
  }

  velk::testing::TempDir dir_;
  Store store_ = test::make_current_workspace(dir_);
  Connection conn_;
};

TEST_F(RunInputsCurrentTest, AnyMovedInputIsStaleAndReadFailuresPassThrough) {
  using Resolved = StoreResult<std::set<std::string>>;
  const Resolved both = std::set<std::string>{"person:p-1", "identity:i-2", "person:other"};
  struct Case {
    const char* name;
    std::function<void(RunInputsExpectation&)> expect;  // changes what the run recorded
    const char* store_change;                           // changes the workspace, inside the check's transaction
    Resolved resolved;
    std::optional<StoreErrorKind> error;  // none: current
    // References are resolved only once the epoch and the grants are current.
    int resolver_calls;
  };
  const std::vector<Case> cases = {
      {"everything current", [](auto&) {}, "", both, std::nullopt, 1},
      {"epoch of another workspace",
       [](auto& e) { e.workspace_epoch = workspace_epoch_value("ffeeddccbbaa99887766554433221100"); }, "", both,
       StoreErrorKind::ai_execution_stale, 0},
      {"workspace reset since the start", [](auto&) {},
       "UPDATE workspace_agent_state SET epoch='ffeeddccbbaa99887766554433221100'", both,
       StoreErrorKind::ai_execution_stale, 0},
      {"stored epoch not lower-case hexadecimal", [](auto&) {},
       "UPDATE workspace_agent_state SET epoch='00112233445566778899AABBCCDDEEFF'", both,
       StoreErrorKind::schema_error, 0},
      {"no grants recorded: stored grants are not compared", [](auto& e) { e.hosted_source_grants.reset(); },
       "UPDATE ai_budget_policy SET hosted_source_grant_revision=4, hosted_source_grants_json='[]'", both,
       std::nullopt, 1},
      {"grants revision moved", [](auto&) {}, "UPDATE ai_budget_policy SET hosted_source_grant_revision=4", both,
       StoreErrorKind::ai_execution_stale, 0},
      {"grants update time moved", [](auto&) {},
       "UPDATE ai_budget_policy SET hosted_source_grants_updated_at=1700000001", both,
       StoreErrorKind::ai_execution_stale, 0},
      {"grants text changed under the same revision", [](auto&) {},
       "UPDATE ai_budget_policy SET hosted_source_grants_json='[\"mail\",\"notes\"]'", both,
       StoreErrorKind::ai_execution_stale, 0},
      {"one reference no longer resolves", [](auto&) {}, "", Resolved(std::set<std::string>{"person:p-1"}),
       StoreErrorKind::ai_execution_stale, 1},
      {"no references: nothing to resolve", [](auto& e) { e.references.clear(); }, "",
       Resolved(std::set<std::string>{}), std::nullopt, 0},
      {"resolver failure passes through", [](auto&) {}, "", Resolved(fail(StoreErrorKind::busy)),
       StoreErrorKind::busy, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto expected = current();
    c.expect(expected);
    int resolver_calls = 0;
    const RunReferenceResolver resolver = [&](Connection&, std::span<const std::string> refs) {
      ++resolver_calls;
      EXPECT_EQ(std::vector<std::string>(refs.begin(), refs.end()), expected.references);
      return c.resolved;
    };
    ASSERT_TRUE(conn_.exec("BEGIN"));
    if (*c.store_change != '\0') {
      ASSERT_TRUE(conn_.exec(c.store_change));
    }
    auto status = ensure_run_inputs_current(conn_, expected, resolver);
    EXPECT_TRUE(conn_.exec("ROLLBACK"));
    if (!c.error) {
      EXPECT_TRUE(status) << status.error().describe();
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().kind, *c.error);
    }
    EXPECT_EQ(resolver_calls, c.resolver_calls);
  }
}

TEST_F(RunInputsCurrentTest, ListedReferencesWithoutAResolverAreAnInternalError) {
  ASSERT_TRUE(conn_.exec("BEGIN"));
  auto status = ensure_run_inputs_current(conn_, current(), RunReferenceResolver{});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind, StoreErrorKind::internal_error);
  auto no_refs = current();
  no_refs.references.clear();
  EXPECT_TRUE(ensure_run_inputs_current(conn_, no_refs, RunReferenceResolver{}));
  ASSERT_TRUE(conn_.exec("ROLLBACK"));
}

}  // namespace
}  // namespace velk::graph
