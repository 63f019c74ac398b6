#pragma once
// The owner's settings for outside AI agents as one snapshot (access switches,
// corpus consent, agent state), the access revision token that names a state
// of those settings, and the optimistic edit of the access switches. An edit
// names the token it was made on; a write against a moved state is refused
// with "stale_cursor" and changes nothing.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velk-graph/src/storage/store.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

struct AgentAccessPolicy {
  bool enabled = false;
  bool share_metrics = true;
  bool share_topics = false;
  bool share_paths = true;
  bool share_message_content = false;
  bool operator==(const AgentAccessPolicy&) const = default;
};

struct AgentCorpusConsent {
  std::uint32_t version = 0;
  bool share_profile = false;
  bool share_mail = false;
  bool share_strategy = false;
  bool share_provenance = false;
  bool owner_profile = false;
  bool owner_identifiers = false;
  bool share_connection_map = false;
  bool share_relationship_brief = false;
  bool share_expertise = false;
  bool share_message_profiles = false;
  bool share_context_memory = false;
  bool share_contacts_on_grant = false;
  std::uint32_t message_corpus_version = 0;
  std::uint32_t topics_corpus_version = 0;
  std::int64_t updated_at = 0;
  bool operator==(const AgentCorpusConsent&) const = default;
};

struct AgentAccessSnapshot {
  std::string epoch;
  std::optional<AgentCorpusConsent> consent;  // absent when the row is missing
  std::uint64_t policy_revision = 0;
  std::uint64_t data_revision = 0;
  // The later of the state row's and the policy row's time.
  std::int64_t updated_at = 0;
  AgentAccessPolicy policy;
  bool operator==(const AgentAccessSnapshot&) const = default;
};

struct StoredAgentAccessPolicy {
  AgentAccessPolicy policy;
  std::int64_t updated_at = 0;
};

// The access switches; a missing row reads as the defaults with time 0.
StoreResult<StoredAgentAccessPolicy> load_agent_access_policy(Connection& connection);

// Policy, consent and agent state (row "default") in three reads on the
// caller's connection. A missing consent row leaves the consent absent; a
// missing state row is "database_error". Versions that do not fit 32 bits
// and negative revisions read as 0.
StoreResult<AgentAccessSnapshot> load_agent_access_snapshot(Connection& connection);

// "ar1:" and the lowercase hexadecimal BLAKE3 key derivation (context "VELK
// renderer agent access revision v1") over the epoch's bytes and the policy
// revision as 8 bytes big-endian.
std::string agent_access_revision_token(std::string_view epoch, std::uint64_t policy_revision);
inline std::string agent_access_revision_token(const AgentAccessSnapshot& snapshot) {
  return agent_access_revision_token(snapshot.epoch, snapshot.policy_revision);
}

// Upserts the access switches with `updated_at` = now.
StoreStatus write_agent_access_policy(Connection& connection, const AgentAccessPolicy& policy, std::int64_t now);

// What a raise of the policy revision asks of the circle store for each grant
// of the outside agent after its revision was raised: renew the agent's
// handles of that scope from the new grant when the scope is the workspace's
// current mesh scope, else delete them.
using ExternalAgentHandleRenewal =
    std::function<StoreStatus(Connection&, std::string_view scope, std::string_view grant_json)>;

inline constexpr std::int64_t kMaxExternalAgentGrants = 100;

// Inside the caller's write transaction: raises `policy_revision` by one
// (creating the state row with `epoch` when missing), stops the outside
// agent's queued circle work, raises the revision of each of its grants
// (more than 100 grants, or a revision at its maximum: "invalid_selection";
// a grant that is not a JSON object with a numeric "revision":
// "malformed_json") and renews or deletes its handles. Without a renewal
// service every handle of the outside agent is deleted, so nothing it held
// under the old grant outlives the change.
StoreStatus raise_agent_policy_revision(Connection& connection, std::string_view epoch, std::int64_t now,
                                        const ExternalAgentHandleRenewal& renew_handles = {});

// One switch of a patch: off, on, or keep the current value.
enum class SwitchPatch : std::uint8_t { off = 0, on = 1, keep = 2 };

struct AgentAccessPatch {
  SwitchPatch enabled = SwitchPatch::keep;
  SwitchPatch share_metrics = SwitchPatch::keep;
  SwitchPatch share_topics = SwitchPatch::keep;
  SwitchPatch share_paths = SwitchPatch::keep;
  SwitchPatch share_message_content = SwitchPatch::keep;
};

AgentAccessPolicy apply_access_patch(const AgentAccessPolicy& current, const AgentAccessPatch& patch);

// The access-switch edit on a connection held under the writer lock, in one
// immediate transaction: reads the snapshot, compares its access revision
// token with `expected_token` ("stale_cursor"), and, when a switch changes,
// writes the switches and raises the policy revision. Gives the snapshot
// after the edit (the one read first when nothing changed).
StoreResult<AgentAccessSnapshot> apply_agent_access_patch(Connection& connection, const AgentAccessPatch& patch,
                                                          std::string_view expected_token,
                                                          const ExternalAgentHandleRenewal& renew_handles = {});

// Failure codes of the owner's command: a store code text or
// "invalid_request".
using AgentAccessUpdateResult = std::expected<AgentAccessSnapshot, std::string>;

// The owner's edit of the access switches. An expected revision outside 1 to
// 128 bytes is "invalid_request" before the writer is asked for. The edit
// runs as one use of the write helper under the store's writer wait mode (in
// deadline mode lock and engine waits stay within the write time-out); the
// snapshot after the change is read on the same connection, before the
// writer is let go.
AgentAccessUpdateResult update_agent_access(const Store& store, const AgentAccessPatch& patch,
                                            std::string_view expected_revision,
                                            const ExternalAgentHandleRenewal& renew_handles = {});

// One optimistic edit of the owner's settings: given the snapshot it was made
// on and the time, writes what changes and says whether it wrote anything.
using AgentAccessEdit =
    std::function<StoreResult<bool>(Connection&, const AgentAccessSnapshot& current, std::int64_t now)>;

// Inside the caller's immediate transaction: loads the snapshot, refuses a
// moved state ("stale_cursor"), runs the edit and, when it wrote, raises the
// policy revision. Gives the snapshot after the edit.
StoreResult<AgentAccessSnapshot> edit_agent_access_in_transaction(Connection& connection,
                                                                   std::string_view expected_token,
                                                                   const AgentAccessEdit& edit,
                                                                   const ExternalAgentHandleRenewal& renew_handles);
// The same as one use of the write helper, with the expected revision's
// length checked first ("invalid_request").
AgentAccessUpdateResult run_agent_access_edit(const Store& store, std::string_view expected_revision,
                                              const AgentAccessEdit& edit,
                                              const ExternalAgentHandleRenewal& renew_handles = {});

}  // namespace velk::graph
