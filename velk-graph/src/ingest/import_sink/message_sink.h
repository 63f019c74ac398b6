#pragma once
// The one writer of captured messages: every importer (the live client, the
// export archive, the progressive archive ingest) hands each message here,
// inside a write transaction the caller already holds. The sink decides
// whether the message is new, an unchanged repeat, the same message seen
// through the other source family, an older copy of a message edited since,
// or a real change; keeps exactly one current revision per message; records
// which artifact observed which message; and leaves the marks the analysis
// layers read.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velk-graph/src/identity/source_identity_upsert.h"
#include "velk-graph/src/ingest/import_sink/export_message.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {
class Connection;
}

namespace velk::graph::import_sink {

// Payload JSON comes from outside: text over this size counts as unparsable.
inline constexpr std::size_t kPayloadJsonMaxBytes = 8u << 20;

// {"kind", "targetExternalId", "targetLabel", "targetMessageExternalId",
// "reaction"} in this order, each optional key only when it has a value.
std::string message_relation_json(const MessageRelation& relation);

struct MessageAuthorRef {
  std::string external_id;
  std::optional<std::string> label;
};

struct ImportedMessage {
  std::optional<std::int64_t> occurred_at;
  std::optional<std::int64_t> edited_at;
  std::string external_id;
  std::string message_type;  // "message", "media", "service", ...
  std::string content_hash;  // the caller's digest; compared, never computed here
  std::string payload_metadata_json = "{}";
  std::vector<MessageRelation> relations;
  std::optional<MessageAuthorRef> author;
  std::optional<std::string> content_text;
  std::optional<std::string> search_text;
};

struct ChatRef {
  std::string external_id;
  std::int64_t chat_id = 0;
  bool owner_participation_tracked = false;
};

struct SinkStats {
  std::int64_t changed_messages = 0;
  std::int64_t inserted_revisions = 0;
  std::set<std::int64_t> touched_identities;
};

// The per-import cache of participant identities.
using IdentityCache = ExportIdentityCache;

// The participant upsert the sink uses: cached, recorded as seen in the
// artifact, never raising the owner flag.
StoreResult<UpsertedIdentity> ensure_participant_identity(IdentityCache& cache, Connection& connection,
                                                          std::int64_t account_id, std::string_view external_id,
                                                          std::optional<std::string_view> label,
                                                          std::string_view artifact_id);

struct Inserted {
  std::optional<std::int64_t> author_identity_id;
  std::optional<std::int64_t> occurred_at;
  std::int64_t message_id = 0;
  bool is_plain_message = false;
  bool operator==(const Inserted&) const = default;
};
struct SameTimeline {
  bool operator==(const SameTimeline&) const = default;
};
struct TimelineChanged {
  bool operator==(const TimelineChanged&) const = default;
};
using SinkOutcome = std::variant<Inserted, SameTimeline, TimelineChanged>;

// Hooks into layers above the store. The default does nothing.
struct SinkPorts {
  // Called when a message's current revision was replaced, with the
  // message id and the current Unix time.
  std::function<StoreStatus(Connection&, std::int64_t message_id, std::int64_t now)> reanchor_message_claim_quotes;
};

// "scoped:" + 24 hex digits naming a participant known only by a label
// within one chat (label trimmed of Unicode white space and lower-cased).
std::string scoped_label_external_id(std::string_view chat_external_id, std::string_view label);

// Live rules read "media_type"; archive rules look for media keys.
// 0 no media, 1 photo, 2 file-like, 3 other media.
int media_kind_code(bool live_rules, std::string_view payload_json);
bool is_phone_call_action(std::string_view payload_json);

// Must run inside the caller's write transaction ("internal_error" when the
// connection is in autocommit: the new revision id is only safe under the
// store's writer lock).
StoreResult<SinkOutcome> sink_message(Connection& connection, std::int64_t account_id, const ChatRef& chat,
                                      const ImportedMessage& message, std::string_view artifact_id, bool is_live,
                                      SinkStats* stats, IdentityCache& identities,
                                      std::vector<std::int64_t>& pending_observations, const SinkPorts& ports = {});

// Writes the observation of every pending message by `artifact_id` in one
// statement and empties the list; on an error the list is kept.
StoreStatus record_message_observations(Connection& connection, std::string_view artifact_id,
                                        std::vector<std::int64_t>& pending_observations);

}  // namespace velk::graph::import_sink
