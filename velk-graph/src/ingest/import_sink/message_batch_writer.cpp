#include "velk-graph/src/ingest/import_sink/message_batch_writer.h"

#include <limits>

#include "velk-graph/src/identity/source_identity_upsert.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph::import_sink {

namespace {

void add_saturating(std::int64_t& counter, std::int64_t amount = 1) {
  if (counter > std::numeric_limits<std::int64_t>::max() - amount) {
    counter = std::numeric_limits<std::int64_t>::max();
  } else {
    counter += amount;
  }
}

// Latest takes a later-or-equal time, earliest an earlier-or-equal one; an
// absent bound takes any present time.
void widen(std::optional<std::int64_t>& earliest, std::optional<std::int64_t>& latest,
           std::optional<std::int64_t> at) {
  if (!at) return;
  if (!latest || *at >= *latest) latest = at;
  if (!earliest || *at <= *earliest) earliest = at;
}

}  // namespace

void ChatTimeline::record(std::int64_t message_id, std::optional<std::int64_t> at, std::uint8_t direction) {
  add_saturating(message_count);
  if (!lowest_message_id || message_id < *lowest_message_id) lowest_message_id = message_id;
  if (!at) {
    incomplete = true;
    return;
  }
  widen(earliest_occurred_at, latest_occurred_at, at);
  if (direction == 2) return;
  if (points.size() < kMaxPoints) {
    points.push_back(Point{*at, direction});
  } else {
    incomplete = true;
  }
}

StoreResult<std::int64_t> store_telegram_top_peers(Connection& connection, std::string_view artifact_id,
                                                   const std::vector<TopPeerEntry>& entries) {
  std::set<std::pair<std::string, std::int64_t>> stored;
  {
    auto stmt = connection.cached("SELECT category, rank FROM telegram_top_peer WHERE artifact_id=?1");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(artifact_id); !b) return fail(b.error());
    while (true) {
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      stored.emplace(stmt->column_text_or_empty(0), stmt->column_int64(1));
    }
  }
  std::int64_t total = 0;
  for (const TopPeerEntry& entry : entries) {
    stored.erase(std::pair<std::string, std::int64_t>(entry.category, entry.rank));
    if (auto s = connection.execute(
            "INSERT INTO telegram_top_peer(artifact_id, category, rank, external_id, peer_type, rating) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(artifact_id, category, rank) DO UPDATE SET "
            "external_id = excluded.external_id, peer_type = excluded.peer_type, rating = excluded.rating "
            "WHERE external_id IS NOT excluded.external_id OR peer_type IS NOT excluded.peer_type "
            "OR rating IS NOT excluded.rating",
            artifact_id, entry.category, entry.rank, entry.external_id, entry.peer_type, entry.rating);
        !s) {
      return fail(s.error());
    }
    add_saturating(total, connection.changes());
  }
  for (const auto& [category, rank] : stored) {
    if (auto s = connection.execute("DELETE FROM telegram_top_peer WHERE artifact_id=?1 AND category=?2 AND rank=?3",
                                    artifact_id, category, rank);
        !s) {
      return fail(s.error());
    }
    add_saturating(total, connection.changes());
  }
  return total;
}

StoreStatus create_graph_edge_unique_index(Connection& connection) {
  // The line break after the name matches the stored schema text.
  return connection.exec(
      "CREATE UNIQUE INDEX graph_edge_unique\n"
      "ON graph_edge_aggregate(account_id, target_chat_id, edge_kind, source_identity_id)");
}

MessageBatchWriter::MessageBatchWriter(Connection& connection, std::int64_t account_id,
                                       std::int64_t owner_identity_id, std::string artifact_id, bool is_live,
                                       CancelFlags cancel, bool drop_seen_table, bool create_graph_edge_index)
    : connection_(&connection),
      account_id_(account_id),
      owner_identity_id_(owner_identity_id),
      artifact_id_(std::move(artifact_id)),
      is_live_(is_live),
      cancel_(std::move(cancel)),
      drop_seen_table_(drop_seen_table),
      create_graph_edge_index_(create_graph_edge_index) {
  buffer_.reserve(kBatchSize);
}

void MessageBatchWriter::begin_chat(std::int64_t chat_id, ChatStatsMode mode,
                                    std::optional<std::int64_t> direct_peer_identity_id) {
  current_chat_ = CurrentChat{chat_id, mode, direct_peer_identity_id};
  aggregate_ = ChatAggregate{};
  author_activity_ = AuthorActivityMap{};
}

StoreStatus MessageBatchWriter::check_cancel() const {
  if (any_cancelled(cancel_)) return fail(StoreErrorKind::cancelled);
  return {};
}

StoreStatus MessageBatchWriter::push(ChatRef chat, ImportedMessage message) {
  buffer_.push_back(Entry{std::move(chat), std::move(message)});
  if (buffer_.size() >= kBatchSize) return flush();
  return {};
}

void MessageBatchWriter::gather(const SinkOutcome& outcome) {
  if (std::holds_alternative<SameTimeline>(outcome)) return;
  const CurrentChat& chat = *current_chat_;
  if (stats_) {
    stats_->touched_chats.insert(chat.chat_id);
    if (chat.mode == ChatStatsMode::per_author) stats_->touched_group_chats.insert(chat.chat_id);
  }
  if (std::holds_alternative<TimelineChanged>(outcome)) {
    aggregate_.timeline.incomplete = true;
    author_activity_.incomplete = true;
    return;
  }
  const Inserted& inserted = std::get<Inserted>(outcome);
  if (chat.mode == ChatStatsMode::aggregate) {
    add_saturating(aggregate_.message_count);
    widen(aggregate_.earliest_occurred_at, aggregate_.latest_occurred_at, inserted.occurred_at);
    std::uint8_t direction = 2;
    if (inserted.author_identity_id && inserted.is_plain_message) {
      if (*inserted.author_identity_id == owner_identity_id_) {
        direction = 1;
      } else if (chat.direct_peer_identity_id && *inserted.author_identity_id == *chat.direct_peer_identity_id) {
        direction = 0;
      }
    }
    aggregate_.timeline.record(inserted.message_id, inserted.occurred_at, direction);
  } else if (chat.mode == ChatStatsMode::per_author && inserted.author_identity_id) {
    AuthorActivity& activity = author_activity_.authors[*inserted.author_identity_id];
    add_saturating(activity.message_count);
    widen(activity.earliest_occurred_at, activity.latest_occurred_at, inserted.occurred_at);
  }
}

StoreStatus MessageBatchWriter::flush() {
  if (auto s = check_cancel(); !s) return s;
  if (buffer_.empty()) return {};
  std::vector<Entry> taken;
  taken.reserve(kBatchSize);
  taken.swap(buffer_);
  for (const Entry& entry : taken) {
    if (auto s = check_cancel(); !s) return s;
    auto outcome = sink_message(*connection_, account_id_, entry.chat, entry.message, artifact_id_, is_live_,
                                stats_ ? &stats_->sink : nullptr, identity_cache_, pending_observations_);
    if (!outcome) return fail(outcome.error());
    if (!current_chat_) return fail(StoreErrorKind::schema_error);
    gather(*outcome);
  }
  if (auto s = record_message_observations(*connection_, artifact_id_, pending_observations_); !s) return s;
  return check_cancel();
}

StoreStatus MessageBatchWriter::finish() {
  if (auto s = check_cancel(); !s) return s;
  if (auto s = flush(); !s) return s;
  if (auto s = check_cancel(); !s) return s;
  if (!is_live_) {
    auto stored = store_telegram_top_peers(*connection_, artifact_id_, top_peers_);
    if (!stored) return fail(stored.error());
  }
  if (auto s = refresh_identifier_frequency(*connection_, touched_identifiers_); !s) return s;
  if (drop_seen_table_) {
    if (auto s = connection_->exec("DROP TABLE address_book_import_seen"); !s) return s;
  }
  if (create_graph_edge_index_) {
    if (auto s = create_graph_edge_unique_index(*connection_); !s) return s;
    create_graph_edge_index_ = false;
  }
  return stats_ ? bump_covered_source_change_seq(*connection_) : bump_source_change_seq(*connection_);
}

}  // namespace velk::graph::import_sink
