#pragma once
// The owner's corpus consent for outside agents: its upsert, comparisons, the
// rule that a consent given under an older contract may only be narrowed,
// the optimistic consent edit, and the text form of the access records.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velk-graph/src/agent/agent_access_policy.h"

namespace velk::graph {

// The consent a workspace starts with (and what a missing row edits from):
// the current contract with nothing shared.
AgentCorpusConsent default_agent_consent();

// Upserts the consent row with `updated_at` = now (the record's own time is
// not written).
StoreStatus write_agent_access_consent(Connection& connection, const AgentCorpusConsent& consent, std::int64_t now);

// Equal in version, every switch and both corpus versions; the time is not compared.
bool same_corpus_consent(const AgentCorpusConsent& a, const AgentCorpusConsent& b);

// True when everything `target` shares is already shared by `current`.
bool consent_covers(const AgentCorpusConsent& target, const AgentCorpusConsent& current);

// Whether `next` may replace `current`: identifiers need the current contract
// and the owner's profile; under an older contract no current-contract
// switch may be on and the consent may only be narrowed.
bool consent_edit_allowed(const AgentCorpusConsent& next, const AgentCorpusConsent& current);

struct AgentConsentPatch {
  std::optional<std::uint32_t> version;
  SwitchPatch share_profile = SwitchPatch::keep;
  SwitchPatch share_mail = SwitchPatch::keep;
  SwitchPatch share_strategy = SwitchPatch::keep;
  SwitchPatch share_provenance = SwitchPatch::keep;
  SwitchPatch owner_profile = SwitchPatch::keep;
  SwitchPatch owner_identifiers = SwitchPatch::keep;
  SwitchPatch share_connection_map = SwitchPatch::keep;
  SwitchPatch share_relationship_brief = SwitchPatch::keep;
  SwitchPatch share_expertise = SwitchPatch::keep;
  SwitchPatch share_message_profiles = SwitchPatch::keep;
  SwitchPatch share_context_memory = SwitchPatch::keep;
  SwitchPatch share_contacts_on_grant = SwitchPatch::keep;
  std::optional<std::uint32_t> message_corpus_version;
  std::optional<std::uint32_t> topics_corpus_version;
};

AgentCorpusConsent apply_consent_patch(const AgentCorpusConsent& current, const AgentConsentPatch& patch);

// The owner's consent edit: as the access-switch edit, and a consent that
// breaks `consent_edit_allowed` is "invalid_selection" with nothing written.
AgentAccessUpdateResult update_agent_consent(const Store& store, const AgentConsentPatch& patch,
                                             std::string_view expected_revision,
                                             const ExternalAgentHandleRenewal& renew_handles = {});

// "AgentAccessPolicy { enabled: false, share_metrics: true, ... }".
std::string render_agent_access_policy(const AgentAccessPolicy& policy);
// "AgentCorpusConsent { version: 2, share_profile: false, ... updated_at: 0 }".
std::string render_agent_corpus_consent(const AgentCorpusConsent& consent);

}  // namespace velk::graph
