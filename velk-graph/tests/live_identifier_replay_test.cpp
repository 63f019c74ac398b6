#include "velk-graph/src/identity/live_identifier_replay.h"

#include <gtest/gtest.h>

#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

class LiveReplay : public ::testing::Test {
 protected:
  test::PersonGraph g;
  std::int64_t account = g.telegram();
  std::int64_t person = g.person();
  std::int64_t identity = g.identity(person, account, "42");

  std::int64_t observe(const char* field, const char* event, std::optional<std::string> value, std::int64_t as_of,
                       const char* subject = "42", const char* scope = "") {
    g.exec("INSERT INTO account_observation(account_id,subject,field,scope,event,value,as_of,provenance,recorded_at) "
           "VALUES(?1,?2,?3,?4,?5,?6,?7,'live',?7)",
           account, subject, field, scope, event, value, as_of);
    return g.conn().last_insert_rowid();
  }
  std::string live_rows() {
    return g.text("SELECT group_concat(observation_key||'='||value_norm||'@'||observed_at||'-'||ifnull(valid_to,'open'),"
                  "' ') FROM (SELECT * FROM identity_identifier ii JOIN identifier i ON i.id=ii.identifier_id "
                  "WHERE provenance='live' ORDER BY ii.id)");
  }
};

TEST_F(LiveReplay, ObservationsBecomeIdentifiersAndReplaysChangeNothing) {
  const auto phone = observe("phone", "observed", "+49 30 1234567", 10);
  observe("phone", "withdrawn", std::nullopt, 20);
  observe("phone", "observed", "keyed:abc", 21);
  const auto user = observe("username", "observed", "bob_the_first", 12);
  const auto names = observe("usernames", "observed", R"(["alias_one","alias_two"])", 13);
  observe("usernames", "observed", "not json", 14);  // skipped, but it ends the list before it
  observe("username", "observed", "scoped_one", 15, "42", "group:1");  // scoped rows are not replayed
  observe("username", "observed", "nobody_here", 16, "99");           // no identity
  const auto name = observe("display_name", "observed", "Bob", 17);
  observe("display_name", "observed", "  ", 18);
  const auto seq = g.query("SELECT seq FROM source_change_state");

  auto changes = apply_all_live_account_observations(g.conn(), {});
  ASSERT_TRUE(changes) << changes.error().describe();
  EXPECT_EQ(*changes, 5u);
  const std::string p = std::to_string(phone), u = std::to_string(user), n = std::to_string(names);
  EXPECT_EQ(live_rows(), "account_observation:" + p + "=+49301234567@10-20 account_observation:" + u +
                             "=bob_the_first@12-open account_observation:" + n + ":0=alias_one@13-14 " +
                             "account_observation:" + n + ":1=alias_two@13-14");
  EXPECT_EQ(g.text("SELECT value||'|'||observation_key FROM identity_attribute_observation"),
            "Bob|account_observation:" + std::to_string(name));
  EXPECT_EQ(g.query("SELECT international_digits FROM identity_identifier WHERE observation_key=?1",
                    "account_observation:" + p),
            1);
  EXPECT_EQ(g.query("SELECT seq FROM source_change_state"), seq + 1);

  auto again = apply_all_live_account_observations(g.conn(), {});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
  EXPECT_EQ(g.query("SELECT seq FROM source_change_state"), seq + 1);
}

TEST_F(LiveReplay, OpenObservationsCloseOnceAndNeverReopen) {
  ChangedIdentifiers changed;
  const LiveAccountObservation at{identity, g.text("SELECT public_id FROM source_identity WHERE id=?1", identity), 10};
  const LiveIdentifierValue value{"key-1", IdentifierKind::telegram_username, "carol_x"};
  EXPECT_EQ(record_live_identifier_observation(g.conn(), at, value, std::nullopt, changed), 1u);
  EXPECT_EQ(record_live_identifier_observation(g.conn(), at, value, std::nullopt, changed), 0u);
  EXPECT_EQ(record_live_identifier_observation(g.conn(), at, value, 30, changed), 1u);
  EXPECT_EQ(changed.size(), 1u);
  EXPECT_EQ(record_live_identifier_observation(g.conn(), at, value, 30, changed), 0u);
  for (std::optional<std::int64_t> other : {std::optional<std::int64_t>(), std::optional<std::int64_t>(31)}) {
    auto r = record_live_identifier_observation(g.conn(), at, value, other, changed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, StoreErrorKind::invalid_selection);
  }
}

TEST_F(LiveReplay, PagesHoldAtMost128RowsAndStopWhenCancelled) {
  for (int i = 0; i < 130; ++i) observe("display_name", "observed", "Name " + std::to_string(i), 100 + i);
  auto first = apply_live_account_observations_page(g.conn(), 0, {});
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->had_rows);
  EXPECT_EQ(first->changes, 128u);
  auto second = apply_live_account_observations_page(g.conn(), first->last_id, {});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->changes, 2u);
  auto empty = apply_live_account_observations_page(g.conn(), second->last_id, {});
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->had_rows);
  auto stop = std::make_shared<std::atomic<bool>>(true);
  EXPECT_EQ(apply_all_live_account_observations(g.conn(), {stop}).error().kind, StoreErrorKind::cancelled);
}

}  // namespace
}  // namespace velk::graph
