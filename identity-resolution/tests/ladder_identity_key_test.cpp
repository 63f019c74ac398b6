// Identity-key proposals: the same stable account seen twice, and the same
// scoped mailbox seen from two of the owner's mail accounts.

#include "identity-resolution/src/resolver/identity_key_rules.h"
#include "identity-resolution/tests/ladder_snapshot_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace velk::identity {
namespace {

using ladder_testing::LadderSnapshot;
using Strength = IdentityStrength;

// (rule text, anchor id, member id), sorted.
using Proposed = std::vector<std::tuple<std::string, std::int64_t, std::int64_t>>;

struct Row {
  const char* name;
  std::function<void(LadderSnapshot&)> build;
  Proposed expected;
};

TEST(LadderIdentityKeys, ProposalTable) {
  const std::vector<Row> table = {
      {"one Telegram account through two source accounts",
       [](LadderSnapshot& b) {
         b.identity(b.person(), "telegram", "u1", Strength::stable, 2);
         b.identity(b.person(), "telegram", "u1", Strength::stable, 1);
       },
       {{"R1.same_platform_id.v1", 2, 1}}},
      {"one external id on two platforms",
       [](LadderSnapshot& b) {
         b.identity(b.person(), "telegram", "u1");
         b.identity(b.person(), "whatsapp", "u1");
       },
       {}},
      {"a group holding the owner's identity is anchored on it",
       [](LadderSnapshot& b) {
         b.identity(b.person(), "telegram", "u1", Strength::stable, 1);
         const auto own = b.identity(b.owner_person(), "telegram", "u1", Strength::stable, 2);
         b.get(own).is_owner = true;
         b.identity(b.person(), "telegram", "u1", Strength::stable, 3);
       },
       {{"R2.owner_identity.v1", 2, 1}, {"R2.owner_identity.v1", 2, 3}}},
      {"an identity the owner placed on the owner person by hand is no owner identity",
       [](LadderSnapshot& b) {
         const auto placed = b.identity(b.owner_person(), "telegram", "u1", Strength::stable, 1);
         b.owner_link(placed);
         b.identity(b.person(), "telegram", "u1", Strength::stable, 2);
       },
       {{"R1.same_platform_id.v1", 1, 2}}},
      {"handles and scoped identities never share an account key",
       [](LadderSnapshot& b) {
         b.identity(b.person(), "telegram", "username:a", Strength::handle, 1);
         b.identity(b.person(), "telegram", "username:a", Strength::handle, 2);
         b.identity(b.person(), "gmail", "scoped:thread:1", Strength::scoped, 1);
         b.identity(b.person(), "gmail", "scoped:thread:1", Strength::scoped, 2);
       },
       {}},
      {"mailboxes on accounts A, A and B: one proposal for B",
       [](LadderSnapshot& b) {
         for (std::int64_t account : {1, 1, 2}) {
           b.identity(b.person(), "gmail", "scoped:mailbox:x@example.org", Strength::scoped, account);
         }
       },
       {{"R1.owner_mailboxes.v1", 1, 3}}},
      {"the owner's own mailbox takes no part; the bare prefix is long enough to count",
       [](LadderSnapshot& b) {
         const auto own = b.identity(b.owner_person(), "gmail", "scoped:mailbox:me@example.org", Strength::scoped, 1);
         b.get(own).is_owner = true;
         b.identity(b.person(), "gmail", "scoped:mailbox:me@example.org", Strength::scoped, 2);
         b.identity(b.person(), "gmail", "scoped:mailbox:", Strength::scoped, 1);
         b.identity(b.person(), "gmail", "scoped:mailbox:", Strength::scoped, 2);
       },
       {{"R1.owner_mailboxes.v1", 3, 4}}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    LadderSnapshot b;
    row.build(b);
    const LadderState state = make_ladder_state(b.s);
    Proposed got;
    for (const auto& p : identity_key_proposals(state)) {
      EXPECT_TRUE(p.evidence_ids.empty());
      got.emplace_back(std::string(rule_id_text(p.rule)), state.identity(p.anchor).id, state.identity(p.member).id);
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, row.expected);
  }
}

}  // namespace
}  // namespace velk::identity
