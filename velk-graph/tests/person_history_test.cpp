#include "velk-graph/src/person/person_history.h"

#include <gtest/gtest.h>

#include <string>

#include "velk-graph/src/person/manual_merge_split.h"
#include "velk-graph/src/person/person_merge.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

HistorySnapshot snapshot(test::PersonGraph& g) {
  auto s = read_history_snapshot(g.conn());
  EXPECT_TRUE(s) << s.error().describe();
  return s.value_or(HistorySnapshot{});
}

std::int64_t merge(test::PersonGraph& g, std::int64_t a, std::int64_t b) {
  auto survivor = execute_person_merge(g.conn(), a, b, MergeBasis::of(MergeBasisKind::owner_decision),
                                       "owner.candidate.v1", a, std::nullopt);
  EXPECT_TRUE(survivor) << survivor.error().describe();
  return g.query("SELECT MAX(id) FROM merge_event");
}

// A holds 100 and absorbed B (200) and then C (300): two merge events.
struct History {
  std::int64_t a = 0;
  std::int64_t b = 0;
  std::int64_t c = 0;
  std::int64_t first = 0;
  std::int64_t second = 0;
};

History two_merges(test::PersonGraph& g) {
  History h;
  h.a = g.contact("100");
  h.b = g.contact("200");
  h.c = g.contact("300");
  h.first = merge(g, h.a, h.b);
  h.second = merge(g, h.a, h.c);
  return h;
}

TEST(PersonHistory, PagesOneEntryAtATimeAndOnlyTheNewestCanBeUndone) {
  test::PersonGraph g;
  const History h = two_merges(g);
  // An event whose survivor was B is listed through B's redirect.
  g.exec("INSERT INTO merge_event(kind,actor,rule_id,survivor_person_id,payload_json,created_at) "
         "VALUES('merge','system','R1.same_platform_id.v1',?1,'{}',1)",
         h.b);
  const std::int64_t system_merge = g.query("SELECT MAX(id) FROM merge_event");
  const std::string ref = "person:" + g.public_id(h.a);

  std::vector<std::int64_t> seen;
  std::optional<PersonHistoryCursor> cursor;
  for (int page_no = 0; page_no < 3; ++page_no) {
    auto page = load_person_history(g.store(), ref, 1, cursor);
    ASSERT_TRUE(page) << page.error().describe();
    ASSERT_EQ(page->entries.size(), 1U);
    const auto& entry = page->entries.front();
    seen.push_back(entry.event_id);
    EXPECT_EQ(entry.can_undo, entry.event_id == system_merge ? false : entry.event_id == h.second);
    cursor = page->next_cursor;
    if (page_no < 2) {
      ASSERT_TRUE(cursor);
      EXPECT_EQ(cursor->before_event_id, entry.event_id);
      auto round = read_history_cursor(history_cursor_text(*cursor));
      ASSERT_TRUE(round);
      EXPECT_EQ(*round, *cursor);
    }
  }
  EXPECT_FALSE(cursor);
  EXPECT_EQ(seen, (std::vector<std::int64_t>{system_merge, h.second, h.first}));

  // Any new event anywhere stales a cursor.
  auto first_page = load_person_history(g.store(), ref, 1, std::nullopt);
  ASSERT_TRUE(first_page);
  EXPECT_EQ(first_page->entries.front().reason, HistoryReason::same_platform_identity);
  merge(g, g.contact("500"), g.contact("600"));
  auto stale = load_person_history(g.store(), ref, 1, first_page->next_cursor);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind, StoreErrorKind::stale_cursor);
  for (const std::int64_t bad : {0, 51}) {
    auto refused = load_person_history(g.store(), ref, bad, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, StoreErrorKind::invalid_selection);
  }
}

TEST(PersonHistory, OwnerUndoChecksConfirmationSnapshotAndLatest) {
  test::PersonGraph g;
  const History h = two_merges(g);
  const std::string ref = "person:" + g.public_id(h.a);
  struct Case {
    const char* name;
    std::int64_t event;
    bool confirmed;
    bool stale;
    StoreErrorKind expected;
  };
  const Case cases[] = {
      {"no confirmation", h.second, false, false, StoreErrorKind::invalid_selection},
      {"older event", h.first, true, false, StoreErrorKind::merge_undo_not_latest},
      {"stale snapshot", h.second, true, true, StoreErrorKind::stale_cursor},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HistorySnapshot expected = snapshot(g);
    if (c.stale) expected.source_change_seq -= 1;
    auto refused = undo_person_history_event(g.conn(), ref, c.event, c.confirmed, expected);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, c.expected);
  }
  const HistorySnapshot before = snapshot(g);
  auto undone = undo_person_history_event(g.conn(), ref, h.second, true, before);
  ASSERT_TRUE(undone) << undone.error().describe();
  EXPECT_EQ(snapshot(g).resolution_revision, before.resolution_revision + 1);
  auto page = load_person_history(g.store(), ref, 10, std::nullopt);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->entries.size(), 3U);
  EXPECT_EQ(page->entries[0].reason, HistoryReason::owner_undid);
  EXPECT_EQ(page->entries[0].undoes_event_id, h.second);
  EXPECT_FALSE(page->entries[0].can_undo);
  EXPECT_TRUE(page->entries[1].undone);
  EXPECT_FALSE(page->entries[1].can_undo);
  EXPECT_TRUE(page->entries[2].can_undo);
}

TEST(ManualMergeSplit, MergeRefusesTheSamePersonAndAStaleView) {
  test::PersonGraph g;
  const std::int64_t a = g.contact("100");
  const std::int64_t b = g.contact("200");
  const std::string identity = g.text("SELECT public_id FROM source_identity WHERE person_id=?1", a);
  const std::int64_t events = g.query("SELECT COUNT(*) FROM merge_event");
  auto same = apply_manual_merge(g.store(), "person:" + g.public_id(a), "identity:" + identity, snapshot(g),
                                 MergeBasis::of(MergeBasisKind::owner_decision));
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().kind, StoreErrorKind::invalid_selection);
  HistorySnapshot old = snapshot(g);
  g.exec("UPDATE source_change_state SET seq = seq + 1");
  auto stale = apply_manual_merge(g.store(), g.public_id(a), g.public_id(b), old,
                                  MergeBasis::of(MergeBasisKind::owner_decision));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind, StoreErrorKind::stale_cursor);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM merge_event"), events);
  auto merged = apply_manual_merge(g.store(), g.public_id(a), g.public_id(b), snapshot(g),
                                   MergeBasis::of(MergeBasisKind::owner_decision));
  ASSERT_TRUE(merged) << merged.error().describe();
  EXPECT_EQ(g.text("SELECT rule_id FROM merge_event ORDER BY id DESC LIMIT 1"), "owner.manual_merge.v1");
}

TEST(ManualMergeSplit, SplitValidatesTheSelectionAndWritesDenialsOnlyWhenAsked) {
  test::PersonGraph g;
  const std::int64_t me = g.person("owner");
  g.identity(me, g.telegram(), "1", std::nullopt, true);
  g.identity(me, g.account("linkedin", "li"), "li-1");
  g.identity(me, g.account("twitter", "tw"), "tw-1");
  auto pid = [&](const char* external) {
    return g.text("SELECT public_id FROM source_identity WHERE external_id=?1", external);
  };
  const std::string ref = "person:" + g.public_id(me);
  struct Case {
    const char* name;
    std::vector<std::string> picked;
  };
  const Case refusals[] = {
      {"none", {}},
      {"all", {pid("1"), pid("li-1"), pid("tw-1")}},
      {"twice", {pid("li-1"), pid("li-1")}},
      {"unknown", {"nope"}},
      {"the owner's own identity", {pid("1")}},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    auto refused = apply_manual_split(g.store(), ManualSplitInput{ref, c.picked, true, snapshot(g)});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, StoreErrorKind::invalid_selection);
  }
  auto plain = apply_manual_split(g.store(), ManualSplitInput{ref, {pid("tw-1")}, false, snapshot(g)});
  ASSERT_TRUE(plain) << plain.error().describe();
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM cannot_link"), 0);
  auto denied = apply_manual_split(g.store(), ManualSplitInput{ref, {pid("li-1")}, true, snapshot(g)});
  ASSERT_TRUE(denied) << denied.error().describe();
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM cannot_link"), 1);
  // A second click on the same preview is stale.
  const HistorySnapshot old = snapshot(g);
  g.exec("UPDATE identity_resolution_state SET revision = revision + 1");
  auto again = apply_manual_split(g.store(), ManualSplitInput{ref, {pid("li-1")}, true, old});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, StoreErrorKind::stale_cursor);
}

}  // namespace
}  // namespace velk::graph
