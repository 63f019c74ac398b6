#include "velk-graph/src/merge/automatic_merge_items.h"

#include <gtest/gtest.h>

#include "velk-graph/src/merge/shared_phone_number.h"
#include "velk-graph/src/storage/merge_run_writes.h"
#include "velk-graph/tests/support/merge_workspace.h"

namespace velk::graph {
namespace {

using test::MergeWorkspace;

std::vector<std::int64_t> seed_items(MergeWorkspace& ws, const std::string& pid, const std::string& kind, int n) {
  auto run = ws.add_run(pid, kind, "finished", n);
  auto survivor = ws.add_person();
  auto absorbed = ws.add_person();
  std::vector<std::int64_t> events;
  for (int i = 0; i < n; ++i) {
    auto event = ws.add_merge_event(survivor, absorbed, kind == "model_auto" ? kModelBandRule : kUniqueNameRule);
    ws.add_item(run, kind, 100 + i, event);
    events.push_back(event);
  }
  return events;
}

TEST(AutomaticMergeItems, PagesOfFiftyByEventCursor) {
  struct Case {
    int items;
    std::size_t first_page;
    bool has_cursor;
  };
  for (const Case c : {Case{0, 0, false}, Case{50, 50, false}, Case{51, 50, true}, Case{120, 50, true}}) {
    SCOPED_TRACE(c.items);
    MergeWorkspace ws;
    const auto pid = MergeWorkspace::run_public_id(1);
    auto events = seed_items(ws, pid, "model_auto", c.items);
    auto page = list_automatic_merge_items(ws.store(), pid, std::nullopt);
    ASSERT_TRUE(page) << page.error().describe();
    ASSERT_EQ(page->items.size(), c.first_page);
    EXPECT_EQ(page->next_cursor.has_value(), c.has_cursor);
    if (c.items == 0) continue;
    EXPECT_EQ(page->items.front().merge_event_id, events.back());
    if (c.has_cursor) {
      EXPECT_EQ(*page->next_cursor, page->items.back().merge_event_id);
    }
    // Following the cursor visits every item once, newest first.
    std::vector<std::int64_t> seen;
    std::optional<std::int64_t> cursor;
    do {
      auto next = list_automatic_merge_items(ws.store(), pid, cursor);
      ASSERT_TRUE(next) << next.error().describe();
      for (const auto& item : next->items) seen.push_back(item.merge_event_id);
      cursor = next->next_cursor;
    } while (cursor);
    EXPECT_EQ(seen, std::vector<std::int64_t>(events.rbegin(), events.rend()));
  }
}

TEST(AutomaticMergeItems, RefusesOwnerRunsBadCursorsAndUnknownRuns) {
  MergeWorkspace ws;
  const auto owner = MergeWorkspace::run_public_id(2);
  const auto rule = MergeWorkspace::run_public_id(3);
  ws.add_run(owner, "owner_selected", "finished", 0);
  seed_items(ws, rule, "rule_auto", 1);
  struct Case {
    std::string pid;
    std::optional<std::int64_t> before;
    std::optional<StoreErrorKind> error;
  };
  const std::vector<Case> cases = {
      {owner, std::nullopt, StoreErrorKind::invalid_selection},
      {rule, 0, StoreErrorKind::invalid_selection},
      {rule, -5, StoreErrorKind::invalid_selection},
      {MergeWorkspace::run_public_id(9), std::nullopt, StoreErrorKind::not_found},
      // The unknown run is reported ahead of its bad cursor.
      {MergeWorkspace::run_public_id(9), 0, StoreErrorKind::not_found},
      {MergeWorkspace::run_public_id(9), -5, StoreErrorKind::not_found},
      {owner, 0, StoreErrorKind::invalid_selection},
      {rule, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto page = list_automatic_merge_items(ws.store(), c.pid, c.before);
    if (c.error) {
      ASSERT_FALSE(page);
      EXPECT_EQ(page.error().kind, *c.error);
    } else {
      ASSERT_TRUE(page) << page.error().describe();
      ASSERT_EQ(page->items.size(), 1u);
      EXPECT_FALSE(page->items[0].probability_bps);
    }
  }
}

TEST(AutomaticMergeItems, ShowsPersonsAndWithholdsRevealingLabels) {
  MergeWorkspace ws;
  const auto survivor = ws.add_person();
  const auto absorbed = ws.add_person();
  struct Case {
    const char* name;
    std::optional<std::string> label;
    const char* linked_value;  // identifier value linked (ended link) to the identity
    bool shown;
  };
  const std::vector<Case> cases = {
      {"plain name", "Anna Smith", nullptr, true},
      {"six digits are fine", "Anna 123 456", nullptr, true},
      {"phone written with spaces", "+7 916 123 45", nullptr, false},
      {"at sign", "anna at x@y", nullptr, false},
      {"holds a linked identifier value", "call annasmith now", "annasmith", false},
      {"no label", std::nullopt, nullptr, false},
  };
  const auto pid = MergeWorkspace::run_public_id(4);
  auto run = ws.add_run(pid, "model_auto", "finished", static_cast<std::int64_t>(cases.size()));
  std::vector<std::int64_t> events;
  int n = 0;
  for (const auto& c : cases) {
    auto identity = ws.add_identity(survivor, c.label);
    if (c.linked_value) ws.link_identifier(identity, ws.add_identifier("telegram_username", c.linked_value), true);
    // The first anchor is the identity, the second a text that is no identity id.
    auto event = ws.add_merge_event(survivor, absorbed, kModelBandRule,
                                    "\"modelAnchors\":[" + std::to_string(identity) + ",\"x\"]");
    ws.add_item(run, "model_auto", 500 + n++, event);
    events.push_back(event);
  }
  auto page = list_automatic_merge_items(ws.store(), pid, std::nullopt);
  ASSERT_TRUE(page) << page.error().describe();
  ASSERT_EQ(page->items.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto& item = page->items[cases.size() - 1 - i];
    EXPECT_EQ(item.merge_event_id, events[i]);
    EXPECT_EQ(item.merge_event_id_text, std::to_string(events[i]));
    EXPECT_EQ(item.survivor_public_id, ws.person_public_id(survivor));
    EXPECT_EQ(item.absorbed_public_id, ws.person_public_id(absorbed));
    EXPECT_EQ(item.probability_bps, 9500);
    EXPECT_EQ(item.anchor_a_label, c.shown ? c.label : std::nullopt);
    EXPECT_FALSE(item.anchor_b_label);
  }
}

TEST(AutomaticMergeItems, RuleAnchorsWinOverModelAnchors) {
  MergeWorkspace ws;
  const auto survivor = ws.add_person();
  const auto absorbed = ws.add_person();
  auto rule_identity = ws.add_identity(survivor, std::string("Rule Anchor"));
  auto model_identity = ws.add_identity(absorbed, std::string("Model Anchor"));
  const auto pid = MergeWorkspace::run_public_id(5);
  auto run = ws.add_run(pid, "rule_auto", "finished", 1);
  auto event = ws.add_merge_event(survivor, absorbed, kUniqueNameRule,
                                  "\"ruleAnchors\":[" + std::to_string(rule_identity) + "],\"modelAnchors\":[" +
                                      std::to_string(model_identity) + "," + std::to_string(model_identity) + "]");
  ws.add_item(run, "rule_auto", 1, event);
  auto page = list_automatic_merge_items(ws.store(), pid, std::nullopt);
  ASSERT_TRUE(page) << page.error().describe();
  ASSERT_EQ(page->items.size(), 1u);
  EXPECT_EQ(page->items[0].anchor_a_label, "Rule Anchor");
  EXPECT_EQ(page->items[0].anchor_b_label, "Model Anchor");
}

// Two persons sharing a phone number, a pending phone candidate between them.
struct SharedNumber {
  std::int64_t a = 0, b = 0, c = 0;
  std::int64_t identity_a = 0, identity_b = 0, identity_c = 0;
  std::int64_t phone = 0;
  std::int64_t candidate = 0;
};

SharedNumber seed_shared_number(MergeWorkspace& ws) {
  SharedNumber s;
  s.a = ws.add_person();
  s.b = ws.add_person();
  s.c = ws.add_person();
  s.identity_a = ws.add_identity(s.a);
  s.identity_b = ws.add_identity(s.b);
  s.identity_c = ws.add_identity(s.c);
  s.phone = ws.add_identifier("phone", "+79161234567");
  ws.link_identifier(s.identity_a, s.phone);
  ws.link_identifier(s.identity_b, s.phone);
  s.candidate = ws.add_candidate(s.a, s.b, s.identity_a, s.identity_b, "R3.phone.v1");
  return s;
}

TEST(SharedPhoneNumber, ClaimMustHoldElseNothingChanges) {
  struct Case {
    const char* name;
    std::function<void(MergeWorkspace&, SharedNumber&)> alter;
    std::int64_t candidate_delta;  // 0: the seeded candidate
    bool use_email;
  };
  const std::vector<Case> cases = {
      {"link of one person ended",
       [](MergeWorkspace& ws, SharedNumber& s) {
         ws.exec("UPDATE identity_identifier SET valid_to=9 WHERE identity_id=?1", s.identity_b);
       },
       0, false},
      {"candidate of an older resolver",
       [](MergeWorkspace& ws, SharedNumber& s) {
         ws.exec("UPDATE merge_candidate SET resolver_version=1 WHERE id=?1", s.candidate);
       },
       0, false},
      {"candidate no longer pending",
       [](MergeWorkspace& ws, SharedNumber& s) {
         ws.exec("UPDATE merge_candidate SET state='rejected' WHERE id=?1", s.candidate);
       },
       0, false},
      {"identifier is not a phone", [](MergeWorkspace&, SharedNumber&) {}, 0, true},
      {"unknown candidate", [](MergeWorkspace&, SharedNumber&) {}, 1000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MergeWorkspace ws;
    auto s = seed_shared_number(ws);
    c.alter(ws, s);
    std::int64_t identifier = s.phone;
    if (c.use_email) {
      identifier = ws.add_identifier("email", "a@b.c");
      ws.link_identifier(s.identity_a, identifier);
      ws.link_identifier(s.identity_b, identifier);
    }
    const auto revision = ws.query("SELECT revision FROM identity_resolution_state WHERE id='default'");
    auto status = mark_shared_phone_number(ws.store(), s.candidate + c.candidate_delta, identifier);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind, StoreErrorKind::invalid_selection);
    EXPECT_EQ(ws.query("SELECT policy_generic FROM identifier WHERE id=?1", identifier), 0);
    EXPECT_EQ(ws.query("SELECT COUNT(*) FROM merge_candidate"), 1);
    EXPECT_EQ(ws.query("SELECT revision FROM identity_resolution_state WHERE id='default'"), revision);
  }
  MergeWorkspace ws;
  for (auto [cand, ident] : {std::pair<std::int64_t, std::int64_t>{0, 1}, {1, 0}, {-1, 1}}) {
    auto status = mark_shared_phone_number(ws.store(), cand, ident);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind, StoreErrorKind::invalid_selection);
  }
}

TEST(SharedPhoneNumber, MarksTheNumberAndDropsItsPendingCandidates) {
  MergeWorkspace ws;
  auto s = seed_shared_number(ws);
  // Person c once had the number (link ended): its phone candidates go too.
  ws.link_identifier(s.identity_c, s.phone, true);
  auto d = ws.add_person();
  auto identity_d = ws.add_identity(d);
  auto dropped_ended = ws.add_candidate(s.c, d, s.identity_c, identity_d, "R10.address_book_card.v1");
  auto kept_other_rule = ws.add_candidate(s.a, s.b, s.identity_a, s.identity_b, "R5.name.v1");
  auto kept_decided = ws.add_candidate(s.a, s.c, s.identity_a, s.identity_c, "R3.phone_nsn.v1", "{}", 0.5,
                                       8728265377765388036LL, "rejected");
  auto unrelated_e = ws.add_person();
  auto unrelated_f = ws.add_person();
  auto kept_unrelated = ws.add_candidate(unrelated_e, unrelated_f, ws.add_identity(unrelated_e),
                                         ws.add_identity(unrelated_f), "R3.phone.v1");
  const auto revision = ws.query("SELECT revision FROM identity_resolution_state WHERE id='default'");
  const auto review = ws.query("SELECT review_revision FROM identity_resolution_state WHERE id='default'");

  auto status = mark_shared_phone_number(ws.store(), s.candidate, s.phone);
  ASSERT_TRUE(status) << status.error().describe();
  EXPECT_EQ(ws.query("SELECT is_generic FROM identifier WHERE id=?1", s.phone), 1);
  EXPECT_EQ(ws.query("SELECT COUNT(*) FROM merge_candidate WHERE id IN (?1,?2)", s.candidate, dropped_ended), 0);
  EXPECT_EQ(ws.query("SELECT COUNT(*) FROM merge_candidate WHERE id IN (?1,?2,?3)", kept_other_rule, kept_decided,
                     kept_unrelated),
            3);
  EXPECT_EQ(ws.query("SELECT revision FROM identity_resolution_state WHERE id='default'"), revision + 1);
  EXPECT_EQ(ws.query("SELECT review_revision FROM identity_resolution_state WHERE id='default'"), review + 1);
}

}  // namespace
}  // namespace velk::graph
