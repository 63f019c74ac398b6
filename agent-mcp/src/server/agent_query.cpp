#include "agent-mcp/src/server/agent_query.h"

#include <algorithm>
#include <array>

#include "agent-mcp/src/server/query_record.h"
#include "velk-graph/src/agent/agent_access_policy.h"
#include "agent-mcp/src/token/navigation_key.h"
#include "velk-graph/src/agent_reads/snapshot_token.h"
#include "velk-graph/src/ingest/import_sink/export_text.h"

namespace velk::agent {
namespace {

using graph::KnowledgeCategory;

constexpr std::chrono::seconds kMaxReadBudget{30};
constexpr int kEngineInteger = 1;

// Counts scalar values of UTF-8 text (every byte that does not continue a
// sequence starts one).
std::size_t scalar_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

ToolResult<std::string> bounded_text(std::string_view text, std::size_t max_scalars, std::size_t max_bytes,
                                     std::string_view message) {
  const auto trimmed = graph::import_sink::trim_unicode(text);
  if (trimmed.empty() || trimmed.size() > max_bytes || scalar_count(trimmed) > max_scalars) {
    return tool_fail(new_tool_error(tool_code::invalid_argument, message));
  }
  return std::string(trimmed);
}

bool masked_category_granted(KnowledgeCategory category, const graph::EffectiveAgentConsent& consent,
                             std::uint8_t mask) {
  return graph::category_permitted_with_mask(category, consent, mask);
}

// The stored settings and the enhanced lock on the session's read.
struct AccessRead {
  graph::EffectiveAgentConsent effective;
  std::string epoch;
};

ToolResult<AccessRead> read_access(const AgentReadSession& session, const QueryPrincipal& principal) {
  auto lock = read_enhanced_lock_enabled(session.connection());
  if (!lock) return tool_fail(query_error_to_tool_error(lock.error()));
  if (*lock) return tool_fail(new_tool_error(tool_code::enhanced_lock_enabled, kEnhancedLockMessage));
  if (auto in_time = graph::check_query_deadline(session.limits()); !in_time) {
    return tool_fail(query_error_to_tool_error(in_time.error()));
  }
  auto snapshot = graph::load_agent_access_snapshot(session.connection());
  if (!snapshot) return tool_fail(query_error_to_tool_error(snapshot.error()));
  return AccessRead{effective_consent_for(principal, {snapshot->policy, snapshot->consent}), snapshot->epoch};
}

ToolResult<std::uint8_t> knowledge_mask_for(const AgentReadSession& session, const QueryPrincipal& principal) {
  // The owner's own assistant is not limited by the outside-agent grants.
  if (principal.kind == QueryPrincipal::Kind::in_app) return std::uint8_t{0xFF};
  auto mask = read_knowledge_mask(session.connection(), session.limits());
  if (!mask) return tool_fail(query_error_to_tool_error(mask.error()));
  return *mask;
}

ToolStatus require_categories(const graph::ToolPolicyRow& policy_row, const graph::EffectiveAgentConsent& consent,
                              std::uint8_t mask) {
  for (const auto category : policy_row.required) {
    if (!masked_category_granted(category, consent, mask)) return tool_fail(category_disabled_error(category));
  }
  return {};
}

ToolStatus require_corpora(const graph::ToolPolicyRow& policy_row, const graph::EffectiveAgentConsent& consent) {
  for (const auto corpus : policy_row.corpora) {
    if (auto granted = require_corpus_consent(consent, corpus); !granted) return granted;
  }
  return {};
}

}  // namespace

ToolError category_disabled_error(KnowledgeCategory category) {
  std::string message = "This needs the `";
  message += graph::knowledge_category_code(category);
  message += "` category, which the owner has not shared. They can enable ";
  message += graph::knowledge_category_label(category);
  message += " in VELK \u2192 Work \u2192 Agent & MCP.";
  return new_tool_error(tool_code::category_disabled, message);
}

ToolStatus require_corpus_consent(const graph::EffectiveAgentConsent& effective, std::string_view corpus) {
  if (graph::corpus_consented(effective, corpus)) return {};
  return tool_fail(new_tool_error(tool_code::category_disabled, kCorpusRefusedMessage));
}

ToolResult<std::string> validate_query_text(std::string_view text) {
  return bounded_text(text, 200, 800, "Query must contain 1 to 200 Unicode characters.");
}

ToolResult<std::string> validate_person_id_arg(std::string_view text) {
  // Four bytes per character at most.
  return bounded_text(text, 256, 256 * 4, "person_id must be a non-empty id returned by search_people");
}

ToolStatus ensure_snapshot_unchanged(std::string_view expected, const graph::StoreResult<std::string>& current) {
  if (!current) return tool_fail(query_error_to_tool_error(current.error()));
  if (*current != expected) return tool_fail(new_tool_error(tool_code::snapshot_changed, kSnapshotChangedMessage));
  return {};
}

ToolStatus check_deadline_with_pending_error(const graph::QueryContext& limits,
                                             const std::optional<graph::StoreError>& pending) {
  if (auto in_time = graph::check_query_deadline(limits); !in_time) {
    return tool_fail(query_error_to_tool_error(in_time.error()));
  }
  if (pending) return tool_fail(query_error_to_tool_error(*pending));
  return {};
}

graph::StoreResult<bool> read_enhanced_lock_enabled(graph::Connection& connection) {
  auto on = connection.query_int64(
      "SELECT COALESCE((SELECT enhanced_lock_enabled FROM workspace_security WHERE id = 'default'), 0)");
  if (!on) return graph::fail(on.error());
  return *on != 0;
}

graph::StoreResult<std::uint8_t> read_knowledge_mask(graph::Connection& connection,
                                                     const graph::QueryContext& limits) {
  if (auto in_time = graph::check_query_deadline(limits); !in_time) return graph::fail(in_time.error());
  auto stmt = connection.query_row("SELECT knowledge_categories FROM workspace_agent_state WHERE id = 'default'");
  if (!stmt) return graph::fail(stmt.error());
  if (stmt->column_type(0) != kEngineInteger) return graph::fail(graph::StoreErrorKind::database_error);
  const auto value = stmt->column_int64(0);
  if (value < 0 || value > 255) return graph::fail(graph::StoreErrorKind::database_error);
  return static_cast<std::uint8_t>(value);
}

graph::EffectiveAgentConsent effective_consent_for(const QueryPrincipal& principal,
                                                   const graph::EffectiveAgentConsent& stored) {
  if (principal.kind == QueryPrincipal::Kind::in_app) return graph::in_app_effective_consent(stored);
  return graph::masked_effective_consent(stored, principal.mask);
}

const graph::ToolPolicyRow* tool_query_policy(std::string_view tool) {
  // The write tools need no category; they are not read tools and so have no
  // policy row.
  static const graph::ToolPolicyRow kProposeChanges{"propose_changes", {}, {}, {}};
  static const graph::ToolPolicyRow kListProposals{"list_proposals", {}, {}, {}};
  if (tool == kProposeChanges.tool) return &kProposeChanges;
  if (tool == kListProposals.tool) return &kListProposals;
  return graph::tool_policy_row(tool);
}

AgentReadSession::AgentReadSession(graph::PooledConnection connection, std::string file_identity,
                                   graph::QueryContext limits)
    : connection_(std::move(connection)), file_identity_(std::move(file_identity)), limits_(std::move(limits)) {}

AgentReadSession::~AgentReadSession() {
  if (connection_.get() && !connection_->autocommit()) (void)connection_->exec("ROLLBACK");
}

graph::StoreResult<std::unique_ptr<AgentReadSession>> begin_agent_read(const graph::Store& store,
                                                                       graph::QueryContext limits) {
  const auto latest = std::chrono::steady_clock::now() + kMaxReadBudget;
  if (!limits.deadline || *limits.deadline > latest) limits.deadline = latest;
  if (auto in_time = graph::check_query_deadline(limits); !in_time) return graph::fail(in_time.error());
  auto identity = database_file_identity(store.path());
  if (!identity) return graph::fail(identity.error());
  auto connection = store.connection();
  if (!connection) return graph::fail(connection.error());
  // A deferred transaction takes its snapshot at the first read; read once
  // at once so every later read sees the same state.
  if (auto begun = (*connection)->exec("BEGIN"); !begun) return graph::fail(begun.error());
  auto session = std::make_unique<AgentReadSession>(std::move(*connection), std::move(*identity),
                                                    std::move(limits));
  if (auto first = session->connection().query_int64("SELECT count(*) FROM sqlite_schema"); !first) {
    return graph::fail(first.error());
  }
  return session;
}

ToolResult<AgentQuery> begin_agent_query(const graph::Store& store, const QueryPrincipal& principal,
                                         const graph::ToolPolicyRow& policy_row,
                                         const std::optional<std::string>& client_snapshot_token,
                                         CancellationTokens cancellation) {
  graph::QueryContext limits{std::chrono::steady_clock::now() + kAgentQueryBudget, std::move(cancellation)};
  auto session = begin_agent_read(store, limits);
  if (!session) return tool_fail(query_error_to_tool_error(session.error()));
  const AgentReadSession& read = **session;

  auto access = read_access(read, principal);
  if (!access) return tool_fail(access.error());
  auto mask = knowledge_mask_for(read, principal);
  if (!mask) return tool_fail(mask.error());
  // Access off is reported after the category read, so a failing read is
  // never hidden behind it.
  if (!access->effective.policy.enabled) {
    return tool_fail(new_tool_error(tool_code::access_disabled, kAccessDisabledMessage));
  }
  if (auto ok = require_categories(policy_row, access->effective, *mask); !ok) return tool_fail(ok.error());
  if (auto ok = require_corpora(policy_row, access->effective); !ok) return tool_fail(ok.error());

  auto token = graph::read_agent_snapshot_token(read.connection(), read.file_identity(), read.limits());
  if (!token) return tool_fail(query_error_to_tool_error(token.error()));
  if (client_snapshot_token && *client_snapshot_token != *token) {
    return tool_fail(new_tool_error(tool_code::snapshot_changed, kSnapshotChangedMessage));
  }

  AgentQuery query;
  if (graph::requests_owner_profile(policy_row.corpora)) {
    auto digest = graph::digest_owner_agent_read(read.connection(), read.limits());
    if (!digest) return tool_fail(query_error_to_tool_error(digest.error()));
    query.owner_digest = *digest;
  }
  query.permissions = graph::permission_summary(access->effective);
  query.consent = access->effective;
  query.snapshot_token = std::move(*token);
  query.navigation_key = derive_navigation_key(access->epoch, read.file_identity());
  query.limits = std::move(limits);
  query.store = &store;
  query.policy_row = &policy_row;
  query.principal = principal;
  query.knowledge_mask = *mask;
  query.session = std::move(*session);
  return query;
}

std::string_view coverage_status_text(CoverageStatus status) {
  static constexpr std::array<std::string_view, 6> kTexts{"ready",   "partial",  "unavailable",
                                                          "unknown", "withheld", "unsupported"};
  return kTexts[static_cast<std::size_t>(status)];
}

std::string_view coverage_reason_text(CoverageReason reason) {
  static constexpr std::array<std::string_view, 7> kTexts{"not_imported", "unsupported", "not_indexed", "partial",
                                                          "stale",        "withheld",    "unknown"};
  return kTexts[static_cast<std::size_t>(reason)];
}

nlohmann::ordered_json query_metadata_json(const QueryMetadata& meta) {
  nlohmann::ordered_json coverage = nlohmann::ordered_json::array();
  for (const auto& entry : meta.coverage) {
    nlohmann::ordered_json reasons = nlohmann::ordered_json::array();
    for (const auto reason : entry.reasons) reasons.push_back(coverage_reason_text(reason));
    nlohmann::ordered_json item;
    item["domain"] = entry.domain;
    item["status"] = coverage_status_text(entry.status);
    item["reasons"] = std::move(reasons);
    item["limitations"] = entry.limitations;
    coverage.push_back(std::move(item));
  }
  nlohmann::ordered_json out;
  out["schema_version"] = kQuerySchemaVersion;
  out["snapshot_token"] = meta.snapshot_token;
  out["as_of"] = meta.as_of;
  out["coverage"] = std::move(coverage);
  out["withheld"] = meta.withheld;
  out["warnings"] = meta.warnings;
  return out;
}

nlohmann::ordered_json query_output_json(const QueryOutput& output) {
  nlohmann::ordered_json out;
  out["data"] = output.data;
  out["meta"] = query_metadata_json(output.meta);
  return out;
}

std::uint64_t seconds_since_epoch(std::chrono::system_clock::time_point now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

namespace {

std::vector<std::string> withheld_names(const AgentQuery& query, const graph::EffectiveAgentConsent& fresh) {
  using enum KnowledgeCategory;
  std::vector<std::string> out;
  for (const auto category : {metrics, topics, paths, message_content, profile_content, mail_content,
                              strategy_content, source_provenance, connection_map}) {
    bool permitted = false;
    if (category == topics) {
      permitted = graph::corpus_consented(fresh, graph::kCorpusTopics);
    } else if (category == message_content) {
      permitted = graph::corpus_consented(fresh, graph::kCorpusMessages);
    } else {
      permitted = graph::category_permitted(category, fresh);
    }
    if (!permitted) out.emplace_back(graph::knowledge_category_code(category));
  }
  if (graph::requests_owner_profile(query.policy_row->corpora) &&
      !(fresh.consent && fresh.consent->owner_identifiers)) {
    out.emplace_back("owner_identifiers");
  }
  for (const auto category : query.policy_row->optional) {
    if (static_cast<std::uint8_t>(category) < graph::kFirstMaskedCategory) continue;
    if (!masked_category_granted(category, query.consent, query.knowledge_mask)) {
      out.emplace_back(graph::knowledge_category_code(category));
    }
  }
  if (query.policy_row->tool == "list_projects_goals") out.emplace_back("goal_words");
  return out;
}

}  // namespace

ToolResult<QueryOutput> finish_tool_query(const AgentQuery& query, nlohmann::ordered_json data,
                                          std::vector<Coverage> coverage, std::vector<std::string> warnings) {
  if (auto ok = check_deadline_with_pending_error(query.session->limits(), std::nullopt); !ok) {
    return tool_fail(ok.error());
  }
  if (!query.limits.deadline || std::chrono::steady_clock::now() >= *query.limits.deadline) {
    return tool_fail(new_tool_error(tool_code::deadline_exceeded, "The query exceeded its execution budget."));
  }
  auto fresh_session = begin_agent_read(*query.store, query.limits);
  if (!fresh_session) return tool_fail(query_error_to_tool_error(fresh_session.error()));
  const AgentReadSession& read = **fresh_session;

  auto access = read_access(read, query.principal);
  if (!access) return tool_fail(access.error());
  const auto& fresh = access->effective;
  if (!fresh.policy.enabled) return tool_fail(new_tool_error(tool_code::access_disabled, kAccessDisabledMessage));
  if (auto ok = require_corpora(*query.policy_row, fresh); !ok) return tool_fail(ok.error());
  auto mask = knowledge_mask_for(read, query.principal);
  if (!mask) return tool_fail(mask.error());
  if (auto ok = require_categories(*query.policy_row, fresh, *mask); !ok) return tool_fail(ok.error());
  // A knowledge category the answer may have used, withdrawn meanwhile.
  for (const auto category : query.policy_row->optional) {
    if (static_cast<std::uint8_t>(category) < graph::kFirstMaskedCategory) continue;
    if (masked_category_granted(category, query.consent, query.knowledge_mask) &&
        !masked_category_granted(category, fresh, *mask)) {
      return tool_fail(category_disabled_error(category));
    }
  }
  if (query.owner_digest) {
    auto digest = graph::digest_owner_agent_read(read.connection(), read.limits());
    if (!digest) return tool_fail(query_error_to_tool_error(digest.error()));
    if (*digest != *query.owner_digest) {
      return tool_fail(new_tool_error(tool_code::snapshot_changed, kSnapshotChangedMessage));
    }
  }
  if (!graph::permissions_still_granted(query.permissions, graph::permission_summary(fresh))) {
    return tool_fail(new_tool_error(tool_code::category_disabled, kAccessChangedMessage));
  }
  if (auto ok = ensure_snapshot_unchanged(
          query.snapshot_token,
          graph::read_agent_snapshot_token(read.connection(), read.file_identity(), read.limits()));
      !ok) {
    return tool_fail(ok.error());
  }

  QueryOutput output{std::move(data), {}};
  output.meta.snapshot_token = query.snapshot_token;
  output.meta.as_of = seconds_since_epoch(std::chrono::system_clock::now());
  output.meta.coverage = std::move(coverage);
  output.meta.withheld = withheld_names(query, fresh);
  output.meta.warnings = std::move(warnings);
  try {
    if (query_output_json(output).dump().size() > kQueryOutputBudgetBytes) {
      return tool_fail(new_tool_error(tool_code::invalid_argument,
                                      "The response exceeds the safe output budget. Use a smaller page."));
    }
  } catch (const nlohmann::json::exception&) {
    // Text that cannot be written as JSON never leaves.
    return tool_fail(internal_tool_error());
  }
  install_query_task_context(query.snapshot_token, query.owner_digest);
  return output;
}

}  // namespace velk::agent
