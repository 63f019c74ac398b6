// The union-find of identity components: the verdict every rule asks before
// joining two components, the owner-mailbox check, the join itself, the
// anchor choice, the two orders, and the flags the ladder starts from.

#include "identity-resolution/src/resolver/ladder_state.h"
#include "identity-resolution/tests/ladder_snapshot_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace velk::identity {
namespace {

using ladder_testing::LadderSnapshot;
using Strength = IdentityStrength;
using V = UnionVerdict;

struct VerdictRow {
  const char* name;
  std::function<void(LadderSnapshot&)> build;
  std::vector<std::pair<std::int64_t, std::int64_t>> joined;  // identity ids united first
  std::int64_t a;
  std::int64_t b;
  RuleId rule;
  V union_result;  // union_verdict
  V final_result;  // after owner_mailbox_verdict
};

void two_telegram_accounts(LadderSnapshot& b) {
  b.identity(b.person(), "telegram", "u1");
  b.identity(b.person(), "telegram", "u2");
}

// Owner identity 1 (u1) with identity 2 (u2) placed on the owner by hand;
// contact identities 3 (u2) and 4 (u9).
void owner_with_two_accounts(LadderSnapshot& b) {
  const auto owner = b.owner_person();
  const auto own = b.identity(owner, "telegram", "u1");
  b.get(own).is_owner = true;
  b.owner_link(b.identity(owner, "telegram", "u2"));
  b.identity(b.person(), "telegram", "u2");
  b.identity(b.person(), "telegram", "u9");
}

void manual_contacts(LadderSnapshot& b, bool with_observations) {
  const auto phone = b.identifier(IdentifierKind::phone, "+15550001");
  for (int i = 0; i < 2; ++i) {
    const auto id = b.identity(b.person(), "manual", "m" + std::to_string(i));
    if (with_observations) b.observe(id, phone, Provenance::owner);
  }
}

TEST(LadderUnionVerdict, VerdictTable) {
  const std::vector<VerdictRow> table = {
      {"one component: no objection, but the owner-mailbox check still runs",
       [](LadderSnapshot& b) {
         b.identity(b.person(), "gmail", "scoped:mailbox:x@example.org", Strength::scoped, 1);
         b.identity(b.person(), "gmail", "scoped:thread:1", Strength::scoped, 2);
       },
       {{1, 2}}, 1, 2, RuleId::owner_mailboxes_v1, V::no_objection, V::refused_owner_mailbox},
      {"a cannot-link pair between other members of the two components",
       [](LadderSnapshot& b) {
         for (int i = 0; i < 4; ++i) b.identity(b.person(), "whatsapp" + std::to_string(i), "w");
         b.cannot_link(2, 4);
       },
       {{1, 2}, {3, 4}}, 1, 3, RuleId::same_platform_id_v1, V::refused_blocked, V::refused_blocked},
      {"two Telegram accounts under an identity-key rule", two_telegram_accounts, {}, 1, 2,
       RuleId::same_platform_id_v1, V::refused_account_keys, V::refused_account_keys},
      {"two Telegram accounts under the owner rule without an owner side", two_telegram_accounts, {}, 1, 2,
       RuleId::owner_identity_v1, V::refused_account_keys, V::refused_account_keys},
      {"the owner component already holds the other side's account", owner_with_two_accounts, {{1, 2}}, 3, 1,
       RuleId::owner_identity_v1, V::no_objection, V::no_objection},
      {"the owner component lacks the other side's account", owner_with_two_accounts, {{1, 2}}, 4, 1,
       RuleId::owner_identity_v1, V::refused_account_keys, V::refused_account_keys},
      {"a rule other than the owner rule never joins an owner component", owner_with_two_accounts, {{1, 2}}, 3, 1,
       RuleId::same_platform_id_v1, V::refused_owner, V::refused_owner},
      {"manual contacts of two persons conflict", [](LadderSnapshot& b) { manual_contacts(b, true); }, {}, 1, 2,
       RuleId::email_name_v1, V::refused_account_keys, V::refused_account_keys},
      {"empty manual cards are exempt and carry no key", [](LadderSnapshot& b) { manual_contacts(b, false); }, {},
       1, 2, RuleId::email_name_v1, V::no_objection, V::no_objection},
      {"a scoped identity carries no key",
       [](LadderSnapshot& b) {
         b.identity(b.person(), "gmail", "a@example.org");
         b.identity(b.person(), "gmail", "scoped:mailbox:b@example.org", Strength::scoped);
       },
       {}, 1, 2, RuleId::owner_mailboxes_v1, V::no_objection, V::no_objection},
      {"the owner-mailbox rule refuses a component with a handle",
       [](LadderSnapshot& b) {
         b.identity(b.person(), "gmail", "scoped:mailbox:b@example.org", Strength::scoped, 1);
         b.identity(b.person(), "gmail", "scoped:mailbox:b@example.org", Strength::scoped, 2);
         b.identity(b.person(), "telegram", "username:b", Strength::handle);
       },
       {{2, 3}}, 1, 2, RuleId::owner_mailboxes_v1, V::no_objection, V::refused_owner_mailbox},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    LadderSnapshot b;
    row.build(b);
    LadderState state = make_ladder_state(b.s);
    auto pos = [&](std::int64_t id) { return *state.identity_pos(id); };
    for (auto [x, y] : row.joined) union_components(state.components, pos(x), pos(y));
    const V first = union_verdict(state.components, pos(row.a), pos(row.b), row.rule, state.cannot_link);
    EXPECT_EQ(static_cast<int>(first), static_cast<int>(row.union_result));
    const V final = owner_mailbox_verdict(first, row.rule, pos(row.a), pos(row.b), state.components,
                                          state.snap().identities);
    EXPECT_EQ(static_cast<int>(final), static_cast<int>(row.final_result));
    EXPECT_EQ(static_cast<int>(checked_verdict(state, pos(row.a), pos(row.b), row.rule)),
              static_cast<int>(row.final_result));
  }
}

TEST(LadderUnionVerdict, SealedComponentsAndUnknownIndicesAreNeverJoined) {
  LadderSnapshot b;
  b.identity(b.person(), "telegram", "u1");
  b.identity(b.person(), "whatsapp", "w1");
  LadderState state = make_ladder_state(b.s);
  state.components.sealed.insert(1);
  EXPECT_EQ(union_verdict(state.components, 0, 1, RuleId::owner_identity_v1, state.cannot_link), V::refused_blocked);
  EXPECT_EQ(union_verdict(state.components, 0, 7, RuleId::owner_identity_v1, state.cannot_link), V::refused_blocked);
  EXPECT_EQ(find_component(state.components, 7), 7U);
  EXPECT_EQ(owner_mailbox_verdict(V::no_objection, RuleId::owner_mailboxes_v1, 0, 7, state.components,
                                  state.snap().identities),
            V::refused_owner_mailbox);
}

TEST(LadderUnionVerdict, JoinKeepsTheLargerRootAndMergesItsData) {
  LadderSnapshot b;
  const auto owner = b.owner_person();
  b.identity(b.person(), "telegram", "u2");  // 0
  b.identity(b.person(), "telegram", "u1");  // 1
  const auto own = b.identity(owner, "whatsapp", "w0");  // 2
  b.get(own).is_owner = true;
  b.identity(b.person(), "whatsapp", "w1");  // 3
  LadderState state = make_ladder_state(b.s);
  auto& store = state.components;
  store.card_keys[3].insert("card-3");

  union_components(store, 3, 2);  // equal sizes: the smaller root survives
  EXPECT_EQ(find_component(store, 3), 2U);
  EXPECT_EQ(store.owner_flag[2], 1);
  union_components(store, 1, 0);
  EXPECT_EQ(find_component(store, 1), 0U);
  union_components(store, 0, 3);  // {0,1} and {2,3}: equal again, root 0 survives
  const IdentityPos root = find_component(store, 2);
  EXPECT_EQ(root, 0U);
  EXPECT_EQ(store.members[root], (std::vector<IdentityPos>{0, 1, 2, 3}));
  EXPECT_TRUE(store.members[2].empty());
  EXPECT_EQ(store.owner_flag[root], 1);  // either side's flag
  EXPECT_EQ(store.card_keys[root], (std::set<std::string>{"card-3"}));
  ASSERT_EQ(store.account_keys[root].size(), 2U);
  EXPECT_EQ(store.account_keys[root][0], (AccountKeyEntry{"telegram", {"u1", "u2"}}));
  EXPECT_EQ(store.account_keys[root][1], (AccountKeyEntry{"whatsapp", {"w0", "w1"}}));

  LadderSnapshot c;
  for (int i = 0; i < 3; ++i) c.identity(c.person(), "x" + std::to_string(i), "e");
  LadderState bigger = make_ladder_state(c.s);
  union_components(bigger.components, 2, 1);
  union_components(bigger.components, 0, 2);  // {1,2} outweighs {0} despite the larger index
  EXPECT_EQ(find_component(bigger.components, 0), 1U);
}

TEST(LadderUnionVerdict, AnchorChoiceAndOrders) {
  LadderSnapshot b;
  b.identity(b.person(), "telegram", "u2", Strength::stable, 1);  // 0
  b.identity(b.person(), "telegram", "u10", Strength::stable, 1);  // 1: "u10" < "u2" as bytes
  b.identity(b.person(), "telegram", "u2", Strength::stable, 1);  // 2: ties with 0
  const auto owner = b.owner_person();
  const auto own = b.identity(owner, "whatsapp", "w", Strength::stable, 1);  // 3
  b.get(own).is_owner = true;
  LadderState state = make_ladder_state(b.s);
  const auto& identities = state.snap().identities;

  EXPECT_EQ(choose_anchor_identity(std::nullopt, {0, 1, 2}, identities), 1U);
  EXPECT_EQ(choose_anchor_identity(std::nullopt, {2, 0}, identities), 2U);  // earlier member on a tie
  EXPECT_EQ(choose_anchor_identity(3U, {0, 1, 3}, identities), 3U);
  EXPECT_EQ(choose_anchor_identity(std::nullopt, {}, identities), std::nullopt);

  const LinkProposal r1_low{RuleId::same_platform_id_v1, 1, 0, {}};
  const LinkProposal r1_high{RuleId::same_platform_id_v1, 0, 1, {}};
  const LinkProposal r2_late{RuleId::owner_identity_v1, 3, 0, {}};
  EXPECT_TRUE(link_proposal_less(r2_late, r1_low, identities));
  EXPECT_FALSE(link_proposal_less(r1_low, r2_late, identities));
  EXPECT_TRUE(link_proposal_less(r1_low, r1_high, identities));

  EXPECT_TRUE(component_less({3}, {0}, identities, state.owner_bound));  // owner-held first
  EXPECT_TRUE(component_less({0, 3}, {1}, identities, state.owner_bound));
  EXPECT_TRUE(component_less({0}, {1}, identities, state.owner_bound));
  EXPECT_FALSE(component_less({1}, {0}, identities, state.owner_bound));
}

TEST(LadderUnionVerdict, StartingFlagsAndKeys) {
  LadderSnapshot b;
  const auto owner = b.owner_person();
  const auto phone = b.identifier(IdentifierKind::phone, "+15550001");
  const auto own = b.identity(owner, "telegram", "u0");  // 1: the owner's own
  b.get(own).is_owner = true;
  b.owner_link(b.identity(owner, "whatsapp", "w0"));  // 2: placed on the owner by hand
  const auto hidden = b.identity(b.person(), "telegram", "u3");  // 3: hidden by the owner's card
  b.owner_link(hidden);
  b.link(hidden).rule_id = "owner.hiding_card.v1";
  const auto empty_card = b.identity(b.person(), "manual", "m4");  // 4: only an ended observation
  b.observe(empty_card, phone, Provenance::owner);
  b.s.observations.back().valid_to = 1'950'000'000;
  const auto manual = b.identity(b.person(), "manual", "m5");  // 5
  b.observe(manual, phone, Provenance::owner);
  b.identity(b.person(), "telegram", "username:h", Strength::handle);  // 6
  LadderState state = make_ladder_state(b.s);

  EXPECT_EQ(state.owner_bound, (std::vector<std::uint8_t>{1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(state.exempt, (std::vector<std::uint8_t>{0, 0, 1, 1, 0, 0}));
  EXPECT_EQ(state.components.owner_flag, state.owner_bound);
  using Keys = std::vector<AccountKeyEntry>;
  EXPECT_EQ(state.components.account_keys[0], (Keys{{"telegram", {"u0"}}}));
  EXPECT_EQ(state.components.account_keys[2], Keys{});  // exempt
  EXPECT_EQ(state.components.account_keys[3], Keys{});  // exempt
  EXPECT_EQ(state.components.account_keys[4], (Keys{{"manual", {"person:" + std::to_string(b.get(manual).person_id)}}}));
  EXPECT_EQ(state.components.account_keys[5], Keys{});  // a handle
  EXPECT_EQ(state.owner_person_id, owner);
}

}  // namespace
}  // namespace velk::identity
