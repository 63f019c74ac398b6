// Small snapshots through `run_identity_resolution`: the components, the
// person each keeps, the links and apply items, the candidates with their
// reasons and ranks, and the refusals.

#include "identity-resolution/src/resolver/ladder_driver.h"
#include "identity-resolution/tests/ladder_snapshot_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace velk::identity {
namespace {

using ladder_testing::LadderSnapshot;
using Strength = IdentityStrength;

// The lines of the plan text that describe components, apply items, links
// and candidates.
std::string structural_lines(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    for (const char* prefix : {"component ", "apply ", "  link ", "candidate ", "changed ", "stale "}) {
      if (line.starts_with(prefix)) {
        out += line + "\n";
        break;
      }
    }
  }
  return out;
}

struct Row {
  const char* name;
  std::function<void(LadderSnapshot&)> build;
  std::string plan;                  // expected structural lines
  std::vector<std::string> present;  // further lines the plan text must hold
  std::vector<std::string> absent;   // texts it must not hold
};

// Two telegram accounts of one person placed together by the owner, and the
// same first account seen once more through another source account.
void owner_joined_accounts(LadderSnapshot& b) {
  const auto p1 = b.person();
  const auto p2 = b.person();
  b.identity(p1, "telegram", "u1");                          // 1
  const auto two = b.identity(p1, "telegram", "u2");         // 2
  b.owner_link(two);
  b.identity(p2, "telegram", "u1", Strength::stable, 2);     // 3
}

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"empty snapshot gives an empty plan", [](LadderSnapshot&) {}, "",
       {"counts new=0 high=0 low=0\n", "refused_unions=0 "}, {"rule "}},

      {"one account seen through two source accounts is one person",
       [](LadderSnapshot& b) {
         const auto p1 = b.person();
         const auto p2 = b.person();
         b.identity(p1, "telegram", "u1", Strength::stable, 1);
         b.identity(p2, "telegram", "u1", Strength::stable, 2);
       },
       "component 0 identities=[1,2] keep=1 earlier=[1,2]\n"
       "apply 0 inactive=0 shared=0 spans=1 marker=- card_links=[]\n"
       "  link rule=R1.same_platform_id.v1 anchor=1 member=2 evidence=[] cohort=-\n",
       {"rule R1.same_platform_id.v1 proposed=1 merged=1 candidates=0 refused=0\n"},
       {}},

      {"one external id on two platforms, and handles, are not the same account",
       [](LadderSnapshot& b) {
         b.identity(b.person(), "telegram", "u1");
         b.identity(b.person(), "whatsapp", "u1");
         b.identity(b.person(), "telegram", "username:x", Strength::handle, 1);
         b.identity(b.person(), "telegram", "username:x", Strength::handle, 2);
       },
       "component 0 identities=[1] keep=1 earlier=[1]\n"
       "component 1 identities=[2] keep=2 earlier=[2]\n"
       "component 2 identities=[3] keep=3 earlier=[3]\n"
       "component 3 identities=[4] keep=4 earlier=[4]\n",
       {},
       {"rule R1"}},

      {"the owner's identity anchors its account group and keeps the owner person",
       [](LadderSnapshot& b) {
         const auto contact = b.person();
         const auto owner = b.owner_person();
         b.identity(contact, "telegram", "u1", Strength::stable, 2);  // 1
         const auto own = b.identity(owner, "telegram", "u1");         // 2
         b.get(own).is_owner = true;
       },
       "component 0 identities=[1,2] keep=2 earlier=[1,2]\n"
       "apply 0 inactive=0 shared=0 spans=1 marker=- card_links=[]\n"
       "  link rule=R2.owner_identity.v1 anchor=2 member=1 evidence=[] cohort=-\n",
       {"rule R2.owner_identity.v1 proposed=1 merged=1 candidates=0 refused=0\n"},
       {}},

      {"the owner's hand link holds despite an account-key conflict; a third account is refused",
       owner_joined_accounts,
       "component 0 identities=[1,2] keep=1 earlier=[1]\n"
       "component 1 identities=[3] keep=2 earlier=[2]\n"
       "candidate p1 p2 anchors=1,3 rule=R1.same_platform_id.v1 rank=10000 reasons=[2,7] evidence=[]\n",
       {"rule R1.same_platform_id.v1 proposed=1 merged=0 candidates=1 refused=1\n", "refused_unions=0 "},
       {}},

      {"an identity-key union refused because the owner is involved becomes a candidate",
       [](LadderSnapshot& b) {
         const auto placed = b.identity(b.owner_person(), "telegram", "u1", Strength::stable, 1);
         b.owner_link(placed);
         b.identity(b.person(), "telegram", "u1", Strength::stable, 2);
       },
       "component 0 identities=[1] keep=1 earlier=[1]\n"
       "component 1 identities=[2] keep=2 earlier=[2]\n"
       "candidate p1 p2 anchors=1,2 rule=R1.same_platform_id.v1 rank=10000 reasons=[3,7] evidence=[]\n",
       {"rule R1.same_platform_id.v1 proposed=1 merged=0 candidates=1 refused=1\n", "counts new=1 high=1 low=0\n"},
       {}},

      {"a cannot-link pair stops the owner's hand link and counts one refused union",
       [](LadderSnapshot& b) {
         owner_joined_accounts(b);
         b.cannot_link(1, 2);
       },
       // 1 and 3 join under R1; 2 stays alone. The component with the
       // person's oldest identity takes it first; the component of the
       // identity the owner pinned claims it in the settlement, and the first
       // falls back to its other earlier person.
       "component 0 identities=[1,3] keep=2 earlier=[1,2]\n"
       "component 1 identities=[2] keep=1 earlier=[1]\n"
       "apply 0 inactive=0 shared=1 spans=1 marker=evidence_withdrawn card_links=[]\n"
       "  link rule=R1.same_platform_id.v1 anchor=1 member=3 evidence=[] cohort=-\n",
       {"refused_unions=1 ", "rule R1.same_platform_id.v1 proposed=1 merged=1 candidates=0 refused=0\n"},
       {}},

      {"scoped mailboxes on accounts A, A and B: one owner-mailbox link for B",
       [](LadderSnapshot& b) {
         for (std::int64_t account : {1, 1, 2}) {
           b.identity(b.person(), "gmail", "scoped:mailbox:x@example.org", Strength::scoped, account);
         }
       },
       "component 0 identities=[1,3] keep=1 earlier=[1,3]\n"
       "component 1 identities=[2] keep=2 earlier=[2]\n"
       "apply 0 inactive=0 shared=0 spans=1 marker=- card_links=[]\n"
       "  link rule=R1.owner_mailboxes.v1 anchor=1 member=3 evidence=[] cohort=-\n",
       {"rule R1.owner_mailboxes.v1 proposed=1 merged=1 candidates=0 refused=0\n"},
       {}},

      {"an owner-mailbox proposal touching an owner component changes no counter",
       [](LadderSnapshot& b) {
         const auto owner = b.owner_person();
         const auto own = b.identity(owner, "gmail", "scoped:mailbox:x@example.org", Strength::scoped, 1);
         b.owner_link(own);
         b.identity(b.person(), "gmail", "scoped:mailbox:x@example.org", Strength::scoped, 2);
       },
       "component 0 identities=[1] keep=1 earlier=[1]\n"
       "component 1 identities=[2] keep=2 earlier=[2]\n",
       {},
       {"rule R1.owner_mailboxes.v1"}},

      {"an owner-join cohort is replayed and keeps the person of the replayed merge",
       [](LadderSnapshot& b) {
         const auto p1 = b.person();
         const auto p2 = b.person();
         const auto a = b.identity(p1, "telegram", "u1");
         const auto c = b.identity(p2, "whatsapp", "w1");
         b.owner_link(a, true);
         b.owner_link(c, true);
         b.cohort(7, {c, a, c}, 900, p2);
       },
       "component 0 identities=[1,2] keep=2 earlier=[1,2]\n"
       "apply 0 inactive=0 shared=0 spans=1 marker=- card_links=[]\n"
       "  link rule=system.owner_cohort_replay.v1 anchor=1 member=2 evidence=[] cohort=7\n",
       {},
       {}},

      {"a cohort joined across a cannot-link pair is sealed and not written",
       [](LadderSnapshot& b) {
         const auto p1 = b.person();
         const auto p2 = b.person();
         const auto a = b.identity(p1, "telegram", "u1");
         const auto c = b.identity(p2, "whatsapp", "w1");
         b.identity(p1, "whatsapp", "w2");  // another identity of a conflicted person
         b.owner_link(a, true);
         b.owner_link(c, true);
         b.cohort(7, {a, c}, 900, p2);
         b.cannot_link(a, c);
       },
       // The cohort does not hold all of person 1, so the replayed merge is
       // not asked; the person's oldest identity keeps it.
       "component 0 identities=[1,2] keep=1 earlier=[1,2]\n"
       "component 1 identities=[3] create=3 earlier=[1]\n",
       {},
       {"apply "}},

      {"a component that keeps its only active earlier person is left out",
       [](LadderSnapshot& b) {
         const auto p1 = b.person();
         b.identity(p1, "telegram", "u1");
         b.identity(p1, "whatsapp", "w1");
         const auto merged = b.person(PersonStatus::merged);
         b.identity(merged, "linkedin", "in/x");
       },
       "component 0 identities=[1] keep=1 earlier=[1]\n"
       "component 1 identities=[2] create=2 earlier=[1]\n"
       "component 2 identities=[3] keep=2 earlier=[2]\n"
       "apply 1 inactive=0 shared=1 spans=0 marker=evidence_withdrawn card_links=[]\n"
       "apply 2 inactive=1 shared=0 spans=0 marker=- card_links=[]\n",
       {},
       {}},

      {"card rule switched off: a shared earlier person with a card link carries owner_undo_r10",
       [](LadderSnapshot& b) {
         const auto p1 = b.person();
         const auto one = b.identity(p1, "telegram", "u1");
         b.identity(p1, "whatsapp", "w1");
         b.link(one).rule_id = "R10.address_book_card.v1";
         b.link(one).evidence_ids = {40};
         b.s.policy = ResolutionPolicy{false, true};
       },
       "component 0 identities=[1] keep=1 earlier=[1]\n"
       "component 1 identities=[2] create=2 earlier=[1]\n"
       "apply 1 inactive=0 shared=1 spans=0 marker=owner_undo_r10 card_links=[]\n",
       {},
       {}},

      {"e-mail name rule switched off: owner_undo_r11; card links whose evidence went keep a component written",
       [](LadderSnapshot& b) {
         const auto p1 = b.person();
         const auto one = b.identity(p1, "telegram", "u1");
         b.identity(p1, "whatsapp", "w1");
         b.link(one).rule_id = "R11.email_name.v1";
         const auto p2 = b.person();
         const auto three = b.identity(p2, "telegram", "u3");
         b.link(three).rule_id = "R10.address_book_card.v1";
         b.link(three).evidence_ids = {40};
         b.s.policy = ResolutionPolicy{true, false};
       },
       "component 0 identities=[1] keep=1 earlier=[1]\n"
       "component 1 identities=[2] create=2 earlier=[1]\n"
       "component 2 identities=[3] keep=2 earlier=[2]\n"
       "apply 1 inactive=0 shared=1 spans=0 marker=owner_undo_r11 card_links=[]\n"
       "apply 2 inactive=0 shared=0 spans=0 marker=- card_links=[3]\n",
       {},
       {}},

      {"both rules on: evidence_withdrawn",
       [](LadderSnapshot& b) {
         const auto p1 = b.person();
         const auto one = b.identity(p1, "telegram", "u1");
         b.identity(p1, "whatsapp", "w1");
         b.link(one).rule_id = "R11.email_name.v1";
         b.s.policy = ResolutionPolicy{true, true};
       },
       "component 0 identities=[1] keep=1 earlier=[1]\n"
       "component 1 identities=[2] create=2 earlier=[1]\n"
       "apply 1 inactive=0 shared=1 spans=0 marker=evidence_withdrawn card_links=[]\n",
       {},
       {}},

      {"a shared e-mail between two persons is a strong-identifier candidate",
       [](LadderSnapshot& b) {
         const auto mail = b.identifier(IdentifierKind::email, "x@example.org");
         b.observe(b.identity(b.person(), "gmail", "x@example.org"), mail);
         b.observe(b.identity(b.person(), "linkedin", "in/x"), mail);
       },
       "component 0 identities=[1] keep=1 earlier=[1]\n"
       "component 1 identities=[2] keep=2 earlier=[2]\n"
       "candidate p1 p2 anchors=1,2 rule=R3.strong_identifier.v1 rank=9000 reasons=[0] evidence=[1,2]\n",
       {"counts new=1 high=1 low=0\n"},
       {}},

      {"one name on an address-book card and a Telegram account, and on two others",
       [](LadderSnapshot& b) {
         const auto ab = b.identity(b.person(), "address_book", "ab1", Strength::stable, 1);
         b.get(ab).label = "Ivan Petrov";
         const auto tg = b.identity(b.person(), "telegram", "u1", Strength::stable, 2);
         b.get(tg).label = "Ivan Petrov";
         const auto x = b.identity(b.person(), "twitter", "x1", Strength::stable, 3);
         b.get(x).label = "Anna Smith";
         const auto li = b.identity(b.person(), "linkedin", "in/a", Strength::stable, 4);
         b.get(li).label = "Anna Smith";
       },
       "component 0 identities=[1] keep=1 earlier=[1]\n"
       "component 1 identities=[2] keep=2 earlier=[2]\n"
       "component 2 identities=[3] keep=3 earlier=[3]\n"
       "component 3 identities=[4] keep=4 earlier=[4]\n"
       "candidate p1 p2 anchors=1,2 rule=R5.address_book_name.v2 rank=8000 reasons=[1] evidence=[]\n"
       "candidate p3 p4 anchors=3,4 rule=R8.name_only.v2 rank=4000 reasons=[1] evidence=[]\n",
       {"counts new=2 high=1 low=1\n"},
       {}},

      {"an address-book card joins the account that carries its number",
       [](LadderSnapshot& b) {
         b.s.policy = ResolutionPolicy{true, false};
         const auto phone = b.identifier(IdentifierKind::phone, "+15550001234");
         b.s.identifiers.back().nsn_key = "5550001234";
         const auto card_identity = b.identity(b.person(), "address_book", "ab1", Strength::stable, 1);
         SnapshotAddressBookCard card;
         card.card_id = 1;
         card.revision_id = 1;
         card.identity_id = card_identity;
         card.dedup_key = "card-1";
         card.display_name = "Ivan Petrov";
         card.observation_ids = {b.observe(card_identity, phone)};
         b.s.address_book_cards.push_back(card);
         b.observe(b.identity(b.person(), "telegram", "u1", Strength::stable, 2), phone, Provenance::live);
       },
       "component 0 identities=[1,2] keep=1 earlier=[1,2]\n"
       "apply 0 inactive=0 shared=0 spans=1 marker=- card_links=[]\n"
       "  link rule=R10.address_book_card.v1 anchor=1 member=2 evidence=[1] cohort=-\n",
       {"rule R10.address_book_card.v1 proposed=1 merged=1 candidates=0 refused=0\n", " card_clean=1 "},
       {"candidate "}},

      {"one e-mail and one full name on two platforms join under the e-mail name rule",
       [](LadderSnapshot& b) {
         b.s.policy = ResolutionPolicy{false, true};
         const auto mail = b.identifier(IdentifierKind::email, "ivan@example.org");
         const auto g = b.identity(b.person(), "gmail", "ivan@example.org", Strength::stable, 1);
         b.get(g).label = "Ivan Petrov";
         b.observe(g, mail);
         const auto l = b.identity(b.person(), "linkedin", "in/ivan", Strength::stable, 2);
         b.get(l).label = "Petrov Ivan";
         b.observe(l, mail);
       },
       "component 0 identities=[1,2] keep=1 earlier=[1,2]\n"
       "apply 0 inactive=0 shared=0 spans=1 marker=- card_links=[]\n"
       "  link rule=R11.email_name.v1 anchor=1 member=2 evidence=[1,1,2] cohort=-\n",
       {"rule R11.email_name.v1 proposed=1 merged=1 candidates=0 refused=0\n"},
       {"candidate "}},

      {"existing candidates: an equal pending one is neither new nor changed, a rejected one is not new",
       [](LadderSnapshot& b) {
         owner_joined_accounts(b);
         MergeCandidate same;
         same.key = CandidateKey{{CandidateSide::Kind::person, 1}, {CandidateSide::Kind::person, 2}, 1, 3,
                                 RuleId::same_platform_id_v1};
         same.review_rank = 10000;
         same.reasons = {ReasonCode::same_platform_distinct_accounts, ReasonCode::auto_blocked_by_conflict};
         b.s.existing_candidates.pending.push_back(same);
       },
       "component 0 identities=[1,2] keep=1 earlier=[1]\n"
       "component 1 identities=[3] keep=2 earlier=[2]\n",
       {"counts new=0 high=0 low=0\n", "rule R1.same_platform_id.v1 proposed=1 merged=0 candidates=0 refused=1\n"},
       {"candidate ", "changed ", "stale "}},

      {"existing candidates: a pending one with another rank is changed, one no longer produced is stale",
       [](LadderSnapshot& b) {
         owner_joined_accounts(b);
         MergeCandidate same;
         same.key = CandidateKey{{CandidateSide::Kind::person, 1}, {CandidateSide::Kind::person, 2}, 1, 3,
                                 RuleId::same_platform_id_v1};
         same.review_rank = 9000;
         b.s.existing_candidates.pending.push_back(same);
         MergeCandidate gone = same;
         gone.key.rule_id = RuleId::name_only_v2;
         b.s.existing_candidates.pending.push_back(gone);
       },
       "component 0 identities=[1,2] keep=1 earlier=[1]\n"
       "component 1 identities=[3] keep=2 earlier=[2]\n"
       "changed p1 p2 anchors=1,3 rule=R1.same_platform_id.v1 rank=10000 reasons=[2,7] evidence=[]\n"
       "stale p1 p2 anchors=1,3 rule=R8.name_only.v2\n",
       {"counts new=0 high=0 low=0\n"},
       {}},

      {"a rejected candidate is not reported as new",
       [](LadderSnapshot& b) {
         owner_joined_accounts(b);
         b.s.existing_candidates.rejected.push_back(CandidateKey{{CandidateSide::Kind::person, 1},
                                                                 {CandidateSide::Kind::person, 2}, 1, 3,
                                                                 RuleId::same_platform_id_v1});
       },
       "component 0 identities=[1,2] keep=1 earlier=[1]\n"
       "component 1 identities=[3] keep=2 earlier=[2]\n",
       {"counts new=0 high=0 low=0\n"},
       {"candidate "}},
  };
  return table;
}

TEST(LadderEndToEnd, SmallSnapshotsGiveTheExpectedPlans) {
  for (const auto& row : rows()) {
    SCOPED_TRACE(row.name);
    LadderSnapshot builder;
    row.build(builder);
    auto plan = run_identity_resolution(builder.s, std::nullopt, 1);
    ASSERT_TRUE(plan.has_value()) << "refused with code " << static_cast<int>(plan.error().code);
    const std::string text = plan_to_text(*plan);
    EXPECT_EQ(structural_lines(text), row.plan) << text;
    for (const auto& line : row.present) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    for (const auto& line : row.absent) EXPECT_EQ(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

struct RefusalRow {
  const char* name;
  std::function<void(LadderSnapshot&)> build;
  ResolveError error;
};

TEST(LadderEndToEnd, InconsistentSnapshotsAreRefusedWithoutAPlan) {
  const std::vector<RefusalRow> table = {
      {"an identity listed twice",
       [](LadderSnapshot& b) {
         b.identity(b.person(), "telegram", "u1");
         b.s.identities.push_back(b.s.identities.front());
       },
       {ResolveErrorCode::duplicate_identity, 1, std::nullopt}},
      {"two active owner persons",
       [](LadderSnapshot& b) {
         b.owner_person();
         b.owner_person();
       },
       {ResolveErrorCode::owner_inconsistent, std::nullopt, std::nullopt}},
      {"a cohort member that is not in the snapshot",
       [](LadderSnapshot& b) {
         const auto a = b.identity(b.person(), "telegram", "u1");
         b.cohort(1, {a, 99}, 5, 1);
       },
       {ResolveErrorCode::unknown_identity, 99, std::nullopt}},
      {"a link on another person than its identity's",
       [](LadderSnapshot& b) {
         const auto a = b.identity(b.person(), "telegram", "u1");
         b.link(a).person_id = b.person();
       },
       {ResolveErrorCode::link_person_mismatch, 1, std::nullopt}},
      {"a cannot-link pair out of order",
       [](LadderSnapshot& b) {
         b.identity(b.person(), "telegram", "u1");
         b.identity(b.person(), "telegram", "u2");
         b.cannot_link(2, 1);
       },
       {ResolveErrorCode::cannot_link_order, 2, 1}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    LadderSnapshot builder;
    row.build(builder);
    auto plan = run_identity_resolution(builder.s, std::nullopt, 1);
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error(), row.error);
  }
}

TEST(LadderEndToEnd, CursorPagesCandidatesAndChangesNothingElse) {
  LadderSnapshot b;
  const auto mail = b.identifier(IdentifierKind::email, "x@example.org");
  b.observe(b.identity(b.person(), "gmail", "x@example.org"), mail);
  b.observe(b.identity(b.person(), "linkedin", "in/x"), mail);
  owner_joined_accounts(b);  // identities 3 to 5, persons 3 and 4

  auto full = run_identity_resolution(b.s, std::nullopt, 1);
  ASSERT_TRUE(full.has_value());
  ASSERT_EQ(full->candidates.size(), 2U);
  EXPECT_EQ(full->candidates[0].review_rank, 10000);  // rank descending
  EXPECT_EQ(full->candidates[1].review_rank, 9000);

  auto paged = run_identity_resolution(b.s, cursor_after(b.s, full->candidates[0]), 1);
  ASSERT_TRUE(paged.has_value());
  ASSERT_EQ(paged->candidates.size(), 1U);
  EXPECT_EQ(paged->candidates[0], full->candidates[1]);
  ResolutionPlan rest = *paged;
  rest.candidates = full->candidates;
  EXPECT_EQ(rest, *full);  // counts and counters are those of the whole run

  auto last = run_identity_resolution(b.s, cursor_after(b.s, full->candidates[1]), 1);
  ASSERT_TRUE(last.has_value());
  EXPECT_TRUE(last->candidates.empty());

  CandidateCursor other_revision = cursor_after(b.s, full->candidates[0]);
  ++other_revision.revision;
  auto refused = run_identity_resolution(b.s, other_revision, 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, ResolveErrorCode::cursor_mismatch);
}

}  // namespace
}  // namespace velk::identity
