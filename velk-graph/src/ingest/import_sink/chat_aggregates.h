#pragma once
// What an imported chat leaves besides its messages: the span of message ids
// and times one artifact covers (`archive_chat_range`, or the open attempt's
// `import_pending_range`), and the summary rows the people views read without
// scanning messages (`person_channel_aggregate` for a personal chat,
// `graph_edge_aggregate` for the owner's direct edge and each group member's
// participation). Everything runs on the caller's connection inside the
// caller's write transaction.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {
class Connection;
}

namespace velk::graph::import_sink {

struct ChatRange {
  std::int64_t min_message_id = 0;
  std::int64_t max_message_id = 0;
  std::optional<std::int64_t> min_occurred_at;
  std::optional<std::int64_t> max_occurred_at;
  bool operator==(const ChatRange&) const = default;

  // Takes a message whose external id is all decimal digits and fits a
  // signed 64-bit integer; any other id leaves the range as it was.
  static void widen(std::optional<ChatRange>& range, std::string_view message_external_id,
                    std::optional<std::int64_t> occurred_at);
};

// Widens the stored span of (chat, artifact): the open attempt's pending
// table in pending mode, else the archive's own. Nothing without a range.
StoreStatus record_chat_range(Connection& connection, std::int64_t chat_id, std::string_view artifact_id,
                              const std::optional<ChatRange>& range, bool pending_mode);

// "personal_chat" is direct, "private_group" and "private_supergroup" are
// private groups, everything else is other.
enum class ChatClass : std::uint8_t { direct = 0, private_group = 1, other = 2 };
ChatClass chat_class_of(std::string_view kind);
// "channel" when the kind contains "channel", else "group" when it contains
// "group", else "dm".
std::string_view container_kind_of(std::string_view kind);

struct ConversationEvent {
  std::int64_t at = 0;
  bool by_owner = false;
};

struct SenderStats {
  std::int64_t count = 0;
  std::optional<std::int64_t> last_at;
  std::optional<std::int64_t> first_at;
};

// One chat's statistics of this run (or of one slice of it).
struct ClosedChat {
  std::optional<std::int64_t> direct_peer;
  std::int64_t chat_id = 0;
  ChatClass chat_class = ChatClass::other;
  // Every entry stored for the chat in this run.
  std::int64_t entries = 0;
  std::optional<std::int64_t> first_at;
  std::optional<std::int64_t> last_at;
  std::optional<std::int64_t> lowest_message_id;
  // Conversational messages of either side, in arrival order.
  std::vector<ConversationEvent> events;
  bool needs_rebuild = false;
  std::map<std::int64_t, SenderStats> senders;
  // The chat's kind or peer changed, or a stored message of it was revised.
  bool changed = false;
};

// Brings the chat's `telegram_direct` channel row (when `channel` is set and
// the chat is direct) and its edges up to date: incrementally when the run
// only appended newer messages, else rebuilt from the stored messages.
// `unique_index` tells that `graph_edge_unique` exists, so edges merge into
// stored rows; without it each edge is inserted once.
StoreStatus apply_closed_chat_aggregates(Connection& connection, std::int64_t account_id,
                                         std::int64_t owner_identity_id, const ClosedChat& chat, bool unique_index,
                                         bool channel);

// The statement rebuilding the `telegram_direct` rows of the chats `filter`
// selects (a fixed condition of the program over `chat`, `peer` and `owner`).
std::string telegram_direct_rebuild_sql(std::string_view filter);
// Runs it; the filter must hold no parameters. The caller deletes the rows
// it rebuilds first. Answers the rows inserted.
StoreResult<std::uint64_t> rebuild_telegram_direct_channels(Connection& connection, std::string_view filter);

StoreResult<std::optional<std::int64_t>> previous_conversation_time(Connection& connection, std::int64_t chat_id,
                                                                    std::int64_t message_id,
                                                                    std::int64_t owner_identity_id,
                                                                    std::int64_t peer_identity_id);
StoreResult<std::optional<std::int64_t>> latest_message_time_of(Connection& connection, std::int64_t chat_id,
                                                                std::int64_t author_identity_id);

// A conversation opens after this many seconds of silence.
inline constexpr std::int64_t kConversationGapSeconds = 21'600;
// Group edges are written this many rows per statement.
inline constexpr std::size_t kEdgeRowsPerStatement = 500;

}  // namespace velk::graph::import_sink
