// Orphaned external-agent drafts: bound again to their proposal, or ended.
// Unreadable payloads, pins and bindings never stop the repair; they only
// skip a candidate or end the side.
#include "velk-graph/src/storage/migration/circle_draft_repair.h"

#include <cctype>
#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "velk-graph/src/storage/mesh_scope.h"
#include "velk-graph/src/storage/migration/version_steps_255_269.h"
#include "velk-graph/src/storage/row_readers.h"

namespace velk::graph::schema {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kOrphanedDrafts =
    "SELECT t.account_id,t.origin_operation_id,t.native_scope,t.intake_digest,t.intake_at,t.origin_grant_revision,"
    "t.binding_json FROM circle_v2_task_side t WHERE t.side='initiator' AND t.origin_actor='external_mcp' AND "
    "t.state IN ('draft','prepared','ready') AND t.origin_operation_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM "
    "circle_v2_operation o WHERE o.scope=t.native_scope AND o.operation_id=t.origin_operation_id)";

constexpr std::string_view kCandidates =
    "SELECT p.id,p.status,COALESCE(p.final_payload_json,p.payload_json), CASE WHEN "
    "json_type(p.revert_json,'$.read_pin')='object' THEN json_extract(p.revert_json,'$.read_pin') END FROM "
    "agent_proposal p INDEXED BY agent_proposal_by_created WHERE p.created_at=?1 AND p.kind='circle.request' AND "
    "json_extract(COALESCE(p.final_payload_json,p.payload_json),'$.payload.operation_id')=?2 AND NOT EXISTS "
    "(SELECT 1 FROM agent_proposal_event e WHERE e.proposal_id=p.id AND e.revision=1 AND e.actor='ingest' AND "
    "e.status<>'pending')";

constexpr std::string_view kEndSide =
    "UPDATE circle_v2_task_side SET state='terminal',draft_json=NULL,prepared_json=NULL,conflict_json=NULL,"
    "preview_digest=NULL,ready_digest=NULL,ready_authority=NULL,owner_decision_digest=NULL,"
    "lifecycle_epoch=lifecycle_epoch+1,terminal_at=max(updated_at,unixepoch()) WHERE account_id=?1 AND "
    "origin_operation_id=?2";

constexpr std::string_view kRebindSide =
    "UPDATE circle_v2_task_side SET intake_digest=?3 WHERE account_id=?1 AND origin_operation_id=?2";

struct OrphanedDraft {
  std::string account_id;
  std::string operation_id;
  std::string native_scope;
  std::string intake_digest;
  std::int64_t intake_at = 0;
  std::int64_t grant_revision = 0;
  std::string binding_json;
};

struct Candidate {
  std::string id;
  std::string status;
  std::string payload;
  std::optional<std::string> read_pin;
};

struct CirclePin {
  std::string account_id;
  std::string workspace_generation;
  std::uint64_t grant_revision = 0;
};

std::optional<Json> parse_json(std::string_view text) {
  auto parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

bool is_unsigned(const Json& value) { return value.is_number_unsigned(); }

// The circle variant of a proposal's read pin; "kind" may stand anywhere.
std::optional<CirclePin> read_circle_pin(const std::string& text) {
  auto pin = parse_json(text);
  if (!pin || !pin->is_object()) return std::nullopt;
  auto kind = pin->find("kind");
  if (kind == pin->end() || *kind != "circle") return std::nullopt;
  auto account = pin->find("account_id");
  auto generation = pin->find("workspace_generation");
  auto epoch = pin->find("operation_epoch");
  auto grant = pin->find("grant_revision");
  if (account == pin->end() || !account->is_string() || generation == pin->end() || !generation->is_string() ||
      epoch == pin->end() || !is_unsigned(*epoch) || grant == pin->end() || !is_unsigned(*grant)) {
    return std::nullopt;
  }
  if (auto snapshot = pin->find("native_snapshot");
      snapshot != pin->end() && !snapshot->is_string() && !snapshot->is_null()) {
    return std::nullopt;
  }
  return CirclePin{account->get<std::string>(), generation->get<std::string>(), grant->get<std::uint64_t>()};
}

// The binding's local device id as lowercase hyphenated UUID text, or
// nothing when the binding does not read as a participants record.
std::optional<std::string> binding_device_id(const std::string& text) {
  auto binding = parse_json(text);
  if (!binding || !binding->is_object()) return std::nullopt;
  auto device = binding->find("local_device_id");
  auto fingerprint = binding->find("local_identity_fingerprint");
  auto endpoints = binding->find("endpoints");
  if (device == binding->end() || !device->is_string() || fingerprint == binding->end() ||
      !fingerprint->is_string() || endpoints == binding->end() || !endpoints->is_array()) {
    return std::nullopt;
  }
  auto id = device->get<std::string>();
  if (id.size() != 36) return std::nullopt;
  for (std::size_t i = 0; i < id.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? id[i] != '-' : !std::isxdigit(static_cast<unsigned char>(id[i]))) return std::nullopt;
    id[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(id[i])));
  }
  return id;
}

StoreResult<std::vector<OrphanedDraft>> load_orphaned_drafts(Connection& connection) {
  auto stmt = connection.prepare(kOrphanedDrafts);
  if (!stmt) return fail(stmt.error());
  return collect_rows<OrphanedDraft>(*stmt, [](const Statement& r) -> StoreResult<OrphanedDraft> {
    return OrphanedDraft{r.column_text_or_empty(0), r.column_text_or_empty(1), r.column_text_or_empty(2),
                         r.column_text_or_empty(3), r.column_int64(4),        r.column_int64(5),
                         r.column_text_or_empty(6)};
  });
}

StoreResult<std::vector<Candidate>> load_candidates(Connection& connection, const OrphanedDraft& draft) {
  auto stmt = connection.prepare(kCandidates);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(draft.intake_at, draft.operation_id); !b) return fail(b.error());
  return collect_rows<Candidate>(*stmt, [](const Statement& r) -> StoreResult<Candidate> {
    return Candidate{r.column_text_or_empty(0), r.column_text_or_empty(1), r.column_text_or_empty(2),
                     r.column_text(3)};
  });
}

// The current digest the side should carry, or nothing when no proposal can
// be shown to have created it.
StoreResult<std::optional<std::string>> bound_digest(const OrphanedDraft& draft,
                                                     const std::vector<Candidate>& candidates) {
  auto device = binding_device_id(draft.binding_json);
  std::optional<std::string> accepted;
  for (const auto& candidate : candidates) {
    auto canonical = canonical_circle_request(candidate.payload);
    if (!canonical) return fail(canonical.error());
    if (!*canonical) continue;
    auto current = circle_intake_digest(candidate.id, **canonical);
    if (current == draft.intake_digest) return std::optional<std::string>(current);
    if (sha256_hex(**canonical) != draft.intake_digest) continue;

    auto pin = candidate.read_pin ? read_circle_pin(*candidate.read_pin) : std::nullopt;
    if (!pin || !device) return std::optional<std::string>();
    if (pin->account_id != draft.account_id) continue;
    auto scope = circle_scope_key(MeshScope{pin->account_id, *device, pin->workspace_generation});
    if (!scope || *scope != draft.native_scope) continue;
    if (draft.grant_revision < 0 || pin->grant_revision != static_cast<std::uint64_t>(draft.grant_revision)) {
      continue;
    }
    // A second acceptable proposal, or one already decided, leaves the
    // binding unprovable.
    if (candidate.status != "pending" || accepted) return std::optional<std::string>();
    accepted = current;
  }
  return accepted;
}

}  // namespace

StoreResult<std::optional<std::string>> canonical_circle_request(std::string_view payload_json) {
  auto payload = parse_json(payload_json);
  if (!payload || !payload->is_object()) return std::optional<std::string>();
  auto kind = payload->find("kind");
  auto members = payload->find("payload");
  if (kind == payload->end() || *kind != "circle.request" || members == payload->end() || !members->is_object()) {
    return std::optional<std::string>();
  }
  Json canonical = Json::object();
  canonical["kind"] = *kind;
  canonical["payload"] = *members;
  try {
    return std::optional<std::string>(canonical.dump(-1, ' ', false, Json::error_handler_t::strict));
  } catch (const Json::exception&) {
    return fail(StoreErrorKind::invalid_selection);
  }
}

std::string circle_intake_digest(std::string_view proposal_id, std::string_view canonical_payload) {
  std::string text = "[";
  text += Json(std::string(proposal_id)).dump(-1, ' ', false, Json::error_handler_t::replace);
  text += ',';
  text += canonical_payload;
  text += ']';
  return sha256_hex(text);
}

StoreStatus repair_orphaned_agent_drafts(Connection& connection) {
  auto drafts = load_orphaned_drafts(connection);
  if (!drafts) return fail(drafts.error());
  for (const auto& draft : *drafts) {
    auto candidates = load_candidates(connection, draft);
    if (!candidates) return fail(candidates.error());
    auto digest = bound_digest(draft, *candidates);
    if (!digest) return fail(digest.error());
    if (!*digest) {
      if (auto s = connection.execute(kEndSide, draft.account_id, draft.operation_id); !s) return s;
    } else if (**digest != draft.intake_digest) {
      if (auto s = connection.execute(kRebindSide, draft.account_id, draft.operation_id, **digest); !s) return s;
    }
  }
  return {};
}

StoreStatus upgrade_step_269(Connection& connection) {
  if (auto schema = upgrade_step_269_schema(connection); !schema) return schema;
  return repair_orphaned_agent_drafts(connection);
}

}  // namespace velk::graph::schema
