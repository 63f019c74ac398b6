#pragma once
// The owner's decision on a proposal that a contact is really the owner
// (matched through the owner's own profile links): accepting merges the
// contact into the owner's person; either way the decision is recorded and
// the proposal never returns. Also whether the proposal list may still
// change because contact profiles are being refreshed.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;
class Store;

struct OwnerLinkProposal {
  std::string id;            // 64 lowercase hex characters
  std::string decision_key;  // at most 128 characters
  std::int64_t contact_person_id = 0;
  std::int64_t owner_person_id = 0;
  bool operator==(const OwnerLinkProposal&) const = default;
};

// The proposal builder: the current list, given the staleness flag.
using OwnerLinkProposalBuilder =
    std::function<StoreResult<std::vector<OwnerLinkProposal>>(Connection&, bool stale)>;

struct OwnerLinkDecisionReply {
  std::vector<OwnerLinkProposal> proposals;
  bool merged = false;
  bool stale = false;
};

enum class ProfileUrlMode : std::uint8_t { telegram = 0, x = 1 };

// The handle a profile address names, as written; none for anything else.
std::optional<std::string> profile_url_handle(std::string_view text, ProfileUrlMode mode);

StoreResult<bool> owner_link_proposals_stale(Connection& connection);

// Under the store's writer in one immediate transaction. "invalid_selection"
// for an id that is not 64 lowercase hex characters; none (nothing written)
// when the id names no proposal of the list rebuilt inside the transaction.
StoreResult<std::optional<OwnerLinkDecisionReply>> decide_owner_link_proposal(const Store& store,
                                                                               std::string_view proposal_id,
                                                                               bool accept,
                                                                               const OwnerLinkProposalBuilder& builder);

}  // namespace velk::graph
