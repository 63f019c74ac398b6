#include "velk-graph/src/agent/agent_access_policy.h"


#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "velk-graph/src/agent/agent_access.h"
#include "velk-graph/src/mesh/untrusted_json.h"
#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/blake3_helper.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/row_readers.h"
#include "velk-graph/src/storage/write_helper.h"

namespace velk::graph {
namespace {

// The grant column holds at most 16 KiB.
constexpr std::size_t kGrantRecordMaxBytes = 16384;
constexpr std::string_view kAccessRevisionContext = "VELK renderer agent access revision v1";

// A stored version: values outside the unsigned 32-bit range read as 0.
std::uint32_t version_or_zero(std::int64_t value) {
  if (value < 0 || value > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) return 0;
  return static_cast<std::uint32_t>(value);
}

std::uint64_t revision_or_zero(std::int64_t value) { return value < 0 ? 0 : static_cast<std::uint64_t>(value); }

bool patched(bool current, SwitchPatch patch) {
  switch (patch) {
    case SwitchPatch::off: return false;
    case SwitchPatch::on: return true;
    case SwitchPatch::keep: return current;
  }
  return current;
}

StoreResult<std::optional<AgentCorpusConsent>> load_consent(Connection& connection) {
  auto stmt = connection.cached(
      "SELECT version,share_profile,share_mail,share_strategy,share_provenance,message_corpus_version,"
      "topics_corpus_version,updated_at,owner_profile,owner_identifiers,share_connection_map,"
      "share_relationship_brief,share_expertise,share_message_profiles,share_context_memory,"
      "share_contacts_on_grant FROM agent_access_consent WHERE id='default'");
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<AgentCorpusConsent>();
  AgentCorpusConsent consent;
  std::int64_t version = 0;
  std::int64_t message_corpus = 0;
  std::int64_t topics_corpus = 0;
  RowFieldReader read(*stmt);
  read(version, row_columns::int64, 0);
  read(consent.share_profile, row_columns::flag, 1);
  read(consent.share_mail, row_columns::flag, 2);
  read(consent.share_strategy, row_columns::flag, 3);
  read(consent.share_provenance, row_columns::flag, 4);
  read(message_corpus, row_columns::int64, 5);
  read(topics_corpus, row_columns::int64, 6);
  read(consent.updated_at, row_columns::int64, 7);
  read(consent.owner_profile, row_columns::flag, 8);
  read(consent.owner_identifiers, row_columns::flag, 9);
  read(consent.share_connection_map, row_columns::flag, 10);
  read(consent.share_relationship_brief, row_columns::flag, 11);
  read(consent.share_expertise, row_columns::flag, 12);
  read(consent.share_message_profiles, row_columns::flag, 13);
  read(consent.share_context_memory, row_columns::flag, 14);
  read(consent.share_contacts_on_grant, row_columns::flag, 15);
  if (!read.status()) return fail(read.status().error());
  consent.version = version_or_zero(version);
  consent.message_corpus_version = version_or_zero(message_corpus);
  consent.topics_corpus_version = version_or_zero(topics_corpus);
  return std::optional<AgentCorpusConsent>(consent);
}

// Raises the revision inside one stored grant record, keeping its members
// and their order.
StoreResult<std::string> raise_grant_record(std::string_view grant_json, std::int64_t new_revision) {
  auto grant = parse_untrusted_ordered_json(grant_json, kGrantRecordMaxBytes);
  if (!grant || !grant->is_object()) return fail(StoreErrorKind::malformed_json);
  auto revision = grant->find("revision");
  if (revision == grant->end() || !revision->is_number_integer()) return fail(StoreErrorKind::malformed_json);
  *revision = new_revision;
  return grant->dump();
}

struct ExternalGrant {
  std::string scope;
  std::int64_t revision = 0;
  std::string grant_json;
};

StoreResult<std::vector<ExternalGrant>> read_external_agent_grants(Connection& connection) {
  auto stmt = connection.cached(
      "SELECT scope,revision,grant_json FROM circle_v2_grant WHERE actor='external_mcp' ORDER BY scope LIMIT ?1");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(kMaxExternalAgentGrants + 1); !b) return fail(b.error());
  return collect_rows<ExternalGrant>(*stmt, [](const Statement& row) -> StoreResult<ExternalGrant> {
    ExternalGrant grant;
    RowFieldReader read(row);
    read(grant.scope, row_columns::text, 0);
    read(grant.revision, row_columns::int64, 1);
    read(grant.grant_json, row_columns::text, 2);
    if (!read.status()) return fail(read.status().error());
    return grant;
  });
}

StoreStatus renew_external_agent_grants(Connection& connection, const ExternalAgentHandleRenewal& renew_handles) {
  auto grants = read_external_agent_grants(connection);
  if (!grants) return fail(grants.error());
  if (static_cast<std::int64_t>(grants->size()) > kMaxExternalAgentGrants)
    return fail(StoreErrorKind::invalid_selection);
  for (const ExternalGrant& grant : *grants) {
    if (grant.revision == std::numeric_limits<std::int64_t>::max()) return fail(StoreErrorKind::invalid_selection);
    const std::int64_t new_revision = grant.revision + 1;
    auto record = raise_grant_record(grant.grant_json, new_revision);
    if (!record) return fail(record.error());
    if (auto s = connection.execute(
            "UPDATE circle_v2_grant SET revision=?1,grant_json=?2 WHERE scope=?3 AND actor='external_mcp'",
            new_revision, *record, grant.scope);
        !s)
      return s;
    if (renew_handles) {
      if (auto s = renew_handles(connection, grant.scope, *record); !s) return s;
    } else if (auto s = connection.execute("DELETE FROM circle_v2_handle WHERE scope=?1 AND actor='external_mcp'",
                                           grant.scope);
               !s) {
      return s;
    }
  }
  return {};
}

}  // namespace

StoreResult<StoredAgentAccessPolicy> load_agent_access_policy(Connection& connection) {
  auto stmt = connection.cached(
      "SELECT enabled,share_metrics,share_topics,share_paths,share_message_content,updated_at "
      "FROM agent_access_policy WHERE id='default'");
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  StoredAgentAccessPolicy stored;
  if (!*row) return stored;
  RowFieldReader read(*stmt);
  read(stored.policy.enabled, row_columns::flag, 0);
  read(stored.policy.share_metrics, row_columns::flag, 1);
  read(stored.policy.share_topics, row_columns::flag, 2);
  read(stored.policy.share_paths, row_columns::flag, 3);
  read(stored.policy.share_message_content, row_columns::flag, 4);
  read(stored.updated_at, row_columns::int64, 5);
  if (!read.status()) return fail(read.status().error());
  return stored;
}

StoreResult<AgentAccessSnapshot> load_agent_access_snapshot(Connection& connection) {
  auto policy = load_agent_access_policy(connection);
  if (!policy) return fail(policy.error());
  auto consent = load_consent(connection);
  if (!consent) return fail(consent.error());
  auto state = connection.query_row(
      "SELECT epoch,policy_revision,data_revision,updated_at FROM workspace_agent_state WHERE id='default'");
  if (!state) return fail(state.error());
  AgentAccessSnapshot snapshot;
  std::int64_t policy_revision = 0;
  std::int64_t data_revision = 0;
  std::int64_t state_updated_at = 0;
  RowFieldReader read(*state);
  read(snapshot.epoch, row_columns::text, 0);
  read(policy_revision, row_columns::int64, 1);
  read(data_revision, row_columns::int64, 2);
  read(state_updated_at, row_columns::int64, 3);
  if (!read.status()) return fail(read.status().error());
  snapshot.policy_revision = revision_or_zero(policy_revision);
  snapshot.data_revision = revision_or_zero(data_revision);
  snapshot.updated_at = std::max(state_updated_at, policy->updated_at);
  snapshot.policy = policy->policy;
  snapshot.consent = *consent;
  return snapshot;
}

std::string agent_access_revision_token(std::string_view epoch, std::uint64_t policy_revision) {
  // The epoch text, then the revision as 8 big-endian bytes.
  std::string material(epoch);
  for (int shift = 56; shift >= 0; shift -= 8) material.push_back(static_cast<char>(policy_revision >> shift));
  const Blake3Key digest = blake3_derive_key(kAccessRevisionContext, material);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token = "ar1:";
  token.reserve(4 + 2 * digest.size());
  for (const std::uint8_t byte : digest) {
    token.push_back(kHex[byte >> 4]);
    token.push_back(kHex[byte & 0x0f]);
  }
  return token;
}

StoreStatus write_agent_access_policy(Connection& connection, const AgentAccessPolicy& policy, std::int64_t now) {
  return connection.execute(
      "INSERT INTO agent_access_policy(id,enabled,share_metrics,share_topics,share_paths,share_message_content,"
      "updated_at) VALUES('default',?1,?2,?3,?4,?5,?6) ON CONFLICT(id) DO UPDATE SET enabled=excluded.enabled,"
      "share_metrics=excluded.share_metrics,share_topics=excluded.share_topics,share_paths=excluded.share_paths,"
      "share_message_content=excluded.share_message_content,updated_at=excluded.updated_at",
      policy.enabled, policy.share_metrics, policy.share_topics, policy.share_paths, policy.share_message_content,
      now);
}

StoreStatus raise_agent_policy_revision(Connection& connection, std::string_view epoch, std::int64_t now,
                                        const ExternalAgentHandleRenewal& renew_handles) {
  if (auto s = connection.execute(
          "INSERT INTO workspace_agent_state(id,epoch,policy_revision,data_revision,updated_at) "
          "VALUES ('default',?1,1,0,?2) ON CONFLICT(id) DO UPDATE SET "
          "policy_revision = workspace_agent_state.policy_revision + 1, updated_at = excluded.updated_at",
          epoch, now);
      !s)
    return s;
  // Work already handed to the network is reconciled; everything still
  // queued is cancelled, and no operation keeps its command.
  if (auto s = connection.execute(
          "UPDATE circle_v2_operation SET state=CASE WHEN state IN ('dispatching','reconcile') THEN 'reconcile' "
          "ELSE 'cancelled' END,command=NULL WHERE actor='external_mcp' AND state IN "
          "('queued','dispatching','reconcile')");
      !s)
    return s;
  if (auto s = connection.execute(
          "UPDATE circle_v2_network_intent SET state=CASE WHEN state IN ('dispatching','reconcile') THEN "
          "'reconcile' ELSE 'cancelled' END WHERE state IN ('queued','dispatching','reconcile') AND operation_id "
          "IN (SELECT operation_id FROM circle_v2_operation WHERE actor='external_mcp' AND "
          "scope=circle_v2_network_intent.scope)");
      !s)
    return s;
  return renew_external_agent_grants(connection, renew_handles);
}

AgentAccessPolicy apply_access_patch(const AgentAccessPolicy& current, const AgentAccessPatch& patch) {
  return AgentAccessPolicy{
      patched(current.enabled, patch.enabled),
      patched(current.share_metrics, patch.share_metrics),
      patched(current.share_topics, patch.share_topics),
      patched(current.share_paths, patch.share_paths),
      patched(current.share_message_content, patch.share_message_content),
  };
}

StoreResult<AgentAccessSnapshot> edit_agent_access_in_transaction(Connection& connection,
                                                                   std::string_view expected_token,
                                                                   const AgentAccessEdit& edit,
                                                                   const ExternalAgentHandleRenewal& renew_handles) {
  auto current = load_agent_access_snapshot(connection);
  if (!current) return fail(current.error());
  if (agent_access_revision_token(*current) != expected_token) return fail(StoreErrorKind::stale_cursor);
  const std::int64_t now = unix_now_secs();
  auto wrote = edit(connection, *current, now);
  if (!wrote) return fail(wrote.error());
  if (!*wrote) return current;
  if (auto s = raise_agent_policy_revision(connection, current->epoch, now, renew_handles); !s)
    return fail(s.error());
  return load_agent_access_snapshot(connection);
}

AgentAccessUpdateResult run_agent_access_edit(const Store& store, std::string_view expected_revision,
                                              const AgentAccessEdit& edit,
                                              const ExternalAgentHandleRenewal& renew_handles) {
  if (expected_revision.empty() || expected_revision.size() > kMaxExpectedRevisionBytes) {
    return std::unexpected(std::string("invalid_request"));
  }
  auto written = store_write(store, WriteOptions{}, [&](Connection& connection) {
    return edit_agent_access_in_transaction(connection, expected_revision, edit, renew_handles);
  });
  if (!written) return std::unexpected(std::string(written.error().code()));
  return std::move(*written);
}

namespace {

AgentAccessEdit policy_edit(const AgentAccessPatch& patch) {
  return [&patch](Connection& connection, const AgentAccessSnapshot& current, std::int64_t now) -> StoreResult<bool> {
    const AgentAccessPolicy next = apply_access_patch(current.policy, patch);
    if (next == current.policy) return false;
    if (auto s = write_agent_access_policy(connection, next, now); !s) return fail(s.error());
    return true;
  };
}

}  // namespace

StoreResult<AgentAccessSnapshot> apply_agent_access_patch(Connection& connection, const AgentAccessPatch& patch,
                                                          std::string_view expected_token,
                                                          const ExternalAgentHandleRenewal& renew_handles) {
  const auto edit = policy_edit(patch);
  return run_in_write_frame(connection, [&](Connection& c) {
    return edit_agent_access_in_transaction(c, expected_token, edit, renew_handles);
  });
}

AgentAccessUpdateResult update_agent_access(const Store& store, const AgentAccessPatch& patch,
                                            std::string_view expected_revision,
                                            const ExternalAgentHandleRenewal& renew_handles) {
  return run_agent_access_edit(store, expected_revision, policy_edit(patch), renew_handles);
}

}  // namespace velk::graph
