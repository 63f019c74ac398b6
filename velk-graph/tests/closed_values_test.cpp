#include "velk-graph/src/storage/closed_values.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "velk-graph/src/ai_execution/workspace_epoch_digest.h"
#include "velk-graph/src/people/party_label.h"
#include "velk-graph/src/storage/diagnostics_port.h"

namespace velk::graph {
namespace {

template <class E>
void expect_round_trip(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const auto value = static_cast<E>(i);
    auto parsed = parse_closed_value<E>(closed_value_text(value));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, value);
  }
}

TEST(ClosedValuesTest, EveryValueRoundTripsInTableOrder) {
  expect_round_trip<AgentMessageRole>(3);
  expect_round_trip<AgentMessageKind>(6);
  expect_round_trip<ModelMergeRunState>(5);
  expect_round_trip<OwnerLabelAxis>(4);
  expect_round_trip<CircleAgentAutonomy>(3);
  EXPECT_EQ(closed_value_text(CircleAgentAutonomy::automatic), "auto");
  EXPECT_EQ(closed_value_text(ModelMergeRunState::partially_undone), "partially_undone");
  EXPECT_EQ(static_cast<int>(*parse_closed_value<OwnerRatingOrigin>("labeling")), 2);
}

TEST(ClosedValuesTest, ReadersCompareExactBytes) {
  struct Case {
    StoreResult<int> result;
    std::string_view wording;
  };
  const auto as_int = [](auto r) -> StoreResult<int> {
    if (!r) return fail(r.error());
    return static_cast<int>(*r);
  };
  const std::vector<Case> cases = {
      {as_int(parse_closed_value<AgentMessageRole>("Owner")), "unknown value of column \"role\""},
      {as_int(parse_closed_value<AgentMessageKind>("answer ")), "closed agent value"},
      {as_int(parse_closed_value<ConnectionScope>("")), "invalid value of column \"scope\""},
      {as_int(parse_closed_value<ModelMergeRunKind>("model-auto")), "invalid value of column \"kind\""},
      {as_int(parse_closed_value<OwnerLabelOp>("ADD")), "unknown owner annotation value"},
      {as_int(parse_closed_value<CircleAgentAutonomy>("Auto")),
       "unknown variant, expected one of `off`, `confirm`, `auto`"},
      {as_int(parse_closed_value<CircleAgentIntent>(std::string_view("request\0", 8))),
       "unknown variant, expected one of `request`, `clarify`, `cancel`"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.wording;
    EXPECT_EQ(c.result.error().kind, StoreErrorKind::database_error);
    ASSERT_TRUE(c.result.error().source);
    EXPECT_EQ(c.result.error().source->message, c.wording);
  }
}

TEST(ClosedValuesTest, ColumnReaderRejectsOtherStorageClasses) {
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn);
  auto stmt = conn->prepare("SELECT 'finished', 1, NULL, 'FINISHED'");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->step().value_or(false));
  EXPECT_EQ(read_closed_value<ModelMergeRunState>(*stmt, 0).value_or(ModelMergeRunState::running),
            ModelMergeRunState::finished);
  for (int column : {1, 2, 3}) {
    auto value = read_closed_value<ModelMergeRunState>(*stmt, column);
    ASSERT_FALSE(value) << column;
    EXPECT_EQ(value.error().kind, StoreErrorKind::database_error);
  }
}

TEST(ClosedValuesTest, DataSourceKindsByPlatform) {
  const std::vector<std::pair<std::string_view, std::string_view>> known = {
      {"apple", "local_apple"},       {"address_book", "local_address_book"}, {"whatsapp", "local_whatsapp"},
      {"manual", "manual_entry"},     {"gmail", "manual_archive"},            {"twitter", "manual_archive"},
      {"telegram", "manual_archive"}, {"linkedin", "manual_archive"},         {"facebook", "manual_archive"},
  };
  for (const auto& [platform, kind] : known) {
    auto value = data_source_kind_for_platform(platform);
    ASSERT_TRUE(value) << platform;
    EXPECT_EQ(data_source_kind_text(*value), kind);
  }
  for (std::string_view other : {"x", "Gmail", "", "apple "}) {
    auto value = data_source_kind_for_platform(other);
    ASSERT_FALSE(value) << other;
    EXPECT_EQ(value.error().kind, StoreErrorKind::database_error);
  }
}

TEST(PartyLabelTest, FallsBackForBlankAndBareHandles) {
  struct Case {
    std::string_view label;
    PartyKind kind;
    std::string_view shown;
  };
  const std::vector<Case> cases = {
      {"Ann Lee", PartyKind::contact, "Ann Lee"},
      {"  Ann  ", PartyKind::contact, "  Ann  "},
      {"", PartyKind::contact, "Contact"},
      {" \t\n", PartyKind::owner, "Owner"},
      {"\xC2\xA0", PartyKind::group, "Group"},
      {"@ann", PartyKind::contact, "Contact"},
      {"  @ann  ", PartyKind::group, "Group"},
      {"@ann lee", PartyKind::contact, "@ann lee"},
      {"ann@example.org", PartyKind::contact, "ann@example.org"},
      {"@", PartyKind::owner, "Owner"},
  };
  for (const auto& c : cases) EXPECT_EQ(fallback_party_label(c.label, c.kind), c.shown) << c.label;
}

TEST(WorkspaceEpochDigestTest, ReadsLowerHexEpochOnly) {
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec("CREATE TABLE workspace_agent_state(id TEXT PRIMARY KEY, epoch)"));
  auto missing = workspace_epoch_digest(*conn);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, StoreErrorKind::database_error);

  struct Case {
    const char* epoch_sql;
    bool ok;
  };
  const std::vector<Case> cases = {{"'00ff'", true}, {"'00FF'", false}, {"''", false},
                                   {"'0x1'", false}, {"NULL", false},   {"X'00ff'", false},
                                   {"12", false}};
  for (const auto& c : cases) {
    ASSERT_TRUE(conn->exec(std::string("INSERT OR REPLACE INTO workspace_agent_state VALUES('default',") +
                           c.epoch_sql + ")"));
    auto value = workspace_epoch_digest(*conn);
    ASSERT_EQ(value.has_value(), c.ok) << c.epoch_sql;
    if (c.ok) {
      EXPECT_EQ(*value, workspace_epoch_value("00ff"));
    } else {
      EXPECT_EQ(value.error().kind, StoreErrorKind::schema_error) << c.epoch_sql;
    }
  }
  // 63 bits, never 0, and different epochs give different values.
  for (std::string_view epoch : {"0", "1", "abc", "deadbeef"}) {
    const auto v = workspace_epoch_value(epoch);
    EXPECT_GE(v, 1u);
    EXPECT_LT(v, 1ULL << 63);
  }
  EXPECT_NE(workspace_epoch_value("0"), workspace_epoch_value("1"));
}

}  // namespace
}  // namespace velk::graph

namespace velk::graph {
namespace {

TEST(DiagnosticsPortTest, ElapsedMicrosecondsSaturate) {
  EXPECT_EQ(elapsed_microseconds(0, 999), 0u);
  EXPECT_EQ(elapsed_microseconds(2, 1500), 2'000'001u);
  EXPECT_EQ(elapsed_microseconds(18'446'744'073'709ULL, 551'615'000u), 18'446'744'073'709'551'615ULL);
  EXPECT_EQ(elapsed_microseconds(18'446'744'073'710ULL, 0), UINT64_MAX);
  EXPECT_EQ(elapsed_microseconds(UINT64_MAX, 999'999'999u), UINT64_MAX);
}

}  // namespace
}  // namespace velk::graph
