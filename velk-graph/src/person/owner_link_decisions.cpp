#include "velk-graph/src/person/owner_link_decisions.h"

#include <algorithm>
#include <array>

#include "identity-resolution/src/normalize/identifier.h"
#include "identity-resolution/src/normalize/profile_url.h"
#include "velk-graph/src/merge/person_merge_services.h"
#include "velk-graph/src/people/visibility.h"
#include "velk-graph/src/person/person_merge.h"
#include "velk-graph/src/settings/workspace_preferences.h"
#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/write_helper.h"

namespace velk::graph {
namespace {

constexpr std::int64_t kCurrentCardVersion = 17;

bool is_proposal_id(std::string_view id) {
  return id.size() == 64 &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

bool is_x_handle(std::string_view segment) {
  return !segment.empty() && segment.size() <= 15 && std::all_of(segment.begin(), segment.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

StoreResult<std::vector<OwnerLinkProposal>> build_list(Connection& connection, const OwnerLinkProposalBuilder& builder,
                                                       bool& stale) {
  auto flag = owner_link_proposals_stale(connection);
  if (!flag) return fail(flag.error());
  stale = *flag;
  return builder(connection, stale);
}

}  // namespace

std::optional<std::string> profile_url_handle(std::string_view text, ProfileUrlMode mode) {
  text = trim(text);
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = text.substr(0, scheme_end);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  const std::string_view rest = text.substr(scheme_end + 3);
  const auto host_end = rest.find('/');
  if (host_end == std::string_view::npos) return std::nullopt;
  const std::string_view host = rest.substr(0, host_end);
  std::string_view segment = rest.substr(host_end + 1);
  segment = segment.substr(0, segment.find('/'));
  if (mode == ProfileUrlMode::x) {
    constexpr std::array<std::string_view, 4> kHosts = {"x.com", "www.x.com", "twitter.com", "www.twitter.com"};
    if (std::find(kHosts.begin(), kHosts.end(), host) == kHosts.end() || !is_x_handle(segment)) return std::nullopt;
    return std::string(segment);
  }
  constexpr std::array<std::string_view, 3> kHosts = {"t.me", "www.t.me", "telegram.me"};
  if (std::find(kHosts.begin(), kHosts.end(), host) == kHosts.end()) return std::nullopt;
  if (!identity::normalize_telegram_username(segment)) return std::nullopt;
  return std::string(segment);
}

StoreResult<bool> owner_link_proposals_stale(Connection& connection) {
  auto preferences = read_workspace_preferences(connection);
  if (!preferences) return fail(preferences.error());
  const std::string& x_url = preferences->x_url;
  // A numeric account address never changes with profiles; only a handle
  // address is matched against refreshed profiles.
  if (identity::normalize_twitter_url(x_url) || !profile_url_handle(x_url, ProfileUrlMode::x)) return false;
  static const std::string kCurrentHumanCard =
      "EXISTS(SELECT 1 FROM source_identity identity JOIN source_account account ON account.id = identity.account_id "
      "AND account.platform IN ('address_book','apple') JOIN address_book_card card ON card.identity_id = identity.id "
      "AND card.observation_state = 'current' AND card.is_company = 0 AND card.is_me = 0 "
      "WHERE identity.person_id = candidate.id AND identity.is_owner = 0)";
  static const std::string kCandidates = "SELECT candidate.id FROM person candidate WHERE candidate.status = 'active' "
                                         "AND candidate.kind = 'contact' AND " +
                                         person_visibility_filter("candidate.id") + " AND " +
                                         person_eligibility_predicate("candidate") + " AND " + kCurrentHumanCard;
  static const std::string kStale =
      "WITH candidates(id) AS (" + kCandidates +
      ") SELECT EXISTS(SELECT 1 FROM candidates JOIN person_profile_dirty dirty ON dirty.person_id = candidates.id) "
      "OR EXISTS(SELECT 1 FROM candidates JOIN person_profile profile ON profile.person_id = candidates.id "
      "AND profile.card_version <> ?1) OR EXISTS(SELECT 1 FROM candidates WHERE NOT EXISTS(SELECT 1 FROM "
      "person_profile profile WHERE profile.person_id = candidates.id))";
  return connection.query_bool(kStale, kCurrentCardVersion);
}

StoreResult<std::optional<OwnerLinkDecisionReply>> decide_owner_link_proposal(const Store& store,
                                                                               std::string_view proposal_id,
                                                                               bool accept,
                                                                               const OwnerLinkProposalBuilder& builder) {
  if (!is_proposal_id(proposal_id)) return fail(StoreErrorKind::invalid_selection);
  return store_write(
      store, WriteOptions{}, [&](Connection& connection) -> StoreResult<std::optional<OwnerLinkDecisionReply>> {
        bool stale = false;
        auto before = build_list(connection, builder, stale);
        if (!before) return fail(before.error());
        const auto found = std::find_if(before->begin(), before->end(),
                                        [&](const OwnerLinkProposal& p) { return p.id == proposal_id; });
        if (found == before->end()) return std::optional<OwnerLinkDecisionReply>();
        if (accept) {
          auto merged = execute_person_merge(connection, found->contact_person_id, found->owner_person_id,
                                             MergeBasis::of(MergeBasisKind::owner_decision), "owner.manual_merge.v1",
                                             found->owner_person_id, std::nullopt);
          if (!merged) return fail(merged.error());
          if (auto s = bump_identity_revision(connection); !s) return fail(s.error());
        }
        if (auto s = connection.execute(
                "INSERT INTO owner_proposal_decision(proposal_id,target,decision,decided_at) "
                "VALUES(?1,'identity_link',?2,?3)",
                found->decision_key, accept ? "accepted" : "rejected", unix_now_secs());
            !s) {
          return fail(s.error());
        }
        OwnerLinkDecisionReply reply;
        reply.merged = accept;
        auto after = build_list(connection, builder, reply.stale);
        if (!after) return fail(after.error());
        reply.proposals = std::move(*after);
        return std::optional<OwnerLinkDecisionReply>(std::move(reply));
      });
}

}  // namespace velk::graph
