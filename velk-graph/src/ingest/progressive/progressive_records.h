#pragma once
// The typed records archive readers emit into a record sink, the status a
// sink or writer answers, and the state one import run's writers share.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velk-graph/src/identity/identifier_observation.h"
#include "velk-graph/src/ingest/import_sink/artifact_chunk_reader.h"

namespace velk::graph {

class Connection;

// "continue" (255) or the stop status that ends the run's walk.
enum class RecordStatus : std::uint8_t {
  out_of_order = 0,
  invalid_record = 1,
  unknown_identity = 2,
  conflict = 3,
  owner_identity_missing = 4,
  chat_left_open = 5,
  limit_reached = 6,
  too_many_files = 7,
  cancelled = 8,
  already_stopped = 9,
  storage_failed = 10,
  continue_ = 255,
};
inline bool is_continue(RecordStatus status) { return status == RecordStatus::continue_; }

struct AccountRecord {
  std::string platform;
  std::string account_external_id;
  std::string owner_external_id;
  std::optional<std::string> label;
};

struct IdentityRecord {
  std::string external_id;
  std::string strength;
  std::optional<std::string> label;
};

struct IdentifierRecord {
  std::optional<std::int64_t> observed_at;
  std::string identity_external_id;
  std::string kind;
  std::string value;
  std::optional<std::string> label;
};

struct AttributeRecord {
  std::optional<std::int64_t> as_of;
  std::string identity_external_id;
  std::string field;
  std::string value;
};

struct RelationRecord {
  std::optional<std::int64_t> since;
  std::string from_external_id;
  std::string to_external_id;
  std::string kind;
};

struct ArtifactFileRecord {
  std::string file_name;
  std::string file_kind;
};

struct ArtifactRowRecord {
  std::optional<std::int64_t> occurred_at;
  std::string file_name;
  std::string file_kind;
  std::string fields_json;
  std::string semantic_kind;
  std::optional<std::string> subject_external_id;
  std::optional<std::string> object_external_id;
  std::optional<std::string> search_text;
  std::int64_t row_number = 0;
};

struct ChatRecord {
  std::string external_id;
  std::string kind;
  std::string container_kind;
  std::optional<std::string> label;
  std::vector<std::string> member_external_ids;
};

struct MessageRecord {
  std::string external_id;
  std::string message_type;
  std::string content_hash;
  std::optional<std::string> author_external_id;
  std::vector<std::string> participant_external_ids;
  std::optional<std::int64_t> occurred_at;
  std::optional<std::string> text;
};

struct ChatEndRecord {};

using BufferedRecord = std::variant<AccountRecord, IdentityRecord, IdentifierRecord, AttributeRecord, RelationRecord,
                                    ArtifactFileRecord, ArtifactRowRecord, ChatRecord, MessageRecord, ChatEndRecord>;

// What one import run's writers share.
struct ProgressiveWriteContext {
  std::optional<std::int64_t> account;
  std::optional<std::string> platform;
  std::optional<std::string> owner_external_id;
  Connection* connection = nullptr;
  import_sink::CancelFlags cancel_flags;
  std::string artifact_id;
  std::map<std::string, std::int64_t, std::less<>> identities;
  std::int64_t observation_counter = 0;
  std::int64_t recorded_at = 0;
  ChangedIdentifiers changed_identifiers;
  std::uint64_t identities_written = 0;
  std::uint64_t chats_written = 0;     // kept by the conversation writers
  std::uint64_t messages_written = 0;  // kept by the conversation writers
  bool replay = false;
  // The platform the run imports; an account record of another is refused.
  std::optional<std::string> expected_platform;
  // The run's import attempt: each committed buffered batch adds its records
  // to `committed_records` and stores the count on the attempt ('partial').
  std::optional<std::string> attempt_id;
  std::uint64_t committed_records = 0;
};

}  // namespace velk::graph
