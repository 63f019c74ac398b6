#include "velk-graph/src/ingest/import_sink/call_metadata.h"

#include "velk-graph/src/storage/connection.h"

namespace velk::graph::import_sink {

namespace {

// json_type gives NULL for a missing member and 'null' for a JSON null.
constexpr std::string_view kCompleteCall = R"SQL(UPDATE message_revision SET payload_metadata_json = json_set(
    json_patch(payload_metadata_json,
      CASE WHEN json_type(payload_metadata_json, '$.video') IS NULL AND json_type(?2, '$.video') IN ('true', 'false')
           THEN json_object('video', json(?2 -> '$.video')) ELSE '{}' END),
    '$.duration_seconds',
      CASE WHEN json_type(payload_metadata_json, '$.duration_seconds') NOT IN ('null')
           THEN json(payload_metadata_json -> '$.duration_seconds') ELSE json(?2 -> '$.duration_seconds') END,
    '$.discard_reason',
      CASE WHEN json_type(payload_metadata_json, '$.discard_reason') NOT IN ('null')
           THEN json(payload_metadata_json -> '$.discard_reason') ELSE json(?2 -> '$.discard_reason') END)
  WHERE id = ?1 AND json_valid(?2) AND json_valid(payload_metadata_json)
    AND json_type(?2) = 'object' AND json_type(payload_metadata_json) = 'object'
    AND json_extract(?2, '$.action') IS 'phone_call' AND json_type(?2, '$.action') = 'text'
    AND json_extract(payload_metadata_json, '$.action') IS 'phone_call'
    AND json_type(payload_metadata_json, '$.action') = 'text'
    AND (json_type(payload_metadata_json, '$.duration_seconds') IS NULL
      OR json_type(payload_metadata_json, '$.discard_reason') IS NULL
      OR (json_type(payload_metadata_json, '$.duration_seconds') = 'null'
          AND COALESCE(json_type(?2, '$.duration_seconds'), 'null') <> 'null')
      OR (json_type(payload_metadata_json, '$.discard_reason') = 'null'
          AND COALESCE(json_type(?2, '$.discard_reason'), 'null') <> 'null')
      OR (json_type(payload_metadata_json, '$.video') IS NULL AND json_type(?2, '$.video') IN ('true', 'false'))))SQL";

}  // namespace

StoreResult<bool> complete_call_metadata(Connection& connection, std::int64_t revision_id,
                                         std::string_view message_kind, std::string_view new_metadata_json) {
  if (message_kind != "service") return false;
  if (auto s = connection.execute(kCompleteCall, revision_id, new_metadata_json); !s) return fail(s.error());
  return connection.changes() > 0;
}

}  // namespace velk::graph::import_sink
