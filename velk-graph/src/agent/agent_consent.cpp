#include "velk-graph/src/agent/agent_consent.h"

#include <array>
#include <utility>

#include "velk-graph/src/agent/knowledge_category.h"

namespace velk::graph {
namespace {

// The twelve consent switches in record order.
std::array<std::pair<std::string_view, bool>, 12> switches_of(const AgentCorpusConsent& c) {
  return {{{"share_profile", c.share_profile},
           {"share_mail", c.share_mail},
           {"share_strategy", c.share_strategy},
           {"share_provenance", c.share_provenance},
           {"owner_profile", c.owner_profile},
           {"owner_identifiers", c.owner_identifiers},
           {"share_connection_map", c.share_connection_map},
           {"share_relationship_brief", c.share_relationship_brief},
           {"share_expertise", c.share_expertise},
           {"share_message_profiles", c.share_message_profiles},
           {"share_context_memory", c.share_context_memory},
           {"share_contacts_on_grant", c.share_contacts_on_grant}}};
}

bool any_switch_on(const AgentCorpusConsent& c) {
  for (const auto& [name, on] : switches_of(c)) {
    if (on) return true;
  }
  return false;
}

bool patched(bool current, SwitchPatch patch) { return patch == SwitchPatch::keep ? current : patch == SwitchPatch::on; }

void render_field(std::string& out, std::string_view name, bool value) {
  out += name;
  out += value ? ": true, " : ": false, ";
}
void render_field(std::string& out, std::string_view name, std::int64_t value) {
  out += name;
  out += ": ";
  out += std::to_string(value);
  out += ", ";
}
std::string close_record(std::string out) {
  out.resize(out.size() - 2);  // the last ", "
  out += " }";
  return out;
}

}  // namespace

AgentCorpusConsent default_agent_consent() {
  AgentCorpusConsent c;
  c.version = kCurrentConsentVersion;
  return c;
}

StoreStatus write_agent_access_consent(Connection& connection, const AgentCorpusConsent& c, std::int64_t now) {
  return connection.execute(
      "INSERT INTO agent_access_consent(id,version,share_profile,share_mail,share_strategy,share_provenance,"
      "message_corpus_version,topics_corpus_version,updated_at,owner_profile,owner_identifiers,"
      "share_connection_map,share_relationship_brief,share_expertise,share_message_profiles,share_context_memory,"
      "share_contacts_on_grant) VALUES('default',?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16) "
      "ON CONFLICT(id) DO UPDATE SET version=excluded.version,share_profile=excluded.share_profile,"
      "share_mail=excluded.share_mail,share_strategy=excluded.share_strategy,"
      "share_provenance=excluded.share_provenance,message_corpus_version=excluded.message_corpus_version,"
      "topics_corpus_version=excluded.topics_corpus_version,updated_at=excluded.updated_at,"
      "owner_profile=excluded.owner_profile,owner_identifiers=excluded.owner_identifiers,"
      "share_connection_map=excluded.share_connection_map,share_relationship_brief=excluded.share_relationship_brief,"
      "share_expertise=excluded.share_expertise,share_message_profiles=excluded.share_message_profiles,"
      "share_context_memory=excluded.share_context_memory,share_contacts_on_grant=excluded.share_contacts_on_grant",
      static_cast<std::int64_t>(c.version), c.share_profile, c.share_mail, c.share_strategy, c.share_provenance,
      static_cast<std::int64_t>(c.message_corpus_version), static_cast<std::int64_t>(c.topics_corpus_version), now,
      c.owner_profile, c.owner_identifiers, c.share_connection_map, c.share_relationship_brief, c.share_expertise,
      c.share_message_profiles, c.share_context_memory, c.share_contacts_on_grant);
}

bool same_corpus_consent(const AgentCorpusConsent& a, const AgentCorpusConsent& b) {
  return a.version == b.version && switches_of(a) == switches_of(b) &&
         a.message_corpus_version == b.message_corpus_version && a.topics_corpus_version == b.topics_corpus_version;
}

bool consent_covers(const AgentCorpusConsent& target, const AgentCorpusConsent& current) {
  if (!any_switch_on(target) && target.message_corpus_version == 0) {
    const bool empty_current_contract = target.version == kCurrentConsentVersion && target.topics_corpus_version == 0;
    if (!empty_current_contract && target.version != current.version) return false;
  } else {
    if (target.owner_identifiers && !target.owner_profile) return false;
    if (target.version != current.version) return false;
  }
  const auto t = switches_of(target);
  const auto c = switches_of(current);
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].second && !c[i].second) return false;
  }
  if (target.message_corpus_version != 0 && target.message_corpus_version != current.message_corpus_version) {
    return false;
  }
  if (target.topics_corpus_version != 0 && target.topics_corpus_version != current.topics_corpus_version) {
    return false;
  }
  return true;
}

bool consent_edit_allowed(const AgentCorpusConsent& next, const AgentCorpusConsent& current) {
  if (next.owner_identifiers) return next.version == kCurrentConsentVersion && next.owner_profile;
  if (next.version == kCurrentConsentVersion) return true;
  if (next.owner_profile || next.share_connection_map || next.share_relationship_brief || next.share_expertise ||
      next.share_message_profiles || next.share_context_memory || next.share_contacts_on_grant) {
    return false;
  }
  return consent_covers(next, current);
}

AgentCorpusConsent apply_consent_patch(const AgentCorpusConsent& current, const AgentConsentPatch& p) {
  AgentCorpusConsent n = current;
  n.version = p.version.value_or(current.version);
  n.share_profile = patched(current.share_profile, p.share_profile);
  n.share_mail = patched(current.share_mail, p.share_mail);
  n.share_strategy = patched(current.share_strategy, p.share_strategy);
  n.share_provenance = patched(current.share_provenance, p.share_provenance);
  n.owner_profile = patched(current.owner_profile, p.owner_profile);
  n.owner_identifiers = patched(current.owner_identifiers, p.owner_identifiers);
  n.share_connection_map = patched(current.share_connection_map, p.share_connection_map);
  n.share_relationship_brief = patched(current.share_relationship_brief, p.share_relationship_brief);
  n.share_expertise = patched(current.share_expertise, p.share_expertise);
  n.share_message_profiles = patched(current.share_message_profiles, p.share_message_profiles);
  n.share_context_memory = patched(current.share_context_memory, p.share_context_memory);
  n.share_contacts_on_grant = patched(current.share_contacts_on_grant, p.share_contacts_on_grant);
  n.message_corpus_version = p.message_corpus_version.value_or(current.message_corpus_version);
  n.topics_corpus_version = p.topics_corpus_version.value_or(current.topics_corpus_version);
  return n;
}

AgentAccessUpdateResult update_agent_consent(const Store& store, const AgentConsentPatch& patch,
                                             std::string_view expected_revision,
                                             const ExternalAgentHandleRenewal& renew_handles) {
  const AgentAccessEdit edit = [&patch](Connection& connection, const AgentAccessSnapshot& current,
                                        std::int64_t now) -> StoreResult<bool> {
    const AgentCorpusConsent before = current.consent.value_or(default_agent_consent());
    const AgentCorpusConsent next = apply_consent_patch(before, patch);
    if (current.consent && same_corpus_consent(next, before)) return false;
    if (!consent_edit_allowed(next, before)) return fail(StoreErrorKind::invalid_selection);
    if (auto s = write_agent_access_consent(connection, next, now); !s) return fail(s.error());
    return true;
  };
  return run_agent_access_edit(store, expected_revision, edit, renew_handles);
}

std::string render_agent_access_policy(const AgentAccessPolicy& p) {
  std::string out = "AgentAccessPolicy { ";
  render_field(out, "enabled", p.enabled);
  render_field(out, "share_metrics", p.share_metrics);
  render_field(out, "share_topics", p.share_topics);
  render_field(out, "share_paths", p.share_paths);
  render_field(out, "share_message_content", p.share_message_content);
  return close_record(std::move(out));
}

std::string render_agent_corpus_consent(const AgentCorpusConsent& c) {
  std::string out = "AgentCorpusConsent { ";
  render_field(out, "version", static_cast<std::int64_t>(c.version));
  for (const auto& [name, on] : switches_of(c)) render_field(out, name, on);
  render_field(out, "message_corpus_version", static_cast<std::int64_t>(c.message_corpus_version));
  render_field(out, "topics_corpus_version", static_cast<std::int64_t>(c.topics_corpus_version));
  render_field(out, "updated_at", c.updated_at);
  return close_record(std::move(out));
}

}  // namespace velk::graph
