#pragma once
// One element of a chat's "messages" array, read in a single streaming pass
// into an `ExportMessage`: the kept fields by value role, the flattened text,
// the relations (mentions, members, reaction choosers, the reply link), the
// payload metadata and the canonical content hash of the whole object.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "velk-graph/src/ingest/import_sink/json_pull.h"

namespace velk::graph::import_sink {

struct MessageRelation {
  std::string kind;
  std::optional<std::string> target_external_id;
  std::optional<std::string> target_label;
  std::optional<std::string> target_message_external_id;
  std::optional<std::string> reaction;
  bool operator==(const MessageRelation&) const = default;
};

struct ExportMessage {
  std::optional<std::int64_t> occurred_at;
  std::optional<std::int64_t> edited_at;
  std::string external_id;
  std::string message_type;
  std::string content_hash;
  std::string payload_metadata_json;
  std::vector<MessageRelation> relations;
  std::optional<std::string> author_external_id;
  std::optional<std::string> author_label;
  std::optional<std::string> content_text;
  std::optional<std::string> search_text;
  std::uint64_t unknown_fields = 0;
};

// The owner's external id and the owner's username in mention-target form.
struct OwnerMarker {
  std::string owner_external_id;
  std::string marker;  // "username:" + prepared username
};

enum class ValueRole : std::uint8_t { HashOnly, Identifier, Kind, Name, Short, UnixTime, Duration, Text, RecordList };
enum class ListKind : std::uint8_t { Entities, Members, Reactions, Choosers };

inline constexpr std::string_view kMessageExpectation = "a bounded Telegram message object";
inline constexpr std::string_view kMessageSchema = "message schema";
inline constexpr std::string_view kRecordLimitText = "record_limit";

// Reads the next element of the open "messages" array (the caller has opened
// the message window around this call). None at the end of the array.
// Failures: the reader's errors; "record_limit" (window's exceeded flag set)
// for an oversize identifier or type, the digest cap or a counter overflow;
// "message schema" for a missing or empty "id".
JsonResult<std::optional<ExportMessage>> read_export_message(JsonPull& reader, ReadWindow& window,
                                                            const OwnerMarker* marker);

// One relation as a JSON object: "kind" and the present optional members.
nlohmann::json relation_to_json(const MessageRelation& relation);

// True for the 14 service actions the reader knows.
bool is_known_service_action(std::string_view action);

}  // namespace velk::graph::import_sink
