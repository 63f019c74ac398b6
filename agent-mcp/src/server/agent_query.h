#pragma once
// One agent read query, from its start to its answer. `begin_agent_query`
// opens the read, works out what the owner currently lets the caller see and
// refuses early (access off, enhanced lock on, a needed category or corpus
// not shared, a stale snapshot token); `finish_tool_query` repeats those
// checks on a fresh read before the answer leaves, so a withdrawal or a
// workspace change while the tool ran refuses the answer instead of leaking
// it. Both share the small checks tool bodies call directly.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-mcp/src/token/sealed_token.h"
#include "agent-mcp/src/tool_error.h"
#include "velk-graph/src/agent/knowledge_category.h"
#include "velk-graph/src/agent/tool_policy.h"
#include "velk-graph/src/agent_reads/owner_read_digest.h"
#include "velk-graph/src/storage/connection_pool.h"
#include "velk-graph/src/storage/query_context.h"
#include "velk-graph/src/storage/store.h"

namespace velk::agent {

inline constexpr std::chrono::seconds kAgentQueryBudget{10};
inline constexpr std::size_t kQueryOutputBudgetBytes = 65'536;
inline constexpr std::string_view kQuerySchemaVersion = "quorve.query.v1";

inline constexpr std::string_view kSnapshotChangedMessage =
    "The workspace or permissions changed. Repeat the original search.";
inline constexpr std::string_view kCorpusRefusedMessage =
    "The owner has not consented to this expanded corpus. Review agent access settings in the app.";
inline constexpr std::string_view kAccessDisabledMessage =
    "The owner has not allowed agents to read their VELK workspace. Ask them to turn on access in VELK \u2192 Work "
    "\u2192 Agent & MCP.";
inline constexpr std::string_view kEnhancedLockMessage =
    "VELK enhanced privacy mode is enabled. The owner can turn it off in Security settings after system "
    "authentication.";
inline constexpr std::string_view kAccessChangedMessage =
    "Agent access changed while the query was running. Repeat the request.";

// --- Small checks shared by tool bodies -----------------------------------

// "category_disabled", naming the category's code and label.
ToolError category_disabled_error(graph::KnowledgeCategory category);
ToolStatus require_corpus_consent(const graph::EffectiveAgentConsent& effective, std::string_view corpus);
// Trimmed, 1 to 200 Unicode characters and at most 800 bytes.
ToolResult<std::string> validate_query_text(std::string_view text);
// Trimmed, 1 to 256 Unicode characters.
ToolResult<std::string> validate_person_id_arg(std::string_view text);
// "snapshot_changed" when the current token differs in length or any byte;
// a failed read is mapped.
ToolStatus ensure_snapshot_unchanged(std::string_view expected, const graph::StoreResult<std::string>& current);
// The deadline and cancellation win over a pending read error.
ToolStatus check_deadline_with_pending_error(const graph::QueryContext& limits,
                                             const std::optional<graph::StoreError>& pending);
template <class T>
ToolResult<T> run_deadline_checked(const graph::QueryContext& limits, graph::StoreResult<T> pending) {
  if (auto in_time = graph::check_query_deadline(limits); !in_time) {
    return tool_fail(query_error_to_tool_error(in_time.error()));
  }
  if (!pending) return tool_fail(query_error_to_tool_error(pending.error()));
  return std::move(*pending);
}

// The enhanced lock switch; no row reads as off.
graph::StoreResult<bool> read_enhanced_lock_enabled(graph::Connection& connection);
// The knowledge category byte of the agent state (0 to 255).
graph::StoreResult<std::uint8_t> read_knowledge_mask(graph::Connection& connection,
                                                     const graph::QueryContext& limits);

// --- Who asks --------------------------------------------------------------

struct QueryPrincipal {
  enum class Kind : std::uint8_t { external_agent = 0, in_app = 1 };
  Kind kind = Kind::external_agent;
  // An outside agent's switches: each stored policy switch is ANDed with it.
  graph::AgentAccessPolicy mask{true, true, true, true, true};
};

// The stored settings as this principal sees them.
graph::EffectiveAgentConsent effective_consent_for(const QueryPrincipal& principal,
                                                   const graph::EffectiveAgentConsent& stored);

// What a tool starts its query with: its policy row, or an empty one for
// the two write tools. Nothing for an unknown tool.
const graph::ToolPolicyRow* tool_query_policy(std::string_view tool);

// --- The read --------------------------------------------------------------

// One read transaction on the workspace, ended when dropped. Every store
// read of a query goes through its connection.
class AgentReadSession {
 public:
  AgentReadSession(graph::PooledConnection connection, std::string file_identity, graph::QueryContext limits);
  ~AgentReadSession();
  AgentReadSession(AgentReadSession&&) noexcept = default;
  AgentReadSession& operator=(AgentReadSession&&) noexcept = delete;
  AgentReadSession(const AgentReadSession&) = delete;
  AgentReadSession& operator=(const AgentReadSession&) = delete;

  graph::Connection& connection() const { return *connection_; }
  std::string_view file_identity() const { return file_identity_; }
  const graph::QueryContext& limits() const { return limits_; }

 private:
  graph::PooledConnection connection_;
  std::string file_identity_;
  graph::QueryContext limits_;
};

// Opens a read on the store under the given limits (at most 30 s ahead).
graph::StoreResult<std::unique_ptr<AgentReadSession>> begin_agent_read(const graph::Store& store,
                                                                       graph::QueryContext limits);

// --- The query -------------------------------------------------------------

struct AgentQuery {
  std::unique_ptr<AgentReadSession> session;
  graph::AgentPermissionSummary permissions;
  graph::EffectiveAgentConsent consent;
  std::string snapshot_token;
  graph::QueryContext limits;
  const graph::Store* store = nullptr;
  const graph::ToolPolicyRow* policy_row = nullptr;
  QueryPrincipal principal;
  // Sealed cursors and evidence references are keyed from it; the same for
  // every query while the consent epoch and the workspace file stay.
  NavigationKey navigation_key{};
  std::uint8_t knowledge_mask = 0;
  // Taken at the start for the owner-profile tool; compared again at the end.
  std::optional<graph::OwnerReadDigest> owner_digest;
};

using CancellationTokens = std::vector<std::shared_ptr<const std::atomic<bool>>>;

ToolResult<AgentQuery> begin_agent_query(const graph::Store& store, const QueryPrincipal& principal,
                                         const graph::ToolPolicyRow& policy_row,
                                         const std::optional<std::string>& client_snapshot_token,
                                         CancellationTokens cancellation);

// --- The answer ------------------------------------------------------------

enum class CoverageStatus : std::uint8_t { ready, partial, unavailable, unknown, withheld, unsupported };
enum class CoverageReason : std::uint8_t { not_imported, unsupported, not_indexed, partial, stale, withheld, unknown };
std::string_view coverage_status_text(CoverageStatus status);
std::string_view coverage_reason_text(CoverageReason reason);

struct Coverage {
  std::string domain;
  CoverageStatus status = CoverageStatus::unknown;
  std::vector<CoverageReason> reasons;
  std::vector<std::string> limitations;
};

struct QueryMetadata {
  std::string snapshot_token;
  std::uint64_t as_of = 0;
  std::vector<Coverage> coverage;
  std::vector<std::string> withheld;
  std::vector<std::string> warnings;
};

struct QueryOutput {
  nlohmann::ordered_json data;
  QueryMetadata meta;
};

nlohmann::ordered_json query_metadata_json(const QueryMetadata& meta);
nlohmann::ordered_json query_output_json(const QueryOutput& output);
// Wall-clock seconds since the Unix epoch; 0 before it.
std::uint64_t seconds_since_epoch(std::chrono::system_clock::time_point now);

// The one close of every read tool: re-checks the query on a fresh read,
// attaches the metadata and holds the answer to the output budget.
ToolResult<QueryOutput> finish_tool_query(const AgentQuery& query, nlohmann::ordered_json data,
                                          std::vector<Coverage> coverage, std::vector<std::string> warnings);

}  // namespace velk::agent
