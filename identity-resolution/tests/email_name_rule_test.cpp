#include "identity-resolution/src/resolver/email_name_rule.h"
#include "identity-resolution/src/resolver/ladder_driver.h"

#include "identity-resolution/tests/card_snapshot_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace velk::identity {
namespace {

using card_testing::LadderFixture;
using card_testing::SnapshotBuilder;

constexpr std::int64_t kEmail = 60;
constexpr std::int64_t kSecondEmail = 61;

// A Google mail identity 1 labelled "Ivan Petrov" and a LinkedIn identity 2
// labelled "Petrov Ivan", both observing one address (observations 500, 501).
SnapshotBuilder base() {
  SnapshotBuilder b;
  b.identity(1, "gmail", "ivan@example.com", IdentityStrength::stable, "Ivan Petrov")
      .identity(2, "linkedin", "li-2", IdentityStrength::stable, "Petrov Ivan")
      .email(kEmail, "ivan@example.com")
      .observe(500, 1, kEmail)
      .observe(501, 2, kEmail);
  return b;
}

using Applied = std::tuple<std::int64_t, std::int64_t, std::vector<std::int64_t>>;  // anchor, member, evidence
using Refused = std::tuple<std::int64_t, std::int64_t, int>;                        // anchor, member, reason

struct Expected {
  std::vector<Applied> applied;
  std::vector<Refused> refused;
  RuleCounters rule;
};

struct EmailCase {
  const char* name;
  std::function<SnapshotBuilder()> build;
  std::function<void(LadderFixture&)> before;  // earlier ladder stages
  Expected expected;
};

RuleCounters counters(std::uint64_t proposed, std::uint64_t merged, std::uint64_t refused) {
  return RuleCounters{proposed, merged, 0, refused};
}

std::vector<EmailCase> email_cases() {
  const auto nothing = [](LadderFixture&) {};
  const Applied joined{1, 2, {kEmail, 500, 501}};
  return {
      {"same full name on two platforms joins", base, nothing, {{joined}, {}, counters(1, 1, 0)}},
      {"rule switched off changes nothing", [] { return base().policy(true, false); }, nothing,
       {{}, {}, counters(0, 0, 0)}},
      {"two mailboxes of one platform make no pair",
       [] {
         auto b = base();
         b.raw().identities[1].platform = "gmail";
         return b;
       },
       nothing,
       {{}, {}, counters(0, 0, 0)}},
      {"a single-word label makes no pair",
       [] {
         auto b = base();
         b.raw().identities[1].label = "Ivan";
         return b;
       },
       nothing,
       {{}, {}, counters(0, 0, 0)}},
      {"different names make no pair",
       [] {
         auto b = base();
         b.raw().identities[1].label = "Ivan Sidorov";
         return b;
       },
       nothing,
       {{}, {}, counters(0, 0, 0)}},
      {"three components observing the address: skipped",
       [] {
         return base()
             .identity(3, "telegram", "tg-3", IdentityStrength::stable, "Ivan Petrov")
             .observe(502, 3, kEmail);
       },
       nothing,
       {{}, {}, counters(0, 0, 0)}},
      {"an owner component observing the address: skipped",
       [] { return base().owner_identity(9, "telegram", "tg-own").observe(509, 9, kEmail); },
       [](LadderFixture& f) { f.unite(1, 9); },
       {{}, {}, counters(0, 0, 0)}},
      {"a role mailbox is never used",
       [] {
         auto b = base();
         b.raw().identifiers[0].policy_generic = true;
         return b;
       },
       nothing,
       {{}, {}, counters(0, 0, 0)}},
      {"two LinkedIn accounts on the address: ambiguous, skipped",
       [] { return base().identity(3, "linkedin", "li-3").observe(502, 3, kEmail); },
       [](LadderFixture& f) { f.unite(2, 3); },
       {{}, {}, counters(0, 0, 0)}},
      {"two address-book contacts on the address: ambiguous, skipped",
       [] {
         return base()
             .identity(3, "address_book", "ab-3")
             .identity(4, "address_book", "ab-4")
             .observe(502, 3, kEmail)
             .observe(503, 4, kEmail);
       },
       [](LadderFixture& f) {
         f.unite(1, 3);
         f.unite(2, 4);
       },
       {{}, {}, counters(0, 0, 0)}},
      {"owner-typed name that disagrees refuses with reason 3",
       [] { return base().fact(1002, OwnerFactField::display_name, "Ivan Sidorov"); }, nothing,
       {{}, {{1, 2, 3}}, counters(1, 0, 1)}},
      {"owner-typed initial that agrees allows",
       [] { return base().fact(1002, OwnerFactField::display_name, "I. Petrov"); }, nothing,
       {{joined}, {}, counters(1, 1, 0)}},
      {"owner-typed organisations are not consulted",
       [] { return base().fact(1002, OwnerFactField::organization, "Acme"); }, nothing,
       {{joined}, {}, counters(1, 1, 0)}},
      {"a foreign scoped identity in a component refuses with reason 3",
       [] { return base().identity(3, "slack", "scoped:team:u1", IdentityStrength::scoped); },
       [](LadderFixture& f) { f.unite(2, 3); },
       {{}, {{1, 2, 3}}, counters(1, 0, 1)}},
      {"a Google mail scoped mailbox in a component does not prevent the join",
       [] { return base().identity(3, "gmail", "scoped:mailbox:ivan@example.com", IdentityStrength::scoped); },
       [](LadderFixture& f) { f.unite(2, 3); },
       {{joined}, {}, counters(1, 1, 0)}},
      {"a scoped identity that observes the address itself does not prevent the join",
       [] {
         return base().identity(3, "slack", "scoped:team:u1", IdentityStrength::scoped).observe(502, 3, kEmail);
       },
       [](LadderFixture& f) { f.unite(2, 3); },
       {{joined}, {}, counters(1, 1, 0)}},
      {"two distinct Telegram accounts refuse with reason 2",
       [] { return base().identity(3, "telegram", "tg-3").identity(4, "telegram", "tg-4"); },
       [](LadderFixture& f) {
         f.unite(1, 3);
         f.unite(2, 4);
       },
       {{}, {{1, 2, 2}}, counters(1, 0, 1)}},
      {"a sealed component refuses without a record", base, [](LadderFixture& f) { f.seal(2); },
       {{}, {}, counters(1, 0, 1)}},
      {"a cannot-link pair refuses without a record", [] { return base().cannot_link(1, 2); }, nothing,
       {{}, {}, counters(1, 0, 1)}},
      {"the anchor is the smaller identity id of the first pair",
       [] {
         SnapshotBuilder b;
         return b.identity(1, "gmail", "ivan@example.com")
             .identity(2, "linkedin", "li-2", IdentityStrength::stable, "Ivan Petrov")
             .identity(3, "apple", "h-3", IdentityStrength::stable, "Ivan Petrov")
             .identity(4, "telegram", "tg-4", IdentityStrength::stable, "Petrov Ivan")
             .email(kEmail, "ivan@example.com")
             .observe(500, 1, kEmail)
             .observe(501, 4, kEmail)
             .observe(502, 2, kEmail)
             .observe(503, 3, kEmail);
       },
       [](LadderFixture& f) {
         f.unite(1, 4);
         f.unite(2, 3);
       },
       {{{2, 4, {kEmail, 502, 501}}}, {}, counters(1, 1, 0)}},
      {"the smallest current observation of an observer is the evidence",
       [] {
         return base().observe(498, 2, kEmail, false, true, 9'000).observe(499, 1, kEmail).observe(502, 2, kEmail);
       },
       nothing,
       {{{1, 2, {kEmail, 499, 501}}}, {}, counters(1, 1, 0)}},
      {"a second address of an already joined pair changes nothing",
       [] {
         return base().email(kSecondEmail, "petrov@example.com").observe(502, 1, kSecondEmail).observe(503, 2,
                                                                                                       kSecondEmail);
       },
       nothing,
       {{joined}, {}, counters(1, 1, 0)}},
  };
}

TEST(EmailNameRuleTest, CasesGiveTheirUnionsRefusalsAndCounters) {
  for (const auto& c : email_cases()) {
    SCOPED_TRACE(c.name);
    auto fixture = card_testing::make_fixture(c.build());
    c.before(*fixture);
    apply_email_name_rule(fixture->state);

    std::vector<Applied> applied;
    for (const auto& link : fixture->state.applied) {
      EXPECT_EQ(link.rule, RuleId::email_name_v1);
      applied.emplace_back(fixture->id_at(link.anchor), fixture->id_at(link.member), link.evidence_ids);
      EXPECT_TRUE(fixture->joined(fixture->id_at(link.anchor), fixture->id_at(link.member)));
    }
    std::vector<Refused> refused;
    for (const auto& entry : fixture->state.refused) {
      EXPECT_EQ(entry.rule, RuleId::email_name_v1);
      refused.emplace_back(fixture->id_at(entry.a), fixture->id_at(entry.b), static_cast<int>(entry.reason));
      EXPECT_FALSE(fixture->joined(fixture->id_at(entry.a), fixture->id_at(entry.b)));
    }
    RuleCounters rule;
    if (const auto found = fixture->state.counters.rules.find(RuleId::email_name_v1);
        found != fixture->state.counters.rules.end()) {
      rule = found->second;
    }
    EXPECT_EQ(applied, c.expected.applied);
    EXPECT_EQ(refused, c.expected.refused);
    EXPECT_EQ(rule, c.expected.rule);
    EXPECT_EQ(fixture->state.counters.run, RunCounters{}) << "the rule touches no run counter";
  }
}

// Through the whole resolver: a join lands as a link of the joined component;
// a refusal becomes a review candidate of the rule with the verdict's reasons.
TEST(EmailNameRuleTest, ThroughTheResolver) {
  {
    SCOPED_TRACE("join");
    const auto plan = run_identity_resolution(base().snapshot(), std::nullopt, 1);
    ASSERT_TRUE(plan.has_value());
    std::vector<PlannedLink> links;
    for (const auto& item : plan->apply_items) {
      for (const auto& link : item.links) {
        if (link.rule_id == RuleId::email_name_v1) links.push_back(link);
      }
    }
    ASSERT_EQ(links.size(), 1U);
    EXPECT_EQ(links[0].anchor_identity_id, 1);
    EXPECT_EQ(links[0].member_identity_id, 2);
    EXPECT_EQ(links[0].evidence_ids, (std::vector<std::int64_t>{kEmail, 500, 501}));
  }
  {
    SCOPED_TRACE("distinct Telegram accounts");
    // The owner linked each side by hand to its own Telegram account, so the
    // owner decisions of the ladder join them before the rule runs.
    auto b = base();
    b.identity(3, "telegram", "tg-3", IdentityStrength::stable, std::nullopt, 1001)
        .identity(4, "telegram", "tg-4", IdentityStrength::stable, std::nullopt, 1002);
    b.raw().current_links[2].actor = LinkActor::owner;
    b.raw().current_links[3].actor = LinkActor::owner;
    b.raw().current_links[0].actor = LinkActor::owner;
    b.raw().current_links[1].actor = LinkActor::owner;
    const auto plan = run_identity_resolution(b.snapshot(), std::nullopt, 1);
    ASSERT_TRUE(plan.has_value());
    std::vector<MergeCandidate> mine;
    for (const auto& candidate : plan->candidates) {
      if (candidate.key.rule_id == RuleId::email_name_v1) mine.push_back(candidate);
    }
    ASSERT_EQ(mine.size(), 1U);
    EXPECT_EQ(mine[0].review_rank, 10000);
    EXPECT_EQ(mine[0].reasons,
              (std::vector<ReasonCode>{ReasonCode::same_platform_distinct_accounts, ReasonCode::auto_blocked_by_conflict}));
  }
}

TEST(EmailNameRuleTest, PairsAndTheirOrder) {
  SnapshotBuilder b;
  b.identity(1, "gmail", "a", IdentityStrength::stable, "Ivan Petrov")
      .identity(2, "gmail", "b", IdentityStrength::stable, "Petrov Ivan")        // same platform as 1
      .identity(3, "linkedin", "c", IdentityStrength::stable, "Ivan  Petrov")    // same key
      .identity(4, "telegram", "d", IdentityStrength::stable, "Ivan")            // one word
      .identity(5, "telegram", "e", IdentityStrength::stable)                    // no label
      .identity(6, "linkedin", "f", IdentityStrength::stable, "Ivan Petrov");
  auto fixture = card_testing::make_fixture(b);
  const auto& identities = fixture->snapshot->identities;
  const auto p = [&](std::int64_t id) { return fixture->pos(id); };

  const std::vector<IdentityPos> first{p(1), p(2), p(4), p(5)};
  const std::vector<IdentityPos> second{p(6), p(3), p(5)};
  const std::vector<EmailNamePair> expected{{p(1), p(6)}, {p(1), p(3)}, {p(2), p(6)}, {p(2), p(3)}};
  EXPECT_EQ(email_name_pairs(first, second, identities), expected);

  // By the smaller id, then the larger, whichever side they sit on.
  EXPECT_TRUE(pair_less({p(6), p(1)}, {p(2), p(3)}, identities));
  EXPECT_TRUE(pair_less({p(3), p(1)}, {p(1), p(6)}, identities));
  EXPECT_FALSE(pair_less({p(1), p(3)}, {p(3), p(1)}, identities));
  EXPECT_FALSE(pair_less({p(3), p(1)}, {p(1), p(3)}, identities));
}

TEST(EmailNameRuleTest, ForeignScopedMember) {
  SnapshotBuilder b;
  b.identity(1, "gmail", "a")
      .identity(2, "gmail", "scoped:mailbox:a@example.com", IdentityStrength::scoped)
      .identity(3, "telegram", "username:ivan", IdentityStrength::handle)
      .identity(4, "outlook", "scoped:mailbox:a@example.com", IdentityStrength::scoped);  // mailboxes are Google mail only
  auto fixture = card_testing::make_fixture(b);
  const auto& identities = fixture->snapshot->identities;
  const auto p = [&](std::int64_t id) { return fixture->pos(id); };
  struct Row {
    std::vector<IdentityPos> a;
    std::vector<IdentityPos> b;
    std::set<IdentityPos> observers;
    bool foreign;
  };
  const std::vector<Row> rows = {
      {{p(1)}, {p(2)}, {}, false},
      {{p(1)}, {p(3)}, {}, true},
      {{p(3)}, {p(1)}, {}, true},
      {{p(1)}, {p(3)}, {p(3)}, false},
      {{p(1)}, {p(4)}, {}, true},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(has_foreign_scoped_member(rows[i].a, rows[i].b, identities, rows[i].observers), rows[i].foreign);
  }
}

TEST(EmailNameRuleTest, ScansOverExistingLinks) {
  SnapshotBuilder b;
  b.identity(1, "gmail", "a").identity(2, "linkedin", "b").identity(3, "telegram", "c").identity(4, "apple", "d");
  auto& links = b.raw().current_links;
  links[0].rule_id = "R11.email_name.v1";                       // system link of the rule
  links[1].actor = LinkActor::owner;                             // the owner's link, same rule text
  links[1].rule_id = "R10.address_book_card.v1";
  links[2].rule_id = "R10.address_book_card.v2";                 // another version: not the rule
  auto fixture = card_testing::make_fixture(b);
  const auto& state = fixture->state;

  const std::vector<std::int64_t> all{1, 2, 3, 4};
  EXPECT_TRUE(has_current_system_link(state, all, RuleId::email_name_v1));
  EXPECT_FALSE(has_current_system_link(state, std::vector<std::int64_t>{2, 3, 4}, RuleId::email_name_v1));
  EXPECT_FALSE(has_current_system_link(state, all, RuleId::address_book_card_v1));

  const auto p = [&](std::int64_t id) { return fixture->pos(id); };
  const std::vector<LinkProposal> records{
      {RuleId::address_book_card_v1, p(1), p(2), {30, 10}},
      {RuleId::email_name_v1, p(3), p(4), {60, 40, 41}},
      {RuleId::address_book_card_v1, p(1), p(4), {20, 10}},
  };
  EXPECT_TRUE(has_link_record_for(state, records, RuleId::address_book_card_v1, std::vector<std::int64_t>{4}));
  EXPECT_FALSE(has_link_record_for(state, records, RuleId::address_book_card_v1, std::vector<std::int64_t>{3}));
  EXPECT_TRUE(has_link_record_for(state, records, RuleId::email_name_v1, std::vector<std::int64_t>{3}));
  EXPECT_EQ(link_record_evidence_ids(records, RuleId::address_book_card_v1), (std::set<std::int64_t>{10, 20, 30}));
}

}  // namespace
}  // namespace velk::identity
