#include "velk-graph/src/semantic/semantic_readiness.h"

#include "velk-graph/src/people/visibility.h"
#include "velk-graph/src/semantic/message_search_sql.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph::semantic {
namespace {

// The white space a blank message consists of.
constexpr std::string_view kBlankChars =
    "char(9,10,11,12,13,32,133,160,5760,8192,8193,8194,8195,8196,8197,8198,8199,8200,8201,8202,8232,8233,8239,"
    "8287,12288)";

bool length_ok(std::string_view text) { return !text.empty() && text.size() <= kMaxContractBytes; }

}  // namespace

std::uint8_t cached_readiness_verdict(const SemanticRuntimeSnapshot* snapshot, bool publish,
                                      std::string_view generation_id) {
  if (snapshot == nullptr) return kVerdictUnknown;
  if (snapshot->last_verdict && snapshot->last_verdict->generation_id == generation_id) {
    return snapshot->last_verdict->verdict;
  }
  if (!publish) return kVerdictUnknown;
  std::uint8_t verdict;
  if (snapshot->verified_runtime && snapshot->verified_runtime->first == generation_id) {
    verdict = snapshot->verified_runtime->second;
  } else {
    verdict = snapshot->semantic_backend ? kVerdictIncomplete : kVerdictUnknown;
  }
  if (snapshot->state) {
    {
      std::lock_guard lock(snapshot->state->mutex);
      snapshot->state->verdict_published = true;
      snapshot->state->published_verdict = verdict;
    }
    snapshot->state->published.notify_all();
  }
  return verdict;
}

void store_readiness_verdict(const SemanticRuntimeSnapshot& snapshot, std::string_view generation_id,
                             std::uint8_t verdict) {
  if (!snapshot.change_reading || !snapshot.state) return;
  std::lock_guard lock(snapshot.state->mutex);
  snapshot.state->last_verdict = ReadinessVerdictRecord{std::string(generation_id), *snapshot.change_reading, verdict};
}

StoreResult<bool> compute_index_incomplete(Connection& connection, std::string_view generation_id) {
  static const std::string sql =
      "SELECT EXISTS(SELECT 1 FROM context_unit INDEXED BY context_unit_stale WHERE stale=1 AND chat_id IS NOT NULL)"
      " OR EXISTS(SELECT 1 FROM message_revision revision JOIN message ON message.id=revision.message_id "
      "AND message.current_revision_id=revision.id WHERE revision.is_current=1 AND revision.evidence_status='complete'"
      " AND trim(COALESCE(revision.search_text, revision.content_text, ''), " +
      std::string(kBlankChars) +
      ")<>'' AND message.deleted_observed_at IS NULL"
      " AND NOT EXISTS(SELECT 1 FROM message_deletion_observation deletion WHERE deletion.message_id=message.id "
      "AND deletion.restored_at IS NULL)"
      " AND NOT EXISTS(SELECT 1 FROM context_unit_member member INDEXED BY context_unit_member_by_revision "
      "WHERE member.revision_id=revision.id))"
      " OR EXISTS(SELECT 1 FROM context_unit unit WHERE unit.chat_id IS NOT NULL AND unit.noise_only=0 AND unit.stale=0"
      " AND NOT EXISTS(SELECT 1 FROM embedding_generation_job job JOIN embedding_vector vector "
      "ON vector.generation_id=job.generation_id AND vector.chunk_id=job.chunk_id "
      "WHERE job.generation_id=?1 AND job.chunk_id=unit.unit_key AND job.state='complete'))";
  return connection.query_bool(sql, generation_id);
}

StoreResult<std::optional<BuildingGeneration>> find_building_generation(Connection& connection,
                                                                        const QueryEmbeddingIdentity& identity) {
  std::optional<BuildingGeneration> found;
  {
    auto stmt = connection.cached(
        "SELECT generation.id, manifest.dimension FROM embedding_generation generation "
        "JOIN embedding_model_manifest manifest ON manifest.id=generation.manifest_id "
        "WHERE generation.state='building' AND generation.snapshot_cursor IS NULL AND generation.manifest_id=?1 "
        "AND generation.backend=?2 AND generation.chunker=?3 AND manifest.contract_hash=?4 "
        "ORDER BY generation.created_at DESC, generation.id DESC LIMIT 1");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(identity.manifest_id, identity.backend, identity.chunker, identity.contract_hash); !b) {
      return fail(b.error());
    }
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return found;
    found = BuildingGeneration{stmt->column_text_or_empty(0), stmt->column_int64(1), 0, 0};
  }
  auto counts = connection.query_row(
      "SELECT COUNT(*), COALESCE(SUM(state='complete'),0) FROM embedding_generation_job WHERE generation_id=?1",
      found->id);
  if (!counts) return fail(counts.error());
  found->total_jobs = counts->column_int64(0);
  found->completed_jobs = std::max<std::int64_t>(counts->column_int64(1), 0);
  if (found->total_jobs == 0) return std::optional<BuildingGeneration>{};
  return found;
}

StoreResult<SemanticStatus> resolve_semantic_side(Connection& connection, std::optional<std::vector<float>>& vector,
                                                  const QueryEmbeddingIdentity& identity, bool keep_incomplete,
                                                  const SemanticRuntimeSnapshot* snapshot) {
  if (!length_ok(identity.contract_hash) || !length_ok(identity.chunker)) {
    return fail(StoreErrorKind::invalid_embedding);
  }
  SemanticStatus status;
  std::optional<std::string> active_id;
  bool matches = false;
  {
    auto stmt = connection.cached(
        "SELECT generation.id, generation.manifest_id, generation.backend, generation.chunker, manifest.contract_hash "
        "FROM embedding_generation generation JOIN embedding_model_manifest manifest "
        "ON manifest.id=generation.manifest_id WHERE generation.state='active' LIMIT 1");
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (*row) {
      active_id = stmt->column_text_or_empty(0);
      matches = stmt->column_text_or_empty(1) == identity.manifest_id &&
                stmt->column_text_or_empty(2) == identity.backend &&
                stmt->column_text_or_empty(3) == kChunkerContract &&
                stmt->column_text_or_empty(4) == identity.contract_hash && identity.chunker == kChunkerContract;
    }
  }
  if (!active_id) {
    if (keep_incomplete) {
      auto building = find_building_generation(connection, identity);
      if (!building) return fail(building.error());
      if (*building) {
        status.kind = SemanticStatusKind::building;
        status.building = std::move(*building);
        return status;
      }
    }
    vector.reset();
    status.kind = SemanticStatusKind::no_generation;
    return status;
  }
  if (!matches) {
    vector.reset();
    status.kind = SemanticStatusKind::identity_mismatch;
    return status;
  }
  status.generation_id = active_id;
  if (snapshot && snapshot->deferred && probe_deferred_vectors(*snapshot->deferred, *active_id) == 2) {
    request_deferred_vectors_refresh(*snapshot->deferred);
  }
  std::uint8_t verdict = cached_readiness_verdict(snapshot, keep_incomplete, *active_id);
  if (verdict == kVerdictUnknown) {
    auto incomplete = compute_index_incomplete(connection, *active_id);
    if (!incomplete) return fail(incomplete.error());
    verdict = *incomplete ? kVerdictIncomplete : kVerdictReady;
    if (snapshot) store_readiness_verdict(*snapshot, *active_id, verdict);
  }
  if (verdict == kVerdictReady) {
    status.kind = SemanticStatusKind::ready;
  } else {
    status.kind = SemanticStatusKind::incomplete;
    if (!keep_incomplete) vector.reset();
  }
  return status;
}

const std::string& resident_vector_candidate_sql() {
  static const std::string sql = [] {
    MessageVisibilityPolicy policy{{"telegram", "whatsapp", "linkedin", "facebook", "twitter", "apple"}, false, true,
                                   false};
    const std::string member_refused =
        "NOT (" + build_message_visibility_sql("member_message", "member_chat", "member_account", "member_author",
                                               policy) +
        ")";
    // A contributing revision that is gone, not current, incomplete,
    // deleted, refused by the evidence policy or backed by an artifact that
    // is not stored disqualifies the unit.
    const std::string bad_revision =
        "NOT EXISTS(SELECT 1 FROM message_revision member_revision "
        "JOIN message member_message ON member_message.id=member_revision.message_id "
        "JOIN chat member_chat ON member_chat.id=member_message.chat_id "
        "JOIN source_account member_account ON member_account.id=member_message.account_id "
        "LEFT JOIN source_identity member_author ON member_author.id=member_message.author_identity_id "
        "JOIN artifact_blob member_blob ON member_blob.id=member_revision.artifact_id "
        "WHERE member_revision.id=contributing.revision_id AND member_revision.is_current=1 "
        "AND member_message.current_revision_id=member_revision.id AND member_revision.evidence_status='complete' "
        "AND member_blob.state='ready' AND member_message.deleted_observed_at IS NULL "
        "AND NOT EXISTS(SELECT 1 FROM message_deletion_observation member_deletion "
        "WHERE member_deletion.message_id=member_message.id AND member_deletion.restored_at IS NULL) "
        "AND NOT " +
        member_refused + ")";
    return "SELECT vector.chunk_id, vector.dimension, vector.vector_hash, vector.vector_blob "
           "FROM json_each(?15) wanted CROSS JOIN embedding_vector vector ON vector.generation_id=?1 "
           "AND vector.chunk_id=wanted.value "
           "CROSS JOIN evidence_embedding_chunk chunk ON chunk.id=vector.chunk_id "
           "CROSS JOIN context_unit unit ON unit.unit_key=chunk.id "
           "WHERE unit.source_kind='chat' AND unit.stale=0 AND chunk.content_hash=unit.text_hash "
           "AND EXISTS(SELECT 1 FROM context_unit_member any_member WHERE any_member.unit_id=unit.id) "
           "AND NOT EXISTS(SELECT 1 FROM (SELECT member.revision_id AS revision_id FROM context_unit_member member "
           "WHERE member.unit_id=unit.id UNION ALL SELECT unit.context_latest_revision_id "
           "WHERE unit.context_latest_revision_id IS NOT NULL UNION ALL SELECT unit.context_other_revision_id "
           "WHERE unit.context_other_revision_id IS NOT NULL) contributing WHERE " +
           bad_revision +
           ") AND EXISTS(SELECT 1 FROM context_unit_member eligible_member "
           "JOIN message_revision eligible_revision ON eligible_revision.id=eligible_member.revision_id "
           "JOIN message eligible_message ON eligible_message.id=eligible_revision.message_id "
           "JOIN source_identity eligible_author ON eligible_author.id=eligible_message.author_identity_id "
           "JOIN person ON person.id=eligible_author.person_id WHERE eligible_member.unit_id=unit.id AND " +
           person_eligibility_predicate("person") + ")";
  }();
  return sql;
}

}  // namespace velk::graph::semantic
