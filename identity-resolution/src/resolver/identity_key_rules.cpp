#include "identity-resolution/src/resolver/identity_key_rules.h"

#include <map>
#include <string_view>
#include <utility>

namespace velk::identity {

std::vector<LinkProposal> identity_key_proposals(const LadderState& state) {
  const auto& identities = state.snap().identities;
  std::vector<LinkProposal> proposals;

  // Platform and external id compared as exact bytes; the account is not part
  // of the key, so one account captured twice falls into one group.
  std::map<std::pair<std::string_view, std::string_view>, std::vector<IdentityPos>> same_account;
  for (IdentityPos i = 0; i < identities.size(); ++i) {
    const auto& identity = identities[i];
    if (identity.strength != IdentityStrength::stable) continue;
    same_account[{identity.platform, identity.external_id}].push_back(i);
  }
  for (const auto& [key, group] : same_account) {
    if (group.size() < 2) continue;
    std::optional<IdentityPos> owner;
    for (IdentityPos m : group) {
      if (identities[m].is_owner) {
        owner = m;
        break;
      }
    }
    const auto anchor = choose_anchor_identity(owner, group, identities);
    if (!anchor) continue;
    const RuleId rule = identities[*anchor].is_owner ? RuleId::owner_identity_v1 : RuleId::same_platform_id_v1;
    for (IdentityPos m : group) {
      if (m != *anchor) proposals.push_back(LinkProposal{rule, *anchor, m, {}});
    }
  }

  std::map<std::string_view, std::vector<IdentityPos>> mailboxes;
  for (IdentityPos i = 0; i < identities.size(); ++i) {
    const auto& identity = identities[i];
    if (identity.is_owner || !is_scoped_mailbox(identity)) continue;
    mailboxes[identity.external_id].push_back(i);
  }
  for (const auto& [external_id, group] : mailboxes) {
    const IdentityPos anchor = group.front();  // positions ascend with identity ids
    for (IdentityPos m : group) {
      if (identities[m].account_id != identities[anchor].account_id) {
        proposals.push_back(LinkProposal{RuleId::owner_mailboxes_v1, anchor, m, {}});
      }
    }
  }
  return proposals;
}

}  // namespace velk::identity
