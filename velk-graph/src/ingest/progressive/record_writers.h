#pragma once
// The writers of the identity-side records of a progressive archive import
// and the account writer. Each works inside the run's write transaction and
// answers continue or the status that stops the run; store failures become
// `storage_failed` (or `invalid_record` for the observation recorders).
#include "velk-graph/src/ingest/progressive/progressive_records.h"

namespace velk::graph {

RecordStatus archive_identity_strength_allowed(std::string_view platform, const IdentityRecord& record);
RecordStatus archive_relation_kind_allowed(std::string_view platform, const RelationRecord& record);

RecordStatus write_account_record(ProgressiveWriteContext& context, const AccountRecord& record);
RecordStatus record_archive_identity(ProgressiveWriteContext& context, const IdentityRecord& record);
RecordStatus record_archive_identifier(ProgressiveWriteContext& context, const IdentifierRecord& record);
RecordStatus record_archive_attribute(ProgressiveWriteContext& context, const AttributeRecord& record);
RecordStatus record_archive_relation(ProgressiveWriteContext& context, const RelationRecord& record);
RecordStatus record_artifact_file(ProgressiveWriteContext& context, const ArtifactFileRecord& record);
RecordStatus record_artifact_row(ProgressiveWriteContext& context, const ArtifactRowRecord& record);

// "v2:<artifact>:<n>" after advancing the run's counter.
std::string next_archive_observation_key(ProgressiveWriteContext& context);

}  // namespace velk::graph
