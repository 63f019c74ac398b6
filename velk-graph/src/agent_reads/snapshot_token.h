#pragma once
// The snapshot token: a short text that changes whenever anything an agent
// may see could have changed (the owner's agent settings, imported sources,
// identity resolution, analysed context, mail access, redaction rules, the
// set of hidden people, or the workspace file itself). Answers carry it; a
// follow-up that sends back an older one is refused.
#include <cstdint>
#include <string>
#include <string_view>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/query_context.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

inline constexpr std::string_view kSnapshotTokenPrefix = "s1.";
// "s1." and 64 hex digits.
inline constexpr std::size_t kSnapshotTokenLength = 67;

struct SnapshotTokenMaterial {
  std::string epoch;
  std::string file_identity;
  std::uint64_t policy_revision = 0;
  std::uint64_t data_revision = 0;
  std::int64_t source_change_seq = 0;
  std::int64_t identity_resolution_revision = 0;
  std::int64_t intelligence_context_seq = 0;
  std::int64_t mail_gate_revision = 0;
  std::int64_t redaction_revision = 0;
  std::string hidden_person_fingerprint;
};

// The ten values joined by ":".
std::string snapshot_token_material_text(const SnapshotTokenMaterial& material);
// "s1." and the lowercase hex BLAKE3 hash of the material text.
std::string snapshot_token_of(const SnapshotTokenMaterial& material);

// "count.sum of revision.sum of person_id" over hidden people ("0.0.0" when
// nobody is hidden).
StoreResult<std::string> hidden_person_fingerprint(Connection& connection);
// The mail gate revision; 0 without its row.
StoreResult<std::int64_t> read_mail_agent_gate_revision(Connection& connection);

// Everything the token is made of, read on the caller's connection (inside
// its read transaction, so the values come from one state). The deadline and
// cancellation are checked first.
StoreResult<SnapshotTokenMaterial> read_snapshot_token_material(Connection& connection,
                                                                std::string_view file_identity,
                                                                const QueryContext& query);
StoreResult<std::string> read_agent_snapshot_token(Connection& connection, std::string_view file_identity,
                                                   const QueryContext& query);

}  // namespace velk::graph
