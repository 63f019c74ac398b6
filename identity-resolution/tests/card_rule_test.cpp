#include "identity-resolution/src/resolver/address_book_card_rule.h"
#include "identity-resolution/src/resolver/ladder_driver.h"

#include "identity-resolution/tests/card_snapshot_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace velk::identity {
namespace {

using card_testing::LadderFixture;
using card_testing::SnapshotBuilder;

constexpr std::int64_t kPhone = 50;
constexpr std::int64_t kSecondPhone = 51;
constexpr std::int64_t kEmail = 60;

// A card identity 1 (card 7, key "K1", "Ivan Petrov") and a stable Telegram
// identity 2 labelled "Ivan Petrov", both observing one international number
// (card side observation 500, Telegram side 501).
SnapshotBuilder base() {
  SnapshotBuilder b;
  b.identity(1, "address_book", "ab-1")
      .identity(2, "telegram", "tg-2", IdentityStrength::stable, "Ivan Petrov")
      .phone(kPhone, "+79161234567", "9161234567")
      .observe(500, 1, kPhone)
      .observe(501, 2, kPhone)
      .card(7, 1, "K1", {500}, "Ivan Petrov");
  return b;
}

using Applied = std::tuple<std::int64_t, std::int64_t, std::vector<std::int64_t>>;  // anchor, member, evidence
using Candidate = std::tuple<std::int64_t, std::int64_t, std::vector<int>, std::vector<std::int64_t>>;

struct Expected {
  std::vector<Applied> applied;
  std::vector<Candidate> candidates;
  RuleCounters rule;  // candidates stay 0: the plan counts them when it records them
  RunCounters run;
};

struct Observed {
  std::vector<Applied> applied;
  std::vector<Candidate> candidates;
  RuleCounters rule;
  RunCounters run;
};

Observed run_rule(LadderFixture& f) {
  const auto candidates = apply_address_book_card_rule(f.state);
  Observed out;
  for (const auto& link : f.state.applied) {
    EXPECT_EQ(link.rule, RuleId::address_book_card_v1);
    out.applied.emplace_back(f.id_at(link.anchor), f.id_at(link.member), link.evidence_ids);
  }
  for (const auto& c : candidates) {
    EXPECT_EQ(c.review_rank, 9500);
    std::vector<int> reasons;
    for (const auto r : c.reasons) reasons.push_back(static_cast<int>(r));
    out.candidates.emplace_back(f.id_at(c.card_identity), f.id_at(c.other_identity), reasons, c.evidence_ids);
  }
  const auto rule = f.state.counters.rules.find(RuleId::address_book_card_v1);
  if (rule != f.state.counters.rules.end()) out.rule = rule->second;
  out.run = f.state.counters.run;
  return out;
}

RunCounters run_counters(std::uint64_t refused_unions, std::uint64_t clean = 0, std::uint64_t hinted = 0,
                         std::uint64_t apple = 0, std::uint64_t over_50 = 0) {
  RunCounters run;
  run.refused_unions = refused_unions;
  run.card_links_clean = clean;
  run.card_links_hint_confirmed = hinted;
  run.card_links_extra_apple_handle = apple;
  run.identifiers_shared_over_50 = over_50;
  return run;
}

RuleCounters rule_counters(std::uint64_t proposed, std::uint64_t merged, std::uint64_t refused) {
  return RuleCounters{proposed, merged, 0, refused};
}

struct CardCase {
  const char* name;
  std::function<SnapshotBuilder()> build;
  std::function<void(LadderFixture&)> before;  // earlier ladder stages
  Expected expected;
};

std::vector<CardCase> card_cases() {
  const auto nothing = [](LadderFixture&) {};
  return {
      {"clean international number joins", base, nothing,
       {{{1, 2, {500}}}, {}, rule_counters(1, 1, 0), run_counters(0, 1)}},
      {"rule switched off changes nothing", [] { return base().policy(false, true); }, nothing,
       {{}, {}, rule_counters(0, 0, 0), run_counters(0)}},
      {"number on a second contact's card is a shared address-book value",
       [] {
         return base()
             .identity(3, "address_book", "ab-3")
             .observe(502, 3, kPhone)
             .card(8, 3, "K2", {502}, "Maria Ivanova");
       },
       nothing,
       {{},
        {{1, 2, {0, 10, 1}, {kPhone, 500, 501}},
         {1, 3, {0, 10}, {kPhone, 500, 502}},
         {3, 1, {0, 10}, {kPhone, 502, 500}},
         {3, 2, {0, 10}, {kPhone, 502, 501}}},
        rule_counters(4, 0, 0),
        run_counters(0)}},
      {"a third contact skips the identifier for every card",
       [] {
         return base()
             .identity(3, "address_book", "ab-3")
             .identity(4, "address_book", "ab-4")
             .observe(502, 3, kPhone)
             .observe(503, 4, kPhone)
             .card(8, 3, "K2", {502})
             .card(9, 4, "K3", {503});
       },
       nothing,
       {{}, {}, rule_counters(0, 0, 0), run_counters(3)}},
      {"contact without a card counts by its external id",
       [] { return base().identity(3, "address_book", "ab-3").observe(502, 3, kPhone); }, nothing,
       {{}, {{1, 2, {0, 10, 1}, {kPhone, 500, 501}}, {1, 3, {0, 10}, {kPhone, 500, 502}}}, rule_counters(2, 0, 0),
        run_counters(0)}},
      {"hinted card number against a national spelling needs a name",
       [] {
         auto b = base();
         b.raw().observations[0].hint_parsed = true;
         b.raw().observations[1].international = false;
         return b;
       },
       nothing,
       {{}, {{1, 2, {0, 11, 1}, {kPhone, 500, 501}}}, rule_counters(1, 0, 0), run_counters(0)}},
      {"hinted card number confirmed by an international spelling and an initial",
       [] {
         auto b = base();
         b.raw().observations[0].hint_parsed = true;
         b.raw().identities[1].label = "I. Petrov";
         return b;
       },
       nothing,
       {{{1, 2, {500}}}, {}, rule_counters(1, 1, 0), run_counters(0, 0, 1)}},
      {"hinted card number with disagreeing names stays a candidate",
       [] {
         auto b = base();
         b.raw().observations[0].hint_parsed = true;
         b.raw().identities[1].label = "Oleg Sidorov";
         return b;
       },
       nothing,
       {{}, {{1, 2, {0, 11}, {kPhone, 500, 501}}}, rule_counters(1, 0, 0), run_counters(0)}},
      {"hint-parsed other side is not strong evidence",
       [] {
         auto b = base();
         b.raw().observations[1].hint_parsed = true;
         b.raw().identities[1].label.reset();
         return b;
       },
       nothing,
       {{}, {{1, 2, {0, 11}, {kPhone, 500, 501}}}, rule_counters(1, 0, 0), run_counters(0)}},
      {"two Telegram accounts on the number: candidates for both, no union",
       [] {
         auto b = base();
         b.raw().identities[1].label.reset();
         return b.identity(3, "telegram", "tg-3").observe(502, 3, kPhone);
       },
       nothing,
       {{}, {{1, 2, {0, 10}, {kPhone, 500, 501}}, {1, 3, {0, 10}, {kPhone, 500, 502}}}, rule_counters(2, 0, 0),
        run_counters(0)}},
      {"a weak Telegram handle is only a candidate",
       [] {
         auto b = base();
         b.raw().identities[1].strength = IdentityStrength::handle;
         return b;
       },
       nothing,
       {{}, {{1, 2, {0, 7, 1}, {kPhone, 500, 501}}}, rule_counters(1, 0, 0), run_counters(0)}},
      {"two Apple handles of one card both join; the second is a further handle",
       [] {
         SnapshotBuilder b;
         return b.identity(1, "address_book", "ab-1")
             .identity(2, "apple", "h-2")
             .identity(3, "apple", "h-3")
             .phone(kPhone, "+79161234567", "9161234567")
             .phone(kSecondPhone, "+79167654321", "9167654321")
             .observe(500, 1, kPhone)
             .observe(501, 2, kPhone)
             .observe(502, 3, kSecondPhone)
             .observe(503, 1, kSecondPhone)
             .card(7, 1, "K1", {500, 503});
       },
       nothing,
       {{{1, 2, {500}}, {1, 3, {503}}}, {}, rule_counters(2, 2, 0), run_counters(0, 1, 0, 1)}},
      {"other identity already beside another contact's card: distinct card hub",
       [] { return base().identity(3, "address_book", "ab-3").card(8, 3, "K2", {}); },
       [](LadderFixture& f) { f.unite(2, 3); },
       {{}, {{1, 2, {0, 12}, {500}}}, rule_counters(1, 0, 1), run_counters(0)}},
      {"account-key conflict at join time: distinct card hub",
       [] { return base().identity(3, "telegram", "tg-3"); }, [](LadderFixture& f) { f.unite(1, 3); },
       {{}, {{1, 2, {0, 12}, {500}}}, rule_counters(1, 0, 1), run_counters(0)}},
      {"the card key that sorts first wins a shared other identity",
       [] {
         SnapshotBuilder b;
         return b.identity(1, "address_book", "ab-1")
             .identity(2, "telegram", "tg-2")
             .identity(3, "address_book", "ab-3")
             .phone(kPhone, "+79161234567", "9161234567")
             .phone(kSecondPhone, "+79167654321", "9167654321")
             .observe(500, 1, kPhone)
             .observe(501, 2, kPhone)
             .observe(502, 2, kSecondPhone)
             .observe(503, 3, kSecondPhone)
             .card(7, 1, "Kb", {500})
             .card(8, 3, "Ka", {503});
       },
       nothing,
       {{{3, 2, {503}}}, {{1, 2, {0, 12}, {500}}}, rule_counters(2, 1, 1), run_counters(0, 1)}},
      {"identifier seen by the owner's component is skipped and counted",
       [] { return base().owner_identity(9, "telegram", "tg-own").observe(509, 9, kPhone); }, nothing,
       {{}, {}, rule_counters(0, 0, 0), run_counters(1)}},
      {"policy-generic address is skipped and counted",
       [] {
         SnapshotBuilder b;
         return b.identity(1, "address_book", "ab-1")
             .identity(2, "telegram", "tg-2")
             .email(kEmail, "info@example.com", true)
             .observe(500, 1, kEmail)
             .observe(501, 2, kEmail)
             .card(7, 1, "K1", {500});
       },
       nothing,
       {{}, {}, rule_counters(0, 0, 0), run_counters(1)}},
      {"phone without a national-number key is skipped and counted",
       [] {
         auto b = base();
         b.raw().identifiers[0].nsn_key.reset();
         return b;
       },
       nothing,
       {{}, {}, rule_counters(0, 0, 0), run_counters(1)}},
      {"phone stored without country code is skipped silently",
       [] {
         auto b = base();
         b.raw().identifiers[0].value_norm = "89161234567";
         return b;
       },
       nothing,
       {{}, {}, rule_counters(0, 0, 0), run_counters(0)}},
      {"an e-mail address is strong even when read with hints",
       [] {
         SnapshotBuilder b;
         return b.identity(1, "address_book", "ab-1")
             .identity(2, "gmail", "ivan@example.com")
             .email(kEmail, "ivan@example.com")
             .observe(500, 1, kEmail, true, false)
             .observe(501, 2, kEmail, true, false)
             .card(7, 1, "K1", {500});
       },
       nothing,
       {{{1, 2, {500}}}, {}, rule_counters(1, 1, 0), run_counters(0, 1)}},
      {"owner-typed organisation with a card listing none allows",
       [] { return base().fact(1002, OwnerFactField::organization, "Acme"); }, nothing,
       {{{1, 2, {500}}}, {}, rule_counters(1, 1, 0), run_counters(0, 1)}},
      {"owner-typed organisation differing after folding refuses",
       [] {
         auto b = base().fact(1002, OwnerFactField::organization, "Acme");
         b.raw().address_book_cards[0].organizations = {"ACME  Corp"};
         return b;
       },
       nothing,
       {{}, {}, rule_counters(1, 0, 1), run_counters(1)}},
      {"owner-typed organisation equal after folding allows",
       [] {
         auto b = base().fact(1002, OwnerFactField::organization, "Acme");
         b.raw().address_book_cards[0].organizations = {"  ACME "};
         return b;
       },
       nothing,
       {{{1, 2, {500}}}, {}, rule_counters(1, 1, 0), run_counters(0, 1)}},
      {"owner-typed name that disagrees with the card refuses",
       [] { return base().fact(1002, OwnerFactField::display_name, "Ivan Sidorov"); }, nothing,
       {{}, {}, rule_counters(1, 0, 1), run_counters(1)}},
      {"owner-typed initial that agrees with the card allows",
       [] { return base().fact(1002, OwnerFactField::display_name, "I. Petrov"); }, nothing,
       {{{1, 2, {500}}}, {}, rule_counters(1, 1, 0), run_counters(0, 1)}},
      {"sealed component is refused without a candidate", base, [](LadderFixture& f) { f.seal(2); },
       {{}, {}, rule_counters(1, 0, 1), run_counters(1)}},
      {"cannot-link pair is refused without a candidate", [] { return base().cannot_link(1, 2); }, nothing,
       {{}, {}, rule_counters(1, 0, 1), run_counters(1)}},
      {"cannot-link pair reaching through a joined member is refused",
       [] { return base().identity(3, "gmail", "x@example.com").cannot_link(3, 2); },
       [](LadderFixture& f) { f.unite(1, 3); },
       {{}, {}, rule_counters(1, 0, 1), run_counters(1)}},
      {"is_me card is ignored",
       [] {
         auto b = base();
         b.raw().address_book_cards[0].is_me = true;
         return b;
       },
       nothing,
       {{}, {}, rule_counters(0, 0, 0), run_counters(0)}},
      {"company card is ignored",
       [] {
         auto b = base();
         b.raw().address_book_cards[0].is_company = true;
         return b;
       },
       nothing,
       {{}, {}, rule_counters(0, 0, 0), run_counters(0)}},
      {"ended observation on the other side is no evidence",
       [] {
         auto b = base();
         b.raw().observations[1].valid_to = 9'000;
         return b;
       },
       nothing,
       {{}, {}, rule_counters(0, 0, 0), run_counters(0)}},
      {"pair already in one component is not proposed", base, [](LadderFixture& f) { f.unite(1, 2); },
       {{}, {}, rule_counters(0, 0, 0), run_counters(0)}},
  };
}

TEST(CardRuleTest, CasesGiveTheirUnionsCandidatesAndCounters) {
  for (const auto& c : card_cases()) {
    SCOPED_TRACE(c.name);
    auto fixture = card_testing::make_fixture(c.build());
    c.before(*fixture);
    const Observed observed = run_rule(*fixture);
    EXPECT_EQ(observed.applied, c.expected.applied);
    EXPECT_EQ(observed.candidates, c.expected.candidates);
    EXPECT_EQ(observed.rule, c.expected.rule);
    EXPECT_EQ(observed.run, c.expected.run);
    for (const auto& [anchor, member, evidence] : observed.applied) EXPECT_TRUE(fixture->joined(anchor, member));
    for (const auto& [card, other, reasons, evidence] : observed.candidates) {
      EXPECT_FALSE(fixture->joined(card, other)) << "a candidate pair must not be joined";
    }
  }
}

// Through the whole resolver: the card link lands in the plan as a link of
// the joined component, a doubtful pairing as a card-rule candidate, and
// switching the rule off leaves both identities apart.
TEST(CardRuleTest, ThroughTheResolver) {
  const auto component_of = [](const ResolutionPlan& plan, std::int64_t identity) -> const PlanComponent* {
    for (const auto& component : plan.components) {
      const auto& ids = component.identity_ids;
      if (std::find(ids.begin(), ids.end(), identity) != ids.end()) return &component;
    }
    return nullptr;
  };

  {
    SCOPED_TRACE("clean link");
    const auto plan = run_identity_resolution(base().snapshot(), std::nullopt, 1);
    ASSERT_TRUE(plan.has_value());
    ASSERT_NE(component_of(*plan, 1), nullptr);
    EXPECT_EQ(component_of(*plan, 1), component_of(*plan, 2));
    std::vector<PlannedLink> card_links;
    for (const auto& item : plan->apply_items) {
      for (const auto& link : item.links) {
        if (link.rule_id == RuleId::address_book_card_v1) card_links.push_back(link);
      }
    }
    ASSERT_EQ(card_links.size(), 1U);
    EXPECT_EQ(card_links[0].anchor_identity_id, 1);
    EXPECT_EQ(card_links[0].member_identity_id, 2);
    EXPECT_EQ(card_links[0].evidence_ids, (std::vector<std::int64_t>{500}));
    EXPECT_EQ(plan->counters.run.card_links_clean, 1U);
    EXPECT_TRUE(plan->candidates.empty());
  }
  {
    SCOPED_TRACE("rule switched off");
    const auto plan = run_identity_resolution(base().policy(false, false).snapshot(), std::nullopt, 1);
    ASSERT_TRUE(plan.has_value());
    EXPECT_NE(component_of(*plan, 1), component_of(*plan, 2));
    for (const auto& candidate : plan->candidates) EXPECT_NE(candidate.key.rule_id, RuleId::address_book_card_v1);
  }
  {
    SCOPED_TRACE("two Telegram accounts");
    auto b = base();
    b.raw().identities[1].label.reset();
    b.identity(3, "telegram", "tg-3").observe(502, 3, kPhone);
    const auto plan = run_identity_resolution(b.snapshot(), std::nullopt, 1);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(component_of(*plan, 1)->identity_ids, (std::vector<std::int64_t>{1}));
    std::vector<std::vector<std::int64_t>> evidence;
    for (const auto& candidate : plan->candidates) {
      if (candidate.key.rule_id != RuleId::address_book_card_v1) continue;
      EXPECT_EQ(candidate.review_rank, 9500);
      EXPECT_EQ(candidate.reasons,
                (std::vector<ReasonCode>{ReasonCode::shared_identifier, ReasonCode::shared_address_book_value}));
      evidence.push_back(candidate.evidence_ids);
    }
    std::sort(evidence.begin(), evidence.end());
    EXPECT_EQ(evidence, (std::vector<std::vector<std::int64_t>>{{kPhone, 500, 501}, {kPhone, 500, 502}}));
  }
}

TEST(CardRuleTest, FiftyOtherIdentitiesAreExaminedFiftyOneAreNot) {
  for (const std::int64_t others : {50, 51}) {
    SCOPED_TRACE(others);
    SnapshotBuilder b;
    b.identity(1, "address_book", "ab-1").phone(kPhone, "+79161234567", "9161234567").observe(500, 1, kPhone);
    b.card(7, 1, "K1", {500});
    for (std::int64_t i = 0; i < others; ++i) {
      b.identity(100 + i, "whatsapp", "wa-" + std::to_string(i)).observe(1000 + i, 100 + i, kPhone);
    }
    auto fixture = card_testing::make_fixture(b);
    const Observed observed = run_rule(*fixture);
    EXPECT_TRUE(observed.applied.empty());
    if (others == 50) {
      // Fifty distinct WhatsApp accounts make the footprint ambiguous.
      EXPECT_EQ(observed.candidates.size(), 50U);
      EXPECT_EQ(observed.rule.proposed, 50U);
      EXPECT_EQ(observed.run.identifiers_shared_over_50, 0U);
    } else {
      EXPECT_TRUE(observed.candidates.empty());
      EXPECT_EQ(observed.rule.proposed, 0U);
      EXPECT_EQ(observed.run.identifiers_shared_over_50, 1U);
    }
  }
}

TEST(CardRuleTest, RepeatedObservationsKeepTheUnhintedThenSmallestId) {
  // The card lists the number twice (hinted 500, clean 502) and the other side
  // observes it twice (hinted 501, clean 503): the clean ones decide, so the
  // link is strong and cites the card's clean observation.
  SnapshotBuilder b;
  b.identity(1, "address_book", "ab-1")
      .identity(2, "telegram", "tg-2")
      .phone(kPhone, "+79161234567", "9161234567")
      .observe(500, 1, kPhone, true)
      .observe(501, 2, kPhone, true)
      .observe(502, 1, kPhone)
      .observe(503, 2, kPhone)
      .card(7, 1, "K1", {500, 502});
  auto fixture = card_testing::make_fixture(b);
  const Observed observed = run_rule(*fixture);
  EXPECT_EQ(observed.applied, (std::vector<Applied>{{1, 2, {502}}}));
  EXPECT_TRUE(observed.candidates.empty());
}

TEST(CardRuleTest, CardNameMatch) {
  struct Row {
    std::optional<std::string> a;
    std::optional<std::string> b;
    bool match;
  };
  const std::vector<Row> rows = {
      {"Ivan Petrov", "Petrov Ivan", true},
      {"Ivan Petrov", "I. Petrov", true},
      {"I. Petrov", "Ivan Petrov", true},
      {"Ivan Petrov", "Ivan P.", true},
      {"Ivan Petrov", "Ivan Sidorov", false},
      {"Ivan Petrov", "O. Petrov", false},
      {"Ivan Petrov", "Iv Petrov", false},     // "Iv" is no bare initial
      {"A Bob", "A Bill", false},              // the shared word must be longer than one character
      {"Ab Bob", "Ab B", true},
      {"Ivan Petrov", "Ivan", false},
      {"Ivan Petrov Sidorov", "I. Petrov", false},  // three words: equal keys only
      {"иван петров", "ivan petrov", true},         // transliteration level
      {"Ivan Petrov", "ivan petrov", false},        // no level folds letter case
      {std::nullopt, "Ivan Petrov", false},
      {"Ivan Petrov", std::nullopt, false},
      {"unknown", "unknown", false},                // stop-listed: no key
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.a.value_or("<none>") + " | " + row.b.value_or("<none>"));
    const auto view = [](const std::optional<std::string>& s) {
      return s ? std::optional<std::string_view>(*s) : std::nullopt;
    };
    EXPECT_EQ(card_name_match(view(row.a), view(row.b)), row.match);
  }
}

TEST(CardRuleTest, FoldOwnerFact) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"  ACME \t Corp ", "acme corp"},
      {"ÉCOLE", "école"},
      {"Ёлкин", "ёлкин"},  // lower case only; no letter is replaced
      {"\u00a0", ""},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(fold_owner_fact(in), out) << in;
}

TEST(CardRuleTest, OwnerFactsConflict) {
  SnapshotAddressBookCard card;
  card.display_name = "Ivan Petrov";
  card.organizations = {"ACME  Corp"};
  SnapshotAddressBookCard bare;  // no name, no organisations

  struct Row {
    const char* name;
    std::vector<OwnerPersonFact> facts;
    const SnapshotAddressBookCard* card;
    std::set<std::int64_t> persons;
    bool conflict;
  };
  using F = OwnerFactField;
  const std::vector<Row> rows = {
      {"no typed facts", {}, &card, {1, 2}, false},
      {"facts of a person outside the set", {{3, 0, F::display_name, "Oleg"}}, &card, {1, 2}, false},
      {"typed name agrees", {{1, 0, F::display_name, "Petrov Ivan"}}, &card, {1}, false},
      {"one of several typed names agrees",
       {{1, 0, F::display_name, "Vanya"}, {1, 0, F::display_name, "I. Petrov"}}, &card, {1}, false},
      {"typed name disagrees", {{1, 0, F::display_name, "Ivan Sidorov"}}, &card, {1}, true},
      {"typed organisation differs from the card's", {{1, 0, F::organization, "Acme"}}, &card, {1}, true},
      {"typed organisation equal after folding", {{1, 0, F::organization, "acme corp"}}, &card, {1}, false},
      {"card without name or organisations: one person", {{1, 0, F::display_name, "Oleg Sidorov"},
                                                           {1, 0, F::organization, "Acme"}},
       &bare, {1}, false},
      {"two persons with disjoint typed names",
       {{1, 0, F::display_name, "Oleg Sidorov"}, {2, 0, F::display_name, "Ivan Petrov"}}, &bare, {1, 2}, true},
      {"two persons sharing a typed name after folding",
       {{1, 0, F::display_name, "Ivan  Petrov"}, {2, 0, F::display_name, "ivan petrov"}}, &bare, {1, 2}, false},
      {"two persons with disjoint organisations",
       {{1, 0, F::organization, "Acme"}, {2, 0, F::organization, "Globex"}}, &bare, {1, 2}, true},
      {"one person with names, the other with organisations",
       {{1, 0, F::display_name, "Oleg Sidorov"}, {2, 0, F::organization, "Globex"}}, &bare, {1, 2}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(owner_facts_conflict(group_owner_facts(row.facts), *row.card, row.persons), row.conflict);
  }
}

TEST(CardRuleTest, IdentifierFootprint) {
  SnapshotBuilder b;
  b.identity(1, "address_book", "ab-1")
      .identity(2, "address_book", "ab-2")  // no card: its external id is its contact key
      .identity(3, "telegram", "tg-3")
      .identity(4, "telegram", "username:ivan", IdentityStrength::handle)
      .identity(5, "gmail", "ivan@example.com")
      .identity(6, "telegram", "tg-6")
      .identity(7, "linkedin", "li-7")
      .email(kEmail, "ivan@example.com")
      .observe(500, 1, kEmail)
      .observe(501, 2, kEmail)
      .observe(502, 3, kEmail)
      .observe(503, 4, kEmail)
      .observe(504, 5, kEmail)
      .observe(505, 6, kEmail, false, false, 9'000)  // ended: adds nothing
      .observe(506, 7, kEmail)
      .card(7, 1, "K-old", {})
      .card(8, 1, "K-new", {500});  // the last card of an identity names it
  auto fixture = card_testing::make_fixture(b);
  const CardKeyMap keys = card_key_map(fixture->state);
  const auto footprint = identifier_footprint(fixture->state.observations_by_identifier[0], fixture->state, keys);
  EXPECT_EQ(footprint.contact_keys, (std::set<std::string>{"K-new", "ab-2"}));
  EXPECT_EQ(footprint.platform_accounts,
            (std::map<std::string, std::set<std::string>>{{"linkedin", {"li-7"}}, {"telegram", {"tg-3"}}}));
  EXPECT_TRUE(footprint.ambiguous());  // two contacts

  IdentifierFootprint one_each;
  one_each.contact_keys = {"K"};
  one_each.platform_accounts = {{"telegram", {"a"}}, {"whatsapp", {"b"}}};
  EXPECT_FALSE(one_each.ambiguous());
  one_each.platform_accounts["whatsapp"].insert("c");
  EXPECT_TRUE(one_each.ambiguous());
}

TEST(CardRuleTest, CardLinkOrder) {
  SnapshotAddressBookCard a;
  a.card_id = 2;
  a.dedup_key = "A";
  SnapshotAddressBookCard b;
  b.card_id = 1;
  b.dedup_key = "B";
  SnapshotAddressBookCard a_later;
  a_later.card_id = 3;
  a_later.dedup_key = "A";
  const auto link = [](const SnapshotAddressBookCard& card, std::int64_t other, bool hinted,
                       std::vector<std::int64_t> evidence) {
    PendingCardLink l;
    l.card = &card;
    l.other_identity_id = other;
    l.hint_confirmed = hinted;
    l.evidence_ids = std::move(evidence);
    return l;
  };
  // Each row strictly before the next.
  const std::vector<PendingCardLink> ordered = {
      link(a, 5, false, {1}),   link(a, 5, false, {1, 0}), link(a, 5, false, {2}), link(a, 5, true, {0}),
      link(a, 6, false, {0}),   link(a_later, 1, false, {0}), link(b, 1, false, {0}),
  };
  for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(card_link_less(ordered[i], ordered[i + 1]));
    EXPECT_FALSE(card_link_less(ordered[i + 1], ordered[i]));
  }
  EXPECT_FALSE(card_link_less(ordered[0], ordered[0]));
}

}  // namespace
}  // namespace velk::identity
