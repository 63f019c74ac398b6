#pragma once
// The newest Telegram and WhatsApp messages a person wrote or exchanged with
// the owner in a direct chat, one keyset page at a time, for agents.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/storage/query_context.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

inline constexpr std::uint64_t kMaxRecentMessagesPage = 20;

// The position after the last message served: its time (none when it had
// none) and its id.
struct RecentMessagesCursor {
  std::optional<std::int64_t> occurred_at;
  std::int64_t id = 0;
  bool operator==(const RecentMessagesCursor&) const = default;
};

struct RecentMessageRow {
  std::int64_t id = 0;
  std::string chat_public_id;
  std::optional<std::string> chat_label;
  std::optional<std::string> author_public_id;
  std::optional<std::string> author_label;
  std::string message_type;
  std::optional<std::int64_t> occurred_at;
  std::optional<std::string> content_text;
  std::string payload_metadata_json;
  std::string evidence_status;
  std::string artifact_id;
  std::string chat_external_id;
  std::string message_external_id;
  std::int64_t revision_no = 0;
  bool deleted_observed = false;
  bool chat_is_group = false;
  // The author is one of the person's own identities.
  bool from_person = false;
};

struct RecentMessagesPage {
  std::vector<RecentMessageRow> rows;
  std::optional<RecentMessagesCursor> next;
};

// One page, newest first (undated messages last, higher id first). A
// reference that names no visible, eligible person gives an empty page. The
// page size is held to 1..20.
StoreResult<RecentMessagesPage> list_person_recent_messages(Connection& connection, const QueryContext& query,
                                                            std::string_view person_ref,
                                                            const std::optional<RecentMessagesCursor>& cursor,
                                                            std::uint64_t page_size);

// "author.id IN (...)" over the given source identities; "0" without a list.
std::string author_filter_sql(const std::optional<std::vector<std::int64_t>>& identity_ids);

}  // namespace velk::graph
