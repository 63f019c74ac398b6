#include "velk-graph/src/identity_store/journal_replay.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "velk-graph/src/identity_journal/identity_journal.h"
#include "velk-graph/src/identity_store/component_index.h"
#include "velk-graph/src/identity_store/identity_snapshot.h"
#include "velk-graph/src/identity_store/plan_components.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

// Two single-identity components a and b, and a watch armed after the
// snapshot was read.
struct Fixture {
  test::PersonGraph g;
  std::int64_t pa = 0, pb = 0, ia = 0, ib = 0, phone = 0;
  std::int64_t revision = 0;
  std::int64_t token = 0;
  JournalReplayState state;
  CandidateSkips skips;

  Fixture() {
    pa = g.person();
    ia = g.identity(pa, g.telegram(), "user:1");
    pb = g.person();
    ib = g.identity(pb, g.account("gmail", "me@example.org"), "user:2");
    g.exec("INSERT INTO identifier(kind,value_norm,norm_version) VALUES('phone','unparsed:5550001234',2)");
    phone = g.conn().last_insert_rowid();
    auto armed = arm_identity_journal(g.store());
    EXPECT_TRUE(armed);
    token = armed.value_or(0);
    auto loaded = load_identity_snapshot(g.conn());
    EXPECT_TRUE(loaded);
    revision = loaded->snapshot.revision;
    std::vector<IdentityComponent> components;
    for (const auto& [identity, person] : {std::pair{ia, pa}, std::pair{ib, pb}}) {
      IdentityComponent component;
      component.anchor = identity;
      ApplyCluster cluster;
      cluster.target = {ClusterTarget::Kind::person, person};
      cluster.identity_ids = {identity};
      cluster.snapshot_person_ids = {person};
      component.members = {cluster};
      components.push_back(component);
    }
    state.index = std::make_shared<const identity::ComponentIndex>(
        build_component_index(loaded->snapshot, components));
    state.token = loaded->journal_mark ? loaded->journal_mark->token : 0;
    state.cursor = loaded->journal_mark ? loaded->journal_mark->position : 0;
  }
};

TEST(JournalReplayTest, ChangesBecomeDirtyOrForceAFreshSnapshot) {
  struct Case {
    const char* name;
    bool with_state;
    std::function<void(Fixture&)> change;
    std::optional<ReplayFailure::Kind> failure;
    std::set<std::int64_t> (*anchors)(const Fixture&);
    std::function<bool(const Fixture&)> dirty;
  };
  const auto none = [](const Fixture&) { return std::set<std::int64_t>{}; };
  const std::vector<Case> cases = {
      {"no journal, revision unchanged", false, [](Fixture&) {}, std::nullopt, none,
       [](const Fixture& f) { return f.skips.dirty_identities.empty(); }},
      {"no journal, revision moved", false,
       [](Fixture& f) { f.g.exec("UPDATE identity_resolution_state SET revision=revision+1"); },
       ReplayFailure::Kind::stale_snapshot, none, [](const Fixture&) { return true; }},
      {"watch replaced, revision unchanged", true,
       [](Fixture& f) { f.g.exec("UPDATE identity_change_watch SET token=token+1"); }, std::nullopt, none,
       [](const Fixture& f) { return f.skips.dirty_identities.empty(); }},
      {"renamed identity dirties its component and person", true,
       [](Fixture& f) { f.g.exec("UPDATE source_identity SET label='x' WHERE id=?1", f.ib); }, std::nullopt,
       [](const Fixture& f) { return std::set<std::int64_t>{f.ib}; },
       [](const Fixture& f) {
         return f.skips.dirty_identities.contains(f.ib) && f.skips.dirty_persons.contains(f.pb);
       }},
      {"identifier row alone", true,
       [](Fixture& f) { f.g.exec("INSERT INTO identity_change_journal(identifier_id) VALUES(?1)", f.phone); },
       std::nullopt, none,
       [](const Fixture& f) { return f.skips.dirty_identifiers == std::set<std::int64_t>{f.phone}; }},
      {"a row without ids asks for a rebuild", true,
       [](Fixture& f) {
         f.g.exec("INSERT INTO identity_change_journal(identity_id) VALUES(?1)", f.ia);
         f.g.exec("INSERT INTO identity_change_journal(identity_id) VALUES(NULL)");
       },
       ReplayFailure::Kind::stale_snapshot, none, [](const Fixture&) { return true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.change(f);
    std::int64_t expected = f.revision;
    ASSERT_TRUE(f.g.conn().exec("BEGIN IMMEDIATE"));
    auto replayed = replay_identity_journal(f.g.conn(), expected, c.with_state ? &f.state : nullptr, f.skips);
    ASSERT_TRUE(f.g.conn().exec("ROLLBACK"));
    if (c.failure) {
      ASSERT_FALSE(replayed);
      EXPECT_EQ(replayed.error().kind, *c.failure);
      continue;
    }
    ASSERT_TRUE(replayed);
    EXPECT_EQ(f.state.dirty_anchors, c.anchors(f));
    EXPECT_TRUE(c.dirty(f));
  }
}

TEST(JournalReplayTest, OwnWritesAreNotReplayed) {
  Fixture f;
  std::int64_t expected = f.revision;
  ASSERT_TRUE(f.g.conn().exec("BEGIN IMMEDIATE"));
  ASSERT_TRUE(replay_identity_journal(f.g.conn(), expected, &f.state, f.skips));
  f.g.exec("UPDATE source_identity SET label='mine' WHERE id=?1", f.ia);
  f.g.exec("UPDATE identity_resolution_state SET revision=revision+1");
  ASSERT_TRUE(close_replay_window(f.g.conn(), expected, &f.state));
  ASSERT_TRUE(f.g.conn().exec("COMMIT"));
  EXPECT_EQ(expected, f.revision + 1);

  ASSERT_TRUE(f.g.conn().exec("BEGIN IMMEDIATE"));
  ASSERT_TRUE(replay_identity_journal(f.g.conn(), expected, &f.state, f.skips));
  ASSERT_TRUE(f.g.conn().exec("ROLLBACK"));
  EXPECT_TRUE(f.state.dirty_anchors.empty());
  EXPECT_TRUE(f.skips.dirty_identities.empty());
}

}  // namespace
}  // namespace velk::graph
