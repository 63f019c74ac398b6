#include "velk-graph/src/identity_store/identity_pass.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velk-graph/tests/support/person_graph.h"
#include "velk-graph/tests/support/stored_identity_snapshot.h"

namespace velk::graph {
namespace {

TEST(IdentityPassTest, JoinsTheSameUserAndThenSettles) {
  test::PersonGraph g;
  const auto p1 = g.person();
  const auto i1 = g.identity(p1, g.telegram(), "user:1");
  const auto p2 = g.person();
  const auto i2 = g.identity(p2, g.account("telegram", "tg-second"), "user:1");
  const auto p3 = g.person();
  const auto i3 = g.identity(p3, g.telegram(), "user:3");

  auto first = run_identity_pass(g.store(), {});
  ASSERT_TRUE(first) << first.error().code << " " << first.error().detail;
  EXPECT_EQ(first->identities, 3u);
  EXPECT_TRUE(first->application.held_back.empty());
  const auto person_of = [&](std::int64_t id) {
    return g.query("SELECT person_id FROM source_identity WHERE id=?1", id);
  };
  EXPECT_EQ(person_of(i1), person_of(i2));
  EXPECT_EQ(person_of(i3), p3);

  // Nothing left to do: the second pass applies nothing.
  auto second = run_identity_pass(g.store(), {.workers = 4, .apply = {}});
  ASSERT_TRUE(second) << second.error().code;
  EXPECT_EQ(second->application.components_applied, 0u);
  EXPECT_FALSE(second->application.graph_changed);
  const auto json = nlohmann::json::parse(identity_pass_report_json(*second));
  EXPECT_EQ(json.at("components_applied"), 0);
  EXPECT_EQ(json.at("identities"), 3);
  EXPECT_TRUE(json.at("held_back").empty());
}

}  // namespace
}  // namespace velk::graph

namespace velk::graph {
namespace {

std::int64_t watch_rows(test::PersonGraph& g) { return g.query("SELECT COUNT(*) FROM identity_change_watch"); }

TEST(IdentityPassTest, GuardsBeforeAnyCycle) {
  struct Case {
    const char* name;
    std::function<void(test::PersonGraph&)> arrange;
    std::string code;  // "" for success
    bool deferred_for_memory;
  };
  const std::vector<Case> cases = {
      {"a pass already runs",
       [](test::PersonGraph& g) { g.store().shared_state().identity_pass_running.store(true); }, "busy", false},
      {"budget below the estimate",
       [](test::PersonGraph& g) { g.store().shared_state().identity_pass.memory_budget_bytes.store(1); },
       "budget_exceeded", true},
      {"no budget",
       [](test::PersonGraph& g) { g.store().shared_state().identity_pass.deferred_for_memory.store(true); }, "",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::PersonGraph g;
    g.contact("user:1");
    c.arrange(g);
    RecordingIdentityJobLog log;
    IdentityPassOptions options;
    options.apply.log = &log;
    auto pass = run_identity_pass(g.store(), options);
    if (c.code.empty()) {
      ASSERT_TRUE(pass) << pass.error().code;
      EXPECT_EQ(pass->cycles, 1u);
      EXPECT_EQ(pass->components_applied, 0u);
    } else {
      ASSERT_FALSE(pass);
      EXPECT_EQ(pass.error().code, c.code);
    }
    EXPECT_EQ(g.store().shared_state().identity_pass.deferred_for_memory.load(), c.deferred_for_memory);
    EXPECT_EQ(log.events.size(), c.deferred_for_memory ? 1u : 0u);
    if (c.deferred_for_memory) {
      EXPECT_EQ(log.events[0].code, "identity_pass_deferred_for_memory");
    }
    EXPECT_EQ(watch_rows(g), 0);
  }
  // The flag of a pass that another caller holds stays theirs.
  test::PersonGraph g;
  g.store().shared_state().identity_pass_running.store(true);
  ASSERT_FALSE(run_identity_pass(g.store(), {}));
  EXPECT_TRUE(g.store().shared_state().identity_pass_running.load());
}

TEST(IdentityPassTest, WritesCandidatesOnceAndRecordsTheResolverVersion) {
  test::PersonGraph g;
  const auto p1 = g.person();
  const auto i1 = g.identity(p1, g.telegram(), "user:1");
  const auto p2 = g.person();
  const auto i2 = g.identity(p2, g.account("gmail", "me@example.org"), "scoped:mailbox:anna@example.org", "scoped");
  g.exec("UPDATE source_identity SET label='Anna Petrova' WHERE id IN (?1,?2)", i1, i2);
  g.exec("UPDATE identity_resolution_state SET applied_resolver_version=0");

  auto first = run_identity_pass(g.store(), {});
  ASSERT_TRUE(first) << first.error().code << " " << first.error().detail;
  ASSERT_GE(first->candidates_written, 1u);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM merge_candidate WHERE state='pending' AND person_a=?1 AND person_b=?2 "
                    "AND anchor_a=?3 AND anchor_b=?4",
                    std::min(p1, p2), std::max(p1, p2), p1 < p2 ? i1 : i2, p1 < p2 ? i2 : i1),
            static_cast<std::int64_t>(first->candidates_written));
  EXPECT_EQ(g.query("SELECT applied_resolver_version FROM identity_resolution_state"),
            static_cast<std::int64_t>(identity::kResolverVersion));
  EXPECT_EQ(watch_rows(g), 0);
  EXPECT_FALSE(g.store().shared_state().identity_pass_running.load());

  auto second = run_identity_pass(g.store(), {.workers = 8, .apply = {}});
  ASSERT_TRUE(second) << second.error().code;
  EXPECT_EQ(second->cycles, 1u);
  EXPECT_EQ(second->candidates_written, 0u);
  EXPECT_EQ(second->candidates_superseded, 0u);
  EXPECT_FALSE(second->graph_changed);
}

}  // namespace
}  // namespace velk::graph

namespace velk::graph {
namespace {

TEST(IdentityPassTest, AnAddressBookCardJoinsTheIdentityThatSharesItsPhone) {
  test::PersonGraph g;
  const auto account = g.account("address_book", "address_book:tg-owner");
  const auto card_person = g.person();
  const auto card_identity = g.identity(card_person, account, "ab:1");
  const auto contact = g.person();
  const auto telegram_identity = g.identity(contact, g.telegram(), "user:7");
  g.exec("INSERT INTO identifier(kind,value_norm,norm_version) VALUES('phone','+79161234567',2)");
  const auto phone = g.conn().last_insert_rowid();
  for (const auto identity : {card_identity, telegram_identity})
    g.exec("INSERT INTO identity_identifier(identity_id,identifier_id,provenance,display_value,observation_key) "
           "VALUES(?1,?2,'archive','+7 916 123-45-67','phone:0')",
           identity, phone);
  g.exec("INSERT INTO address_book_card(id,account_id,stable_key,identity_id,dedup_key,observation_state) "
         "VALUES(1,?1,'c1',?2,'k-anna','current')",
         account, card_identity);
  g.exec("INSERT INTO address_book_card_revision(id,card_id,raw_digest,fields_json,observed_at) VALUES(1,1,?1,?2,1)",
         std::string(64, 'a'),
         std::string(R"({"version":1,"fields":{"display_name":"Anna","attributes":{},"phones":[],"emails":[],)"
                     R"("urls":[],"social_profiles":[],"messaging_addresses":[],"groups":[],"owner_note":null,)"
                     R"("is_company":false},"groups":[],"is_me":false})"));
  g.exec("UPDATE address_book_card SET current_revision_id=1");

  auto pass = run_identity_pass(g.store(), {});
  ASSERT_TRUE(pass) << pass.error().code << " " << pass.error().detail;
  EXPECT_TRUE(pass->application.held_back.empty());
  const auto person_of = [&](std::int64_t id) {
    return g.query("SELECT person_id FROM source_identity WHERE id=?1", id);
  };
  EXPECT_EQ(person_of(card_identity), person_of(telegram_identity));
  EXPECT_EQ(g.text("SELECT rule_id FROM person_identity_link WHERE valid_to IS NULL AND identity_id IN (?1,?2) "
                   "AND rule_id IS NOT NULL LIMIT 1",
                   card_identity, telegram_identity),
            "R10.address_book_card.v1");
}

}  // namespace
}  // namespace velk::graph

namespace velk::graph {
namespace {

// The graph after a pass, in a form two workspaces can be compared by: every
// identity's person and every candidate row.
std::string partition_and_candidates(test::PersonGraph& g) {
  return g.text("SELECT group_concat(id||':'||person_id, ',') "
                "FROM (SELECT id, person_id FROM source_identity ORDER BY id)") +
         "|" +
         g.text("SELECT group_concat(person_a||'-'||person_b||'-'||anchor_a||'-'||anchor_b||'-'||rule_id||'-'||"
                "review_rank||'-'||state, ',') "
                "FROM (SELECT * FROM merge_candidate ORDER BY person_a, person_b, rule_id)");
}

TEST(IdentityPassTest, GeneratedWorkspaceSettlesAlikeWithOneAndEightWorkers) {
  const auto generated = test::generate_stored_snapshot(20'000);
  std::string result[2];
  const unsigned workers[2] = {1, 8};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(workers[run]);
    test::PersonGraph g;
    ASSERT_TRUE(test::write_identity_snapshot(g.conn(), generated));
    auto first = run_identity_pass(g.store(), {.workers = workers[run], .apply = {}});
    ASSERT_TRUE(first) << first.error().code << " " << first.error().detail;
    EXPECT_GT(first->components_applied, 0u);
    EXPECT_GT(first->candidates_written, kCandidatesPerCycle);  // continued past the first cycle's cap
    EXPECT_TRUE(first->application.held_back.empty());
    // A fixed point: nothing left to apply or propose.
    auto second = run_identity_pass(g.store(), {.workers = workers[run], .apply = {}});
    ASSERT_TRUE(second) << second.error().code;
    EXPECT_EQ(second->cycles, 1u);
    EXPECT_EQ(second->components_applied, 0u);
    EXPECT_EQ(second->candidates_written + second->secondary_candidates_written, 0u);
    EXPECT_EQ(second->candidates_superseded, 0u);
    EXPECT_EQ(g.query("SELECT COUNT(*) FROM identity_change_watch"), 0);
    result[run] = partition_and_candidates(g);
  }
  EXPECT_EQ(result[0], result[1]);
}

}  // namespace
}  // namespace velk::graph
