#pragma once
// Batched message writes for one import transaction: messages are buffered
// and handed to the message sink 250 at a time (so the observations of new
// messages go to the store as one insert per batch), the activity of the
// current chat is gathered for the derived layers, and `finish` writes the
// import-wide follow-ups before the caller commits.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "velk-graph/src/identity/identifier_observation.h"
#include "velk-graph/src/ingest/import_sink/artifact_chunk_reader.h"
#include "velk-graph/src/ingest/import_sink/export_owner.h"
#include "velk-graph/src/ingest/import_sink/message_sink.h"

namespace velk::graph::import_sink {

// A chat's message times and directions as the import saw them: at most
// 4096 points; beyond that, or for a message without a time, incomplete.
struct ChatTimeline {
  static constexpr std::size_t kMaxPoints = 4096;
  struct Point {
    std::int64_t at = 0;
    std::uint8_t direction = 0;  // 0 from the direct peer, 1 from the owner
    bool operator==(const Point&) const = default;
  };

  std::optional<std::int64_t> earliest_occurred_at;
  std::optional<std::int64_t> latest_occurred_at;
  std::optional<std::int64_t> lowest_message_id;
  std::vector<Point> points;
  std::int64_t message_count = 0;
  bool incomplete = false;

  // `direction` 2 (neither side of a direct chat) widens the time span but
  // adds no point.
  void record(std::int64_t message_id, std::optional<std::int64_t> at, std::uint8_t direction);
};

enum class ChatStatsMode { aggregate, per_author, none };

struct AuthorActivity {
  std::int64_t message_count = 0;
  std::optional<std::int64_t> latest_occurred_at;
  std::optional<std::int64_t> earliest_occurred_at;
};

struct AuthorActivityMap {
  std::map<std::int64_t, AuthorActivity> authors;
  bool incomplete = false;
};

struct ChatAggregate {
  std::int64_t message_count = 0;
  std::optional<std::int64_t> latest_occurred_at;
  std::optional<std::int64_t> earliest_occurred_at;
  ChatTimeline timeline;
};

struct WriterStats {
  SinkStats sink;
  std::set<std::int64_t> touched_chats;
  std::set<std::int64_t> touched_group_chats;
};

// Makes the artifact's rows of `telegram_top_peer` equal to `entries`; an
// unchanged row is not rewritten. Returns the rows inserted, changed or
// deleted.
StoreResult<std::int64_t> store_telegram_top_peers(Connection& connection, std::string_view artifact_id,
                                                   const std::vector<TopPeerEntry>& entries);
inline StoreResult<std::int64_t> upsert_telegram_top_peers(Connection& connection, std::string_view artifact_id,
                                                           const std::vector<TopPeerEntry>& entries) {
  return store_telegram_top_peers(connection, artifact_id, entries);
}

// Restores the unique index of `graph_edge_aggregate` after a bulk load
// dropped it; fails when the load wrote one key twice.
StoreStatus create_graph_edge_unique_index(Connection& connection);

class MessageBatchWriter {
 public:
  static constexpr std::size_t kBatchSize = 250;

  struct Entry {
    ChatRef chat;
    ImportedMessage message;
  };

  // `cancel` holds the primary token first, then the chain.
  MessageBatchWriter(Connection& connection, std::int64_t account_id, std::int64_t owner_identity_id,
                     std::string artifact_id, bool is_live, CancelFlags cancel, bool drop_seen_table,
                     bool create_graph_edge_index);

  // Collect counters from here on.
  void enable_stats() {
    if (!stats_) stats_.emplace();
  }
  const std::optional<WriterStats>& stats() const { return stats_; }

  // Registers the chat the following messages belong to, with fresh
  // aggregates.
  void begin_chat(std::int64_t chat_id, ChatStatsMode mode, std::optional<std::int64_t> direct_peer_identity_id);

  // Buffers the message; the 250th buffered message flushes the batch.
  StoreStatus push(ChatRef chat, ImportedMessage message);
  StoreStatus flush();
  // Flushes, then writes the follow-ups (top peers of an archive, identifier
  // frequency, scratch table, edge index, change sequence).
  StoreStatus finish();

  std::size_t buffered() const { return buffer_.size(); }
  const ChatAggregate& chat_aggregate() const { return aggregate_; }
  const AuthorActivityMap& author_activity() const { return author_activity_; }
  std::vector<TopPeerEntry>& top_peers() { return top_peers_; }
  ChangedIdentifiers& touched_identifiers() { return touched_identifiers_; }
  IdentityCache& identity_cache() { return identity_cache_; }

 private:
  struct CurrentChat {
    std::int64_t chat_id = 0;
    ChatStatsMode mode = ChatStatsMode::none;
    std::optional<std::int64_t> direct_peer_identity_id;
  };

  StoreStatus check_cancel() const;
  void gather(const SinkOutcome& outcome);

  Connection* connection_;
  std::int64_t account_id_;
  std::int64_t owner_identity_id_;
  std::string artifact_id_;
  bool is_live_;
  CancelFlags cancel_;
  bool drop_seen_table_;
  bool create_graph_edge_index_;
  std::vector<Entry> buffer_;
  std::vector<std::int64_t> pending_observations_;
  IdentityCache identity_cache_;
  std::optional<WriterStats> stats_;
  std::optional<CurrentChat> current_chat_;
  ChatAggregate aggregate_;
  AuthorActivityMap author_activity_;
  std::vector<TopPeerEntry> top_peers_;
  ChangedIdentifiers touched_identifiers_;
};

}  // namespace velk::graph::import_sink
