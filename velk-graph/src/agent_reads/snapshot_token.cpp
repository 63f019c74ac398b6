#include "velk-graph/src/agent_reads/snapshot_token.h"

#include "velk-graph/src/agent/agent_access_policy.h"
#include "velk-graph/src/storage/blake3_helper.h"

namespace velk::graph {

std::string snapshot_token_material_text(const SnapshotTokenMaterial& m) {
  std::string out;
  out.reserve(m.epoch.size() + m.file_identity.size() + 160);
  out += m.epoch;
  out += ':';
  out += m.file_identity;
  for (const auto value : {m.policy_revision, m.data_revision}) {
    out += ':';
    out += std::to_string(value);
  }
  for (const auto value : {m.source_change_seq, m.identity_resolution_revision, m.intelligence_context_seq,
                           m.mail_gate_revision, m.redaction_revision}) {
    out += ':';
    out += std::to_string(value);
  }
  out += ':';
  out += m.hidden_person_fingerprint;
  return out;
}

std::string snapshot_token_of(const SnapshotTokenMaterial& material) {
  return std::string(kSnapshotTokenPrefix) + blake3_out_hex(blake3_hash(snapshot_token_material_text(material)));
}

StoreResult<std::string> hidden_person_fingerprint(Connection& connection) {
  auto row = connection.query_row(
      "SELECT count(*), COALESCE(sum(revision), 0), COALESCE(sum(person_id), 0) FROM person_owner_state "
      "WHERE hidden = 1");
  if (!row) return fail(row.error());
  return std::to_string(row->column_int64(0)) + "." + std::to_string(row->column_int64(1)) + "." +
         std::to_string(row->column_int64(2));
}

StoreResult<std::int64_t> read_mail_agent_gate_revision(Connection& connection) {
  return connection.query_int64("SELECT COALESCE((SELECT revision FROM mail_agent_gate_state WHERE id = 1), 0)");
}

StoreResult<SnapshotTokenMaterial> read_snapshot_token_material(Connection& connection,
                                                                std::string_view file_identity,
                                                                const QueryContext& query) {
  if (auto s = check_query_deadline(query); !s) return fail(s.error());
  auto access = load_agent_access_snapshot(connection);
  if (!access) return fail(access.error());
  SnapshotTokenMaterial m;
  m.epoch = access->epoch;
  m.file_identity = std::string(file_identity);
  m.policy_revision = access->policy_revision;
  m.data_revision = access->data_revision;
  auto counters = connection.query_row(
      "SELECT COALESCE((SELECT seq FROM source_change_state WHERE id = 'default'), 0), "
      "COALESCE((SELECT revision FROM identity_resolution_state WHERE id = 'default'), 0), "
      "COALESCE((SELECT seq FROM intelligence_context_state WHERE id = 'default'), 0), "
      "COALESCE((SELECT mcp_redaction_revision FROM ai_budget_policy WHERE id = 'default'), 0)");
  if (!counters) return fail(counters.error());
  m.source_change_seq = counters->column_int64(0);
  m.identity_resolution_revision = counters->column_int64(1);
  m.intelligence_context_seq = counters->column_int64(2);
  m.redaction_revision = counters->column_int64(3);
  auto gate = read_mail_agent_gate_revision(connection);
  if (!gate) return fail(gate.error());
  m.mail_gate_revision = *gate;
  auto hidden = hidden_person_fingerprint(connection);
  if (!hidden) return fail(hidden.error());
  m.hidden_person_fingerprint = std::move(*hidden);
  return m;
}

StoreResult<std::string> read_agent_snapshot_token(Connection& connection, std::string_view file_identity,
                                                   const QueryContext& query) {
  auto material = read_snapshot_token_material(connection, file_identity, query);
  if (!material) return fail(material.error());
  return snapshot_token_of(*material);
}

}  // namespace velk::graph
